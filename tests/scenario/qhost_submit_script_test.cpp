// The job script of `qhost submit --dry-run`, read as sh reads it: the script runs with its
// `exec` turned into a printf of the arguments that qhost render would get, one array task at a
// time. It hands on every render option given to submit, its tasks cover the frame range once,
// an odd scene path names exactly that file, and every folder it names is absolute.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qhost_run.h"

namespace {

namespace fs = std::filesystem;
using scenario::Qhost;
using scenario::Result;

fs::path FarmScene() {
    return fs::path(test::SourceDir()) / "tests" / "scenes" / "farm.scene.json";
}

int Sh(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What qhost render would get from array task `task` of the script: its arguments, qhost's own
// path first. Empty when the script has no exec line or fails.
std::vector<std::string> TaskArguments(const test::TempDir& dir, const std::string& script,
                                       int task) {
    std::istringstream in(script);
    std::string text, line;
    bool exec = false;
    while (std::getline(in, line)) {
        if (line.rfind("exec ", 0) == 0) {
            line = "exec printf '%s\\0' " + line.substr(5);
            exec = true;
        }
        text += line + "\n";
    }
    if (!exec) return {};
    test::WriteFile(dir / "task.sh", text);
    if (Sh("cd '" + dir.Path().string() + "' && SLURM_ARRAY_TASK_ID=" + std::to_string(task) +
           " sh task.sh >task.args 2>task.err") != 0)
        return {};
    std::vector<std::string> args;
    const std::string printed = test::ReadFile(dir / "task.args");
    for (std::size_t at = 0; at < printed.size();) {
        const std::size_t end = printed.find('\0', at);
        if (end == std::string::npos) break;
        args.push_back(printed.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

// The value after option in args ("" when absent).
std::string ValueOf(const std::vector<std::string>& args, const std::string& option) {
    const auto at = std::find(args.begin(), args.end(), option);
    return at == args.end() || at + 1 == args.end() ? std::string() : *(at + 1);
}

// The number of array tasks that the script asks for: "#SBATCH --array=0-K" gives K + 1.
int Tasks(const std::string& script) {
    const std::string key = "#SBATCH --array=0-";
    const std::size_t at = script.find(key);
    return at == std::string::npos ? 0 : std::atoi(script.c_str() + at + key.size()) + 1;
}

Result DryRun(const test::TempDir& dir, const std::string& scene,
              const std::vector<std::string>& extra, const std::vector<std::string>& before = {}) {
    std::vector<std::string> args = before;
    args.insert(args.end(), {"submit", scene, "--dry-run"});
    args.insert(args.end(), extra.begin(), extra.end());
    return Qhost(args, dir.Path());
}

// Every option that submit's help calls handed on to qhost render reaches it, with its value.
TEST(QhostSubmitScript, EveryRenderOptionIsHandedOn) {
    test::TempDir dir;
    const Result help = Qhost({"submit", "--help"}, dir.Path());
    ASSERT_EQ(help.code, 0) << help.err;
    const std::map<std::string, std::string> samples = {{"WxH", "16x12"}, {"N", "3"}};
    std::vector<std::string> options;
    std::istringstream in(help.out);
    for (std::string line; std::getline(in, line);) {
        if (line.find("handed on to qhost render") == std::string::npos) continue;
        std::istringstream words(line);
        std::string name, value;
        words >> name >> value;
        options.push_back(name);
        if (value != "handed") {
            ASSERT_TRUE(samples.count(value)) << "a sample value for " << line;
            options.push_back(samples.at(value));
        }
    }
    ASSERT_GE(options.size(), 4u) << help.out;
    for (const char* must : {"--size", "--threads", "--preview", "--skip-existing"})
        EXPECT_NE(std::find(options.begin(), options.end(), must), options.end()) << must;

    std::vector<std::string> extra = {"--frames", "0:3", "-o", dir / "out"};
    extra.insert(extra.end(), options.begin(), options.end());
    const Result r = DryRun(dir, FarmScene().string(), extra);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> args = TaskArguments(dir, r.out, 0);
    ASSERT_FALSE(args.empty()) << r.out << test::ReadFile(dir / "task.err");
    for (std::size_t i = 0; i < options.size(); ++i) {
        const auto at = std::find(args.begin(), args.end(), options[i]);
        EXPECT_NE(at, args.end()) << options[i] << " in\n" << r.out;
        const bool valued = i + 1 < options.size() && options[i + 1].rfind("--", 0) != 0;
        if (valued && at != args.end()) {
            EXPECT_EQ(ValueOf(args, options[i]), options[i + 1]) << options[i];
            ++i;
        }
    }
}

// The tasks' frames, "first:last" each, cover the range once: none in two tasks, none in none,
// for ranges that do and do not divide by the chunk.
TEST(QhostSubmitScript, TheTasksCoverTheRangeOnce) {
    const struct {
        int first, last, chunk;
    } cases[] = {{0, 11, 5}, {0, 9, 5}, {-3, 4, 3}, {7, 7, 10}, {1, 100, 7}, {0, 9, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ":" + std::to_string(c.last) + " by " +
                     std::to_string(c.chunk));
        test::TempDir dir;
        const Result r = DryRun(dir, FarmScene().string(),
                                {"--frames", std::to_string(c.first) + ":" + std::to_string(c.last),
                                 "--chunk", std::to_string(c.chunk), "-o", dir / "out"});
        ASSERT_EQ(r.code, 0) << r.err;
        const int tasks = Tasks(r.out);
        ASSERT_GT(tasks, 0) << r.out;
        std::map<int, int> rendered;  // frame -> tasks that render it
        for (int task = 0; task < tasks; ++task) {
            const std::string frames = ValueOf(TaskArguments(dir, r.out, task), "--frames");
            int first = 0, last = 0;
            ASSERT_EQ(std::sscanf(frames.c_str(), "%d:%d", &first, &last), 2)
                << "task " << task << ": " << frames << "\n"
                << r.out;
            EXPECT_LE(first, last) << "task " << task << " renders nothing";
            for (int f = first; f <= last; ++f) ++rendered[f];
        }
        for (int f = c.first; f <= c.last; ++f) EXPECT_EQ(rendered[f], 1) << "frame " << f;
        EXPECT_EQ(rendered.begin()->first, c.first);
        EXPECT_EQ(rendered.rbegin()->first, c.last);
    }
}

// A scene path with the characters that end a shell's quote, a line or a command, or start its
// expansions, gives a script that sh reads, and whose render names exactly that file.
TEST(QhostSubmitScript, AnOddScenePathNamesExactlyItsFile) {
    for (const char* name :
         {"it's.scene.json", "$HOME and ${PATH}.scene.json", "`id` $(id).scene.json",
          "two  spaces.scene.json", "\"quoted\" back\\slash.scene.json",
          "semi;colon&amp|.scene.json", "line\ntouch injected\n.scene.json"}) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const fs::path scene = dir.Path() / name;
        fs::copy_file(FarmScene(), scene);
        const Result r = DryRun(dir, scene.string(), {"--frames", "0:3", "-o", dir / "out"});
        ASSERT_EQ(r.code, 0) << r.err;
        test::WriteFile(dir / "job.sh", r.out);
        EXPECT_EQ(Sh("sh -n '" + (dir / "job.sh") + "'"), 0) << r.out;
        const std::vector<std::string> args = TaskArguments(dir, r.out, 0);
        EXPECT_EQ(ValueOf(args, "render"), scene.string()) << r.out;
        // Nothing of the name ran as a command.
        EXPECT_EQ(test::ReadFile(dir / "task.err"), "") << r.out;
        EXPECT_FALSE(fs::exists(dir / "injected")) << r.out;
    }
}

// The #SBATCH --output value, unquoted as sh would.
std::string SbatchOutput(const test::TempDir& dir, const std::string& script) {
    const std::string key = "#SBATCH --output=";
    const std::size_t at = script.find(key);
    if (at == std::string::npos) return {};
    const std::string value =
        script.substr(at + key.size(), script.find('\n', at) - at - key.size());
    test::WriteFile(dir / "value.sh", "printf '%s' " + value + "\n");
    Sh("sh '" + (dir / "value.sh") + "' >'" + (dir / "value.txt") + "'");
    return test::ReadFile(dir / "value.txt");
}

// A path as a folder: normal, without a closing separator.
fs::path Folder(const fs::path& path) {
    const fs::path normal = path.lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}

// -o, the tasks' log files and the plug-in folders are absolute in the script, however the
// caller named them: the tasks run in another folder than the caller's.
TEST(QhostSubmitScript, EveryFolderInTheScriptIsAbsolute) {
    const struct {
        const char* name;
        std::vector<std::string> before;  // qhost's own options
        std::vector<std::string> output;
    } cases[] = {
        {"plain", {"--plugins", "plugins"}, {"-o", "out"}},
        {"dotted", {"--plugins", "./plugins/"}, {"-o", "./out"}},
        {"upward", {"--plugins=../work/plugins"}, {"-o", "../work/out"}},
        {"joined", {"--plugins=plugins"}, {"-oout"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path work = dir.Path() / "work";
        fs::create_directories(work / "plugins");
        const std::string scene = (work / "farm.scene.json").string();
        fs::copy_file(FarmScene(), scene);
        std::vector<std::string> args = c.before;
        args.insert(args.end(), {"submit", "farm.scene.json", "--dry-run", "--frames", "0:3"});
        args.insert(args.end(), c.output.begin(), c.output.end());
        const Result r = Qhost(args, work);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<std::string> task = TaskArguments(dir, r.out, 0);
        ASSERT_FALSE(task.empty()) << r.out;
        EXPECT_EQ(ValueOf(task, "render"), scene) << r.out;
        for (const auto& [option, folder] :
             {std::pair{"-o", work / "out"}, std::pair{"--plugins", work / "plugins"}}) {
            const std::string given = ValueOf(task, option);
            EXPECT_TRUE(fs::path(given).is_absolute()) << option << " " << given;
            EXPECT_EQ(Folder(given), folder) << option << "\n" << r.out;
        }
        const std::string log = SbatchOutput(dir, r.out);
        EXPECT_TRUE(fs::path(log).is_absolute()) << log;
        EXPECT_EQ(Folder(fs::path(log).parent_path()), work / "out") << r.out;
    }
}

}  // namespace
