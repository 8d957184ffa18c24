// A scene saved over an existing file keeps what the file is: its permission bits, and a symbolic
// link stays a link while the file it names takes the new scene. A save that SIGINT or SIGTERM
// ends leaves no hidden temporary file, and the signal still ends qhost as it would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "qhost_run.h"

namespace {

namespace fs = std::filesystem;
using scenario::Qhost;
using scenario::Result;

std::string Scene(int materials) {
    std::string text = R"({"version": 1, "materials": [)";
    for (int i = 0; i < materials; ++i)
        text += std::string(i ? ", " : "") + R"({"type": "Mmaterial", "name": "M)" +
                std::to_string(i) + R"(", "shaders": [{"type": "Xnoise", "name": "N"}]})";
    return text + "]}";
}

// The two ways a scene is saved over a file: a batch's -o and a `save` action.
std::vector<std::vector<std::string>> Saves(const test::TempDir& dir, const std::string& to) {
    const std::string actions = scenario::WriteActions(
        dir, "save.actions.json", R"([{"action": "save", "file": ")" + to + R"("}])");
    return {{"list", "in.scene.json", "--do", "fold-all", "-o", to},
            {"run", "in.scene.json", actions}};
}

std::vector<std::string> HiddenFiles(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".q"))
            names.push_back(entry.path().string());
    return names;
}

mode_t Mode(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
}

TEST(SceneSave, ASaveOverAFileKeepsItsPermissionBits) {
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}}) {
        for (int way = 0; way < 2; ++way) {
            SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(way));
            test::TempDir dir;
            test::WriteFile(dir / "in.scene.json", Scene(2));
            test::WriteFile(dir / "out.scene.json", "the old scene");
            ASSERT_EQ(chmod((dir / "out.scene.json").c_str(), mode), 0);
            const Result r = Qhost(Saves(dir, "out.scene.json")[way], dir.Path());
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_NE(test::ReadFile(dir / "out.scene.json"), "the old scene");
            EXPECT_EQ(Mode(dir.Path() / "out.scene.json"), mode);
            EXPECT_TRUE(HiddenFiles(dir.Path()).empty());
        }
    }
}

// current.scene.json -> shots/v3.scene.json: the link stays, v3 takes the scene, the temporary
// file lies beside v3 (nothing is left beside the link), and the scene's relative paths lead from
// shots/ where the file now is.
TEST(SceneSave, ASaveThroughASymlinkWritesTheFileItNames) {
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way);
        test::TempDir dir;
        fs::create_directories(dir.Path() / "shots");
        std::string scene = Scene(1);
        scene.replace(scene.find(R"({"type": "Xnoise", "name": "N"})"), 31,
                      R"({"type": "Xbitmap", "name": "B", "data": )"
                      R"({"BITMAPSHADER_FILENAME": "tex/a.png"}})");
        test::WriteFile(dir / "in.scene.json", scene);
        test::WriteFile(dir / "shots/v3.scene.json", "the old scene");
        ASSERT_EQ(chmod((dir / "shots/v3.scene.json").c_str(), 0600), 0);
        fs::create_symlink("shots/v3.scene.json", dir.Path() / "current.scene.json");
        const Result r = Qhost(Saves(dir, "current.scene.json")[way], dir.Path());
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(dir.Path() / "current.scene.json"));
        EXPECT_EQ(fs::read_symlink(dir.Path() / "current.scene.json"), "shots/v3.scene.json");
        const std::string saved = test::ReadFile(dir / "shots/v3.scene.json");
        EXPECT_NE(saved.find("\"M0\""), std::string::npos) << saved;
        EXPECT_NE(saved.find("\"../tex/a.png\""), std::string::npos) << saved;
        EXPECT_EQ(Mode(dir.Path() / "shots/v3.scene.json"), 0600u);
        EXPECT_TRUE(HiddenFiles(dir.Path()).empty());
    }
}

// Starts qhost in dir with args, its output thrown away.
pid_t StartQhost(const test::TempDir& dir, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.Path().c_str()) != 0) _exit(127);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    const std::string qhost = (fs::path(test::BuildDir()) / "qhost").string();
    std::vector<char*> argv{const_cast<char*>(qhost.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(qhost.c_str(), argv.data());
    _exit(127);
}

// Reads the events of an inotify watch until one tells that a `.q….saving` file was created.
void WaitForTheTemporaryFile(int watch) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(watch, buffer, sizeof(buffer));
        ASSERT_GT(n, 0);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = event->len ? event->name : "";
            if (name.starts_with(".q") && name.ends_with(".saving")) return;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// A real signal while the scene is being written: qhost ends by that signal, the old file is as
// it was, and no `.q….saving` file stays.
//
// Between the temporary file's creation and its rename qhost is stopped (SIGSTOP), so the signal,
// sent while it is stopped, is handled exactly there when it goes on. A busy machine may let the
// save end before the stop lands (the file renamed, the old scene replaced): that run shows
// nothing about a signal during a save, so it is made again with a fresh folder.
TEST(SceneSave, ASignalDuringASaveRemovesItsTemporaryFile) {
    for (const int signal : {SIGINT, SIGTERM}) {
        for (int way = 0; way < 2; ++way) {
            SCOPED_TRACE(std::to_string(signal) + " " + std::to_string(way));
            bool during_the_save = false;
            for (int attempt = 0; attempt < 20 && !during_the_save; ++attempt) {
                test::TempDir dir;
                // Big enough that writing it takes a while after its temporary file appears.
                test::WriteFile(dir / "in.scene.json", Scene(6000));
                test::WriteFile(dir / "out.scene.json", "the old scene");
                const int watch = inotify_init1(IN_CLOEXEC);
                ASSERT_GE(watch, 0);
                ASSERT_GE(inotify_add_watch(watch, dir.Path().c_str(), IN_CREATE), 0);
                const pid_t pid = StartQhost(dir, Saves(dir, "out.scene.json")[way]);
                ASSERT_GE(pid, 0);
                ASSERT_NO_FATAL_FAILURE(WaitForTheTemporaryFile(watch));
                kill(pid, SIGSTOP);
                close(watch);
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
                // Still there, the temporary file has not been renamed over the old scene yet.
                during_the_save = WIFSTOPPED(status) && !HiddenFiles(dir.Path()).empty();
                if (during_the_save) kill(pid, signal);
                if (WIFSTOPPED(status)) {
                    kill(pid, SIGCONT);
                    ASSERT_EQ(waitpid(pid, &status, 0), pid);
                }
                if (!during_the_save) continue;
                ASSERT_TRUE(WIFSIGNALED(status)) << "qhost did not end by the signal";
                EXPECT_EQ(WTERMSIG(status), signal);
                EXPECT_EQ(test::ReadFile(dir / "out.scene.json"), "the old scene");
                EXPECT_TRUE(HiddenFiles(dir.Path()).empty());
            }
            EXPECT_TRUE(during_the_save) << "every save ended before qhost could be stopped";
        }
    }
}

}  // namespace
