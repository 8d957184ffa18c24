// The per-sample cost of the plug-in's shaders against the host shader they render: a link
// shader's Output (final render, and preview with its marker) and a channel shader's Output, each
// against Sample of the noise shader they lead to, over the same texture points.
#include <array>

#include "description/xchannel.h"
#include "description/xlink.h"
#include "node_shaders.h"
#include "plugin_bench_env.h"

namespace {

constexpr Int32 kColorShaderField = 8000;  // MATERIAL_COLOR_SHADER
constexpr int kGrid = 64;                  // texture points per side of the UV square
constexpr int kPoints = kGrid * kGrid;

// The texture points every benchmark samples, made once.
const std::array<ChannelData, kPoints>& SamplePoints() {
    static const auto points = [] {
        std::array<ChannelData, kPoints> cds{};
        for (int i = 0; i < kPoints; ++i) {
            cds[i].p = Vector((i % kGrid + 0.5) / kGrid, (i / kGrid + 0.5) / kGrid, 0.0);
            cds[i].n = Vector(0.0, 0.0, -1.0);
        }
        return cds;
    }();
    return points;
}

// A noise shader in one material, a link shader to it in a second and a channel shader whose
// source it is in a third.
class Scene {
public:
    explicit Scene(Int32 octaves = 1) : doc_(BaseDocument::Alloc()) {
        BaseMaterial* source = AddMaterial();
        BaseMaterial* linking = AddMaterial();
        BaseMaterial* channel = AddMaterial();
        noise_ = AddShader(source, Xnoise);
        noise_->GetDataInstance()->SetLong(kit::NOISESHADER_OCTAVES, octaves);
        link_ = AddShader(linking, ID_XLINK);
        link_->GetDataInstance()->SetLink(XLINK_SHADER, noise_);
        channel_ = AddShader(channel, ID_XCHANNEL);
        channel_->GetDataInstance()->SetLink(XCHANNEL_SHADER, noise_);
    }
    ~Scene() { BaseDocument::Free(doc_); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    BaseDocument* doc() const { return doc_; }
    BaseShader* noise() const { return noise_; }
    BaseShader* link() const { return link_; }
    BaseShader* channel() const { return channel_; }

private:
    BaseMaterial* AddMaterial() {
        BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
        doc_->InsertMaterial(mat);
        return mat;
    }
    static BaseShader* AddShader(BaseMaterial* mat, Int32 type) {
        BaseShader* shader = BaseShader::Alloc(type);
        mat->InsertShader(shader);
        mat->GetDataInstance()->SetLink(kColorShaderField, shader);
        return shader;
    }

    BaseDocument* doc_;
    BaseShader* noise_ = nullptr;
    BaseShader* link_ = nullptr;
    BaseShader* channel_ = nullptr;
};

// A shader prepared for rendering for as long as this object lives.
class Prepared {
public:
    Prepared(BaseShader* shader, BaseDocument* doc, Int32 flags) : shader_(shader) {
        InitRenderStruct irs;
        irs.doc = doc;
        irs.flags = flags;
        ok_ = shader_->InitRender(irs) == INITRENDERRESULT_OK;
    }
    ~Prepared() {
        if (ok_) shader_->FreeRender();
    }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    bool ok() const { return ok_; }

private:
    BaseShader* shader_;
    bool ok_;
};

// Samples every texture point once.
void SampleAll(BaseShader* shader, std::array<ChannelData, kPoints>& points) {
    for (ChannelData& cd : points) benchmark::DoNotOptimize(shader->Sample(&cd));
}

// kLinkAgainstClone: the link shader against the copy of the noise that it made in InitRender and
// samples, so that both sides read the very same shader object.
enum Path { kNoise, kLink, kLinkMarker, kChannel, kLinkAgainstClone };

BaseShader* ShaderOf(const Scene& scene, Path path) {
    switch (path) {
        case kLink:
        case kLinkMarker:
        case kLinkAgainstClone:
            return scene.link();
        case kChannel:
            return scene.channel();
        default:
            return scene.noise();
    }
}

Int32 FlagsOf(Path path) {
    return path == kLinkMarker ? RENDERFLAGS_PREVIEWRENDER : RENDERFLAGS_FINAL;
}

// One path alone: the time per sample. The host reaches a plug-in shader's Output through Sample,
// so that is what is timed for every path.
void BM_Sample(benchmark::State& state, Path path) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    Scene scene;
    BaseShader* shader = ShaderOf(scene, path);
    Prepared prepared(shader, scene.doc(), FlagsOf(path));
    if (!prepared.ok()) return state.SkipWithError("InitRender failed");
    auto points = SamplePoints();
    for (auto _ : state) SampleAll(shader, points);
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK_CAPTURE(BM_Sample, noise, kNoise);
BENCHMARK_CAPTURE(BM_Sample, link, kLink);
BENCHMARK_CAPTURE(BM_Sample, link_marker, kLinkMarker);
BENCHMARK_CAPTURE(BM_Sample, channel, kChannel);

// The plug-in's path against the noise shader (or the link shader's copy of it) sampled directly,
// in turn, all texture points each. Counter "ratio": plug-in time over noise time (goal 1.03 or
// less). The plug-in adds a fixed cost per sample, so the ratio is shown for a cheap noise (1
// octave, the default) and a dearer one (4 octaves).
void BM_Ratio(benchmark::State& state, Path path) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    Scene scene(static_cast<Int32>(state.range(0)));
    BaseShader* shader = ShaderOf(scene, path);
    Prepared prepared(shader, scene.doc(), FlagsOf(path));
    Prepared direct(scene.noise(), scene.doc(), RENDERFLAGS_FINAL);
    if (!prepared.ok() || !direct.ok()) return state.SkipWithError("InitRender failed");
    // The prepared link shader keeps its copy right after itself in the shader list.
    BaseShader* host_side = path == kLinkAgainstClone ? shader->GetNext() : scene.noise();
    if (!host_side || host_side->GetType() != Xnoise) return state.SkipWithError("no copy");
    auto points = SamplePoints();
    const bench::TurnTimes times = bench::TimeInTurn(
        state,
        [&] {
            SampleAll(shader, points);
            return true;
        },
        [&] {
            SampleAll(host_side, points);
            return true;
        });
    const double samples = static_cast<double>(state.iterations()) * kPoints;
    state.counters["plugin_ns"] = times.first * 1e9 / samples;
    state.counters["noise_ns"] = times.second * 1e9 / samples;
    state.counters["ratio"] = times.Ratio();
    state.SetItemsProcessed(state.iterations() * kPoints * 2);
}
BENCHMARK_CAPTURE(BM_Ratio, link, kLink)->ArgName("octaves")->Arg(1)->Arg(4);
BENCHMARK_CAPTURE(BM_Ratio, link_marker, kLinkMarker)->ArgName("octaves")->Arg(1)->Arg(4);
BENCHMARK_CAPTURE(BM_Ratio, channel, kChannel)->ArgName("octaves")->Arg(1)->Arg(4);
BENCHMARK_CAPTURE(BM_Ratio, link_against_clone, kLinkAgainstClone)
    ->ArgName("octaves")
    ->Arg(1)
    ->Arg(4);

}  // namespace
