// Link resolution against the number of living atoms, and the cost of recording an undo step for
// a change of a material.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "api_material.h"
#include "core/kit_nodes.h"

namespace {

// Keeps at least one and enough plain atoms (list heads, the smallest atoms there are) alive that
// the live-atom table holds at least `live` entries.
class Fillers {
public:
    explicit Fillers(std::size_t live) {
        do heads_.push_back(GeListHead::Alloc());
        while (HostAtoms::LiveCount() < live);
    }
    ~Fillers() {
        for (GeListHead*& head : heads_) GeListHead::Free(head);
    }
    Fillers(const Fillers&) = delete;
    Fillers& operator=(const Fillers&) = delete;
    const std::vector<GeListHead*>& Heads() const { return heads_; }

private:
    std::vector<GeListHead*> heads_;
};

// A document with one material holding one shader.
struct Scene {
    Scene() {
        doc = BaseDocument::Alloc();
        mat = BaseMaterial::Alloc(Mmaterial);
        shader = BaseShader::Alloc(Xcolor);
        doc->InsertMaterial(mat);
        mat->InsertShader(shader);
    }
    ~Scene() { BaseDocument::Free(doc); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    BaseDocument* doc;
    BaseMaterial* mat;
    BaseShader* shader;
};

// One link resolved again and again, as a shader field is, against its document and the shader
// family; the table's size must not matter.
void BM_GetLink(benchmark::State& state) {
    Scene scene;
    Fillers fillers(static_cast<std::size_t>(state.range(0)));
    BaseLink link;
    link.SetLink(scene.shader);
    for (auto _ : state) benchmark::DoNotOptimize(link.GetLink(scene.doc, Xbase));
    state.counters["live_atoms"] = static_cast<double>(HostAtoms::LiveCount());
}
BENCHMARK(BM_GetLink)->Arg(10)->Arg(1'000'000);

// 65536 links to atoms spread over the whole table, resolved in turn: with a large table most
// lookups miss the caches, so this shows what the table's size costs in memory traffic.
void BM_GetLinkScattered(benchmark::State& state) {
    Fillers fillers(static_cast<std::size_t>(state.range(0)));
    std::vector<BaseLink> links(65536);
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, fillers.Heads().size() - 1);
    for (BaseLink& link : links) link.SetLink(fillers.Heads()[pick(random)]);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(links[next].GetLinkAtom(nullptr));
        if (++next == links.size()) next = 0;
    }
    state.counters["live_atoms"] = static_cast<double>(HostAtoms::LiveCount());
}
BENCHMARK(BM_GetLinkScattered)->Arg(10)->Arg(1'000'000);

// One undo step for a change of a material's parameter: the step snapshots the whole container.
void BM_UndoChangeOfMaterial(benchmark::State& state) {
    Scene scene;
    Int32 value = 0;
    for (auto _ : state) {
        scene.doc->StartUndo();
        scene.doc->AddUndo(UNDOTYPE_CHANGE, scene.mat);
        scene.mat->SetParameter(DescID(2101), GeData(static_cast<Float>(++value)), 0);
        scene.doc->EndUndo();
    }
    state.counters["container_entries"] = scene.mat->GetDataInstance()->GetCount();
}
BENCHMARK(BM_UndoChangeOfMaterial);

}  // namespace
