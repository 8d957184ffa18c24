// `qhost render`'s progress line: shown on a terminal (a pseudo-terminal that script(1) opens),
// absent when the output goes to files or pipes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qhost_run.h"

namespace {

namespace fs = std::filesystem;

// Three frames of the multipass example scene, copied into dir.
void CopyScene(const test::TempDir& dir) {
    fs::copy_file(fs::path(test::SourceDir()) / "docs/examples/multipass.scene.json",
                  dir.Path() / "shot.scene.json");
}

TEST(QhostRenderProgress, QuietWhenTheOutputIsNoTerminal) {
    test::TempDir dir;
    CopyScene(dir);
    const scenario::Result r =
        scenario::Qhost({"render", "shot.scene.json", "-o", "out", "--frames", "0:2"}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(1 of 3)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Wrote out/shot_0002.png\n"), std::string::npos) << r.out;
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
    // The line is gone before qhost lists the files.
    const size_t cleared = seen.rfind("\r\033[K");
    ASSERT_NE(cleared, std::string::npos) << seen;
    EXPECT_LT(cleared, seen.find("Wrote out/shot_0000.png")) << seen;
}

}  // namespace
