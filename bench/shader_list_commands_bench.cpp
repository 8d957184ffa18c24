// The shader list's "Bake All Link Shaders" over documents of 10 000 and 20 000 link shaders:
// collecting the visible link shaders and baking each (clone of its target, three undo records,
// its owner's links re-pointed) must grow linearly, so the doubling may cost at most 2.2 times.
// Each iteration bakes a fresh document; building it and its list model is not timed.
#include <memory>

#include "../source/shader/shader_finder.h"
#include "plugin_bench_env.h"

namespace {

constexpr Int32 kLinksPerMaterial = 10;

// n link shaders: n / 10 materials, each with a noise shader and ten link shaders to it, held in
// the channel links 8000 to 8009.
BaseDocument* LinkScene(Int32 n) {
    BaseDocument* doc = BaseDocument::Alloc();
    BaseMaterial* last = nullptr;
    for (Int32 m = 0; m < n / kLinksPerMaterial; ++m) {
        BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
        doc->InsertMaterial(mat, last);
        last = mat;
        BaseShader* noise = BaseShader::Alloc(Xnoise);
        mat->InsertShader(noise);
        BaseShader* pred = noise;
        for (Int32 i = 0; i < kLinksPerMaterial; ++i) {
            BaseShader* link = BaseShader::Alloc(ID_XLINK);
            link->GetDataInstance()->SetLink(ID_XLINK, noise);
            mat->InsertShader(link, pred);
            mat->GetDataInstance()->SetLink(8000 + i, link);
            pred = link;
        }
    }
    return doc;
}

// Link shaders left in the document.
Int32 CountLinks(const BaseDocument* doc) {
    Int32 count = 0;
    for (const BaseMaterial* mat = doc->GetFirstMaterial(); mat; mat = mat->GetNext())
        for (const BaseShader* s = mat->GetFirstShader(); s; s = s->GetNext())
            count += s->GetType() == ID_XLINK;
    return count;
}

void BM_BakeAll(benchmark::State& state) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    const auto n = static_cast<Int32>(state.range(0));
    ViewFilter filter;
    for (auto _ : state) {
        state.PauseTiming();
        BaseDocument* doc = LinkScene(n);
        SetActiveDocument(doc);
        auto tree = std::make_unique<ShaderTree>();
        tree->Rebuild();
        state.ResumeTiming();
        const bool baked =
            functable.ContextMenuCall(MENU_BAKE_ALL, &tree->root, &filter, nullptr, 0);
        state.PauseTiming();
        const bool complete = baked && CountLinks(doc) == 0;
        tree.reset();
        SetActiveDocument(nullptr);
        BaseDocument::Free(doc);
        state.ResumeTiming();
        if (!complete) {
            state.SkipWithError("bake-all left link shaders");
            break;
        }
    }
}
BENCHMARK(BM_BakeAll)
    ->ArgName("links")
    ->Arg(10'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
