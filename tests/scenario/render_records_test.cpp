// What counts as done in `qhost render`: a frame in which a shader cannot prepare writes nothing
// and leaves no record, and the render stops there naming the shader, its material, the frame and
// the texture; `--write-failed-frames` writes such frames but never records them; a frame's record
// names what made it, so `--skip-existing` renders a frame again when the render at hand differs,
// saying why; and a record is read without following links, blocking or swamping memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "api_render.h"
#include "qhost_run.h"

namespace {

namespace fs = std::filesystem;
using scenario::Qhost;
using scenario::Result;

// A sphere whose colour is a bitmap shader's texture tex/wood.png (relative to the scene, as the
// scene names it), reached through a link shader.
constexpr const char* kScene = R"({
  "version": 1,
  "materials": [{"type": "Mmaterial", "name": "Wood", "key": "wood",
    "data": {"MATERIAL_COLOR_SHADER": {"link": "link"}},
    "shaders": [
      {"type": "Xbitmap", "name": "Wood Map", "key": "map",
       "data": {"BITMAPSHADER_FILENAME": "tex/wood.png"}},
      {"type": "xlink", "name": "Wood Link", "key": "link",
       "data": {"XLINK_SHADER": {"link": "map"}}}]}],
  "objects": [
    {"type": "Ocamera", "name": "Camera", "data": {"CAMERA_POSITION": [0.0, 0.0, -3.0]}},
    {"type": "Olight", "name": "Light", "data": {"LIGHT_POSITION": [2.0, 3.0, -4.0]}},
    {"type": "Osphere", "name": "Ball", "data": {"SPHERE_MATERIAL": {"link": "wood"}}}],
  "render_settings": [{"type": "Rbase", "name": "Shot", "active": true,
    "data": {"RENDER_WIDTH": 16, "RENDER_HEIGHT": 12}}]
})";

class RenderRecords : public ::testing::Test {
protected:
    void SetUp() override { test::WriteFile(dir / "wood.scene.json", kScene); }

    // A red texture where the scene looks for it.
    void AddTexture() {
        fs::create_directories(dir.Path() / "tex");
        const std::vector<float> pixels = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
        kit::ImageView red;
        red.width = 2;
        red.height = 2;
        red.pixels = pixels.data();
        std::string why;
        ASSERT_EQ(kit::WriteImage(red, Filename(String(dir / "tex/wood.png")), FILTER_PNG, &why),
                  IMAGERESULT_OK)
            << why;
    }

    Result Render(const std::string& frames, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"render", "wood.scene.json", "--frames", frames, "-o",
                                         "out"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Qhost(args, dir.Path());
    }

    bool Has(const std::string& name) const { return fs::exists(dir.Path() / "out" / name); }
    // The files of out/, hidden ones too.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        if (!fs::exists(dir.Path() / "out")) return names;
        for (const auto& entry : fs::directory_iterator(dir.Path() / "out"))
            names.insert(entry.path().filename().string());
        return names;
    }

    test::TempDir dir;
};

std::string Lines(const std::string& text, const std::string& start) {
    std::string found;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        const std::string line = text.substr(from, end - from);
        if (line.starts_with(start)) found += line + "\n";
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return found;
}

// Frames done before the texture went missing stay complete; the first frame that cannot prepare
// writes nothing, leaves no record, and ends the render with one line that says what failed.
TEST_F(RenderRecords, AFrameWhoseShaderCannotPrepareWritesNothingAndStopsTheRender) {
    AddTexture();
    ASSERT_EQ(Render("0:1").code, 0);
    fs::remove(dir.Path() / "tex/wood.png");

    const Result r = Render("0:3", {"--skip-existing"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("frame 0 skipped"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame 1 skipped"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("frame 2 done"), std::string::npos) << r.out;
    EXPECT_EQ(Lines(r.out, "Wrote"), "") << "no file of the failed frame is listed";
    const std::string last = Lines(r.err, "qhost:");
    EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1) << r.err;
    for (const std::string& part :
         {std::string(
              "wood.scene.json: the shader \"Wood Link\" of the material \"Wood\" could not "
              "prepare for frame 2 (INITRENDERRESULT_ASSETMISSING): the texture "
              "\"tex/wood.png\" of \"Wood Map\" is not found (looked for at tex/wood.png, "),
          dir / "tex/wood.png"})
        EXPECT_NE(last.find(part), std::string::npos) << part << "\n" << last;
    // The link shader's own console line stays.
    EXPECT_NE(r.out.find("(Quiva Link Shader Rendering error."), std::string::npos) << r.out;
    EXPECT_EQ(Files(), (std::set<std::string>{"wood_0000.png", "wood_0001.png", ".wood_0000.frame",
                                              ".wood_0001.frame"}));
}

// --write-failed-frames: the frames are written and the render goes on, but nothing is recorded
// as done; a later resume renders them again once the texture is there, and they are right.
TEST_F(RenderRecords, FailedFramesWrittenOnRequestAreNeverRecordedAsDone) {
    const Result failed = Render("0:1", {"--write-failed-frames"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_NE(failed.err.find("could not prepare for frame 0"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("its frames were written but are not recorded as done"),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(Files(), (std::set<std::string>{"wood_0000.png", "wood_0001.png"}));
    const kit::Image black = scenario::Picture(dir, "out/wood_0001.png");
    EXPECT_EQ(scenario::Channel(black, 8, 6, 0), 0);

    AddTexture();
    const Result resumed = Render("0:1", {"--skip-existing"});
    ASSERT_EQ(resumed.code, 0) << resumed.err;
    EXPECT_EQ(resumed.out.find("skipped"), std::string::npos) << resumed.out;
    EXPECT_TRUE(Has(".wood_0000.frame") && Has(".wood_0001.frame"));
    const kit::Image red = scenario::Picture(dir, "out/wood_0001.png");
    EXPECT_GT(scenario::Channel(red, 8, 6, 0), 100);
    EXPECT_EQ(scenario::Channel(red, 8, 6, 1), 0);
}

// A record that another render made is not trusted: the frame renders again and its line says
// why; a record of this very render is.
TEST_F(RenderRecords, ResumeRendersAFrameAgainWhenItsRecordIsOfAnotherRender) {
    AddTexture();
    ASSERT_EQ(Render("0").code, 0);
    struct Case {
        std::vector<std::string> options;
        std::string why;  // empty: skipped
    };
    const Case cases[] = {
        {{"--size", "8x6"}, "(rendered again: its record is of a 16x12 picture)"},
        {{}, "(rendered again: its record is of a 8x6 picture)"},
        {{"--preview"}, "(rendered again: its record is of a final render)"},
        {{}, "(rendered again: its record is of a preview render)"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = c.options;
        options.push_back("--skip-existing");
        const Result r = Render("0", options);
        ASSERT_EQ(r.code, 0) << r.err;
        if (c.why.empty()) {
            EXPECT_EQ(scenario::WithoutBanner(r.out), "frame 0 skipped: its files exist\n");
        } else {
            EXPECT_NE(r.out.find("frame 0 done in "), std::string::npos) << r.out;
            EXPECT_TRUE(Lines(r.out, "frame 0 done").ends_with(c.why + "\n")) << r.out;
        }
    }
    // The camera moves: the frames on disk are not the scene's.
    std::string scene = kScene;
    const std::string camera = "\"CAMERA_POSITION\": [0.0";
    scene.replace(scene.find(camera), camera.size(), "\"CAMERA_POSITION\": [0.5");
    test::WriteFile(dir / "wood.scene.json", scene);
    const Result changed = Render("0", {"--skip-existing"});
    EXPECT_TRUE(Lines(changed.out, "frame 0 done")
                    .ends_with("(rendered again: its record is of other render settings or scene "
                               "content)\n"))
        << changed.out;
}

// Under a record's name: a named pipe, a symbolic link, a folder, a file too large to be one.
// Nothing blocks or follows it; the frame renders again and its line says so.
TEST_F(RenderRecords, ARecordIsReadWithoutFollowingOrBlocking) {
    AddTexture();
    ASSERT_EQ(Render("0").code, 0);
    const fs::path record = dir.Path() / "out/.wood_0000.frame";
    fs::copy_file(record, dir.Path() / "good.frame");
    struct Case {
        const char* what;
        std::string why;
        int code;  // a folder cannot be replaced by the frame's new record
    };
    const Case cases[] = {{"fifo", "its record is no plain file", 0},
                          {"symlink", "its record is a symbolic link", 0},
                          {"folder", "", 1},
                          {"huge", "its record is larger than a record can be", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(record);
        const std::string what = c.what;
        if (what == "fifo") {
            ASSERT_EQ(mkfifo(record.c_str(), 0644), 0);
        }
        if (what == "symlink") fs::create_symlink(dir.Path() / "good.frame", record);
        if (what == "folder") fs::create_directory(record);
        if (what == "huge") {
            test::WriteFile(record.string(), test::ReadFile(dir / "good.frame"));
            fs::resize_file(record, std::uintmax_t{64} << 20);
        }
        const Result r = Render("0", {"--skip-existing"});
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.code != 0) {
            // The frame rendered again, but a folder under its record's name keeps it unrecorded.
            EXPECT_NE(r.err.find("cannot write the record of "), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("skipped"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_NE(r.out.find("frame 0 done in "), std::string::npos) << r.out;
        EXPECT_TRUE(Lines(r.out, "frame 0 done").ends_with("(rendered again: " + c.why + ")\n"))
            << r.out;
    }
}

// Three post-effect passes of 2048 x 2048 in 100 MB of address space: the picture's pixels fit,
// the layers' do not. The frame fails and writes nothing; the render says why and exits 1.
// Sanitized builds reserve more address space than the limit leaves, so the test exists in the
// plain build only; PluginOutOfMemory.ARenderWhoseLayersCannotBeMadeWritesNoFrame covers the
// same failure in every build.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(QhostMemory, AFrameWhoseLayersCannotBeMadeWritesNothing) {
    test::TempDir dir;
    std::string entries;
    for (int n = 1; n <= 3; ++n)
        entries += std::string(n > 1 ? ", " : "") + R"({"type": "Tmultipass", "name": "Glow)" +
                   std::to_string(n) +
                   R"(", "data": {"MULTIPASSOBJECT_TYPE": 999, "MULTIPASSOBJECT_OBJECTBUFFER": )" +
                   std::to_string(n) + "}}";
    test::WriteFile(dir / "big.scene.json", R"({"version": 1,
  "materials": [{"type": "Mmaterial", "name": "Mat", "key": "mat"}],
  "objects": [{"type": "Osphere", "name": "Ball", "data": {"SPHERE_MATERIAL": {"link": "mat"}}}],
  "render_settings": [{"type": "Rbase", "name": "Shot", "active": true,
    "data": {"RENDER_WIDTH": 2048, "RENDER_HEIGHT": 2048, "RENDER_MULTIPASS_ENABLE": true,
             "RENDER_MULTIPASS_PATH": "shot", "RENDER_MULTIPASS_SAVEFORMAT": 0},
    "multipass": [)" + entries + R"(],
    "video_posts": [{"type": 1029255, "name": "QuivaMultipassVp"}]}]})");
    const std::string command = "cd '" + dir.Path().string() + "' && XDG_CONFIG_HOME='" +
                                (dir / "config") + "' && export XDG_CONFIG_HOME && ulimit -v " +
                                std::to_string(100 * 1024) + " && exec '" + test::BuildDir() +
                                "/qhost' render big.scene.json --frames 0:1 -o out >out.txt " +
                                "2>err.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    const std::string err = test::ReadFile(dir / "err.txt");
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_NE(err.find("qhost: big.scene.json: frame 0 failed: 3 layers that video posts asked for "
                       "could not be made"),
              std::string::npos)
        << err;
    // The layers lost are said once as a warning, where diagnostics go, and not among the data.
    const std::string lost =
        "multipass: 3 layers that video posts asked for could not be made; their passes are not "
        "written\n";
    EXPECT_NE(("\n" + err).find("\nqhost: " + lost), std::string::npos) << err;
    EXPECT_EQ(test::ReadFile(dir / "out.txt").find(lost), std::string::npos)
        << test::ReadFile(dir / "out.txt");
    EXPECT_TRUE(!fs::exists(dir.Path() / "out") || fs::is_empty(dir.Path() / "out"));
}
#endif

}  // namespace
