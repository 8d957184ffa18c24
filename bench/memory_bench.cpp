// Memory taken by link shaders and by their entries in the scene hook's registry, in a document
// of 100 000 materials that each hold a noise shader: the heap in use (mallinfo2) before and after
// adding a link shader to every material, and before and after registering them all.
#include <malloc.h>

#include <vector>

#include "description/xlink.h"
#include "plugin_bench_env.h"

namespace {

constexpr Int32 kMaterials = 100'000;

double HeapInUse() { return static_cast<double>(mallinfo2().uordblks); }

void BM_MemoryPerLinkShader(benchmark::State& state) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    for (auto _ : state) {
        BaseDocument* doc = BaseDocument::Alloc();
        std::vector<BaseMaterial*> materials;
        std::vector<BaseShader*> noises;
        materials.reserve(kMaterials);
        noises.reserve(kMaterials);
        BaseMaterial* last = nullptr;
        for (Int32 i = 0; i < kMaterials; ++i) {
            BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
            doc->InsertMaterial(mat, last);
            last = mat;
            materials.push_back(mat);
            noises.push_back(BaseShader::Alloc(Xnoise));
            mat->InsertShader(noises.back());
        }
        doc->ExecutePasses(nullptr, false, true, false, 0);  // the hook starts
        std::vector<BaseShader*> links;
        links.reserve(kMaterials);

        const double before = HeapInUse();
        for (Int32 i = 0; i < kMaterials; ++i) {
            BaseShader* link = BaseShader::Alloc(ID_XLINK);
            materials[i]->InsertShader(link, noises[i]);
            link->GetDataInstance()->SetLink(XLINK_SHADER,
                                             noises[(i + kMaterials - 1) % kMaterials]);
            links.push_back(link);
        }
        const double with_links = HeapInUse();
        for (BaseShader* link : links)
            if (!AddShaderToSceneHook(link, doc)) state.SkipWithError("a link shader was refused");
        const double registered = HeapInUse();

        state.counters["link_shader_bytes"] = (with_links - before) / kMaterials;
        state.counters["registry_entry_bytes"] = (registered - with_links) / kMaterials;
        BaseDocument::Free(doc);
    }
}
BENCHMARK(BM_MemoryPerLinkShader)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
