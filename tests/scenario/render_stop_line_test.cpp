// The line that a stopped render ends with, when two frames or more were finished before the
// signal: it names the first and the last finished frame and the frame it stopped at, and the
// files of each frame it calls complete are there. The test reads qhost's standard output through
// a pipe and sends the signal once the second frame is reported done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "qhost_run.h"

namespace {

namespace fs = std::filesystem;

TEST(RenderStopLine, TwoFinishedFramesAreNamedFirstToLast) {
    test::TempDir dir;
    fs::create_directories(dir.Path() / "shots");
    fs::copy_file(fs::path(test::SourceDir()) / "docs/examples/demo.scene.json",
                  dir.Path() / "shots/demo.scene.json");
    const std::string err = dir / "stderr";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.Path().c_str()) != 0) _exit(127);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out[1], STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        close(out[0]);
        const std::string qhost = (fs::path(test::BuildDir()) / "qhost").string();
        execl(qhost.c_str(), qhost.c_str(), "render", "shots/demo.scene.json", "-o", "out",
              "--frames", "10:400", "--size", "320x240", "--threads", "1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    ASSERT_NE(lines, nullptr);
    char line[4096];
    bool second_done = false;
    while (!second_done && std::fgets(line, sizeof line, lines))
        second_done = std::string(line).rfind("frame 11 done", 0) == 0;
    kill(pid, SIGINT);
    while (std::fgets(line, sizeof line, lines)) {
    }
    std::fclose(lines);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(second_done) << test::ReadFile(err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;

    const std::string said = test::ReadFile(err);
    const std::size_t at = said.rfind("qhost: interrupted at frame ");
    ASSERT_NE(at, std::string::npos) << said;
    int stopped = 0, first = 0, last = 0;
    ASSERT_EQ(std::sscanf(said.c_str() + at,
                          "qhost: interrupted at frame %d; files of frames %d..%d are complete",
                          &stopped, &first, &last),
              3)
        << said;
    EXPECT_EQ(first, 10);
    EXPECT_GE(last, 11);
    EXPECT_EQ(stopped, last + 1);
    char name[64];
    for (int f = 10; f <= last + 1; ++f) {
        std::snprintf(name, sizeof name, "out/demo_%04d.png", f);
        EXPECT_EQ(fs::exists(dir / name), f <= last) << name;
    }
}

}  // namespace
