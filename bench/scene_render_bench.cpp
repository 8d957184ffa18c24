// Whole renders (kit::RenderDocument: execution, then the picture) of a small scene whose
// materials' colour channels hold link shaders to one noise shader, against the same scene with a
// copy of the noise in each channel; and the link scene on two threads against one.
#include "api_render.h"
#include "core/kit_resource.h"
#include "description/xlink.h"
#include "plugin_bench_env.h"
#include "render/kit_render.h"

namespace {

constexpr Int32 kWidth = 96;  // the picture of every benchmark but the speed-up's larger one
constexpr Int32 kHeight = 72;
constexpr int kSpheres = 4;

Int32 P(Int32 type, const char* symbol) {
    const kit::ResParameter* p = kit::FindParameter(type, symbol);
    return p ? p->id : 0;
}

enum Channels { kCopies, kLinks };

// Four spheres in a row on a ground plane, each object with a material of its own, a camera and
// a light. A material outside the picture holds the noise shader; the objects' colour channels
// hold either link shaders to it (registered with the document's hook) or copies of it.
class Scene {
public:
    explicit Scene(Channels channels, Int32 width = kWidth, Int32 height = kHeight)
        : doc_(BaseDocument::Alloc()) {
        const Int32 color = P(Mmaterial, "MATERIAL_COLOR_SHADER");
        BaseMaterial* source = BaseMaterial::Alloc(Mmaterial);
        doc_->InsertMaterial(source);
        BaseShader* noise = BaseShader::Alloc(Xnoise);
        source->InsertShader(noise);
        source->GetDataInstance()->SetLink(color, noise);

        // The first execution initialises the hook that the link shaders register with.
        doc_->ExecutePasses(nullptr, false, true, false, 0);
        for (int i = 0; i <= kSpheres; ++i) {
            BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
            doc_->InsertMaterial(mat, source);
            BaseShader* shader = nullptr;
            if (channels == kLinks) {
                shader = BaseShader::Alloc(ID_XLINK);
                shader->GetDataInstance()->SetLink(XLINK_SHADER, noise);
            } else {
                shader = static_cast<BaseShader*>(noise->GetClone(0, nullptr));
            }
            mat->InsertShader(shader);
            mat->GetDataInstance()->SetLink(color, shader);
            if (channels == kLinks) registered_ &= AddShaderToSceneHook(shader, doc_);
            AddObject(i, mat);
        }
        doc_->InsertObject(BaseList2D::Alloc(Ocamera));
        doc_->InsertObject(BaseList2D::Alloc(Olight));
        options_.width = width;
        options_.height = height;
        options_.progress = false;
    }
    ~Scene() { BaseDocument::Free(doc_); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    bool ok() const { return registered_; }

    // The picture as it stands, on one thread; null when the render failed.
    BaseBitmap* Picture() {
        BaseBitmap* bmp = BaseBitmap::Alloc();
        options_.threads = 1;
        if (bmp && kit::RenderPicture(doc_, options_, bmp).result != RENDERRESULT_OK)
            BaseBitmap::Free(bmp);
        return bmp;
    }

    // Renders without writing a file: the document has no render settings and no name.
    bool Render(Int32 threads) {
        options_.threads = threads;
        const kit::RenderReport report = kit::RenderDocument(doc_, options_);
        return report.result == RENDERRESULT_OK && report.files.empty() &&
               report.threads == threads;
    }

private:
    // Objects 0 to kSpheres - 1 are spheres, the last one the ground.
    void AddObject(int i, BaseMaterial* mat) {
        BaseList2D* op = nullptr;
        if (i < kSpheres) {
            op = BaseList2D::Alloc(Osphere);
            BaseContainer* data = op->GetDataInstance();
            data->SetVector(P(Osphere, "SPHERE_POSITION"), Vector(-1.5 + i, 0.0, 0.0));
            data->SetReal(P(Osphere, "SPHERE_RADIUS"), 0.45);
            data->SetLink(P(Osphere, "SPHERE_MATERIAL"), mat);
        } else {
            op = BaseList2D::Alloc(Oplane);
            BaseContainer* data = op->GetDataInstance();
            data->SetVector(P(Oplane, "PLANE_POSITION"), Vector(0.0, -0.45, 0.0));
            data->SetLink(P(Oplane, "PLANE_MATERIAL"), mat);
        }
        doc_->InsertObject(op);
    }

    BaseDocument* doc_;
    kit::RenderOptions options_;
    bool registered_ = true;
};

// One render per iteration; counter: pixels per second.
void BM_RenderScene(benchmark::State& state, Channels channels) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    Scene scene(channels);
    if (!scene.ok()) return state.SkipWithError("a link shader was not registered");
    const auto threads = static_cast<Int32>(state.range(0));
    for (auto _ : state)
        if (!scene.Render(threads)) state.SkipWithError("render failed");
    state.counters["pixels_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kWidth * kHeight, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_RenderScene, copies, kCopies)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderScene, links, kLinks)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Whether two scenes render the same picture, and not a black one: a link shader renders exactly
// what it links to.
bool SamePicture(Scene& a, Scene& b) {
    BaseBitmap* pa = a.Picture();
    BaseBitmap* pb = b.Picture();
    bool same = pa && pb;
    bool lit = false;
    for (Int32 y = 0; same && y < pa->GetBh(); ++y) {
        for (Int32 x = 0; same && x < pa->GetBw(); ++x) {
            same = pa->GetPixelColor(x, y) == pb->GetPixelColor(x, y);
            lit = lit || pa->GetPixelColor(x, y) != Vector();
        }
    }
    BaseBitmap::Free(pa);
    BaseBitmap::Free(pb);
    return same && lit;
}

// The link scene and the copy scene rendered in turn on one thread. Counter "ratio": the link
// scene's time over the copy scene's.
void BM_RenderLinksAgainstCopies(benchmark::State& state) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    Scene links(kLinks);
    Scene copies(kCopies);
    if (!links.ok()) return state.SkipWithError("a link shader was not registered");
    if (!SamePicture(links, copies)) return state.SkipWithError("the pictures differ");
    const bench::TurnTimes times = bench::TimeInTurn(
        state, [&] { return links.Render(1); }, [&] { return copies.Render(1); });
    state.counters["ratio"] = times.Ratio();
}
BENCHMARK(BM_RenderLinksAgainstCopies)->UseRealTime()->Unit(benchmark::kMillisecond);

// The link scene on one thread, then on two, in turn. Counter "speedup": the one-thread time over
// the two-thread time (goal 1.8 or more on two cores). Each render starts its threads and
// prepares its shaders anew, a cost that a small picture does not hide: so the larger picture too.
void BM_RenderLinksTwoThreadSpeedup(benchmark::State& state) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    const auto width = static_cast<Int32>(state.range(0));
    Scene scene(kLinks, width, width * 3 / 4);
    if (!scene.ok()) return state.SkipWithError("a link shader was not registered");
    const bench::TurnTimes times = bench::TimeInTurn(
        state, [&] { return scene.Render(1); }, [&] { return scene.Render(2); });
    state.counters["speedup"] = times.Ratio();
}
BENCHMARK(BM_RenderLinksTwoThreadSpeedup)
    ->ArgName("width")
    ->Arg(kWidth)
    ->Arg(320)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
