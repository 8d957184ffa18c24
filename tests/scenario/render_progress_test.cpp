// `qhost render`'s progress line: shown on a terminal (a pseudo-terminal that script(1) opens),
// absent when the output goes to files or pipes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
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

// A farm's log gets one line per finished frame on standard output, right after the frame's files
// are listed: its number, seconds and files. Standard error stays free for what went wrong.
TEST(QhostRenderProgress, OneLinePerFrameWhenTheOutputIsNoTerminal) {
    test::TempDir dir;
    CopyScene(dir);
    const scenario::Result r = scenario::Qhost(
        {"render", "shot.scene.json", "-o", "out", "--frames", "1001:1005:2"}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "") << "nothing went wrong";
    std::istringstream lines(r.out);
    std::vector<int> frames;
    std::string previous;
    for (std::string line; std::getline(lines, line); previous = line) {
        if (!line.starts_with("frame ")) continue;
        int frame = 0, files = 0;
        double seconds = -1.0;
        char unit[8] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "frame %d done in %lf s, %d %7s", &frame, &seconds,
                              &files, unit),
                  4)
            << line;
        EXPECT_GE(seconds, 0.0);
        EXPECT_EQ(files, 3) << "the picture and two passes: " << line;
        EXPECT_TRUE(previous.starts_with("Wrote ")) << "after the frame's files: " << r.out;
        frames.push_back(frame);
    }
    EXPECT_EQ(frames, (std::vector<int>{1001, 1003, 1005})) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(1 of 3)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Wrote out/shot_1005.png\n"), std::string::npos) << r.out;
}

// A frame that fails: the frames before it are logged, then one line on standard error says what
// failed, and the exit status is not 0.
TEST(QhostRenderProgress, AFailingFrameEndsTheTaskWithOneLine) {
    test::TempDir dir;
    CopyScene(dir);
    // A folder where the pass files of frame 2 must go.
    fs::create_directories(dir.Path() / "out/shot_RGB_0002.exr");
    const scenario::Result r =
        scenario::Qhost({"render", "shot.scene.json", "-o", "out", "--frames", "0:3"}, dir.Path());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("frame 1 done in "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("frame 2 done in "), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("qhost: ")) << r.err;
    EXPECT_NE(r.err.find("shot_RGB_0002.exr: Is a directory"), std::string::npos) << r.err;
    for (const auto& e : fs::directory_iterator(dir.Path() / "out"))
        EXPECT_FALSE(e.path().string().ends_with(".pending")) << e.path();
}

// qhost render in a terminal (script(1) gives it one), its standard output left there or sent
// to the file `log` by `redirect`; answers what the terminal showed.
// frames: the --frames range; env: assignments before qhost ("TERM=dumb ").
std::string InATerminal(const test::TempDir& dir, const std::string& redirect,
                        const std::string& frames = "0:2", const std::string& env = "") {
    const std::string qhost = (fs::path(test::BuildDir()) / "qhost").string();
    const std::string command = "cd '" + dir.Path().string() + "' && XDG_CONFIG_HOME='" +
                                (dir / "config") + "' script -qec \"" + env + "'" + qhost +
                                "' render shot.scene.json -o out --frames " + frames + redirect +
                                "\" typescript </dev/null >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return test::ReadFile(dir / "typescript");
}

TEST(QhostRenderProgress, ATerminalShowsTheLineAndItIsClearedAtTheEnd) {
    test::TempDir dir;
    CopyScene(dir);
    const std::string seen = InATerminal(dir, "");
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
    EXPECT_EQ(seen.find(" done in "), std::string::npos) << "the progress line says it: " << seen;
}

// Standard output sent to a log from a terminal: the log gets the frames' lines, the terminal
// keeps the progress line.
TEST(QhostRenderProgress, ALogOfStandardOutputGetsTheFrameLines) {
    test::TempDir dir;
    CopyScene(dir);
    const std::string seen = InATerminal(dir, " > log");
    EXPECT_NE(seen.find("\rframe 0 (1 of 3) ["), std::string::npos) << seen;
    EXPECT_EQ(seen.find(" done in "), std::string::npos) << seen;
    const std::string log = test::ReadFile(dir / "log");
    for (const char* line : {"\nframe 0 done in ", "\nframe 1 done in ", "\nframe 2 done in "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
}

// The first line drawn already names the range's first frame, never a frame 0 it does not hold.
TEST(QhostRenderProgress, TheFirstLineShowsTheFirstFrame) {
    test::TempDir dir;
    CopyScene(dir);
    const std::string seen = InATerminal(dir, "", "1001:1002");
    const std::size_t first = seen.find("\rframe ");
    ASSERT_NE(first, std::string::npos) << seen;
    EXPECT_EQ(seen.find("\rframe 1001 (1 of 2) ["), first) << seen;
    EXPECT_EQ(seen.find("frame 0 "), std::string::npos) << seen;
}

// A terminal that takes no escape sequences gets none: the line is redrawn with carriage returns
// and blanked with spaces.
TEST(QhostRenderProgress, ADumbTerminalGetsNoEscapeSequences) {
    test::TempDir dir;
    CopyScene(dir);
    const std::string seen = InATerminal(dir, "", "0:2", "TERM=dumb ");
    EXPECT_NE(seen.find("\rframe 0 (1 of 3) ["), std::string::npos) << seen;
    EXPECT_EQ(seen.find('\033'), std::string::npos) << seen;
    EXPECT_NE(seen.find("Wrote out/shot_0002.png"), std::string::npos) << seen;
    // Cleared at the end: blanks over the line, the cursor back at its start.
    EXPECT_NE(seen.rfind("left"), std::string::npos);
    EXPECT_NE(seen.find("     \r", seen.rfind("left")), std::string::npos) << seen;
}

}  // namespace
