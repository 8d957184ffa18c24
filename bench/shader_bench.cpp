// The cost of one sample of each of the host's own shaders, once they are prepared for rendering.
// The texture point moves on every sample so that nothing is answered from a cache.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api_render.h"
#include "node_layer.h"
#include "node_shaders.h"
#include "render/kit_image_io.h"

namespace {

// A shader prepared for the duration of one benchmark.
class Prepared {
public:
    // Takes ownership of sh, which the destructor frees, so callers pass a fresh Alloc result and
    // keep no pointer beyond this object's life.
    explicit Prepared(BaseShader* sh) : sh_(sh) {}
    ~Prepared() {
        // FreeRender pairs only with an InitRender that succeeded, and has to come before the
        // shader itself is freed.
        if (ready_) sh_->FreeRender();
        BaseShader::Free(sh_);
    }
    // A copy would free the same shader twice.
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    BaseContainer* Data() { return sh_->GetDataInstance(); }
    BaseShader* Get() { return sh_; }
    bool Init() {
        ready_ = sh_->InitRender(InitRenderStruct()) == INITRENDERRESULT_OK;
        return ready_;
    }

private:
    BaseShader* sh_;
    bool ready_ = false;
};

// Shared by all the benchmarks here: each fills in its shader's settings first, because
// preparation happens at the top of this function, outside the timed loop.
void SampleLoop(benchmark::State& state, Prepared& shader) {
    if (!shader.Init()) {
        state.SkipWithError("InitRender failed");
        return;
    }
    ChannelData cd;
    Float u = 0.0;
    for (auto _ : state) {
        // After 1000 samples u is 0.731 and the point is (0.731, 0.270, 0.1); u is never wrapped,
        // so long runs move far beyond 1.
        u += 0.000731;
        cd.p = Vector(u, 0.37 * u, 0.1);
        // Keeps the compiler from dropping a sample whose result is otherwise unused.
        benchmark::DoNotOptimize(shader.Get()->Sample(&cd));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ColorSample(benchmark::State& state) {
    Prepared sh(BaseShader::Alloc(Xcolor));
    SampleLoop(state, sh);
}
BENCHMARK(BM_ColorSample);

void BM_NoiseSample(benchmark::State& state) {
    Prepared sh(BaseShader::Alloc(Xnoise));
    sh.Data()->SetLong(kit::NOISESHADER_OCTAVES, static_cast<Int32>(state.range(0)));
    SampleLoop(state, sh);
}
BENCHMARK(BM_NoiseSample)->Arg(1)->Arg(4)->Arg(8);

void BM_GradientSample(benchmark::State& state) {
    Prepared sh(BaseShader::Alloc(Xgradient));
    BaseContainer knots;
    // Only inner knots are made: an argument of 2 leaves the container empty, while 8 gives six
    // knots, from 1/8 = 0.125 to 6/8 = 0.75.
    for (Int32 i = 1; i < state.range(0) - 1; ++i) {
        BaseContainer knot;
        knot.SetReal(kit::GRADIENTKNOT_POSITION, static_cast<Float>(i) / state.range(0));
        knot.SetVector(kit::GRADIENTKNOT_COLOR, Vector(0.1 * i, 0.5, 1.0));
        knots.SetContainer(i, knot);
    }
    sh.Data()->SetContainer(kit::GRADIENTSHADER_KNOTS, knots);
    SampleLoop(state, sh);
}
BENCHMARK(BM_GradientSample)->Arg(2)->Arg(8);

void BM_BitmapSample(benchmark::State& state) {
    constexpr Int32 kSize = 256;
    std::vector<float> pixels(kSize * kSize * 3);
    // Values run from 0 to 1 in steps of 1/250. A row holds 768 floats, which is 3 * 251 + 15, so
    // each row starts 15 steps further on and neighbouring rows differ.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i % 251) / 250;
    const std::string path =
        (std::filesystem::temp_directory_path() / "shader_bench_texture.png").string();
    if (kit::WritePng(kit::ImageView{kSize, kSize, 3, 8, pixels.data()}, Filename(String(path))) !=
        IMAGERESULT_OK) {
        state.SkipWithError("cannot write the texture");
        return;
    }
    Prepared sh(BaseShader::Alloc(Xbitmap));
    sh.Data()->SetFilename(kit::BITMAPSHADER_FILENAME, Filename(String(path)));
    sh.Data()->SetLong(kit::BITMAPSHADER_INTERPOLATION, static_cast<Int32>(state.range(0)));
    SampleLoop(state, sh);
    // Also reached when InitRender failed, since SkipWithError does not leave the function by
    // itself.
    std::filesystem::remove(path);
}
BENCHMARK(BM_BitmapSample)
    ->Arg(kit::BITMAP_INTERPOLATION_NONE)
    ->Arg(kit::BITMAP_INTERPOLATION_BILINEAR);

// A layer shader over colour shaders: the cost of the stack itself, per layer.
void BM_LayerSample(benchmark::State& state) {
    Prepared sh(BaseShader::Alloc(Xlayer));
    auto* ls = static_cast<LayerShader*>(sh.Get());
    for (Int32 i = 0; i < state.range(0); ++i) {
        LayerShaderLayer* layer = kit::AddShaderLayer(ls, BaseShader::Alloc(Xcolor));
        // Cycles through modes 0 to 4: one layer uses only mode 0, four layers use 0 to 3, and
        // sixteen use every mode at least three times.
        layer->SetParameter(kit::LAYER_PARAM_BLENDMODE, GeData(i % 5));
        layer->SetParameter(kit::LAYER_PARAM_OPACITY, GeData(0.5));
    }
    SampleLoop(state, sh);
}
BENCHMARK(BM_LayerSample)->Arg(1)->Arg(4)->Arg(16);

}  // namespace
