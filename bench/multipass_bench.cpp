// The multipass shader's per-sample path and whole multipass renders.
//
// BM_MultipassOutput: Output of a multipass shader with the values Init sets and nothing ticked,
// against Sample of its source (a noise), in turn over the same texture points. Counter "ratio":
// multipass time over noise time (goal 1.03 or less).
//
// BM_MultipassRender/W/H/L: a whole W x H render with the multipass switch on and L layers (L - 2
// object buffers that the shader's ticks fill, a diffuse and a shadow pass) against the same
// render with the switch off, in turn, on one thread; no files are written. Counter "ratio"
// (goals: 1.15 or less for 160 x 160 with 4 layers, 1.10 for 1280 x 720 with 4, 1.5 for 1280 x
// 720 with 16); "layer_bytes": bytes of layer memory per pixel and layer.
//
// BM_FreeBufferNumber/N: the smallest free object-buffer number among N entries numbered 1 to N
// in order (what a button press looks for), for N from 1 000 to 100 000: the time grows with N,
// not with N squared.
//
// BM_PostEffectEntries/N: one 8 x 6 frame rendered with N post-effect entries and the multipass
// video post, every layer written as a PNG file and renamed after its entry, for N from 125 to
// 2 000: the time grows with N, not with N squared.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api_multipass.h"
#include "core/kit_resource.h"
#include "description/xmultipass.h"
#include "multipass.h"
#include "plugin_bench_env.h"
#include "render/kit_pixel_pool.h"
#include "render/kit_render.h"

namespace {

constexpr int kSide = 64;

struct Doc {
    BaseDocument* doc = BaseDocument::Alloc();
    BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
    BaseShader* noise = BaseShader::Alloc(Xnoise);
    BaseShader* multipass = BaseShader::Alloc(ID_XMULTIPASS);

    Doc() {
        doc->InsertMaterial(mat);
        mat->InsertShader(noise);
        mat->InsertShader(multipass, noise);
        multipass->GetDataInstance()->SetLink(XMULTIPASS_SHADER, noise);
        mat->GetDataInstance()->SetLink(8000, multipass);  // the colour channel
    }
    ~Doc() { BaseDocument::Free(doc); }
    bool Ok() const { return doc && mat && noise && multipass; }
};

void SampleAll(BaseShader* shader) {
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            ChannelData cd;
            cd.p = Vector((x + 0.5) / kSide, (y + 0.5) / kSide, 0.0);
            benchmark::DoNotOptimize(shader->Sample(&cd));
        }
}

void BM_MultipassOutput(benchmark::State& state) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    Doc d;
    if (!d.Ok()) return state.SkipWithError("no document");
    InitRenderStruct irs;
    irs.doc = d.doc;
    irs.flags = RENDERFLAGS_FINAL;
    if (d.multipass->InitRender(irs) != INITRENDERRESULT_OK ||
        d.noise->InitRender(irs) != INITRENDERRESULT_OK)
        return state.SkipWithError("InitRender failed");
    const bench::TurnTimes times = bench::TimeInTurn(
        state,
        [&] {
            SampleAll(d.multipass);
            return true;
        },
        [&] {
            SampleAll(d.noise);
            return true;
        });
    d.noise->FreeRender();
    d.multipass->FreeRender();
    state.counters["ratio"] = times.Ratio();
    state.SetItemsProcessed(state.iterations() * kSide * kSide * 2);
}
BENCHMARK(BM_MultipassOutput);

MultipassObject* AddEntry(RenderData* rd, Int32 type, Int32 number) {
    MultipassObject* entry = MultipassObject::Alloc();
    entry->GetDataInstance()->SetLong(MULTIPASSOBJECT_TYPE, type);
    entry->GetDataInstance()->SetLong(MULTIPASSOBJECT_OBJECTBUFFER, number);
    MultipassObject* last = rd->GetFirstMultipass();
    while (last && last->GetNext()) last = last->GetNext();
    rd->InsertMultipass(entry, last);
    return entry;
}

void BM_MultipassRender(benchmark::State& state) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    Doc d;
    if (!d.Ok()) return state.SkipWithError("no document");
    BaseList2D* sphere = BaseList2D::Alloc(Osphere);
    sphere->GetDataInstance()->SetLink(kit::FindParameter(Osphere, "SPHERE_MATERIAL")->id, d.mat);
    d.doc->InsertObject(sphere);
    RenderData* rd = d.doc->GetActiveRenderData();
    const auto layers = static_cast<Int32>(state.range(2));
    for (Int32 n = 1; n <= layers - 2; ++n) {
        AddEntry(rd, VPBUFFER_OBJECTBUFFER, n);
        d.multipass->GetDataInstance()->SetBool(2004 + n, true);
    }
    AddEntry(rd, VPBUFFER_DIFFUSE, 0);
    AddEntry(rd, VPBUFFER_SHADOW, 0);
    kit::RenderOptions options;
    options.width = static_cast<Int32>(state.range(0));
    options.height = static_cast<Int32>(state.range(1));
    options.threads = 1;
    options.progress = false;
    BaseContainer* settings = rd->GetDataInstance();
    const auto render = [&](bool multipass) {
        settings->SetBool(RDATA_MULTIPASS_ENABLE, multipass);
        return kit::RenderDocument(d.doc, options).result == RENDERRESULT_OK;
    };
    const bench::TurnTimes times = bench::TimeInTurn(
        state, [&] { return render(true); }, [&] { return render(false); });
    state.counters["ratio"] = times.Ratio();
    const double pixels = static_cast<double>(options.width) * options.height;
    state.counters["layer_bytes"] =
        static_cast<double>(kit::PixelPool::KeptBytes() - pixels * 3 * sizeof(float)) /
        (pixels * layers);
}
BENCHMARK(BM_MultipassRender)
    ->Args({160, 160, 4})
    ->Args({1280, 720, 4})
    ->Args({1280, 720, 16})
    ->Unit(benchmark::kMillisecond);

void BM_FreeBufferNumber(benchmark::State& state) {
    BaseDocument* doc = BaseDocument::Alloc();
    if (!doc) return state.SkipWithError("no document");
    RenderData* rd = doc->GetActiveRenderData();
    MultipassObject* last = nullptr;
    for (Int32 n = 1; n <= state.range(0); ++n) {
        MultipassObject* entry = MultipassObject::Alloc();
        entry->GetDataInstance()->SetLong(MULTIPASSOBJECT_TYPE, VPBUFFER_OBJECTBUFFER);
        entry->GetDataInstance()->SetLong(MULTIPASSOBJECT_OBJECTBUFFER, n);
        rd->InsertMultipass(entry, last);
        last = entry;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(
            MultipassStates::GetFreeBufferNumber(rd->GetFirstMultipass(), VPBUFFER_OBJECTBUFFER));
    BaseDocument::Free(doc);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FreeBufferNumber)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_PostEffectEntries(benchmark::State& state) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    Doc d;
    if (!d.Ok()) return state.SkipWithError("no document");
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quiva_post_effects_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "passes");
    RenderData* rd = d.doc->GetActiveRenderData();
    BaseContainer* settings = rd->GetDataInstance();
    settings->SetBool(RDATA_MULTIPASS_ENABLE, true);
    settings->SetFilename(RDATA_MULTIPASS_FILENAME, Filename((dir / "passes/shot").c_str()));
    rd->InsertVideoPost(static_cast<BaseVideoPost*>(BaseList2D::Alloc(ID_MULTIPASS_VP)));
    MultipassObject* last = nullptr;
    for (Int32 n = 1; n <= state.range(0); ++n) {
        MultipassObject* entry = MultipassObject::Alloc();
        entry->GetDataInstance()->SetLong(MULTIPASSOBJECT_TYPE, 999);
        entry->GetDataInstance()->SetLong(MULTIPASSOBJECT_OBJECTBUFFER, n);
        entry->SetName(String("Glow ") + String::IntToString(n));
        rd->InsertMultipass(entry, last);
        last = entry;
    }
    kit::RenderOptions options;
    options.width = 8;
    options.height = 6;
    options.threads = 1;
    options.progress = false;
    options.output = Filename(dir.c_str());
    for (auto _ : state) {
        const kit::RenderReport report = kit::RenderDocument(d.doc, options);
        if (report.result != RENDERRESULT_OK) return state.SkipWithError(report.error.c_str());
    }
    state.SetComplexityN(state.range(0));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_PostEffectEntries)
    ->RangeMultiplier(2)
    ->Range(125, 2000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
