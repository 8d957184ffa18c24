// `qhost submit` without a scheduler: the job script it would submit, run as Slurm runs an array
// task, renders exactly that task's chunk; bad input is refused in one line before anything is
// written. The farm stage of the test script submits to a real cluster.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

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
        {{"submit", scene, "--frames", "0:9", "--size", "99999x99999", "-o", out.string()},
         "--size 99999x99999 is larger than a render can be"},
        {{"submit", scene, "--frames", "0:9", "--threads", "abc", "-o", out.string()},
         "--threads needs a number from 0 (every core) to 1024, not \"abc\""},
        {{"submit", scene, "--frames", "0:9", "--threads", "99999", "-o", out.string()},
         "--threads needs a number from 0 (every core) to 1024"},
        {{"submit", scene, "--frames", "0:9", "--sbatch", "--comment=a\x1b[2Jb", "-o",
          out.string()},
         "--sbatch needs one option of sbatch on one line"},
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

// The job script that `submit --dry-run > job.sh` writes is the whole of standard output, the
// plug-in's banner and the console on standard error. Whatever bytes the scene's name and folder
// hold (line breaks, quotes, command substitutions, backticks, bytes that are no UTF-8), the script
// passes sh -n, its #SBATCH lines hold no line of the user's, and each task runs qhost render
// and nothing else.
TEST(QhostSubmit, NoByteOfAValueEndsAQuoteOrALineOfTheJobScript) {
    const std::string names[] = {"shot\ntouch INJECTED #",
                                 "it's \"q\" $(touch INJECTED) `touch INJECTED`",
                                 "\xff\xfe\x80 bytes\r;touch INJECTED"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const fs::path folder = dir.Path() / ("in'" + name);
        fs::create_directories(folder);
        const fs::path scene = folder / (name + ".scene.json");
        // The pictures take the render settings' name: a scene's own name with a line break
        // cannot name them.
        std::string text = test::ReadFile(FarmScene());
        const std::string width = R"("RENDER_WIDTH": 96,)";
        text.replace(text.find(width), width.size(), width + R"( "RENDER_PATH": "farm",)");
        test::WriteFile(scene.string(), text);
        const fs::path out = dir / "out";
        const Result r = Qhost({"submit", scene.string(), "--frames", "0:1", "--chunk", "1", "-o",
                                out.string(), "--size", "8x6", "--threads", "1", "--sbatch",
                                "--comment=$(touch INJECTED)", "--dry-run"},
                               dir.Path());
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("#!/bin/sh\n")) << r.out;
        EXPECT_NE(r.err.find("Quiva Shaders"), std::string::npos) << "the banner: " << r.err;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // The comment names the scene with its control bytes escaped; #SBATCH lines hold
            // only the job's own bytes.
            if (line.starts_with("# ")) {
                EXPECT_EQ(line.find('\r'), std::string::npos) << line;
            }
            if (line.starts_with("#SBATCH")) {
                EXPECT_EQ(line.find_first_of("\r\x80\xff"), std::string::npos) << line;
            }
        }
        test::WriteFile(dir / "job.sh", r.out);
        EXPECT_EQ(std::system(("sh -n '" + (dir / "job.sh") + "'").c_str()), 0) << r.out;
        // Each task, run as Slurm runs it, renders its frame and nothing else happens.
        for (int task = 0; task < 2; ++task)
            ASSERT_EQ(RunTask(dir, r.out, task), 0) << test::ReadFile(dir / "task.log");
        for (const fs::path& place : {dir.Path(), folder, out})
            EXPECT_FALSE(fs::exists(place / "INJECTED")) << place;
        EXPECT_TRUE(fs::exists(out / "farm_0000.png") && fs::exists(out / "farm_0001.png"));
        // One render per task: each frame was rendered once, by its own task.
        const std::string log = test::ReadFile(dir / "task.log");
        EXPECT_EQ(log.find("frame 0 done"), std::string::npos) << log;
        EXPECT_NE(log.find("frame 1 done"), std::string::npos) << log;
    }
    // Without -o the logs would lie in the scene's folder, which an #SBATCH line cannot name.
    test::TempDir dir;
    const fs::path folder = dir.Path() / "in\nside";
    fs::create_directories(folder);
    fs::copy_file(FarmScene(), folder / "farm.scene.json");
    const Result r =
        Qhost({"submit", (folder / "farm.scene.json").string(), "--frames", "0:1", "--dry-run"},
              dir.Path());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("qhost: the folder \"" + dir.Path().string() +
                         "/in\\nside\" of the job's logs holds a control byte"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

// A scene whose textures are missing would fail every task: submit refuses it as render would,
// naming the shader and the texture; --write-failed-frames, handed on, lets it through.
TEST(QhostSubmit, RefusesASceneWithMissingTextures) {
    test::TempDir dir;
    test::WriteFile(dir / "lost.scene.json", R"({
  "version": 1,
  "materials": [{"type": "Mmaterial", "name": "Stone", "key": "stone",
    "data": {"MATERIAL_COLOR_SHADER": {"link": "map"}},
    "shaders": [{"type": "Xbitmap", "name": "Stone Map", "key": "map",
                 "data": {"BITMAPSHADER_FILENAME": "tex/stone.png"}}]}],
  "objects": [{"type": "Osphere", "name": "Ball", "data": {"SPHERE_MATERIAL": {"link": "stone"}}}]
})");
    const Result refused = Qhost(
        {"submit", "lost.scene.json", "--frames", "0:9", "-o", "out", "--dry-run"}, dir.Path());
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("qhost: lost.scene.json: the shader "), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("\"Stone Map\" of the material \"Stone\" could not prepare for "
                               "frame 0 (INITRENDERRESULT_ASSETMISSING): the texture "
                               "\"tex/stone.png\" is not found"),
              std::string::npos)
        << refused.err;
    const Result forced = Qhost({"submit", "lost.scene.json", "--frames", "0:9", "-o", "out",
                                 "--write-failed-frames", "--dry-run"},
                                dir.Path());
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_NE(forced.out.find(" '--write-failed-frames'"), std::string::npos) << forced.out;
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
