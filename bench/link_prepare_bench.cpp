// The cost of preparing a link shader for a render: InitRender and FreeRender of a link shader
// whose target is a layer shader with 10 shader layers, against the same work done by hand (clone
// the target, insert the clone, prepare it, free it), in turn.
#include "description/xlink.h"
#include "node_layer.h"
#include "plugin_bench_env.h"

namespace {

constexpr int kSubShaders = 10;

// A layer shader with kSubShaders noise layers in one material and a link shader to it in
// another.
class Scene {
public:
    Scene() : doc_(BaseDocument::Alloc()) {
        BaseMaterial* source = AddMaterial();
        BaseMaterial* linking = AddMaterial();
        target_ = BaseShader::Alloc(Xlayer);
        source->InsertShader(target_);
        source->GetDataInstance()->SetLink(8000, target_);
        for (int i = 0; i < kSubShaders; ++i)
            kit::AddShaderLayer(static_cast<LayerShader*>(target_), BaseShader::Alloc(Xnoise));
        link_ = BaseShader::Alloc(ID_XLINK);
        linking->InsertShader(link_);
        linking->GetDataInstance()->SetLink(8000, link_);
        link_->GetDataInstance()->SetLink(XLINK_SHADER, target_);
    }
    ~Scene() { BaseDocument::Free(doc_); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    BaseDocument* doc() const { return doc_; }
    BaseShader* link() const { return link_; }
    BaseShader* target() const { return target_; }

private:
    BaseMaterial* AddMaterial() {
        BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
        doc_->InsertMaterial(mat);
        return mat;
    }

    BaseDocument* doc_;
    BaseShader* link_ = nullptr;
    BaseShader* target_ = nullptr;
};

// Counter "ratio": the link shader's InitRender and FreeRender over the same clone, insert,
// prepare and free done by hand.
void BM_LinkPrepare(benchmark::State& state) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    Scene scene;
    InitRenderStruct irs;
    irs.doc = scene.doc();
    irs.flags = RENDERFLAGS_FINAL;
    const bench::TurnTimes times = bench::TimeInTurn(
        state,
        [&] {
            const bool ok = scene.link()->InitRender(irs) == INITRENDERRESULT_OK &&
                            scene.link()->GetNext() != nullptr;
            scene.link()->FreeRender();
            return ok;
        },
        [&] {
            AliasTrans* trn = AliasTrans::Alloc();
            if (trn) trn->Init(scene.doc());
            auto* clone = static_cast<BaseShader*>(
                scene.target()->GetClone(COPYFLAGS_NO_BITS | COPYFLAGS_PRIVATE_NO_INTERNALS, trn));
            if (!clone) return false;
            clone->InsertAfter(scene.link());
            if (trn) trn->Translate(true);
            const bool ok = clone->InitRender(irs) == INITRENDERRESULT_OK;
            clone->FreeRender();
            clone->Remove();
            BaseShader::Free(clone);
            AliasTrans::Free(trn);
            return ok;
        });
    const double n = static_cast<double>(state.iterations());
    state.counters["link_us"] = times.first * 1e6 / n;
    state.counters["by_hand_us"] = times.second * 1e6 / n;
    state.counters["ratio"] = times.Ratio();
}
BENCHMARK(BM_LinkPrepare);

}  // namespace
