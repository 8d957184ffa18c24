// Where `qhost render` puts its files and what it says about them: -o takes every file of the
// render, the "Wrote" lines name each file as the user named its folder, and Ctrl-C or SIGTERM
// stop the render with the files of the finished frames complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qhost_run.h"

namespace {

namespace fs = std::filesystem;
using scenario::Qhost;
using scenario::Result;

fs::path Examples() { return fs::path(test::SourceDir()) / "docs" / "examples"; }

// Every file below folder, relative to it.
std::set<std::string> FilesBelow(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) names.insert(fs::relative(it->path(), folder).string());
    return names;
}

// The files that "Wrote" lines name, in order.
std::vector<std::string> Written(const std::string& out) {
    std::vector<std::string> files;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Wrote ")) files.push_back(line.substr(6));
    return files;
}

// The demo's scene (its multipass video post renames the pass files) in shots/ below dir.
void CopyDemoScene(const test::TempDir& dir) {
    fs::create_directories(dir.Path() / "shots");
    fs::copy_file(Examples() / "demo.scene.json", dir.Path() / "shots/demo.scene.json");
}

TEST(QhostRenderOutput, AnOutputFolderTakesEveryFileOfTheRender) {
    test::TempDir dir;
    CopyDemoScene(dir);
    const Result r = Qhost(
        {"render", "shots/demo.scene.json", "-o", "out", "--frames", "0:1", "--size", "32x24"},
        dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    // Nothing beside the scene; in out/ the pictures, the host's picture pass and the passes
    // that the video post renamed after their entries.
    EXPECT_EQ(FilesBelow(dir.Path() / "shots"), std::set<std::string>{"demo.scene.json"});
    const std::set<std::string> out = FilesBelow(dir.Path() / "out");
    for (const char* name : {"demo_0000.png", "demo_0001.png", "demo_RGB_0001.exr",
                             "demo_Post Effect_1.0001.exr", "demo_Object Buffer_1_Link.0000.exr"})
        EXPECT_TRUE(out.count(name)) << name;
    // Each file once, named as the folder was given.
    const std::vector<std::string> written = Written(r.out);
    EXPECT_EQ(written.size(), 10u) << r.out;
    for (const std::string& file : written) {
        EXPECT_TRUE(file.starts_with("out/")) << file;
        EXPECT_TRUE(out.count(file.substr(4))) << file;
    }
}

// A folder whose name holds a line break: every line that qhost prints starts as its kind of
// line does, the break escaped as its error lines escape it; no line claims another file.
TEST(QhostRenderOutput, EveryPrintedPathIsEscaped) {
    test::TempDir dir;
    CopyDemoScene(dir);
    const std::string folder = "x\nWrote /etc/passwd";
    const Result r =
        Qhost({"render", "shots/demo.scene.json", "-o", folder, "--frames", "0", "--size", "8x6"},
              dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(scenario::WithoutBanner(r.out));
    int wrote = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.starts_with("Wrote x\\nWrote /etc/passwd/") ||
                    line.starts_with("frame 0 done"))
            << line;
        wrote += line.starts_with("Wrote ");
    }
    EXPECT_EQ(wrote, 5) << r.out;
    EXPECT_TRUE(fs::exists(dir.Path() / folder / "demo_0000.png"));

    // A batch's saved scene is listed the same way.
    const Result saved =
        Qhost({"list", "shots/demo.scene.json", "--do", "fold-all", "-o", folder + ".scene.json"},
              dir.Path());
    ASSERT_EQ(saved.code, 0) << saved.err;
    EXPECT_NE(saved.err.find("Wrote x\\nWrote /etc/passwd.scene.json\n"), std::string::npos)
        << saved.err;
    EXPECT_EQ(saved.err.find("\nWrote /etc/passwd"), std::string::npos) << saved.err;
}

// Without -o the render settings' paths hold, relative to the scene file: the pictures where the
// output file says (the current folder without one), every pass file in the multipass image's
// folder.
TEST(QhostRenderOutput, WithoutAnOutputFolderTheSettingsPathsHold) {
    test::TempDir dir;
    CopyDemoScene(dir);
    const Result r =
        Qhost({"render", "shots/demo.scene.json", "--frames", "0", "--size", "32x24"}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.Path() / "demo_0000.png")) << r.out;
    const std::set<std::string> shots = FilesBelow(dir.Path() / "shots");
    for (const char* name : {"demo_RGB_0000.exr", "demo_Post Effect_2.0000.exr"})
        EXPECT_TRUE(shots.count(name)) << name;
    for (const std::string& file : Written(r.out)) {
        EXPECT_FALSE(fs::path(file).is_absolute()) << file;
        EXPECT_TRUE(fs::exists(dir.Path() / file)) << file;
    }
}

// The documented run of an example from the source tree writes where its action file says, not
// into docs/examples.
TEST(QhostRenderOutput, TheExamplesWriteNothingIntoTheSourceTree) {
    const std::set<std::string> before = FilesBelow(Examples());
    test::TempDir dir;
    const Result r = Qhost({"run", (Examples() / "demo.scene.json").string(),
                            (Examples() / "render.actions.json").string()},
                           dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FilesBelow(Examples()), before);
    EXPECT_TRUE(fs::exists(dir.Path() / "out/demo_RGB_0000.exr")) << r.out;
}

struct Interrupt {
    int signal;
    int code;
};

// A real signal during a long render: the process ends with the shell's code for it, the files
// of every finished frame are complete under their final names, the stopped frame left nothing,
// no temporary file stays, and one line says where it stopped.
TEST(QhostRenderOutput, ASignalStopsTheRenderAndKeepsTheFinishedFrames) {
    for (const Interrupt c : {Interrupt{SIGINT, 130}, Interrupt{SIGTERM, 143}}) {
        SCOPED_TRACE(c.signal);
        test::TempDir dir;
        CopyDemoScene(dir);
        const std::string out = dir / "stdout";
        const std::string err = dir / "stderr";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir.Path().c_str()) != 0) _exit(127);
            setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, STDOUT_FILENO);
            dup2(e, STDERR_FILENO);
            const std::string qhost = (fs::path(test::BuildDir()) / "qhost").string();
            execl(qhost.c_str(), qhost.c_str(), "render", "shots/demo.scene.json", "-o", "out",
                  "--frames", "10:400", "--size", "400x300", "--threads", "1",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // Stopped once the first frame's files are listed, so the second is under way.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (test::ReadFile(out).find("frame 10 done") == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), c.code);
        const std::string said = test::ReadFile(err);
        const std::size_t last = said.rfind("qhost: interrupted at frame ");
        ASSERT_NE(last, std::string::npos) << said;
        // One finished frame is "frame 10", several "frames 10..12".
        int stopped = 0, first = 0, done = 0;
        if (std::sscanf(said.c_str() + last,
                        "qhost: interrupted at frame %d; files of frames %d..%d are complete",
                        &stopped, &first, &done) != 3) {
            ASSERT_EQ(std::sscanf(said.c_str() + last,
                                  "qhost: interrupted at frame %d; files of frame %d are complete",
                                  &stopped, &first),
                      2)
                << said;
            done = first;
        }
        // One finished frame is named alone, never as a range of one.
        if (first == done) {
            EXPECT_NE(said.find("; files of frame " + std::to_string(first) + " are complete\n"),
                      std::string::npos)
                << said;
        }
        EXPECT_TRUE(said.ends_with(" are complete\n")) << said;
        EXPECT_EQ(first, 10);
        EXPECT_EQ(stopped, done + 1);
        const std::set<std::string> files = FilesBelow(dir.Path() / "out");
        for (const std::string& name : files) {
            // Neither a half-written file nor one written under the process's own name.
            EXPECT_FALSE(name.ends_with(".part") || name.ends_with(".pending")) << name;
            // Every pass file of a labelled layer carries its entry's name.
            EXPECT_EQ(name.find("Post Effect_1_"), std::string::npos) << name;
        }
        char frame[16];
        for (int f = 10; f <= stopped; ++f) {
            std::snprintf(frame, sizeof(frame), "%04d", f);
            const bool finished = f <= done;
            EXPECT_EQ(files.count("demo_" + std::string(frame) + ".png"), finished ? 1u : 0u) << f;
            EXPECT_EQ(files.count("demo_Post Effect_1." + std::string(frame) + ".exr"),
                      finished ? 1u : 0u)
                << f;
        }
    }
}

}  // namespace
