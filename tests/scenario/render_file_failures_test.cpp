// A pass file whose writing fails after it was started: qhost renders under a limit on the size
// of the files it may write, which the picture keeps to and the RGB pass does not. The failure is
// reported and leaves nothing under the pass file's name, nor its file in flight.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qhost_run.h"

namespace {

namespace fs = std::filesystem;

// 128 x 128 of fine noise: the picture (PNG) takes about 24 kB, the RGB pass (OpenEXR) about
// 68 kB.
constexpr const char* kGrainScene = R"({"version": 1,
 "materials": [{"type": "Mmaterial", "name": "Grain", "key": "grain",
   "data": {"MATERIAL_USE_COLOR": false, "MATERIAL_USE_LUMINANCE": true,
            "MATERIAL_LUMINANCE_SHADER": {"link": "noise"}},
   "shaders": [{"type": "Xnoise", "name": "Noise", "key": "noise",
                "data": {"NOISESHADER_SCALE": 400.0}}]}],
 "objects": [
   {"type": "Osphere", "name": "Ball",
    "data": {"SPHERE_RADIUS": 3.0, "SPHERE_MATERIAL": {"link": "grain"}}},
   {"type": "Ocamera", "name": "Camera", "data": {"CAMERA_POSITION": [0.0, 0.0, -5.0]}}],
 "render_settings": [{"type": "Rbase", "name": "R", "active": true,
   "data": {"RENDER_WIDTH": 128, "RENDER_HEIGHT": 128, "RENDER_MULTIPASS_ENABLE": true,
            "RENDER_MULTIPASS_PATH": "shot", "RENDER_MULTIPASS_SAVEFORMAT": 3}}]})";

// Runs qhost render in dir with files limited to blocks of 512 bytes (the shell's unit), the
// signal of a file grown too large ignored so that the write fails instead; answers the exit
// code and standard error.
int RenderLimited(const test::TempDir& dir, int blocks, std::string* err) {
    const std::string command = "cd '" + dir.Path().string() + "' && trap '' XFSZ && ulimit -f " +
                                std::to_string(blocks) + " && XDG_CONFIG_HOME='" +
                                (dir / "config") + "' '" + test::BuildDir() +
                                "/qhost' render s.scene.json -o out 2>err >/dev/null";
    const int status = std::system(command.c_str());
    *err = test::ReadFile(dir / "err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RenderFileFailures, APassFileThatFailsLeavesNoFileUnderItsName) {
    test::TempDir dir;
    test::WriteFile(dir / "s.scene.json", kGrainScene);
    std::string err;
    ASSERT_EQ(RenderLimited(dir, 1000, &err), 0) << "without reaching the limit\n" << err;
    ASSERT_GT(fs::file_size(dir / "out/shot_RGB_0000.exr"), 40u * 1024);
    ASSERT_LT(fs::file_size(dir / "out/s_0000.png"), 40u * 1024);
    fs::remove_all(dir / "out");

    EXPECT_NE(RenderLimited(dir, 80, &err), 0);
    EXPECT_NE(err.find("shot_RGB_0000.exr"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "out/shot_RGB_0000.exr")) << "a file of the failed write";
    for (const auto& e : fs::directory_iterator(dir / "out")) {
        EXPECT_GT(e.file_size(), 0u) << e.path();
        EXPECT_EQ(e.path().string().find(".pending"), std::string::npos) << e.path();
    }
}

}  // namespace
