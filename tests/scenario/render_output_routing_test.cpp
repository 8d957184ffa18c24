// -o takes every pass file of the render, whatever the render settings' multipass image path
// names: a folder ("passes/", "passes/.", "passes/sub/..") or a file in one ("passes/shot"), so
// the multipass video post, which renames the pass files, renames them within the -o folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "qhost_run.h"

namespace {

namespace fs = std::filesystem;
using scenario::Qhost;
using scenario::Result;

// A lit sphere, 16 x 16, with the host's diffuse pass and the post-effect entries Glow and Fog
// of the multipass video post; @PATH@ stands for the multipass image path.
constexpr const char* kScene = R"({
  "version": 1,
  "materials": [{"type": "Mmaterial", "name": "Mat", "key": "mat"}],
  "objects": [
    {"type": "Ocamera", "name": "Camera", "data": {"CAMERA_POSITION": [0.0, 0.0, -3.0]}},
    {"type": "Olight", "name": "Light", "data": {"LIGHT_POSITION": [2.0, 3.0, -4.0]}},
    {"type": "Osphere", "name": "Ball", "data": {"SPHERE_MATERIAL": {"link": "mat"}}}
  ],
  "render_settings": [
    {"type": "Rbase", "name": "Shot", "active": true,
     "data": {"RENDER_WIDTH": 16, "RENDER_HEIGHT": 16, "RENDER_MULTIPASS_ENABLE": true,
              "RENDER_MULTIPASS_PATH": "@PATH@", "RENDER_MULTIPASS_SAVEFORMAT": 0},
     "multipass": [
       {"type": "Tmultipass", "name": "Diffuse", "data": {"MULTIPASSOBJECT_TYPE": 103}},
       {"type": "Tmultipass", "name": "Glow",
        "data": {"MULTIPASSOBJECT_TYPE": 999, "MULTIPASSOBJECT_OBJECTBUFFER": 1}},
       {"type": "Tmultipass", "name": "Fog",
        "data": {"MULTIPASSOBJECT_TYPE": 999, "MULTIPASSOBJECT_OBJECTBUFFER": 2}}],
     "video_posts": [{"type": "QuivaMultipassVp", "name": "Multipass"}]}
  ]
})";

// Every file below dir, relative to it.
std::set<std::string> FilesBelow(const fs::path& dir) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files.insert(fs::relative(e.path(), dir).string());
    return files;
}

TEST(RenderOutputRouting, TheOutputFolderTakesEveryPassFileWhateverThePathNames) {
    for (const char* path : {"passes/", "passes/.", "passes/sub/..", "passes/shot"}) {
        SCOPED_TRACE(path);
        test::TempDir dir;
        fs::create_directories(dir.Path() / "passes/sub");
        std::string scene = kScene;
        scene.replace(scene.find("@PATH@"), 6, path);
        test::WriteFile(dir / "shot.scene.json", scene);
        const Result r =
            Qhost({"render", "shot.scene.json", "-o", "out", "--frames", "1"}, dir.Path());
        ASSERT_EQ(r.code, 0) << r.err;
        std::set<std::string> pictures, passes;
        for (const std::string& file : FilesBelow(dir.Path())) {
            if (file == "shot.scene.json") continue;
            EXPECT_EQ(file.rfind("out/", 0), 0u) << file << " is outside -o\n" << r.out;
            for (const char* pass : {"RGB", "Diffuse", "Glow", "Fog"})
                if (file.find(pass) != std::string::npos) passes.insert(pass);
        }
        EXPECT_EQ(passes, (std::set<std::string>{"Diffuse", "Fog", "Glow", "RGB"})) << r.out;
    }
}

}  // namespace
