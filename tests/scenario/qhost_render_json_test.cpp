// What scripts and farm wrappers read: `render --json` (each frame with its files, seconds and
// status, failures with their reason), `submit --json` (the job, its script and tasks), and the
// texture folders that render and submit take (submit hands them on to its tasks).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../fixtures/test_files.h"
#include "qhost_run.h"
#include "scene/kit_scene.h"

namespace {

namespace fs = std::filesystem;
using scenario::Qhost;
using scenario::Result;

// A sphere whose material's colour is a bitmap of "tex/stone.png", which is not there.
void WriteLostScene(const test::TempDir& dir) {
    test::WriteFile(dir / "lost.scene.json", R"({
  "version": 1,
  "materials": [{"type": "Mmaterial", "name": "Stone", "key": "stone",
    "data": {"MATERIAL_COLOR_SHADER": {"link": "map"}},
    "shaders": [{"type": "Xbitmap", "name": "Stone Map", "key": "map",
                 "data": {"BITMAPSHADER_FILENAME": "tex/stone.png"}}]}],
  "objects": [{"type": "Osphere", "name": "Ball", "data": {"SPHERE_MATERIAL": {"link": "stone"}}}]
})");
    // A real picture, in a folder that no rule of the scene leads to.
    fs::create_directories(dir.Path() / "maps");
    fs::copy_file(fs::path(test::SourceDir()) / "tests/data/shader_list.png",
                  dir.Path() / "maps/stone.png");
}

TEST(QhostRenderJson, OneReportOfEveryFrameAndWhatFailed) {
    test::TempDir dir;
    WriteLostScene(dir);
    const Result failed = Qhost(
        {"render", "lost.scene.json", "--frames", "0:1", "-o", "out", "--json", "--size", "8x6"},
        dir.Path());
    EXPECT_EQ(failed.code, 1);
    const kit::Json report = kit::Json::parse(failed.out);  // nothing but the report
    EXPECT_EQ(report["status"], "failed");
    EXPECT_NE(report["error"].get<std::string>().find("could not prepare"), std::string::npos);
    ASSERT_EQ(report["frames"].size(), 1u) << report;
    EXPECT_EQ(report["frames"][0]["frame"], 0);
    EXPECT_EQ(report["frames"][0]["status"], "failed");
    EXPECT_NE(report["frames"][0]["reason"].get<std::string>().find("is not found"),
              std::string::npos);
    ASSERT_EQ(report["failures"].size(), 1u);
    EXPECT_EQ(report["failures"][0]["shader"], "Stone Map");
    EXPECT_EQ(report["failures"][0]["material"], "Stone");
    EXPECT_EQ(failed.err.find("qhost: lost.scene.json: the shader"), failed.err.rfind("qhost: "))
        << "the error line stays on standard error: " << failed.err;

    // --texture-path finds the texture; a second run with --skip-existing skips both frames.
    const std::vector<std::string> render = {
        "render", "lost.scene.json", "--frames", "0:1", "-o", "out", "--texture-path",
        "maps",   "--json",          "--size",   "8x6"};
    const Result done = Qhost(render, dir.Path());
    ASSERT_EQ(done.code, 0) << done.err;
    const kit::Json ok = kit::Json::parse(done.out);
    EXPECT_EQ(ok["status"], "done");
    EXPECT_FALSE(ok.contains("error"));
    ASSERT_EQ(ok["frames"].size(), 2u);
    for (int frame = 0; frame < 2; ++frame) {
        const kit::Json& f = ok["frames"][frame];
        EXPECT_EQ(f["frame"], frame);
        EXPECT_EQ(f["status"], "done");
        EXPECT_GE(f["seconds"].get<double>(), 0.0);
        EXPECT_EQ(f["files"], kit::Json::array({"out/lost_000" + std::to_string(frame) + ".png"}));
    }
    std::vector<std::string> again = render;
    again.push_back("--skip-existing");
    const kit::Json skipped = kit::Json::parse(Qhost(again, dir.Path()).out);
    EXPECT_EQ(skipped["frames"][0]["status"], "skipped") << skipped;
    EXPECT_EQ(skipped["frames"][1]["status"], "skipped") << skipped;

    // $QHOST_TEXTURE_PATH serves render as well.
    const Result from_env = Qhost({"render", "lost.scene.json", "-o", "env", "--size", "8x6"},
                                  dir.Path(), {}, {"QHOST_TEXTURE_PATH=" + dir / "maps"});
    EXPECT_EQ(from_env.code, 0) << from_env.err;
}

// submit checks the scene with the texture folders it is given and hands them on to every task
// as absolute folders; --json tells a script the job, its script and each task's frames and log.
TEST(QhostRenderJson, SubmitHandsTheTextureFoldersOnAndReportsTheJob) {
    test::TempDir dir;
    WriteLostScene(dir);
    const Result dry = Qhost({"submit", "lost.scene.json", "--frames", "0:4", "--chunk", "2", "-o",
                              "out", "--texture-path", "maps", "--dry-run", "--json"},
                             dir.Path());
    ASSERT_EQ(dry.code, 0) << dry.err;
    const kit::Json job = kit::Json::parse(dry.out);
    EXPECT_TRUE(job["job"].is_null());
    EXPECT_NE(
        job["script_text"].get<std::string>().find(" '--texture-path' '" + dir / "maps" + "'"),
        std::string::npos)
        << job["script_text"];
    ASSERT_EQ(job["tasks"].size(), 3u);
    EXPECT_EQ(job["tasks"][2]["first"], 4);
    EXPECT_EQ(job["tasks"][2]["last"], 4);

    // A stand-in for sbatch that takes the job and answers its id.
    test::WriteFile(dir / "bin/sbatch", "#!/bin/sh\necho '4242;cluster'\n");
    fs::permissions(dir.Path() / "bin/sbatch", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const Result sent =
        Qhost({"submit", "lost.scene.json", "--frames", "0:4", "--chunk", "2", "-o", "out",
               "--texture-path", "maps", "--json"},
              dir.Path(), {}, {"PATH=" + dir / "bin" + ":" + (path ? path : "/usr/bin:/bin")});
    ASSERT_EQ(sent.code, 0) << sent.err;
    const kit::Json submitted = kit::Json::parse(sent.out);
    EXPECT_EQ(submitted["job"], "4242");
    EXPECT_TRUE(fs::exists(submitted["script"].get<std::string>())) << submitted;
    EXPECT_EQ(submitted["tasks"][1]["log"], dir / "out/lost.4242_1.log");

    // Without the folder the scene is refused before anything is submitted.
    const Result refused = Qhost(
        {"submit", "lost.scene.json", "--frames", "0:4", "-o", "out", "--dry-run"}, dir.Path());
    EXPECT_EQ(refused.code, 1);
    const Result piped = Qhost({"submit", "-", "--frames", "0:4"}, dir.Path());
    EXPECT_EQ(piped.code, 2);
    EXPECT_NE(piped.err.find("not standard input"), std::string::npos) << piped.err;
}

}  // namespace
