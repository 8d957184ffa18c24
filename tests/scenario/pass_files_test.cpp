// Pass files named after their multipass entries, through qhost renders: every name format over
// several frames, split renders against one run, and the renders that lost or misplaced files
// before the renames were mended.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qhost_run.h"

namespace {

namespace fs = std::filesystem;
using scenario::Qhost;
using scenario::Result;

// A lit sphere, 16 x 16, multipass on with the pass files written as PNG; the render settings'
// pictures are host/shot and their multipass image is passes/<image> beside the scene. entries: the
// multipass list; with_vp: the video post is in the render settings.
std::string Scene(const std::string& image, int name_format, const std::string& entries,
                  bool with_vp = true) {
    return R"({
  "version": 1,
  "materials": [{"type": "Mmaterial", "name": "Mat", "key": "mat"}],
  "objects": [
    {"type": "Ocamera", "name": "Camera", "data": {"CAMERA_POSITION": [0.0, 0.0, -3.0]}},
    {"type": "Olight", "name": "Light", "data": {"LIGHT_POSITION": [2.0, 3.0, -4.0]}},
    {"type": "Osphere", "name": "Ball", "data": {"SPHERE_MATERIAL": {"link": "mat"}}}
  ],
  "render_settings": [
    {"type": "Rbase", "name": "Shot", "active": true,
     "data": {"RENDER_WIDTH": 16, "RENDER_HEIGHT": 16, "RENDER_PATH": "host/shot",
              "RENDER_MULTIPASS_ENABLE": true,
              "RENDER_MULTIPASS_PATH": "passes/)" +
           image + R"(", "RENDER_NAME_FORMAT": )" + std::to_string(name_format) + R"(,
              "RENDER_MULTIPASS_SAVEFORMAT": 0},
     "multipass": )" +
           entries + R"(,
     "video_posts": )" +
           (with_vp ? R"([{"type": 1029255, "name": "QuivaMultipassVp"}])" : "[]") + R"(}
  ]
})";
}

std::string Entry(int type, int number, const std::string& name) {
    return R"({"type": "Tmultipass", "name": ")" + name +
           R"(", "data": {"MULTIPASSOBJECT_TYPE": )" + std::to_string(type) +
           R"(, "MULTIPASSOBJECT_OBJECTBUFFER": )" + std::to_string(number) + "}}";
}

// The diffuse pass of the host and two post-effect entries of the plug-in.
const std::string kEntries = "[" + Entry(103, 0, "Diffuse") + ", " + Entry(999, 1, "Glow") + ", " +
                             Entry(999, 2, "Fog") + "]";

// The scene with a multipass shader in the material's colour channel that writes white into the
// post-effect layer of the check box `ticked`.
std::string WithMultipassShader(std::string scene, int ticked) {
    const std::string plain = R"({"type": "Mmaterial", "name": "Mat", "key": "mat"})";
    const std::string shaded = R"({"type": "Mmaterial", "name": "Mat", "key": "mat",
     "data": {"MATERIAL_COLOR_SHADER": {"link": "mp"}},
     "shaders": [{"type": "xmultipass", "name": "Multipass", "key": "mp",
                  "data": {"XMULTIPASS_POSTMODE": 1, ")" +
                               std::to_string(ticked) + R"(": true}}]})";
    scene.replace(scene.find(plain), plain.size(), shaded);
    return scene;
}

Result Render(const test::TempDir& dir, const std::string& scene, const std::string& frames) {
    test::WriteFile(dir / "shot.scene.json", scene);
    fs::create_directories(dir.Path() / "passes");
    return Qhost({"render", "shot.scene.json", "--frames", frames}, dir.Path());
}

std::set<std::string> FilesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename());
    return names;
}

struct FormatCase {
    int format;
    const char* frame_8;  // what frame 8 of the Glow entry is called
    const char* frame_10;
};

// Every name format over frames 8 to 10, read back: the labelled passes land in passes/ under
// their entries' names beside the host's picture pass, the pictures stay where the settings put
// them, the diffuse pass has the bytes the host wrote without the video post, and qhost lists the
// final names as the scene was named (relative).
TEST(PassFilesRender, EveryNameFormatOverThreeFrames) {
    test::TempDir plain;
    ASSERT_EQ(Render(plain, Scene("shot", 0, kEntries, false), "8:10").code, 0);
    const FormatCase cases[] = {
        {0, "shot_Glow0008.png", "shot_Glow0010.png"},
        {1, "shot_Glow0008", "shot_Glow0010"},
        {2, "shot_Glow.0008", "shot_Glow.0010"},
        {3, "shot_Glow008.png", "shot_Glow010.png"},
        {4, "shot_Glow008", "shot_Glow010"},
        {5, "shot_Glow.008", "shot_Glow.010"},
        {6, "shot_Glow.0008.png", "shot_Glow.0010.png"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE("name format " + std::to_string(c.format));
        test::TempDir dir;
        const Result r = Render(dir, Scene("shot", c.format, kEntries), "8:10");
        ASSERT_EQ(r.code, 0) << r.err;
        const std::set<std::string> passes = FilesIn(dir.Path() / "passes");
        EXPECT_EQ(passes.size(), 12u) << "three entries and the picture pass, three frames";
        EXPECT_TRUE(passes.count(c.frame_8));
        EXPECT_TRUE(passes.count(c.frame_10));
        EXPECT_TRUE(passes.count("shot_RGB_0009.png"));
        EXPECT_NE(r.out.find(std::string("Wrote passes/") + c.frame_8 + "\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(
            FilesIn(dir.Path() / "host"),
            (std::set<std::string>{"shot_0008.png", "shot_0009.png", "shot_0010.png",
                                   ".shot_0008.frame", ".shot_0009.frame", ".shot_0010.frame"}));
        std::string diffuse_9 = c.frame_8;
        diffuse_9.replace(diffuse_9.find("Glow"), 4, "Diffuse");
        diffuse_9.replace(diffuse_9.find("8"), 1, "9");
        EXPECT_EQ(test::ReadFile(dir / ("passes/" + diffuse_9)),
                  test::ReadFile(plain / "passes/shot_Diffuse_0009.png"))
            << diffuse_9;
    }
}

// A shot rendered in one run and split into two runs in separate processes: the same names and
// the same bytes.
TEST(PassFilesRender, SplitRunsWriteTheSameFiles) {
    test::TempDir whole;
    test::TempDir split;
    ASSERT_EQ(Render(whole, Scene("shot", 0, kEntries), "0:3").code, 0);
    ASSERT_EQ(Render(split, Scene("shot", 0, kEntries), "0:1").code, 0);
    ASSERT_EQ(Render(split, Scene("shot", 0, kEntries), "2:3").code, 0);
    const std::set<std::string> names = FilesIn(whole.Path() / "passes");
    EXPECT_EQ(names.size(), 16u);
    EXPECT_EQ(FilesIn(split.Path() / "passes"), names);
    for (const std::string& name : names)
        EXPECT_EQ(test::ReadFile(split / ("passes/" + name)),
                  test::ReadFile(whole / ("passes/" + name)))
            << name;
}

// Sub-frames: the video post works off its queue at each sub-frame's closing too, and the frame's
// files are named and renamed as without sub-frames; a still scene gives the same bytes.
TEST(PassFilesRender, SubFramesKeepTheNamesAndTheBytes) {
    test::TempDir whole;
    test::TempDir sub;
    std::string scene = Scene("shot", 6, kEntries);
    ASSERT_EQ(Render(whole, scene, "8:10").code, 0);
    const std::string format = R"("RENDER_MULTIPASS_SAVEFORMAT": 0)";
    scene.replace(scene.find(format), format.size(), format + R"(, "RENDER_SUBFRAMES": 3)");
    const Result r = Render(sub, scene, "8:10");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::set<std::string> names = FilesIn(whole.Path() / "passes");
    EXPECT_EQ(names.size(), 12u);
    EXPECT_TRUE(names.count("shot_Glow.0009.png"));
    EXPECT_EQ(FilesIn(sub.Path() / "passes"), names);
    for (const std::string& name : names)
        EXPECT_EQ(test::ReadFile(sub / ("passes/" + name)),
                  test::ReadFile(whole / ("passes/" + name)))
            << name;
    EXPECT_EQ(test::ReadFile(sub / "host/shot_0009.png"),
              test::ReadFile(whole / "host/shot_0009.png"));
}

// Renders that lost or misplaced pass files as the renames were first described: two entries of
// one name (the second rename deleted the first file), a dot in the multipass image name (every
// frame got one name), an entry named like a path (the file left the folder).
TEST(PassFilesRender, NoPassFileIsLostOrMisplaced) {
    {
        // The first of two entries of one name takes the name: its layer is the one that the
        // multipass shader fills with white.
        test::TempDir dir;
        const std::string twins = "[" + Entry(999, 1, "Glow") + ", " + Entry(999, 2, "Glow") + "]";
        const Result r = Render(dir, WithMultipassShader(Scene("shot", 0, twins), 3005), "3:3");
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(FilesIn(dir.Path() / "passes"),
                  (std::set<std::string>{"shot_Glow0003.png", "shot_Glow_0003.png",
                                         "shot_RGB_0003.png"}));
        EXPECT_EQ(scenario::Channel(scenario::Picture(dir, "passes/shot_Glow0003.png"), 8, 8, 0),
                  255)
            << "the second keeps the host's name";
        EXPECT_EQ(scenario::Channel(scenario::Picture(dir, "passes/shot_Glow_0003.png"), 8, 8, 0),
                  0);
        EXPECT_NE(r.out.find("keeps its name"), std::string::npos) << r.out;
    }
    {
        test::TempDir dir;
        ASSERT_EQ(Render(dir, Scene("shot.v001", 0, kEntries), "1:3").code, 0);
        const std::set<std::string> passes = FilesIn(dir.Path() / "passes");
        EXPECT_EQ(passes.size(), 12u);
        EXPECT_TRUE(passes.count("shot.v001_Glow0002.png"));
    }
    {
        test::TempDir dir;
        const std::string climbing = "[" + Entry(999, 1, "../../x") + "]";
        ASSERT_EQ(Render(dir, Scene("shot", 0, climbing), "1:1").code, 0);
        EXPECT_EQ(FilesIn(dir.Path() / "passes"),
                  (std::set<std::string>{"shot____.._x0001.png", "shot_RGB_0001.png"}));
        EXPECT_FALSE(fs::exists(dir.Path().parent_path() / "x0001.png"));
    }
}

// Each file of a frame is written under a name of the process's own until the frame closes, so a
// file that has the host's name of a renamed pass (another process's, still to be renamed) is
// never written through nor taken; the pass file that keeps the host's name gets it at the end.
TEST(PassFilesRender, ARenderWritesNoFileThroughAHostNameItDoesNotKeep) {
    test::TempDir dir;
    fs::create_directories(dir.Path() / "passes");
    test::WriteFile(dir / "passes/shot_Glow_0001.png", "another process's file");
    const Result r = Render(dir, Scene("shot", 0, kEntries), "1:1");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(test::ReadFile(dir / "passes/shot_Glow_0001.png"), "another process's file");
    EXPECT_EQ(
        FilesIn(dir.Path() / "passes"),
        (std::set<std::string>{"shot_Diffuse0001.png", "shot_Fog0001.png", "shot_Glow0001.png",
                               "shot_Glow_0001.png", "shot_RGB_0001.png"}));
    EXPECT_NE(test::ReadFile(dir / "passes/shot_Glow0001.png"), "another process's file");
    EXPECT_EQ(r.err, "") << "nothing went wrong";
}

// Two processes rendering the same frames into one folder at the same time (a resubmitted farm
// task overlapping a straggler): every name holds one complete file, equal to one process's, no
// file of either process is missing when it renames, and no name of a process's own stays.
TEST(PassFilesRender, TwoProcessesOnTheSameFramesLeaveOneCompleteFilePerName) {
    test::TempDir one;
    const std::string scene = Scene("shot", 6, kEntries);
    const std::string size = R"("RENDER_WIDTH": 16, "RENDER_HEIGHT": 16)";
    std::string big = scene;
    big.replace(big.find(size), size.size(), R"("RENDER_WIDTH": 96, "RENDER_HEIGHT": 72)");
    ASSERT_EQ(Render(one, big, "0:11").code, 0);
    const std::set<std::string> names = FilesIn(one.Path() / "passes");
    ASSERT_EQ(names.size(), 48u);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        test::TempDir dir;
        test::WriteFile(dir / "shot.scene.json", big);
        fs::create_directories(dir.Path() / "passes");
        Result first, second;
        const std::vector<std::string> args = {"render", "shot.scene.json", "--frames",
                                               "0:11",   "--threads",       "1"};
        std::thread a([&] { first = Qhost(args, dir.Path()); });
        std::thread b([&] { second = Qhost(args, dir.Path()); });
        a.join();
        b.join();
        for (const Result* r : {&first, &second}) {
            EXPECT_EQ(r->code, 0) << r->err;
            EXPECT_EQ(r->out.find("Pass file"), std::string::npos) << r->out;
            EXPECT_EQ(r->err, "");
        }
        EXPECT_EQ(FilesIn(dir.Path() / "passes"), names);
        for (const std::string& name : names)
            EXPECT_EQ(test::ReadFile(dir / ("passes/" + name)),
                      test::ReadFile(one / ("passes/" + name)))
                << name;
        // The frames' records name the pass files by where they lie.
        const auto read = [](const test::TempDir& folder, const std::string& name) {
            std::string text = test::ReadFile(folder / ("host/" + name));
            const std::string path = folder.Path().string();
            for (std::size_t at; (at = text.find(path)) != std::string::npos;)
                text.replace(at, path.size(), "DIR");
            return text;
        };
        EXPECT_EQ(FilesIn(dir.Path() / "host"), FilesIn(one.Path() / "host"));
        for (const std::string& name : FilesIn(one.Path() / "host"))
            EXPECT_EQ(read(dir, name), read(one, name)) << name;
    }
}

// A pass file that cannot take its name says why, in the system's words, on standard error, and
// keeps the host's name; the render goes on.
TEST(PassFilesRender, AFileThatCannotBeRenamedSaysWhyOnStandardError) {
    test::TempDir dir;
    fs::create_directories(dir.Path() / "passes/shot_Glow0001.png/in the way");
    const Result r = Render(dir, Scene("shot", 0, kEntries), "1:1");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string passes = (dir.Path() / "passes").string();
    EXPECT_EQ(r.err, "qhost: Pass file " + passes +
                         "/shot_Glow_0001.png keeps its name: it cannot be " + "renamed to " +
                         passes + "/shot_Glow0001.png: Is a directory\n");
    EXPECT_EQ(r.out.find("keeps its name"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Wrote passes/shot_Glow_0001.png\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_regular_file(dir.Path() / "passes/shot_Glow_0001.png"));
}

// No file of a render is lost to another of the same render, whatever frame wrote it: with the
// entries "Glow" and "Glow_1" in name format 3, Glow_1's frame 0 takes the name
// shot_Glow_1000.png that the host gives Glow's own frame 1000; with "Glow" and "Glow1", Glow1's
// frame 0 and Glow's frame 1000 want shot_Glow1000.png. Every file of frames 0 to 1000 is kept.
TEST(PassFilesRender, NoFileOfTheRenderReplacesAnotherAcrossFrames) {
    for (const char* second : {"Glow_1", "Glow1"}) {
        SCOPED_TRACE(second);
        test::TempDir dir;
        std::string scene =
            Scene("shot", 3, "[" + Entry(999, 1, "Glow") + ", " + Entry(999, 2, second) + "]");
        const std::string size = R"("RENDER_WIDTH": 16, "RENDER_HEIGHT": 16)";
        scene.replace(scene.find(size), size.size(), R"("RENDER_WIDTH": 2, "RENDER_HEIGHT": 2)");
        test::WriteFile(dir / "shot.scene.json", scene);
        fs::create_directories(dir.Path() / "passes");
        const Result r =
            Qhost({"render", "shot.scene.json", "--frames", "0:1000", "-o", "passes"}, dir.Path());
        ASSERT_EQ(r.code, 0) << r.err;
        // Per frame the picture, the host's RGB pass, the two entries' files and the frame's
        // hidden record.
        EXPECT_EQ(FilesIn(dir.Path() / "passes").size(), 5u * 1001u);
        const char* said = std::string(second) == "Glow_1" ? " is a file of this render already"
                                                           : " keeps its name: ";
        EXPECT_NE(r.out.find(said), std::string::npos) << r.out.substr(0, 2000);
    }
}

// The picture goes through the save callback like every pass file: a pass file that wants the
// picture's name (prefix off, an entry named "shot_") keeps the host's name and the picture stays.
TEST(PassFilesRender, APassFileNamedLikeThePictureLeavesIt) {
    test::TempDir dir;
    std::string scene = Scene("picture", 0, "[" + Entry(999, 1, "shot_") + "]");
    const std::string prefix = R"("RENDER_MULTIPASS_SAVEFORMAT": 0)";
    scene.replace(scene.find(prefix), prefix.size(),
                  prefix + R"(, "RENDER_MULTIPASS_PREFIX": false)");
    // The picture takes the scene's name.
    const std::string output = R"("RENDER_PATH": "host/shot",)";
    scene.erase(scene.find(output), output.size());
    scene = WithMultipassShader(scene, 3005);
    test::WriteFile(dir / "shot.scene.json", scene);
    fs::create_directories(dir.Path() / "passes");
    const Result r =
        Qhost({"render", "shot.scene.json", "--frames", "0:0", "-o", "passes"}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(fs::exists(dir.Path() / "passes/shot_0000.png")) << r.out;
    const kit::Image picture = scenario::Picture(dir, "passes/shot_0000.png");
    EXPECT_EQ(scenario::Channel(picture, 0, 0, 0), 0) << "the picture's background, not the pass";
    EXPECT_NE(scenario::Channel(picture, 8, 8, 0), 255);
    EXPECT_NE(r.out.find("keeps its name"), std::string::npos) << r.out;
}

// A multipass image path that names a folder puts the pass files into that folder, never into
// its parent or the working folder.
TEST(PassFilesRender, APathThatNamesAFolderHoldsTheFiles) {
    const struct {
        const char* path;
        const char* folder;  // relative to the scene's folder
    } cases[] = {{"passes/", "passes"}, {"passes/.", "passes"}, {"passes/sub/..", "passes"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        test::TempDir dir;
        fs::create_directories(dir.Path() / "passes/sub");
        fs::create_directories(dir.Path() / "work");
        std::string scene = Scene("shot", 0, kEntries);
        const std::string path = R"("RENDER_MULTIPASS_PATH": "passes/shot")";
        scene.replace(scene.find(path), path.size(),
                      std::string(R"("RENDER_MULTIPASS_PATH": ")") + c.path + "\"");
        test::WriteFile(dir / "shot.scene.json", scene);
        const Result r =
            Qhost({"render", "../shot.scene.json", "--frames", "1:1"}, dir.Path() / "work");
        ASSERT_EQ(r.code, 0) << r.err;
        const std::set<std::string> files = FilesIn(dir.Path() / c.folder);
        EXPECT_TRUE(files.count("Glow0001.png")) << r.out;
        EXPECT_TRUE(files.count("Fog0001.png")) << r.out;
        EXPECT_TRUE(FilesIn(dir.Path() / "work").empty());
        for (const auto& e : fs::directory_iterator(dir.Path()))
            EXPECT_TRUE(e.is_directory() || e.path().filename() == "shot.scene.json")
                << e.path() << " landed beside the scene";
    }
}

// A multipass image path in a folder that does not exist: the render makes it, as it makes the
// pictures' folder, so the video post names its files there; nothing said names a hidden file.
TEST(PassFilesRender, TheFolderOfTheMultipassImageIsMade) {
    test::TempDir dir;
    std::string scene = Scene("shot", 0, kEntries);
    const std::string path = R"("RENDER_MULTIPASS_PATH": "passes/shot")";
    scene.replace(scene.find(path), path.size(), R"("RENDER_MULTIPASS_PATH": "deep/er/shot")");
    test::WriteFile(dir / "shot.scene.json", scene);
    const Result r = Qhost({"render", "shot.scene.json", "--frames", "1:1"}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    const std::set<std::string> files = FilesIn(dir.Path() / "deep/er");
    EXPECT_TRUE(files.count("shot_Glow0001.png")) << r.out;
    EXPECT_TRUE(files.count("shot_Diffuse0001.png")) << r.out;
    EXPECT_EQ(r.out.find(".q"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

}  // namespace
