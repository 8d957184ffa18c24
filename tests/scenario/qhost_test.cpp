// qhost as users run it: the command line, the plug-in listing, the demo, every example of docs/
// (scenes, action files and the JSON and error blocks of the documentation), load-save identity,
// and the first-registration point for loaded and inserted link shaders.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../fixtures/test_files.h"
#include "api_render.h"
#include "qhost_run.h"
#include "render/kit_image_io.h"
#include "scene/kit_scene.h"

namespace {

namespace fs = std::filesystem;
using scenario::Channel;
using scenario::LinkScene;
using scenario::Picture;
using scenario::Qhost;
using scenario::Result;
using scenario::RunLinkScene;
using scenario::WriteActions;

fs::path Examples() { return fs::path(test::SourceDir()) / "docs" / "examples"; }

// --- The command line ----------------------------------------------------------------------------

struct CommandCase {
    std::vector<std::string> args;
    int code;
    const char* out_contains;
    const char* err;  // the whole of standard error; null: not checked
};

TEST(QhostCommandLine, AnswersEachCommandWithItsExitCode) {
    const CommandCase cases[] = {
        {{"--version"}, 0, "qhost 1.0\n", nullptr},
        {{"--help"}, 0, "  run SCENE [ACTIONS]", ""},
        {{}, 2, "", nullptr},
        {{"frobnicate"}, 2, "", "qhost: unknown command \"frobnicate\" (try qhost --help)\n"},
        {{"--plugins", "/nonexistent", "plugins"},
         2,
         "",
         "qhost: /nonexistent: no such plug-in folder\n"},
        {{"run"}, 2, "", "qhost: run needs SCENE [ACTIONS] (try qhost run --help)\n"},
        {{"render"}, 2, "", "qhost: render needs SCENE (try qhost render --help)\n"},
        {{"render", "a.scene.json", "--size", "64"},
         2,
         "",
         "qhost: \"64\" is no picture size such as 320x240\n"},
        {{"render", "a.scene.json", "--threads", "2000"},
         2,
         "",
         "qhost: --threads needs a number from 0 (every core) to 1024, not \"2000\"\n"},
        // A copy: the demo scene's pass files are renamed into the folder of the scene.
        {{"render", "demo.scene.json", "-o", "out", "--size", "16x12"},
         0,
         "Wrote out/demo_0000.png\n",
         nullptr},
        {{"run", "."}, 1, "", "qhost: .: is a folder\n"},
        {{"run", (Examples() / "demo.scene.json").string(), "."}, 1, "", "qhost: .: is a folder\n"},
        {{"run", "/nonexistent/a.scene.json"},
         1,
         "",
         "qhost: /nonexistent/a.scene.json: cannot read the file: No such file or directory\n"},
        {{"run", (Examples() / "demo.scene.json").string(), "/nonexistent/a.actions.json"},
         1,
         "",
         "qhost: /nonexistent/a.actions.json: cannot read the file: No such file or directory\n"},
    };
    test::TempDir dir;
    std::filesystem::copy_file(Examples() / "demo.scene.json", dir.Path() / "demo.scene.json");
    for (const CommandCase& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += " " + a;
        SCOPED_TRACE("qhost" + joined);
        const Result r = Qhost(c.args, dir.Path());
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.out.find(c.out_contains), std::string::npos) << r.out;
        if (c.err) {
            EXPECT_EQ(r.err, c.err);
        }
    }
    EXPECT_NE(Qhost({}, dir.Path()).err.find("usage: qhost"), std::string::npos);
}

TEST(QhostCommandLine, ListsThePluginObjects) {
    test::TempDir dir;
    const Result r = Qhost({"plugins"}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    // The banner goes to stderr, as the listing is the data.
    EXPECT_EQ(r.err, "Brandvik Quiva Shaders v1.55\n");
    std::istringstream lines(r.out);
    // Each object's line: ID, kind, quoted name, description resource ("-" when none).
    std::vector<std::string> listed;
    for (std::string line; std::getline(lines, line);) listed.push_back(line);
    const auto row = [&](const std::string& id, const std::string& kind, const std::string& name,
                         const std::string& desc) {
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const std::string& l = listed[i];
            if (l.rfind(id + " ", 0) == 0 && l.find(" " + kind + " ") != std::string::npos &&
                l.find(name) != std::string::npos && l.ends_with(" " + desc))
                return i;
        }
        ADD_FAILURE() << "no line for " << id << " in:\n" << r.out;
        return listed.size();
    };
    const std::size_t hook = row("1029154", "scene hook", "\"xlinkshader\"", "-");
    const std::size_t link = row("1029153", "shader", "\"", "xlink");
    const std::size_t channel = row("1029198", "shader", "\"", "xchannel");
    EXPECT_LT(hook, link);
    EXPECT_LT(link, channel);
}

// The demo renders its pictures, says where they are, and saves the same scene that docs/examples
// keeps; the replaced noise shows in the last picture because the link shaders followed it. Its
// three final frames, which differ as the noise drifts, leave OpenEXR pass files that the video
// post named after their entries, none under the name the host gave it.
TEST(QhostDemo, RendersItsPicturesAndSavesTheDocumentedScene) {
    test::TempDir dir;
    const Result plain = Qhost({"demo"}, dir.Path());
    ASSERT_EQ(plain.code, 0) << plain.err;
    for (const char* line :
         {"Wrote quiva-demo/demo_0000.png\n", "Wrote quiva-demo/demo_0002.png\n",
          "Wrote quiva-demo/demo-preview_0000.png\n", "Wrote quiva-demo/demo-replaced_0000.png\n",
          "Wrote quiva-demo/demo_RGB_0001.exr\n",
          "The demo's pictures, pass files and scene are in quiva-demo\n"})
        EXPECT_NE(plain.out.find(line), std::string::npos) << plain.out;
    // Renamed files are listed under their final names, inside the output folder as it was
    // given.
    for (const char* pass :
         {"Object Buffer_1_Link.0000", "Post Effect_1.0001", "Post Effect_2.0002"})
        EXPECT_NE(plain.out.find(std::string("Wrote quiva-demo/demo_") + pass + ".exr\n"),
                  std::string::npos)
            << plain.out;
    for (const char* frame : {"0000", "0001", "0002"})
        for (const std::string pass : {"Object Buffer_1_Link", "Post Effect_1", "Post Effect_2"}) {
            EXPECT_TRUE(
                std::filesystem::exists(dir / ("quiva-demo/demo_" + pass + "." + frame + ".exr")))
                << pass << " " << frame;
            EXPECT_FALSE(
                std::filesystem::exists(dir / ("quiva-demo/demo_" + pass + "_" + frame + ".exr")))
                << pass << " " << frame;
        }
    // The same frames in one multi-layer OpenEXR file each, which no video post renames: the
    // picture and every pass as a layer named after its entry.
    for (const char* frame : {"0000", "0001", "0002"}) {
        const std::string file = std::string("quiva-demo/demo.") + frame + ".exr";
        EXPECT_NE(plain.out.find("Wrote " + file + "\n"), std::string::npos) << plain.out;
        const kit::Image layered = Picture(dir, file);
        EXPECT_EQ(layered.width, 320) << file;
    }
    // The last render, with multipass off, leaves the first frame's pass files alone.
    const std::string rgb = "Wrote quiva-demo/demo_RGB_0000.exr\n";
    EXPECT_EQ(plain.out.find(rgb), plain.out.rfind(rgb)) << plain.out;
    EXPECT_EQ(test::ReadFile(dir / "quiva-demo/demo.scene.json"),
              test::ReadFile((Examples() / "demo.scene.json").string()));
    EXPECT_NE(test::ReadFile(dir / "quiva-demo/demo_0000.png"),
              test::ReadFile(dir / "quiva-demo/demo_0002.png"));

    const Result other = Qhost({"demo", "-o", "elsewhere"}, dir.Path());
    ASSERT_EQ(other.code, 0) << other.err;
    EXPECT_NE(other.out.find("are in elsewhere\n"), std::string::npos) << other.out;
    // The preview looks closely at the marker of the ground's pasted link shader; after the
    // replacement the ground shows the replacing gradient (red to yellow, no blue of the noise).
    const std::string pixels = WriteActions(dir, "pixels.actions.json", R"([
        {"action": "expect", "image": "elsewhere/demo-preview_0000.png", "pixel": [160, 120],
         "color": [255, 255, 0], "tolerance": 40},
        {"action": "expect", "image": "elsewhere/demo-replaced_0000.png", "pixel": [20, 220],
         "color": [243, 206, 71], "tolerance": 12},
        {"action": "expect", "pass": "elsewhere/demo_Object Buffer_1_Link.0002.exr",
         "pixel": [122, 110], "value": [1, 1, 1], "tolerance": 0.002},
        {"action": "expect", "pass": "elsewhere/demo_Object Buffer_1_Link.0002.exr",
         "pixel": [20, 20], "value": [0, 0, 0]},
        {"action": "expect", "pass": "elsewhere/demo_Post Effect_2.0001.exr",
         "pixel": [20, 20], "value": [0, 0, 0]}
    ])");
    const Result run = Qhost({"run", "elsewhere/demo.scene.json", pixels}, dir.Path());
    EXPECT_EQ(run.code, 0) << run.err;
    // Both post effects carry the light that reaches the sphere: lit on one side, dark on the
    // other, and brighter than 1 where the light (of intensity 1.5) meets the surface head-on,
    // which the float file keeps.
    const kit::Image light = Picture(dir, "elsewhere/demo_Post Effect_1.0000.exr");
    EXPECT_GT(Channel(light, 130, 100, 0), 150);
    EXPECT_LT(Channel(light, 100, 130, 0), 60);
    EXPECT_GT(*std::max_element(light.pixels.begin(), light.pixels.end()), 1.4f);
    EXPECT_EQ(test::ReadFile(dir / "elsewhere/demo_Post Effect_2.0000.exr"),
              test::ReadFile(dir / "elsewhere/demo_Post Effect_1.0000.exr"));
}

// --- The examples of docs/ -----------------------------------------------------------------------

struct ExampleRun {
    const char* scene;
    const char* actions;  // empty: the scene alone
    int code;
    const char* err;
};

// Every file of docs/examples appears here (the test below checks that).
const ExampleRun kExampleRuns[] = {
    {"demo.scene.json", "", 0, ""},
    {"shaders.scene.json", "", 0, ""},
    {"shaders.scene.json", "shaders.actions.json", 0, ""},
    {"shaders.scene.json", "failing-expect.actions.json", 1,
     "qhost: failing-expect.actions.json: /4 (expect): expected NOISESHADER_SCALE of stone-noise "
     "to be 3.0, seen 2.5\n"},
    {"shaders.scene.json", "interface.actions.json", 0, ""},
    {"demo.scene.json", "render.actions.json", 0, ""},
    {"multipass.scene.json", "multipass.actions.json", 0, ""},
    {"shader-list.scene.json", "", 0, ""},
    {"shader-list.scene.json", "window.actions.json", 0, ""},
    {"shader-list.scene.json", "window-menu.actions.json", 0, ""},
    {"bad-link.scene.json", "", 1,
     "qhost: bad-link.scene.json: /materials/1/shaders/0/data/XLINK_SHADER/link: no node has the "
     "key \"stone-nose\"\n"},
};

// Runs from docs/examples (so messages show the names the documentation shows) with its outputs in
// a copy of the folder.
Result RunExample(const ExampleRun& run, const test::TempDir& dir) {
    for (const auto& entry : fs::directory_iterator(Examples()))
        fs::copy_file(entry.path(), dir.Path() / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
    std::vector<std::string> args{"run", run.scene};
    if (*run.actions) args.emplace_back(run.actions);
    return Qhost(args, dir.Path());
}

TEST(QhostExamples, EveryExampleRunsAsDocumented) {
    std::set<std::string> covered;
    for (const ExampleRun& run : kExampleRuns) {
        SCOPED_TRACE(std::string(run.scene) + " " + run.actions);
        test::TempDir dir;
        const Result r = RunExample(run, dir);
        EXPECT_EQ(r.code, run.code) << r.err;
        EXPECT_EQ(r.err, run.err);
        covered.insert(run.scene);
        if (*run.actions) covered.insert(run.actions);
    }
    for (const auto& entry : fs::directory_iterator(Examples()))
        EXPECT_TRUE(covered.count(entry.path().filename().string()))
            << entry.path() << " is run by no test";
}

// The blocks of a Markdown file fenced as ```<language>.
std::vector<std::string> Blocks(const std::string& markdown, const std::string& language) {
    std::vector<std::string> blocks;
    std::istringstream in(markdown);
    std::string line, block;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside && line == "```" + language) {
            inside = true;
            block.clear();
        } else if (inside && line == "```") {
            inside = false;
            blocks.push_back(block);
        } else if (inside) {
            block += line + "\n";
        }
    }
    return blocks;
}

TEST(QhostExamples, EveryBlockOfTheDocumentationIsRun) {
    // A JSON block is a whole example file or a step of an example action file; an error block is
    // what a run of the table above prints.
    std::vector<kit::Json> files;
    std::vector<kit::Json> steps;
    for (const auto& entry : fs::directory_iterator(Examples())) {
        const kit::Json j = kit::Json::parse(test::ReadFile(entry.path().string()));
        files.push_back(j);
        if (j.is_array())
            for (const kit::Json& step : j) steps.push_back(step);
    }
    std::set<std::string> errors;
    for (const ExampleRun& run : kExampleRuns)
        if (*run.err) errors.insert(run.err);
    for (const char* doc : {"scene-format.md", "actions.md"}) {
        SCOPED_TRACE(doc);
        const std::string text =
            test::ReadFile((fs::path(test::SourceDir()) / "docs" / doc).string());
        ASSERT_FALSE(text.empty());
        for (const std::string& block : Blocks(text, "json")) {
            const kit::Json j = kit::Json::parse(block);
            const bool found = std::find(files.begin(), files.end(), j) != files.end() ||
                               std::find(steps.begin(), steps.end(), j) != steps.end();
            EXPECT_TRUE(found) << "not in docs/examples:\n" << block;
        }
        for (const std::string& block : Blocks(text, "text"))
            if (block.rfind("qhost: ", 0) == 0) {
                EXPECT_TRUE(errors.count(block)) << "no run prints:\n" << block;
            }
    }
}

// Loading a file and saving it, then loading that and saving again, gives the same file: the
// saved form is stable, keys included.
TEST(QhostScenes, SavingALoadedSceneGivesTheSameFile) {
    std::vector<fs::path> scenes;
    for (const fs::path& dir : {Examples(), fs::path(test::SourceDir()) / "tests" / "scenes"})
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with(".scene.json") && !name.starts_with("bad-"))
                scenes.push_back(entry.path());
        }
    ASSERT_FALSE(scenes.empty());
    test::TempDir dir;
    const std::string save_a =
        WriteActions(dir, "a.actions.json", R"([{"action": "save", "file": "a.scene.json"}])");
    const std::string save_b =
        WriteActions(dir, "b.actions.json", R"([{"action": "save", "file": "b.scene.json"}])");
    for (const fs::path& scene : scenes) {
        SCOPED_TRACE(scene.string());
        const Result a = Qhost({"run", scene.string(), save_a}, dir.Path());
        ASSERT_EQ(a.code, 0) << a.err;
        const Result b = Qhost({"run", "a.scene.json", save_b}, dir.Path());
        ASSERT_EQ(b.code, 0) << b.err;
        const std::string first = test::ReadFile(dir / "a.scene.json");
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(test::ReadFile(dir / "b.scene.json"), first);
    }
}

// --- Action files --------------------------------------------------------------------------------

// A step of the wrong form stops the run before any step ran (the save before it writes nothing);
// a failing step says which step failed and why.
TEST(QhostActions, ABadStepEndsTheRunWithWhereAndWhy) {
    test::TempDir dir;
    const fs::path scene = Examples() / "shaders.scene.json";
    const struct {
        const char* steps;
        const char* err;
    } cases[] = {
        {R"([{"action": "save", "file": "x.scene.json"}, {"action": "fly"}])",
         "/1/action: unknown action \"fly\""},
        {R"([{"action": "save", "file": "x.scene.json"}, {"action": "set", "node": "a"}])",
         "/1: the action \"set\" needs \"parameter\""},
        {R"([{"action": "save", "file": "x.scene.json"}, {"action": "undo", "steps": 2}])",
         "/1/steps: the action \"undo\" has no member \"steps\""},
        {R"([{"action": "save", "file": "x.scene.json"}, {"action": "load", "file": 3}])",
         "/1/file: \"file\" must be a text"},
        {R"({"action": "undo"})", "an action file is a JSON array of steps"},
        {R"([{"action": "undo", "a\nb": 1}])",
         "/0/a\\nb: the action \"undo\" has no member \"a\\nb\""},
        {R"([{"action": "undo", "x": 1e400}])",
         "line 1, column 26: the number 1e400 is out of range"},
        {R"([{"action": "set", "node": "materials/Nothing", "parameter": "1", "value": 1}])",
         "/0 (set): no node named \"Nothing\" in materials"},
        {R"([{"action": "set", "node": "stone-noise", "parameter": "NOISE_SIZE", "value": 1}])",
         "/0 (set): unknown parameter \"NOISE_SIZE\" of Xnoise"},
        {R"([{"action": "set", "node": "stone-noise", "parameter": "NOISESHADER_SEED", "value": "x"}])",
         "/0 (set): expected an integer, found a text"},
        {R"([{"action": "undo"}])", "/0 (undo): there is nothing to undo"},
        {R"([{"action": "insert", "type": "Xnoise", "into": "materials/Stone/layers"}])",
         "/0 (insert): Mmaterial has no list \"layers\""},
        {R"([{"action": "insert", "type": "Xnoise", "into": "materials"}])",
         "/0 (insert): Xnoise is not a material"},
        // A key is taken when the scene file or an earlier step gave it.
        {R"([{"action": "insert", "type": "Xnoise", "into": "materials/Stone/shaders",
              "key": "stone-noise"}])",
         "/0 (insert): the key \"stone-noise\" is empty or taken"},
        {R"([{"action": "insert", "type": "Xnoise", "into": "materials/Stone/shaders", "key": "n"},
             {"action": "set", "node": "n", "parameter": "NOISESHADER_SEED", "value": 2},
             {"action": "insert", "type": "Xnoise", "into": "materials/Stone/shaders", "key": "n"}])",
         "/2 (insert): the key \"n\" is empty or taken"},
        {R"([{"action": "replace", "node": "stone", "parameter": "MATERIAL_COLOR_SHADER",
              "type": "Xcolor", "key": "stone-grey"}])",
         "/0 (replace): the key \"stone-grey\" is taken"},
        {R"([{"action": "expect", "console": "no such line"}])",
         "/0 (expect): expected a console line \"no such line\", seen \"Brandvik Quiva Shaders "
         "v1.55\""},
        {R"([{"action": "expect", "file": "gone.txt"}])",
         "/0 (expect): expected the file \"gone.txt\" to exist, seen no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        const std::string actions = WriteActions(dir, "bad.actions.json", c.steps);
        const Result r = Qhost({"run", scene.string(), actions}, dir.Path());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "qhost: " + actions + ": " + c.err + "\n");
        EXPECT_FALSE(fs::exists(dir.Path() / "x.scene.json"));
    }
}

// A loaded link shader registers with the scene hook at message 14; an inserted one at the next
// execution, when it receives message 14.
TEST(QhostActions, LinkShadersRegisterWhenLoadedAndBeforeTheNextExecution) {
    test::TempDir dir;
    const std::string actions = WriteActions(dir, "register.actions.json", R"([
        {"action": "print", "node": "scene_hooks/1029154"},
        {"action": "insert", "type": "xlink", "name": "Second", "into": "materials/Stone/shaders",
         "data": {"XLINK_SHADER": {"link": "stone-grey"}}},
        {"action": "print", "node": "scene_hooks/1029154"},
        {"action": "execute"},
        {"action": "print", "node": "scene_hooks/1029154"}
    ])");
    const Result r =
        Qhost({"run", (Examples() / "shaders.scene.json").string(), actions}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string loaded = R"({"link":"materials/Moss/shaders/Stone noise"})";
    const std::string inserted = R"({"link":"materials/Stone/shaders/Second"})";
    // Printed under the hook type's name, which paths take as well as its number.
    const std::size_t executed = r.out.rfind("scene_hooks/xlinkshader");
    ASSERT_NE(executed, std::string::npos);
    const std::string before = r.out.substr(0, executed);
    const std::string after = r.out.substr(executed);
    EXPECT_NE(before.find(loaded), std::string::npos) << r.out;
    EXPECT_EQ(before.find(inserted), std::string::npos) << r.out;
    EXPECT_NE(after.find(loaded), std::string::npos) << r.out;
    EXPECT_NE(after.find(inserted), std::string::npos) << r.out;
}

// --- The plug-in's shaders through qhost
// -----------------------------------------------------------

// A link shader renders exactly what its target renders in the target's place: each case
// renders the floor once through a link shader ("linked") and once with the target itself in the
// channel ("direct").
TEST(QhostRender, LinkShadersRenderWhatTheyLinkTo) {
    const struct {
        const char* what;
        const char* steps;
    } cases[] = {
        {"a link shader of the scene file to a colour shader of another material", R"([
            {"action": "render", "output": "o", "name": "linked"},
            {"action": "set", "node": "linked", "parameter": "MATERIAL_COLOR_SHADER",
             "value": {"link": "orange"}},
            {"action": "render", "output": "o", "name": "direct"}
        ])"},
        {"a noise copied from a field and pasted as a link shader through the pop-up menu", R"([
            {"action": "set", "node": "objects/Floor", "parameter": "PLANE_MATERIAL",
             "value": {"link": "other"}},
            {"action": "choose", "node": "source", "parameter": "MATERIAL_DIFFUSION_SHADER",
             "entry": 99995},
            {"action": "choose", "node": "other", "parameter": "MATERIAL_COLOR_SHADER",
             "entry": 1029209, "key": "pasted"},
            {"action": "expect", "node": "pasted", "parameter": "XLINK_SHADER",
             "value": {"link": "noise"}},
            {"action": "render", "output": "o", "name": "linked"},
            {"action": "set", "node": "other", "parameter": "MATERIAL_COLOR_SHADER",
             "value": {"link": "noise"}},
            {"action": "render", "output": "o", "name": "direct"}
        ])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const Result r = RunLinkScene(dir, c.steps);
        ASSERT_EQ(r.code, 0) << r.err;
        const kit::Image linked = Picture(dir, "o/linked_0000.png");
        const kit::Image direct = Picture(dir, "o/direct_0000.png");
        ASSERT_EQ(linked.width, 32);
        ASSERT_EQ(linked.height, 24);
        ASSERT_EQ(linked.pixels.size(), direct.pixels.size());
        int lit = 0;
        for (std::size_t i = 0; i < linked.pixels.size(); ++i) {
            EXPECT_NEAR(linked.pixels[i], direct.pixels[i], 1.0 / 255) << "value " << i;
            lit += linked.pixels[i] > 0.05f;
        }
        EXPECT_GT(lit, 0) << "the picture is black";
    }
}

TEST(QhostRender, ATickedChannelShowsTheChannelShadersSource) {
    test::TempDir dir;
    const Result r = RunLinkScene(dir, R"([
        {"action": "set", "node": "objects/Floor", "parameter": "PLANE_MATERIAL",
         "value": {"link": "channels"}},
        {"action": "render", "output": "o", "name": "unticked"},
        {"action": "expect", "image": "o/unticked_0000.png", "pixel": [16, 12], "color": [0, 0, 0]},
        {"action": "set", "node": "channel", "parameter": "8002", "value": true},
        {"action": "render", "output": "o", "name": "ticked"},
        {"action": "expect", "image": "o/ticked_0000.png", "pixel": [16, 12], "color": [0, 255, 0],
         "tolerance": 1},
        {"action": "expect", "node": "channels", "parameter": "MATERIAL_USE_LUMINANCE", "value": true},
        {"action": "expect", "node": "channels", "parameter": "MATERIAL_LUMINANCE_SHADER",
         "value": {"link": "green"}}
    ])");
    EXPECT_EQ(r.code, 0) << r.err;
}

// Link, edit, execute, replace, execute, undo: the link shader follows the replacement through
// the scene hook and, after the undo, the shader that is back in its place.
TEST(QhostRender, ALinkShaderFollowsAReplacementAndItsUndo) {
    test::TempDir dir;
    const Result r = RunLinkScene(dir, R"([
        {"action": "set", "node": "link", "parameter": "XLINK_SHADER", "value": {"link": "orange"}},
        {"action": "set", "node": "orange", "parameter": "COLORSHADER_COLOR", "value": [0.1, 0.3, 0.9]},
        {"action": "execute"},
        {"action": "expect", "node": "link", "parameter": "XLINK_SHADER", "value": {"link": "orange"}},
        {"action": "render", "output": "o", "name": "edited"},
        {"action": "replace", "node": "source", "parameter": "MATERIAL_COLOR_SHADER", "type": "Xcolor",
         "key": "red", "data": {"COLORSHADER_COLOR": [1.0, 0.0, 0.0]}},
        {"action": "expect", "node": "link", "parameter": "XLINK_SHADER", "value": {"link": null}},
        {"action": "execute"},
        {"action": "expect", "node": "link", "parameter": "XLINK_SHADER", "value": {"link": "red"}},
        {"action": "render", "output": "o", "name": "replaced"},
        {"action": "undo"},
        {"action": "expect", "node": "source", "parameter": "MATERIAL_COLOR_SHADER",
         "value": {"link": "materials/Source/shaders/Orange"}},
        {"action": "execute"},
        {"action": "expect", "node": "link", "parameter": "XLINK_SHADER",
         "value": {"link": "materials/Source/shaders/Orange"}},
        {"action": "render", "output": "o", "name": "undone"}
    ])");
    ASSERT_EQ(r.code, 0) << r.err;
    const kit::Image edited = Picture(dir, "o/edited_0000.png");
    const kit::Image replaced = Picture(dir, "o/replaced_0000.png");
    const kit::Image undone = Picture(dir, "o/undone_0000.png");
    EXPECT_GT(Channel(edited, 16, 12, 2), Channel(edited, 16, 12, 0));
    EXPECT_GT(Channel(replaced, 16, 12, 0), 0);
    EXPECT_EQ(Channel(replaced, 16, 12, 1), 0);
    EXPECT_EQ(Channel(replaced, 16, 12, 2), 0);
    EXPECT_EQ(undone.pixels, edited.pixels);
}

TEST(QhostActions, DropsThatWouldRecurseAreRefused) {
    const struct {
        const char* node;
        const char* element;
        bool refused;
        const char* after;  // the link afterwards
    } cases[] = {
        {"link", "link", true, "orange"},
        {"inner-link", "layers", true, "noise"},
        {"link", "noise", false, "noise"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " onto " + c.node);
        test::TempDir dir;
        const Result r = RunLinkScene(dir, kit::Json::array({{{"action", "drop"},
                                                              {"node", c.node},
                                                              {"parameter", "XLINK_SHADER"},
                                                              {"element", c.element}},
                                                             {{"action", "expect"},
                                                              {"node", c.node},
                                                              {"parameter", "XLINK_SHADER"},
                                                              {"value", {{"link", c.after}}}}})
                                               .dump());
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.find("drop refused\n") != std::string::npos, c.refused) << r.out;
    }
}

// The pop-up menu's usage counts live in the preferences, which qhost saves at exit: a second run
// with the same configuration folder shows the entry chosen in the first in its short menu.
TEST(QhostPreferences, UsageCountsSurviveARestart) {
    test::TempDir dir;
    const fs::path config = dir.Path() / "config";
    const std::string short_menu =
        R"([{"action": "menu", "node": "source", "parameter": "MATERIAL_COLOR_SHADER", "keys": ["shift"]}])";
    const Result first = RunLinkScene(dir, R"([
        {"action": "menu", "node": "source", "parameter": "MATERIAL_COLOR_SHADER", "keys": ["shift"]},
        {"action": "choose", "node": "source", "parameter": "MATERIAL_COLOR_SHADER", "entry": 99995}
    ])",
                                      config);
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.out.find("99995 Copy\n"), std::string::npos) << first.out;
    EXPECT_TRUE(fs::exists(config / "quiva_shaders" / "prefs.json"));

    const Result second = RunLinkScene(dir, short_menu, config);
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_NE(second.out.find("99995 Copy\n----\n----\n1029163 Shader List\n"), std::string::npos)
        << second.out;

    const Result fresh = RunLinkScene(dir, short_menu, dir.Path() / "other-config");
    ASSERT_EQ(fresh.code, 0) << fresh.err;
    EXPECT_EQ(fresh.out.find("99995 Copy\n"), std::string::npos) << fresh.out;
}

}  // namespace
