// `qhost submit` without a scheduler: the job script it would submit, run as Slurm runs an array
// task, renders exactly that task's chunk; bad input is refused in one line before anything is
// written. The farm stage of the test script submits to a real cluster.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "qhost_run.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

fs::path FarmScene() {
    return fs::path(test::SourceDir()) / "tests" / "scenes" / "farm.scene.json";
}

// Runs a job script with sh as the array task `task` would; answers the exit code.
int RunTask(const test::TempDir& dir, const std::string& script, int task) {
    const fs::path file = dir / "job.sh";
    test::WriteFile(file.string(), script);
    const std::string command = "cd '" + dir.Path().string() + "' && XDG_CONFIG_HOME='" +
                                (dir / "config") + "' SLURM_ARRAY_TASK_ID=" + std::to_string(task) +
                                " sh job.sh >task.log 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(QhostSubmit, DryRunScriptRendersEachTasksChunk) {
    test::TempDir dir;
    const fs::path out = dir / "shot";
    // The scene beside its output: its pass files go to the multipass path beside it.
    const std::string scene = dir / "farm.scene.json";
    fs::copy_file(FarmScene(), scene);
    const Result r =
        Qhost({"submit", scene, "--frames", "0:11", "--chunk", "5", "-o", out.string(), "--size",
               "16x12", "--threads", "1", "--sbatch", "--partition=render", "--dry-run"},
              dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("#SBATCH --array=0-2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("#SBATCH --partition=render\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("'" + scene + "'"), std::string::npos) << r.out;
    // A dry run submits and writes nothing.
    EXPECT_FALSE(fs::exists(out));

    // The last task takes what is left of the range: frames 10 and 11.
    ASSERT_EQ(RunTask(dir, r.out, 2), 0) << test::ReadFile(dir / "task.log");
    for (int frame = 0; frame < 12; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "farm_%04d.png", frame);
        EXPECT_EQ(fs::exists(out / name), frame >= 10) << name;
    }
}

TEST(QhostSubmit, RefusesBadInputInOneLineAndWritesNothing) {
    test::TempDir dir;
    const fs::path out = dir / "shot";
    const std::string scene = FarmScene().string();
    const fs::path broken = dir / "broken.scene.json";
    test::WriteFile(broken.string(), "{\"version\": 1, \"materials\": [");
    struct Case {
        std::vector<std::string> args;
        std::string says;
        int code = 2;  // 1: not a mistake of the command line
    };
    const Case cases[] = {
        {{"submit", scene, "-o", out.string()}, "submit needs --frames A:B"},
        {{"submit", scene, "--frames", "5:2", "-o", out.string()}, "is no frame range"},
        {{"submit", scene, "--frames", "0:9", "--chunk", "0", "-o", out.string()},
         "--chunk needs a number of frames"},
        {{"submit", scene, "--frames", "0:9", "-o", ""}, "-o needs a folder"},
        {{"submit", scene, "--frames", "0:9", "--sbatch", "--mem=1G\n#SBATCH --x", "-o",
          out.string()},
         "--sbatch needs one option of sbatch on one line"},
        {{"submit", scene, "--frames", "0:9", "--size", "big", "-o", out.string()},
         "is no picture size"},
        {{"submit", scene, "--frames", "0:9", "--colour", "-o", out.string()},
         "submit does not know \"--colour\""},
        {{"submit", broken.string(), "--frames", "0:9", "-o", out.string()},
         "broken.scene.json",
         1},
    };
    for (const Case& c : cases) {
        const Result r = Qhost(c.args, dir.Path());
        EXPECT_EQ(r.code, c.code) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.says;
    }
}

TEST(QhostSubmit, SaysSoWhenSbatchIsMissing) {
    test::TempDir dir;
    const fs::path out = dir / "shot";
    fs::create_directory(dir / "empty-path");
    const Result r = Qhost({"submit", FarmScene().string(), "--frames", "0:9", "-o", out.string()},
                           dir.Path(), {}, {"PATH=" + (dir / "empty-path")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "qhost: submit needs Slurm's sbatch, which is not on the PATH\n");
    EXPECT_FALSE(fs::exists(out));
}

// A resumed render skips exactly the frames whose files all exist complete under their final
// names; a file that is missing, cut short or only half-written (a `.part`) makes its frame render
// again.
TEST(QhostResume, SkipsOnlyFramesWhoseFilesAllExistComplete) {
    test::TempDir dir;
    // The scene beside its output, so that every file of the shot lands in one folder.
    const fs::path out = dir.Path();
    const std::string scene = dir / "farm.scene.json";
    fs::copy_file(FarmScene(), scene);
    const std::vector<std::string> render = {"render", scene, "--size",
                                             "16x12",  "-o",  out.string()};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = render;
        args.insert(args.end(), extra.begin(), extra.end());
        return Qhost(args, dir.Path());
    };
    ASSERT_EQ(with({"--frames", "0:3"}).code, 0);
    const std::string renamed = (out / "shot_Post Effect_1.0001.exr").string();
    ASSERT_TRUE(fs::exists(renamed));
    const std::string frame2 = (out / "farm_0002.png").string();
    const std::string before = test::ReadFile(frame2);

    fs::resize_file(renamed, fs::file_size(renamed) - 1);    // frame 1 cut short
    fs::rename(frame2, frame2 + ".part");                    // frame 2 half-written
    fs::remove(out / "shot_Object Buffer_1_Link.0003.exr");  // frame 3 missing a pass

    const Result r = with({"--frames", "0:4", "--skip-existing"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("frame 0 skipped: its files exist\n"), std::string::npos) << r.out;
    for (const char* frame : {"1", "2", "3", "4"})
        EXPECT_EQ(r.out.find("frame " + std::string(frame) + " skipped"), std::string::npos)
            << frame << "\n"
            << r.out;
    EXPECT_EQ(test::ReadFile(frame2), before);
    EXPECT_TRUE(fs::exists(out / "shot_Object Buffer_1_Link.0003.exr"));
    EXPECT_TRUE(fs::exists(out / "farm_0004.png"));

    // Now every frame is complete: nothing renders.
    const Result again = with({"--frames", "0:4", "--skip-existing"});
    ASSERT_EQ(again.code, 0) << again.err;
    for (const char* frame : {"0", "1", "2", "3", "4"})
        EXPECT_NE(again.out.find("frame " + std::string(frame) + " skipped"), std::string::npos)
            << again.out;
}

}  // namespace
}  // namespace scenario
