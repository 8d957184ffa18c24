// The link shaders' scene hook in a document execution (BaseDocument::ExecutePasses) with nothing
// changed, against the size of its registry: the time per registered link shader, how the time
// grows when the document doubles, and the same execution without a registry.
#include <map>
#include <memory>
#include <vector>

#include "description/xlink.h"
#include "plugin_bench_env.h"

namespace {

// The registry's place in the hook's container and the key of an entry's link shader.
constexpr Int32 kRegistryId = 5000;
constexpr Int32 kRegistryLink = 1000;
constexpr Int32 kColorShaderField = 8000;  // MATERIAL_COLOR_SHADER
// Up to this size the registry is also built through AddShaderToSceneHook, which browses the
// whole registry for every addition, and must come out equal to the one built directly.
constexpr Int32 kCheckedSize = 2000;

// n materials, each holding a noise shader in its colour channel and a link shader to the noise
// of the material before it (the first links to the last), every link shader in the registry.
class HookScene {
public:
    explicit HookScene(Int32 n) : doc_(BaseDocument::Alloc()) {
        std::vector<BaseShader*> noises;
        noises.reserve(n);
        links_.reserve(n);
        BaseMaterial* last = nullptr;
        for (Int32 i = 0; i < n; ++i) {
            BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
            doc_->InsertMaterial(mat, last);
            last = mat;
            BaseShader* noise = BaseShader::Alloc(Xnoise);
            BaseShader* link = BaseShader::Alloc(ID_XLINK);
            mat->InsertShader(noise);
            mat->InsertShader(link, noise);
            mat->GetDataInstance()->SetLink(kColorShaderField, noise);
            noises.push_back(noise);
            links_.push_back(link);
        }
        for (Int32 i = 0; i < n; ++i)
            links_[i]->GetDataInstance()->SetLink(XLINK_SHADER, noises[(i + n - 1) % n]);

        // The first execution initialises the hook; its registry is then filled.
        doc_->ExecutePasses(nullptr, false, true, false, 0);
        BaseSceneHook* hook = doc_->FindSceneHook(ID_SHADERHOOK);
        hook_data_ = hook ? hook->GetDataInstance() : nullptr;
        if (!hook_data_) return;
        if (n <= kCheckedSize) {
            for (BaseShader* link : links_) AddShaderToSceneHook(link, doc_);
            const BaseContainer registered = *Registry();
            Fill(noises);
            ok_ = registered == *Registry();
        } else {
            Fill(noises);
            ok_ = true;
        }
    }
    ~HookScene() { BaseDocument::Free(doc_); }
    HookScene(const HookScene&) = delete;
    HookScene& operator=(const HookScene&) = delete;

    // false when the hook is missing or the registry is not what the plug-in would build.
    bool ok() const { return ok_; }
    BaseDocument* doc() const { return doc_; }
    BaseContainer* HookData() const { return hook_data_; }
    BaseContainer* Registry() const { return hook_data_->GetContainerInstance(kRegistryId); }
    // Registers every link shader anew through AddShaderToSceneHook, as loading a scene does;
    // false when the registry does not come out as before.
    bool RegisterAll() {
        const BaseContainer before = *Registry();
        hook_data_->SetContainer(kRegistryId, BaseContainer());
        for (BaseShader* link : links_)
            if (!AddShaderToSceneHook(link, doc_)) return false;
        return *Registry() == before;
    }
    // A pass with nothing changed notifies no link shader: their change counters stay.
    UInt32 DirtySum() const {
        UInt32 sum = 0;
        for (const BaseShader* link : links_) sum += link->GetDirty(DIRTYFLAGS_DATA);
        return sum;
    }

private:
    // The registry as AddShaderToSceneHook lays it out: entry number (from 1) -> a container
    // whose ID is the linked shader's change counter and whose key 1000 links the link shader.
    void Fill(const std::vector<BaseShader*>& noises) {
        hook_data_->SetContainer(kRegistryId, BaseContainer());
        BaseContainer* registry = Registry();
        const auto n = static_cast<Int32>(links_.size());
        for (Int32 i = 0; i < n; ++i) {
            BaseContainer entry(
                static_cast<Int32>(noises[(i + n - 1) % n]->GetDirty(DIRTYFLAGS_DATA)));
            entry.SetLink(kRegistryLink, links_[i]);
            registry->SetContainer(i + 1, entry);
        }
    }

    BaseDocument* doc_;
    BaseContainer* hook_data_ = nullptr;
    std::vector<BaseShader*> links_;
    bool ok_ = false;
};

// Scenes are built once per size and kept for the rest of the run.
HookScene* SceneOf(Int32 n) {
    static std::map<Int32, std::unique_ptr<HookScene>> scenes;
    std::unique_ptr<HookScene>& scene = scenes[n];
    if (!scene) scene = std::make_unique<HookScene>(n);
    return scene->ok() ? scene.get() : nullptr;
}

bool Execute(BaseDocument* doc) { return doc->ExecutePasses(nullptr, false, true, false, 0); }

// One execution per iteration; items are registered link shaders.
void BM_HookPass(benchmark::State& state) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    const auto n = static_cast<Int32>(state.range(0));
    HookScene* scene = SceneOf(n);
    if (!scene) return state.SkipWithError("the registry is not the plug-in's");
    const UInt32 dirty = scene->DirtySum();
    for (auto _ : state)
        if (!Execute(scene->doc())) state.SkipWithError("execution failed");
    if (scene->DirtySum() != dirty) state.SkipWithError("an unchanged pass notified");
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HookPass)
    ->ArgName("links")
    ->Arg(1'000)
    ->Arg(2'000)
    ->Arg(10'000)
    ->Arg(20'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond);

// The same documents executed without a registry: what an execution costs the host alone.
void BM_ExecuteWithoutRegistry(benchmark::State& state) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    HookScene* scene = SceneOf(static_cast<Int32>(state.range(0)));
    if (!scene) return state.SkipWithError("the registry is not the plug-in's");
    const BaseContainer registry = *scene->Registry();
    scene->HookData()->RemoveData(kRegistryId);
    for (auto _ : state)
        if (!Execute(scene->doc())) state.SkipWithError("execution failed");
    scene->HookData()->SetContainer(kRegistryId, registry);
}
BENCHMARK(BM_ExecuteWithoutRegistry)
    ->ArgName("links")
    ->Arg(1'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond);

// work(scene) on the documents of n and of 2n link shaders, in turn. Counter "ratio": the time of
// the larger over the smaller (goal 2.2 or less).
template <class Work>
void Doubling(benchmark::State& state, Work work) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    const auto n = static_cast<Int32>(state.range(0));
    HookScene* small = SceneOf(n);
    HookScene* large = SceneOf(2 * n);
    if (!small || !large) return state.SkipWithError("the registry is not the plug-in's");
    const bench::TurnTimes times = bench::TimeInTurn(
        state, [&] { return work(*large); }, [&] { return work(*small); });
    state.counters["ratio"] = times.Ratio();
}

// Executions of the documents of n and 2n link shaders.
void BM_HookPassDoubling(benchmark::State& state) {
    Doubling(state, [](HookScene& scene) { return Execute(scene.doc()); });
}
BENCHMARK(BM_HookPassDoubling)
    ->ArgName("links")
    ->Arg(1'000)
    ->Arg(2'000)
    ->Arg(5'000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMicrosecond);

// Registering all n link shaders of a document with the hook, one AddShaderToSceneHook each (what
// loading a scene of n link shaders does); items are link shaders.
void BM_RegisterAll(benchmark::State& state) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    const auto n = static_cast<Int32>(state.range(0));
    HookScene* scene = SceneOf(n);
    if (!scene) return state.SkipWithError("the registry is not the plug-in's");
    for (auto _ : state)
        if (!scene->RegisterAll()) state.SkipWithError("the registry came out different");
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RegisterAll)
    ->ArgName("links")
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

// Registering the link shaders of the documents of n and 2n link shaders, in turn. Counter
// "ratio": the time of the larger over the smaller (goal 2.2 or less).
void BM_RegisterAllDoubling(benchmark::State& state) {
    Doubling(state, [](HookScene& scene) { return scene.RegisterAll(); });
}
BENCHMARK(BM_RegisterAllDoubling)
    ->ArgName("links")
    ->Arg(5'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
