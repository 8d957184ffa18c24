// `qhost render`'s progress line: shown on a terminal (a pseudo-terminal that script(1) opens),
// absent when the output goes to files or pipes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "qhost_run.h"

namespace {

namespace fs = std::filesystem;

// Three frames of the multipass example scene, copied into dir.
void CopyScene(const test::TempDir& dir) {
    fs::copy_file(fs::path(test::SourceDir()) / "docs/examples/multipass.scene.json",
                  dir.Path() / "shot.scene.json");
}

// A farm's log gets one line per finished frame: its number, seconds and files.
TEST(QhostRenderProgress, OneLinePerFrameWhenTheOutputIsNoTerminal) {
    test::TempDir dir;
    CopyScene(dir);
    const scenario::Result r = scenario::Qhost(
        {"render", "shot.scene.json", "-o", "out", "--frames", "1001:1005:2"}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.err);
    std::vector<int> frames;
    for (std::string line; std::getline(lines, line);) {
        int frame = 0, files = 0;
        double seconds = -1.0;
        char unit[8] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "frame %d done in %lf s, %d %7s", &frame, &seconds,
                              &files, unit),
                  4)
            << line;
        EXPECT_GE(seconds, 0.0);
        EXPECT_EQ(files, 3) << "the picture and two passes: " << line;
        frames.push_back(frame);
    }
    EXPECT_EQ(frames, (std::vector<int>{1001, 1003, 1005})) << r.err;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(1 of 3)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Wrote out/shot_1005.png\n"), std::string::npos) << r.out;
}

TEST(QhostRenderProgress, ATerminalShowsTheLineAndItIsClearedAtTheEnd) {
    test::TempDir dir;
    CopyScene(dir);
    const std::string qhost = (fs::path(test::BuildDir()) / "qhost").string();
    const std::string command = "cd '" + dir.Path().string() + "' && XDG_CONFIG_HOME='" +
                                (dir / "config") + "' script -qec \"'" + qhost +
                                "' render shot.scene.json -o out --frames 0:2\" typescript " +
                                "</dev/null >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    const std::string seen = test::ReadFile(dir / "typescript");
    EXPECT_NE(seen.find("\rframe 0 (1 of 3) ["), std::string::npos) << seen;
    EXPECT_NE(seen.find("left\033[K"), std::string::npos) << seen;
    // The line is cleared before qhost lists each frame's files, drawn again below them, and
    // gone at the end.
    for (const char* file : {"Wrote out/shot_0000.png", "Wrote out/shot_0002.png"}) {
        const size_t at = seen.find(file);
        ASSERT_NE(at, std::string::npos) << seen;
        EXPECT_EQ(seen.rfind("\r\033[K", at), at - 4) << file << "\n" << seen;
    }
    EXPECT_GT(seen.rfind("\r\033[K"), seen.rfind("left\033[K")) << seen;
}

}  // namespace
