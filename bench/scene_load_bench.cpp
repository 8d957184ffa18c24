// Loading scene files whose shaders nest deeply: a chain of layer shaders, each the child of the
// one before, at depths 1 000 and 2 000 (nesting 2 003 and 4 003 levels, under the files' limit of
// 5 000). Loading is linear in the file's size, so the doubled depth takes twice the time.
#include <benchmark/benchmark.h>

#include <string>

#include "api_document.h"
#include "scene/kit_scene.h"

namespace {

std::string NestedShaders(int depth) {
    std::string text =
        R"({"version": 1, "materials": [{"type": "Mmaterial", "name": "M", "shaders": [)";
    for (int i = 0; i < depth; ++i)
        text += R"({"type": "Xlayer", "name": "L)" + std::to_string(i) + R"(", "children": [)";
    for (int i = 0; i < depth; ++i) text += "]}";
    return text + "]}]}";
}

void BM_LoadNestedShaders(benchmark::State& state) {
    const std::string text = NestedShaders(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string error;
        BaseDocument* doc = kit::LoadSceneFromString(text, "deep.scene.json", &error);
        if (!doc) {
            state.SkipWithError(error.c_str());
            break;
        }
        BaseDocument::Free(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadNestedShaders)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
