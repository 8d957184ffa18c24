// Loading and saving a scene file of n materials, each holding a noise shader and a link shader
// that links to the noise of the material before it (the scene hook registers every link shader
// as the file loads). Loading reads the file's tree, checks it, builds the document and lets the
// scene hook see it; saving writes every node with its keys and links. Neither may grow faster
// than the file.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "api_document.h"
#include "plugin_bench_env.h"
#include "scene/kit_scene.h"

namespace {

std::string LinkScene(int n) {
    std::string text = R"({"version": 1, "materials": [)";
    for (int i = 0; i < n; ++i) {
        const std::string id = std::to_string(i);
        const std::string pred = std::to_string(i - 1);
        if (i > 0) text += ',';
        text += R"({"type": "Mmaterial", "name": "M)" + id + R"(", "key": "m)" + id +
                R"(", "data": {"MATERIAL_COLOR_SHADER": {"link": "n)" + id + R"("})";
        if (i > 0) text += R"(, "MATERIAL_DIFFUSION_SHADER": {"link": "l)" + id + R"("})";
        text += R"(}, "shaders": [{"type": "Xnoise", "name": "N)" + id + R"(", "key": "n)" + id +
                R"("})";
        if (i > 0)
            text += R"(, {"type": "xlink", "name": "L)" + id + R"(", "key": "l)" + id +
                    R"(", "data": {"XLINK_SHADER": {"link": "n)" + pred + R"("}}})";
        text += "]}";
    }
    return text + "]}";
}

bool Load(const std::string& text) {
    std::string error;
    BaseDocument* doc = kit::LoadSceneFromString(text, "links.scene.json", &error);
    if (!doc) return false;
    BaseDocument::Free(doc);
    return true;
}

void BM_LoadLinkScene(benchmark::State& state) {
    if (!bench::PluginStarted()) {
        state.SkipWithError("the plug-in did not start");
        return;
    }
    const std::string text = LinkScene(static_cast<int>(state.range(0)));
    for (auto _ : state)
        if (!Load(text)) {
            state.SkipWithError("the scene did not load");
            break;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadLinkScene)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

// The scenes of n and 2n link shaders loaded in turn; the counter "doubling" is the ratio.
void BM_LoadLinkSceneDoubling(benchmark::State& state) {
    if (!bench::PluginStarted()) {
        state.SkipWithError("the plug-in did not start");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    const std::string small = LinkScene(n), large = LinkScene(2 * n);
    const bench::TurnTimes t = bench::TimeInTurn(
        state, [&] { return Load(large); }, [&] { return Load(small); });
    state.counters["doubling"] = t.Ratio();
}
BENCHMARK(BM_LoadLinkSceneDoubling)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Saving the loaded scene of n link shaders to text; "doubling" compares n with 2n in turn and
// "save_2n_ms" is one save of 2n.
void BM_SaveLinkScene(benchmark::State& state) {
    if (!bench::PluginStarted()) return state.SkipWithError("the plug-in did not start");
    const int n = static_cast<int>(state.range(0));
    std::string error;
    BaseDocument* small = kit::LoadSceneFromString(LinkScene(n), "links.scene.json", &error);
    BaseDocument* large = kit::LoadSceneFromString(LinkScene(2 * n), "links.scene.json", &error);
    const auto save = [&error](BaseDocument* doc) {
        return !kit::SaveSceneToString(doc, &error).empty();
    };
    if (small && large) {
        const bench::TurnTimes t = bench::TimeInTurn(
            state, [&] { return save(large); }, [&] { return save(small); });
        state.counters["doubling"] = t.Ratio();
        state.counters["save_2n_ms"] = 1000.0 * t.first / static_cast<double>(state.iterations());
    } else {
        state.SkipWithError("the scene did not load");
    }
    BaseDocument::Free(small);
    BaseDocument::Free(large);
}
BENCHMARK(BM_SaveLinkScene)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(2);

// The loaded scene of state.range(0) link shaders; null, with the benchmark skipped, when the
// plug-in did not start or the scene did not load.
BaseDocument* LoadedLinkScene(benchmark::State& state) {
    if (!bench::PluginStarted()) {
        state.SkipWithError("the plug-in did not start");
        return nullptr;
    }
    std::string error;
    BaseDocument* doc = kit::LoadSceneFromString(LinkScene(static_cast<int>(state.range(0))),
                                                 "links.scene.json", &error);
    if (!doc) state.SkipWithError("the scene did not load");
    return doc;
}

// One save of the loaded scene of n link shaders per iteration (its CPU time is the figure).
void BM_SaveLinkSceneAlone(benchmark::State& state) {
    BaseDocument* doc = LoadedLinkScene(state);
    if (!doc) return;
    std::string error;
    for (auto _ : state)
        if (kit::SaveSceneToString(doc, &error).empty()) {
            state.SkipWithError("the scene did not save");
            break;
        }
    BaseDocument::Free(doc);
}
BENCHMARK(BM_SaveLinkSceneAlone)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// One save of the loaded scene of n link shaders into a file per iteration, as `qhost` saves: the
// text goes to the file in blocks as it is made (its CPU time is the figure; the file is removed
// after the run).
void BM_SaveLinkSceneToFile(benchmark::State& state) {
    BaseDocument* doc = LoadedLinkScene(state);
    if (!doc) return;
    std::string error;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("link_load_bench_" + std::to_string(getpid()) + ".scene.json");
    for (auto _ : state)
        if (!kit::SaveScene(doc, Filename(String(path.string())), &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    std::error_code ec;
    if (std::filesystem::exists(path, ec))
        state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(path, ec)) / 1e6;
    std::filesystem::remove(path, ec);
    BaseDocument::Free(doc);
}
BENCHMARK(BM_SaveLinkSceneToFile)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
