// Loading scene files that nest deeply: 50 materials, each with a chain of layer shaders (each the
// child of the one before) or a chain of containers in its data, at depths 200 and 400 (the files
// allow nodes 480 levels and 1 000 levels of arrays and objects). Loading is linear in the file's
// size, so the doubled depth takes twice the time.
#include <benchmark/benchmark.h>

#include <string>

#include "api_document.h"
#include "scene/kit_scene.h"

namespace {

constexpr int kChains = 50;

std::string NestedShaders(int depth) {
    std::string text = R"({"version": 1, "materials": [)";
    for (int c = 0; c < kChains; ++c) {
        text += c ? ", " : "";
        text += R"({"type": "Mmaterial", "name": "M", "shaders": [)";
        for (int i = 0; i < depth; ++i)
            text += R"({"type": "Xlayer", "name": "L)" + std::to_string(i) + R"(", "children": [)";
        for (int i = 0; i < depth; ++i) text += "]}";
        text += "]}";
    }
    return text + "]}";
}

std::string NestedContainers(int depth) {
    std::string text = R"({"version": 1, "materials": [)";
    for (int c = 0; c < kChains; ++c) {
        text += c ? ", " : "";
        text += R"({"type": "Mmaterial", "name": "M", "data": {"5": )";
        for (int i = 0; i < depth; ++i) text += R"({"container": {"1": 2, "2": )";
        text += "0";
        for (int i = 0; i < depth; ++i) text += "}}";
        text += "}}";
    }
    return text + "]}";
}

void Load(benchmark::State& state, const std::string& text) {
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

void BM_LoadNestedShaders(benchmark::State& state) {
    Load(state, NestedShaders(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_LoadNestedShaders)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_LoadNestedContainers(benchmark::State& state) {
    Load(state, NestedContainers(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_LoadNestedContainers)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace
