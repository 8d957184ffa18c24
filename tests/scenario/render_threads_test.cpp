// A render on several threads writes exactly what a render on one thread writes: no per-sample
// state is shared between the threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "qhost_run.h"
#include "scene/kit_scene.h"

namespace {

namespace fs = std::filesystem;

// Every file below folder, by its path relative to it, with its bytes; not the hidden records
// of the frames, which name the folder they lie in.
std::map<std::string, std::string> Files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
            files[fs::relative(entry.path(), folder).string()] = test::ReadFile(entry.path());
    return files;
}

// The demo scene (link, channel and multipass shaders, pass files) with a texture on the ground.
TEST(QhostRenderThreads, FourThreadsWriteTheFilesOfOne) {
    kit::Json scene =
        kit::Json::parse(test::ReadFile(test::SourceDir() + "/docs/examples/demo.scene.json"));
    kit::Json* ground = nullptr;
    for (kit::Json& material : scene.at("materials"))
        if (material.at("name") == "Ground") ground = &material;
    ASSERT_NE(ground, nullptr);
    const std::string texture = test::SourceDir() + "/tests/data/shader_list.png";
    ground->at("shaders").push_back({{"type", "Xbitmap"},
                                     {"name", "Texture"},
                                     {"key", "texture"},
                                     {"data", {{"BITMAPSHADER_FILENAME", texture}}}});
    ground->at("data")["MATERIAL_COLOR_SHADER"] = {{"link", "texture"}};

    // The pass files land beside the scene file: each render gets a folder of its own.
    test::TempDir dir;
    for (const char* threads : {"1", "4"}) {
        const fs::path folder = dir.Path() / (std::string("t") + threads);
        test::WriteFile((folder / "textured.scene.json").string(), scene.dump());
        const scenario::Result r = scenario::Qhost(
            {"render", "textured.scene.json", "-o", "o", "--threads", threads, "--size", "96x72"},
            folder);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    const auto one = Files(dir.Path() / "t1");
    const auto four = Files(dir.Path() / "t4");
    EXPECT_GT(one.size(), 4u) << "the scene, the picture and pass files";
    ASSERT_EQ(one.size(), four.size());
    for (const auto& [name, bytes] : one) {
        SCOPED_TRACE(name);
        ASSERT_EQ(four.count(name), 1u);
        EXPECT_TRUE(four.at(name) == bytes) << "differs between 1 and 4 threads";
    }
    // The texture shows: the ground's pixels differ among themselves.
    const kit::Image picture = scenario::Picture(dir, "t1/o/textured_0000.png");
    std::map<int, int> blues;
    for (int x = 0; x < 96; ++x) ++blues[scenario::Channel(picture, x, 70, 2)];
    EXPECT_GT(blues.size(), 4u);
}

}  // namespace
