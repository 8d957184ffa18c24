// `qhost list SCENE --do bake-all --dry-run` as a user runs it, on a material whose layer shaders
// nest 250, 500 and 1000 deep with a link shader at the bottom, and on scenes of 5 000 and 10 000
// link shaders beside the plain listing of the same scenes. The batch compares the document before
// and after; that comparison must grow with the document's size, not with the cube of its depth,
// so each doubling may cost about twice as much. Runs build/qhost (build it first); each run is
// one process, timed from start to exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path BuildDir() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

fs::path ScratchDir() {
    const fs::path dir =
        fs::temp_directory_path() / ("list_batch_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

// One material whose colour is a layer shader holding a layer shader, depth times, the innermost
// holding a link shader to the material's noise.
std::string NestedScene(int depth) {
    std::string inner =
        R"({"type": "xlink", "name": "Link", "data": {"XLINK_SHADER": {"link": "noise"}}})";
    for (int i = 0; i < depth; ++i)
        inner = R"({"type": "Xlayer", "name": "Layer )" + std::to_string(i) +
                R"(", "children": [)" + inner + "]}";
    return R"({"version": 1, "materials": [{"type": "Mmaterial", "name": "Deep",
      "shaders": [{"type": "Xnoise", "name": "Noise", "key": "noise"}, )" +
           inner + "]}]}";
}

// links link shaders, ten to a material, each in a channel of its material.
std::string WideScene(int links) {
    std::string materials;
    for (int m = 0; m < links / 10; ++m) {
        std::string data, shaders = R"({"type": "Xnoise", "name": "Noise", "key": "n)" +
                                    std::to_string(m) + R"("})";
        for (int i = 0; i < 10; ++i) {
            const std::string key = "l" + std::to_string(m) + "_" + std::to_string(i);
            data += std::string(i ? ", " : "") + "\"" + std::to_string(8000 + i) +
                    R"(": {"link": ")" + key + "\"}";
            shaders += R"(, {"type": "xlink", "name": "Link )" + std::to_string(i) +
                       R"(", "key": ")" + key + R"(", "data": {"XLINK_SHADER": {"link": "n)" +
                       std::to_string(m) + "\"}}}";
        }
        materials += std::string(m ? ", " : "") + R"({"type": "Mmaterial", "name": "M)" +
                     std::to_string(m) + R"(", "data": {)" + data + R"(}, "shaders": [)" + shaders +
                     "]}";
    }
    return R"({"version": 1, "materials": [)" + materials + "]}";
}

void Run(benchmark::State& state, const std::string& scene_text, const std::string& options) {
    const fs::path qhost = BuildDir() / "qhost";
    if (!fs::exists(qhost)) return state.SkipWithError("build qhost first");
    const fs::path dir = ScratchDir();
    const fs::path scene = dir / "bench.scene.json";
    std::ofstream(scene) << scene_text;
    const std::string command =
        "'" + qhost.string() + "' list '" + scene.string() + "' " + options + " > /dev/null 2>&1";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const auto end = std::chrono::steady_clock::now();
        if (status != 0) return state.SkipWithError("qhost failed");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    fs::remove_all(dir);
}

void BM_BakeAllDryRunNested(benchmark::State& state) {
    Run(state, NestedScene(static_cast<int>(state.range(0))), "--do bake-all --dry-run");
}
BENCHMARK(BM_BakeAllDryRunNested)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_BakeAllDryRunWide(benchmark::State& state) {
    Run(state, WideScene(static_cast<int>(state.range(0))), "--do bake-all --dry-run");
}
BENCHMARK(BM_BakeAllDryRunWide)
    ->Arg(5000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_TableWide(benchmark::State& state) {
    Run(state, WideScene(static_cast<int>(state.range(0))), "");
}
BENCHMARK(BM_TableWide)
    ->Arg(5000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
