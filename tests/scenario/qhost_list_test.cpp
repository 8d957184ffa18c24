// `qhost list SCENE`: the shader list window opened on a scene as its command opens it, printed as
// a table or as JSON, or saved as the picture it draws; bad arguments are one line and exit 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qhost_run.h"
#include "scene/kit_scene.h"

namespace {

namespace fs = std::filesystem;
using scenario::Qhost;
using scenario::Result;
using scenario::WithoutBanner;

std::string Scene() {
    return (fs::path(test::SourceDir()) / "docs" / "examples" / "shader-list.scene.json").string();
}

// What `qhost list` printed after the plug-in's banner.
std::string Listing(const Result& r) {
    const std::string banner = "Brandvik Quiva Shaders v1.55\n";
    return r.out.rfind(banner, 0) == 0 ? r.out.substr(banner.size()) : r.out;
}

TEST(QhostList, PrintsEachMaterialWithItsShadersChannelsAndTargets) {
    test::TempDir dir;
    const Result r = Qhost({"list", Scene()}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Listing(r),
              "  Name             Channel    Link, file or channels\n"
              "* Materials\n"
              "    Stone\n"
              "      Noise        Color\n"
              "      Layers       Bump\n"
              "        Grey\n"
              "!     Wall         Diffusion  /nowhere/wall.png\n"
              "    Moss\n"
              "      Stone noise  Color      Noise\n"
              "      Gradient     Luminance\n"
              "!     Brick        Bump       brick.png\n");
    // The console, the plug-in's banner among it, keeps out of the rows on standard output.
    EXPECT_EQ(r.err, "Brandvik Quiva Shaders v1.55\n");
}

// Options that change what the window shows, each against the rows of the JSON listing: the rows'
// names with the marks that the option must set.
TEST(QhostList, OptionsShowWhatTheWindowShows) {
    test::TempDir dir;
    test::WriteFile(dir / "textures/brick.png", "png");
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> rows;  // name, then "!" missing, ">" found, "*" selected
    } cases[] = {
        {{},
         {"Materials*", "Stone", "Noise", "Layers", "Grey", "Wall!", "Moss", "Stone noise",
          "Gradient", "Brick!"}},
        // A search colours the rows it finds; a missing texture stays missing.
        {{"--search", "NOISE"},
         {"Materials*", "Stone", "Noise>", "Layers", "Grey", "Wall!", "Moss", "Stone noise>",
          "Gradient", "Brick!"}},
        {{"--search", "wall.png"},
         {"Materials*", "Stone", "Noise", "Layers", "Grey", "Wall!>", "Moss", "Stone noise",
          "Gradient", "Brick!"}},
        {{"--active-only"}, {"Materials*", "Stone", "Noise", "Layers", "Grey", "Wall!"}},
        {{"--texture-path", dir / "textures"},
         {"Materials*", "Stone", "Noise", "Layers", "Grey", "Wall!", "Moss", "Stone noise",
          "Gradient", "Brick"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"list", Scene(), "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(kit::Json(c.options).dump());
        const Result r = Qhost(args, dir.Path());
        ASSERT_EQ(r.code, 0) << r.err;
        const kit::Json rows = kit::Json::parse(r.out);  // nothing but the JSON on stdout
        std::vector<std::string> seen;
        for (const kit::Json& row : rows)
            seen.push_back(
                row["name"].get<std::string>() + (row["missing"].get<bool>() ? "!" : "") +
                (row["found"].get<bool>() ? ">" : "") + (row["selected"].get<bool>() ? "*" : ""));
        EXPECT_EQ(seen, c.rows);
    }
}

TEST(QhostList, JsonRowsCarryDepthChannelAndLink) {
    test::TempDir dir;
    const Result r = Qhost({"list", Scene(), "--json"}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    const kit::Json rows = kit::Json::parse(r.out);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[7], (kit::Json{{"depth", 2},
                                  {"name", "Stone noise"},
                                  {"channel", "Color"},
                                  {"link", "Noise"},
                                  {"missing", false},
                                  {"found", false},
                                  {"selected", false}}));
    EXPECT_EQ(rows[5]["link"], "/nowhere/wall.png");
    EXPECT_EQ(rows[1]["depth"], 1);
}

// The picture has the window's size, or with --all-rows the height that every row needs.
TEST(QhostList, PngIsTheWindowAsDrawn) {
    test::TempDir dir;
    const Result small =
        Qhost({"list", Scene(), "--png", "small.png", "--size", "320x120"}, dir.Path());
    ASSERT_EQ(small.code, 0) << small.err;
    EXPECT_EQ(small.err, "Brandvik Quiva Shaders v1.55\nWrote small.png\n");
    const kit::Image shown = scenario::Picture(dir, "small.png");
    EXPECT_EQ(shown.width, 320);
    EXPECT_EQ(shown.height, 120);
    const Result all =
        Qhost({"list", Scene(), "--png", "all.png", "--size", "320x120", "--all-rows"}, dir.Path());
    ASSERT_EQ(all.code, 0) << all.err;
    const kit::Image every = scenario::Picture(dir, "all.png");
    EXPECT_EQ(every.width, 320);
    EXPECT_GT(every.height, 120) << "ten rows do not fit 120 pixels";
    const Result plain = Qhost({"list", Scene(), "--png", "plain.png"}, dir.Path());
    ASSERT_EQ(plain.code, 0) << plain.err;
    const kit::Image window = scenario::Picture(dir, "plain.png");
    EXPECT_EQ(window.width, 640) << "the first opening's size";
    EXPECT_EQ(window.height, 480);
}

TEST(QhostList, BadArgumentsAreOneLine) {
    test::TempDir dir;
    test::WriteFile(dir / "broken.scene.json", "{\"version\": 1, \"materials\": [");
    // A copy of the scene, which a picture or a batch must not replace.
    const std::string scene = dir / "list.scene.json";
    fs::copy_file(Scene(), scene);
    const std::string before = test::ReadFile(scene);
    const struct {
        std::vector<std::string> args;
        std::string err;
        int code = 2;  // 1: not a mistake of the command line
    } cases[] = {
        {{"list"}, "qhost: list needs SCENE (try qhost list --help)\n"},
        {{"list", Scene(), "--colour"},
         "qhost: list does not know \"--colour\" (try qhost list --help)\n"},
        {{"list", Scene(), "--search"}, "qhost: --search needs a value (TEXT)\n"},
        {{"list", Scene(), "--all-rows"}, "qhost: --all-rows needs --png\n"},
        {{"list", "nowhere.scene.json"}, "", 1},
        {{"list", "broken.scene.json"}, "", 1},
        {{"list", scene, "--png", scene},
         "qhost: --png " + scene + " would replace the scene being read\n"},
        {{"list", scene, "--png", "./list.scene.json"},
         "qhost: --png ./list.scene.json would replace the scene being read\n"},
        {{"list", scene, "--do", "fold-all", "-o", "list.scene.json"},
         "qhost: -o list.scene.json would replace the scene being read\n"},
        {{"list", scene, "--do", "fold-all", "-o", ""}, "qhost: -o needs a file name, not \"\"\n"},
        {{"list", scene, "--png", ""}, "qhost: --png needs a file name, not \"\"\n"},
        {{"list", scene, "--size", "100000x100000"},
         "qhost: --size 100000x100000 is larger than a window can be (at most 8192x8192)\n"},
        {{"list", scene, "--size", "8193x10"},
         "qhost: --size 8193x10 is larger than a window can be (at most 8192x8192)\n"},
        {{"list", scene, "--do", "bake", "--row", "a\nb\x1b[31m"},
         "qhost: bake: no row is named \"a\\nb\\u001b[31m\" (rows of folded materials are "
         "hidden)\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kit::Json(c.args).dump());
        const Result r = Qhost(c.args, dir.Path());
        EXPECT_EQ(r.code, c.code);
        // Mistakes of the command line come before the plug-ins load; the others after their
        // banner, which the listing sends to standard error.
        const std::string banner = "Brandvik Quiva Shaders v1.55\n";
        const std::string err = r.err.starts_with(banner) ? r.err.substr(banner.size()) : r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(err.rfind("qhost: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(test::ReadFile(scene), before);
}

// A picture into a folder that does not exist yet makes the folder, as `render -o` does.
TEST(QhostList, PngMakesItsFolder) {
    test::TempDir dir;
    const Result r = Qhost({"list", Scene(), "--png", "new/folder/x.png"}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(WithoutBanner(r.err), "Wrote new/folder/x.png\n");
    EXPECT_EQ(scenario::Picture(dir, "new/folder/x.png").width, 640);
}

}  // namespace
