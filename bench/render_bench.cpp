// Whole renders of a small scene (a noise-textured sphere on a gradient ground, one light with
// shadows) on one and on two threads: pixels per second, and the speed-up of two threads over one.
#include <benchmark/benchmark.h>

#include <chrono>

#include "api_render.h"
#include "core/kit_resource.h"
#include "render/kit_render.h"

namespace {

constexpr Int32 kWidth = 320;
constexpr Int32 kHeight = 240;

Int32 P(Int32 type, const char* symbol) {
    const kit::ResParameter* p = kit::FindParameter(type, symbol);
    return p ? p->id : 0;
}

// The scene, its picture and the options of one render.
class Scene {
public:
    Scene() {
        doc_ = BaseDocument::Alloc();
        bmp_ = BaseBitmap::Alloc();
        BaseMaterial* sphere_mat = Material(Xnoise);
        BaseMaterial* ground_mat = Material(Xgradient);
        BaseList2D* sphere = Object(Osphere);
        sphere->GetDataInstance()->SetReal(P(Osphere, "SPHERE_RADIUS"), 1.0);
        sphere->GetDataInstance()->SetLink(P(Osphere, "SPHERE_MATERIAL"), sphere_mat);
        BaseList2D* ground = Object(Oplane);
        ground->GetDataInstance()->SetVector(P(Oplane, "PLANE_POSITION"), Vector(0, -1, 0));
        ground->GetDataInstance()->SetLink(P(Oplane, "PLANE_MATERIAL"), ground_mat);
        Object(Ocamera);
        Object(Olight);
        options_.width = kWidth;
        options_.height = kHeight;
    }
    ~Scene() {
        BaseBitmap::Free(bmp_);
        BaseDocument::Free(doc_);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    bool Render(Int32 threads) {
        options_.threads = threads;
        return kit::RenderPicture(doc_, options_, bmp_).result == RENDERRESULT_OK;
    }

private:
    BaseMaterial* Material(Int32 shader_type) {
        BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
        BaseShader* sh = BaseShader::Alloc(shader_type);
        mat->InsertShader(sh);
        mat->GetDataInstance()->SetLink(P(Mmaterial, "MATERIAL_COLOR_SHADER"), sh);
        doc_->InsertMaterial(mat);
        return mat;
    }
    BaseList2D* Object(Int32 type) {
        BaseList2D* op = BaseList2D::Alloc(type);
        doc_->InsertObject(op);
        return op;
    }

    BaseDocument* doc_ = nullptr;
    BaseBitmap* bmp_ = nullptr;
    kit::RenderOptions options_;
};

void BM_RenderScene(benchmark::State& state) {
    Scene scene;
    const auto threads = static_cast<Int32>(state.range(0));
    for (auto _ : state)
        if (!scene.Render(threads)) state.SkipWithError("render failed");
    state.counters["pixels_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kWidth * kHeight, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderScene)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Each iteration renders the scene on one thread, then on two; the counter is the ratio of the
// summed times (the goal is 1.8 or more on two cores).
void BM_RenderTwoThreadSpeedup(benchmark::State& state) {
    Scene scene;
    using Clock = std::chrono::steady_clock;
    Clock::duration one{}, two{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok1 = scene.Render(1);
        const auto t1 = Clock::now();
        const bool ok2 = scene.Render(2);
        const auto t2 = Clock::now();
        if (!ok1 || !ok2) state.SkipWithError("render failed");
        one += t1 - t0;
        two += t2 - t1;
    }
    state.counters["speedup"] =
        two.count() > 0 ? static_cast<double>(one.count()) / static_cast<double>(two.count()) : 0.0;
}
BENCHMARK(BM_RenderTwoThreadSpeedup)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
