// What the plug-in's benchmarks share: the plug-in's objects linked into the program and started
// once, the way the host starts a plug-in, and the timing of two pieces of work done in turn.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../source/shader/quiva_shaders.h"
#include "core/kit_registry.h"
#include "core/kit_world.h"

namespace bench {

// The repository: $QHOST_SOURCE_DIR, else the folder above the build folder of this program.
inline std::string SourceDir() {
    if (const char* dir = std::getenv("QHOST_SOURCE_DIR")) return dir;
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path().string();
}

// Starts the plug-in on first use; preferences go to a folder of this run's own.
inline bool PluginStarted() {
    static const bool started = [] {
        const auto config =
            std::filesystem::temp_directory_path() / ("quiva_bench_" + std::to_string(getpid()));
        kit::SetConfigDir(Filename(String(config.string())));
        kit::SetLoadingPluginResDir(Filename(String(SourceDir())) + Filename("res"));
        const bool ok = PluginMessage(PLUGINMSG_INIT_SYS, nullptr) && PluginStart();
        kit::SetLoadingPluginResDir(Filename());
        return ok;
    }();
    return started;
}

// Seconds spent in each of two pieces of work.
struct TurnTimes {
    double first = 0.0;
    double second = 0.0;
    double Ratio() const { return second > 0.0 ? first / second : 0.0; }
};

// Runs both pieces of work once per iteration, the order flipping every iteration, so that a
// change of the machine's load hits both alike. Each answers false when it failed; the benchmark
// then stops with an error.
template <class First, class Second>
TurnTimes TimeInTurn(benchmark::State& state, First first, Second second) {
    using Clock = std::chrono::steady_clock;
    Clock::duration first_time{}, second_time{};
    bool first_leads = true;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok_lead = first_leads ? first() : second();
        const auto t1 = Clock::now();
        const bool ok_follow = first_leads ? second() : first();
        const auto t2 = Clock::now();
        if (!ok_lead || !ok_follow) {
            state.SkipWithError("the work failed");
            break;
        }
        (first_leads ? first_time : second_time) += t1 - t0;
        (first_leads ? second_time : first_time) += t2 - t1;
        first_leads = !first_leads;
    }
    using Seconds = std::chrono::duration<double>;
    return {Seconds(first_time).count(), Seconds(second_time).count()};
}

}  // namespace bench
