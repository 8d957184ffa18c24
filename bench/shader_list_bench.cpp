// The shader list: a rebuild of the tree model for an unchanged document (every record found
// again), how it grows when the document doubles, and drawing the visible rows of a 640x480
// window for a small and a large document.
#include <map>
#include <memory>

#include "../source/shader/shader_finder.h"
#include "plugin_bench_env.h"
#include "ui/kit_dialog.h"

namespace {

constexpr Int32 kShadersPerMaterial = 10;

// n shaders: n / 10 materials, each with ten noise shaders, the first in the colour channel.
class ListScene {
public:
    explicit ListScene(Int32 n) : doc_(BaseDocument::Alloc()) {
        BaseMaterial* last = nullptr;
        for (Int32 m = 0; m < n / kShadersPerMaterial; ++m) {
            BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
            mat->SetName("Material");
            doc_->InsertMaterial(mat, last);
            last = mat;
            BaseShader* pred = nullptr;
            for (Int32 s = 0; s < kShadersPerMaterial; ++s) {
                BaseShader* shader = BaseShader::Alloc(Xnoise);
                shader->SetName("Noise");
                mat->InsertShader(shader, pred);
                pred = shader;
            }
            mat->GetDataInstance()->SetLink(8000, mat->GetFirstShader());
        }
    }
    ~ListScene() { BaseDocument::Free(doc_); }
    BaseDocument* doc() const { return doc_; }

private:
    BaseDocument* doc_;
};

ListScene* SceneOf(Int32 n) {
    static std::map<Int32, std::unique_ptr<ListScene>> scenes;
    auto& scene = scenes[n];
    if (!scene) scene = std::make_unique<ListScene>(n);
    return scene.get();
}

// A model of the scene, built once so that every timed rebuild finds all its records again.
ShaderTree* TreeOf(Int32 n) {
    static std::map<Int32, std::unique_ptr<ShaderTree>> trees;
    auto& tree = trees[n];
    if (!tree) {
        tree = std::make_unique<ShaderTree>();
        SetActiveDocument(SceneOf(n)->doc());
        tree->Rebuild();
    }
    return tree.get();
}

bool Rebuild(Int32 n) {
    ShaderTree* tree = TreeOf(n);
    SetActiveDocument(SceneOf(n)->doc());
    tree->Rebuild();
    return tree->nodes.GetCount() > n;
}

// One rebuild of an unchanged document of n shaders (goal: under 20 ms for 20 000).
void BM_Rebuild(benchmark::State& state) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    const auto n = static_cast<Int32>(state.range(0));
    if (!Rebuild(n)) return state.SkipWithError("the model is incomplete");
    for (auto _ : state) Rebuild(n);
    SetActiveDocument(nullptr);
}
BENCHMARK(BM_Rebuild)->ArgName("shaders")->Arg(20'000)->Unit(benchmark::kMillisecond);

// Rebuilds of n and 2n shaders in turn. Counter "ratio": the larger over the smaller (goal 2.2
// or less: finding records again must not make the rebuild quadratic).
void BM_RebuildDoubling(benchmark::State& state) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    const auto n = static_cast<Int32>(state.range(0));
    const bench::TurnTimes times = bench::TimeInTurn(
        state, [&] { return Rebuild(2 * n); }, [&] { return Rebuild(n); });
    state.counters["ratio"] = times.Ratio();
    SetActiveDocument(nullptr);
}
BENCHMARK(BM_RebuildDoubling)->ArgName("shaders")->Arg(50'000)->Unit(benchmark::kMillisecond);

// A shader list window of 640 x 480 on a document of n shaders, its model built.
std::unique_ptr<QuivaShaderList> WindowOn(Int32 n, Int32 subid) {
    auto dlg = std::make_unique<QuivaShaderList>();
    SetActiveDocument(SceneOf(n)->doc());
    if (!dlg->Open(DLG_TYPE_ASYNC, ID_SHADERLIST, 0, 0, 640, 480, subid)) return nullptr;
    return dlg;
}

bool Draw(GeDialog* dlg) {
    kit::DrawDialog(dlg);
    return kit::FindTreeView(dlg)->Drawn().size() > 20;
}

// Drawing the window of 100 000 and of 1 000 shaders in turn. Counter "ratio": the larger over
// the smaller (goal 1.2 or less: only the visible rows are asked for).
void BM_DrawVisibleRows(benchmark::State& state) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    const auto large = WindowOn(100'000, 1);
    const auto small = WindowOn(1'000, 2);
    if (!large || !small) return state.SkipWithError("the shader list did not open");
    const bench::TurnTimes times = bench::TimeInTurn(
        state, [&] { return Draw(large.get()); }, [&] { return Draw(small.get()); });
    state.counters["ratio"] = times.Ratio();
    large->Close();
    small->Close();
    SetActiveDocument(nullptr);
}
BENCHMARK(BM_DrawVisibleRows)->Unit(benchmark::kMicrosecond);

}  // namespace
