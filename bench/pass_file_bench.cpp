// The save callback against the host's own writing of the file that it is called for: building
// a pass file's name and queueing its rename must cost under 2 % of writing a small layer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../source/shader/multipass_files.h"
#include "plugin_bench_env.h"

namespace {

// One call of the save callback for a labelled 64 x 64 layer and the host's TIFF write of that
// layer, in turn. Counter "ratio": callback time over write time (goal below 0.02).
void BM_CallbackAgainstLayerWrite(benchmark::State& state) {
    if (!bench::PluginStarted() || !fn_manager) {
        state.SkipWithError("the plug-in did not start");
        return;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quiva_pass_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    MultipassBitmap* image = MultipassBitmap::Alloc(64, 64, COLORMODE_RGB);
    MultipassBitmap* layer = image ? image->AddLayer(nullptr, COLORMODE_RGB) : nullptr;
    if (!layer) {
        state.SkipWithError("no layer");
        return;
    }
    for (Int32 y = 0; y < 64; ++y)
        for (Int32 x = 0; x < 64; ++x) layer->SetPixelColor(x, y, Vector(x / 64.0, y / 64.0, 0.5));
    layer->SetData(PASS_MARK, GeData(static_cast<Int32>(ID_MULTIPASS_VP)));
    layer->SetData(PASS_LAYER_NAME, GeData(String("Glow")));
    fn_manager->naming = PassFileNaming{Filename((dir / "out/shot").c_str()), 0, true};
    const Filename file((dir / "shot_Glow_0007.tif").c_str());

    const bench::TurnTimes t = bench::TimeInTurn(
        state,
        [&] {
            Filename fn = file;
            MySaveCallback(RDATA_SAVECALLBACK_CMD_FILE, nullptr, nullptr, 7, layer, fn);
            const bool queued = fn_manager->queue.GetCount() == 1;
            fn_manager->queue.FlushAll();
            fn_manager->files.Clear();
            return queued;
        },
        [&] { return layer->Save(file, FILTER_TIF) == IMAGERESULT_OK; });
    state.counters["ratio"] = t.Ratio();
    MultipassBitmap::Free(image);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_CallbackAgainstLayerWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
