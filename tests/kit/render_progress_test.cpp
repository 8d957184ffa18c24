// The progress line of `qhost render` on a terminal: its text for a table of states, and the
// meter that draws it while a render counts its rows.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../fixtures/test_files.h"
#include "render/kit_render_progress.h"

namespace {

TEST(RenderProgress, LineShowsTheFrameTheBarAndTheTimeLeft) {
    const struct {
        kit::RenderProgress progress;
        const char* line;
    } cases[] = {
        {{0, 1, 3, 0.0, -1.0}, "frame 0 (1 of 3) [--------------------]   0%  --:-- left"},
        {{1001, 2, 3, 0.5, 12.4}, "frame 1001 (2 of 3) [##########----------]  50%  0:12 left"},
        {{-4, 3, 3, 1.0, 0.0}, "frame -4 (3 of 3) [####################] 100%  0:00 left"},
        {{7, 1, 1, 0.999, 3725.0}, "frame 7 (1 of 1) [###################-]  99%  1:02:05 left"},
        {{12, 7, 12, 0.04, 59.6}, "frame 12 (7 of 12) [--------------------]   4%  1:00 left"},
        // Out of range: clamped, never a bar longer than its places or a negative time.
        {{0, 0, 0, 1.7, NAN}, "frame 0 (1 of 1) [####################] 100%  --:-- left"},
        {{3, 5, 2, -0.3, 1e12}, "frame 3 (2 of 2) [--------------------]   0%  99:59:59 left"},
        {{3, 1, 2, NAN, -5.0}, "frame 3 (1 of 2) [--------------------]   0%  --:-- left"},
    };
    for (const auto& c : cases) EXPECT_EQ(kit::ProgressLine(c.progress), c.line);
}

// The time left is the whole render's at the pace of the frames rendered so far, not the current
// frame's; frames skipped before (their files existed) took no time and do not speed it up.
TEST(RenderProgress, TimeLeftCountsTheWholeRender) {
    const struct {
        Int32 frames, index, started;
        double done, elapsed, left;
    } cases[] = {
        {4, 0, 1, 0.5, 1.0, 7.0},   // half of the first of four: 3.5 frames to go at 2 s each
        {4, 1, 2, 0.0, 2.0, 6.0},   // the second begins: three to go at 2 s
        {4, 3, 4, 1.0, 8.0, 0.0},   // the last one's rows are done
        {10, 8, 1, 0.5, 1.0, 3.0},  // frames 0..7 skipped: 1.5 frames to go at 2 s
        {3, 0, 1, 0.0, 0.5, -1.0},  // nothing done yet: unknown
        {3, 0, 1, NAN, 0.5, -1.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(kit::SecondsLeft(c.frames, c.index, c.started, c.done, c.elapsed), c.left)
            << c.frames << " " << c.index << " " << c.started << " " << c.done;
}

// Nothing is drawn before the first frame begins, so no line names a frame the range does not
// hold (a range from 1001 never shows "frame 0").
TEST(RenderProgress, NoLineBeforeTheFirstFrameBegins) {
    test::TempDir dir;
    const std::string path = dir / "progress";
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    {
        kit::ProgressMeter meter(file, 3, 10);
        meter.PrintAbove([] {});
        std::fflush(file);
        EXPECT_EQ(test::ReadFile(path).find("frame"), std::string::npos) << test::ReadFile(path);
        meter.StartFrame(0, 1001);
        meter.PrintAbove([] {});
    }
    std::fclose(file);
    const std::string all = test::ReadFile(path);
    EXPECT_NE(all.find("\rframe 1001 (1 of 3) ["), std::string::npos) << all;
    EXPECT_EQ(all.find("frame 0 "), std::string::npos) << all;
}

// The meter draws at once and then as rows come in, and clears its line when the render ends.
// The test reads the file through a descriptor of its own, never through the meter's stream.
TEST(RenderProgress, MeterDrawsTheCountedRowsAndClearsItsLine) {
    test::TempDir dir;
    const std::string path = dir / "progress";
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    const std::string half = "frame 1002 (2 of 2) [##########----------]  50%";
    {
        kit::ProgressMeter meter(file, 2, 10);
        meter.StartFrame(1, 1002);
        meter.Rows()->fetch_add(5);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (test::ReadFile(path).find(half) == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fclose(file);
    const std::string all = test::ReadFile(path);
    EXPECT_EQ(all.rfind("\r", 0), 0u) << all;
    EXPECT_NE(all.find(half), std::string::npos) << all;
    EXPECT_TRUE(all.ends_with("\r\033[K")) << all;
}

// Once a frame's rows are done, its files are still being written: the time left counts down
// from where it stood instead of growing with the time that writing takes.
TEST(RenderProgress, TimeLeftDoesNotRiseWhileAFrameFinishes) {
    test::TempDir dir;
    const std::string path = dir / "progress";
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    {
        kit::ProgressMeter meter(file, 2, 10);
        meter.StartFrame(0, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        meter.Rows()->fetch_add(10);
        // Writing the frame's files takes as long again as its rows did.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    std::fclose(file);
    const std::string all = test::ReadFile(path);
    // Every estimate drawn at 100 % is at most the first one.
    const std::string full = "100%  ";
    std::vector<int> seconds;
    for (std::size_t at = all.find(full); at != std::string::npos; at = all.find(full, at + 1)) {
        int m = 0, s = 0;
        ASSERT_EQ(std::sscanf(all.c_str() + at + full.size(), "%d:%d left", &m, &s), 2) << all;
        seconds.push_back(m * 60 + s);
    }
    ASSERT_GE(seconds.size(), 3u) << all;
    for (const int s : seconds) EXPECT_LE(s, seconds.front()) << all;
}

}  // namespace
