// qhost's command line as users of other command-line renderers expect it: every subcommand's
// --help, --opt=value, "did you mean" for commands, options and node types, --version with the
// plug-ins' versions, data alone on standard output, frame ranges and --threads 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../fixtures/test_files.h"
#include "qhost_run.h"
#include "scene/kit_scene.h"

namespace {

namespace fs = std::filesystem;
using scenario::Qhost;
using scenario::Result;

// The exact banner line with its newline. Tests compare it for equality with all of standard
// error, so a reworded banner or a second line there fails them.
constexpr const char* kBanner = "Brandvik Quiva Shaders v1.55\n";

// Builds the path from the source folder because each qhost here runs in a temporary folder, where
// a path relative to the repository would not resolve.
fs::path Example(const std::string& name) {
    return fs::path(test::SourceDir()) / "docs" / "examples" / name;
}

TEST(QhostCommandLine, EverySubcommandAnswersHelpWithItsOwnUsage) {
    test::TempDir dir;
    for (const char* command : {"plugins", "run", "render", "list", "demo"}) {
        SCOPED_TRACE(command);
        const Result dashed = Qhost({command, "--help"}, dir.Path());
        EXPECT_EQ(dashed.code, 0);
        EXPECT_EQ(dashed.err, "");
        // With start position 0, rfind can match only at index 0, so this asks whether the text
        // begins with the usage line; a match further in gives npos and fails.
        EXPECT_EQ(dashed.out.rfind(std::string("usage: qhost ") + command, 0), 0u) << dashed.out;
        EXPECT_NE(dashed.out.find("-h, --help"), std::string::npos) << dashed.out;
        // The same text three ways; the plug-ins are not even loaded for it.
        EXPECT_EQ(Qhost({"help", command}, dir.Path()).out, dashed.out);
        EXPECT_EQ(Qhost({command, "-h"}, dir.Path()).out, dashed.out);
        EXPECT_EQ(dashed.out.find(kBanner), std::string::npos);
    }
    const Result render = Qhost({"help", "render"}, dir.Path());
    for (const char* option :
         {"-o DIR", "--frames RANGE", "--size WxH", "--threads N", "--preview"})
        EXPECT_NE(render.out.find(option), std::string::npos) << option << "\n" << render.out;
    // A bare help is a successful request with exit code 0, unlike the refusals below, and must
    // print the same text as --help.
    const Result overview = Qhost({"help"}, dir.Path());
    EXPECT_EQ(overview.code, 0);
    EXPECT_EQ(overview.out, Qhost({"--help"}, dir.Path()).out);
}

// One row of the table below: the arguments after the program's name and the complete standard
// error they must produce, compared for equality, so punctuation and the final newline count.
struct Refusal {
    std::vector<std::string> args;
    const char* err;
};

// Each mistake is one line on stderr, exit code 2, nothing on stdout; a close name is offered.
TEST(QhostCommandLine, MistakesNameTheClosestKnownWord) {
    // The rows cover both outcomes of the name search: "rendr" is near enough to "render" to be
    // offered, while "frobnicate" gets no suggestion. For "--thread=2" the message quotes only
    // "--thread", so the value is split off at the equals sign before the name is reported.
    const Refusal cases[] = {
        {{"rendr", "a.scene.json"},
         "qhost: unknown command \"rendr\" (did you mean \"render\"?) (try qhost --help)\n"},
        {{"frobnicate"}, "qhost: unknown command \"frobnicate\" (try qhost --help)\n"},
        {{"--verison"},
         "qhost: qhost does not know \"--verison\" (did you mean \"--version\"?) (try qhost "
         "--help)\n"},
        {{"render", "shot.scene.json", "--frame", "1"},
         "qhost: render does not know \"--frame\" (did you mean \"--frames\"?) (try qhost render "
         "--help)\n"},
        {{"render", "shot.scene.json", "--thread=2"},
         "qhost: render does not know \"--thread\" (did you mean \"--threads\"?) (try qhost "
         "render --help)\n"},
        {{"list", "shot.scene.json", "--serch", "x"},
         "qhost: list does not know \"--serch\" (did you mean \"--search\"?) (try qhost list "
         "--help)\n"},
        // Subcommands without options refuse them instead of ignoring them.
        {{"plugins", "--colour"},
         "qhost: plugins does not know \"--colour\" (try qhost plugins --help)\n"},
        {{"plugins", "extra"},
         "qhost: plugins takes no operands, not also \"extra\" (try qhost plugins --help)\n"},
        {{"run", "shot.scene.json", "--dry-run"},
         "qhost: run does not know \"--dry-run\" (try qhost run --help)\n"},
        {{"run"}, "qhost: run needs SCENE [ACTIONS] (try qhost run --help)\n"},
        {{"demo", "-x"},
         "qhost: demo does not know \"-x\" (did you mean \"-o\"?) (try qhost demo "
         "--help)\n"},
        {{"render", "shot.scene.json", "--preview=yes"}, "qhost: --preview takes no value\n"},
        {{"render", "shot.scene.json", "-o"}, "qhost: -o needs a value (DIR)\n"},
        {{"render", "shot.scene.json", "--frames", "3:1"},
         "qhost: \"3:1\" is no frame range (FIRST:LAST, FIRST:LAST:STEP or FRAME, FIRST <= LAST, "
         "STEP >= 1)\n"},
        {{"render", "shot.scene.json", "--threads", "-1"},
         "qhost: --threads needs a number from 0 (every core) to 1024, not \"-1\"\n"},
        {{"help", "rendre"},
         "qhost: help takes one of the commands, not \"rendre\" (did you mean \"render\"?)\n"},
    };
    test::TempDir dir;
    // The rows that name shot.scene.json find a real scene, so their refusal comes from the
    // arguments and not from an absent file.
    fs::copy_file(Example("multipass.scene.json"), dir.Path() / "shot.scene.json");
    for (const Refusal& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += " " + a;
        SCOPED_TRACE("qhost" + joined);
        const Result r = Qhost(c.args, dir.Path());
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // The scene copied in above must still be the folder's single entry: a refused render or demo
    // has left no output file or folder behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// Errors in a scene's or an action's content exit with 1, where command-line mistakes exit with 2.
// The two node types are misspelt in different places, one in the scene file and one in an insert
// step.
TEST(QhostCommandLine, AnUnknownNodeTypeNamesTheClosestType) {
    test::TempDir dir;
    test::WriteFile(dir / "typo.scene.json", R"({"version": 1, "materials": [
        {"type": "Mmaterial", "name": "M", "shaders": [{"type": "Xnoize", "name": "N"}]}]})");
    const Result scene = Qhost({"run", "typo.scene.json"}, dir.Path());
    EXPECT_EQ(scene.code, 1);
    // The location counts from 0 through the JSON: first material, its first shader, the type
    // field.
    EXPECT_EQ(scene.err,
              "qhost: typo.scene.json: /materials/0/shaders/0/type: unknown node type \"Xnoize\" "
              "(did you mean \"Xnoise\"?)\n");
    const std::string steps = scenario::WriteActions(dir, "insert.actions.json", R"([
        {"action": "insert", "type": "xlnk", "into": "materials/M"}])");
    // This scene has only known types, so the failure of the next run can come only from the
    // insert step.
    test::WriteFile(dir / "ok.scene.json", R"({"version": 1, "materials": [
        {"type": "Mmaterial", "name": "M"}]})");
    const Result step = Qhost({"run", "ok.scene.json", steps}, dir.Path());
    EXPECT_EQ(step.code, 1);
    // Only the end of the message is matched, up to its newline; what precedes it on the line is
    // left open.
    EXPECT_NE(step.err.find("unknown node type \"xlnk\" (did you mean \"xlink\"?)\n"),
              std::string::npos)
        << step.err;
}

TEST(QhostCommandLine, VersionNamesQhostAndEachLoadedPlugin) {
    test::TempDir dir;
    const Result r = Qhost({"--version"}, dir.Path());
    EXPECT_EQ(r.code, 0);
    // The std::string is needed because two plain C strings cannot be joined with +. The banner's
    // own newline ends the expected text.
    EXPECT_EQ(r.out, std::string("qhost 1.0\nquiva_shaders: ") + kBanner);
}

// Where standard output carries data, it carries nothing else: the banner goes to stderr.
TEST(QhostCommandLine, DataAloneGoesToStandardOutput) {
    test::TempDir dir;
    const Result json = Qhost({"plugins", "--json"}, dir.Path());
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(json.err, kBanner);
    // All of standard output is parsed as one document, so a banner line mixed into it would break
    // the parse.
    const kit::Json objects = kit::Json::parse(json.out);
    ASSERT_TRUE(objects.is_array());
    std::set<std::string> names;
    for (const kit::Json& o : objects) {
        EXPECT_TRUE(o["id"].is_number_integer() && o["kind"].is_string() && o["name"].is_string() &&
                    o["description"].is_string())
            << o.dump();
        if (o["id"] == 1029153) {
            EXPECT_EQ(o["kind"], "shader");
            EXPECT_EQ(o["description"], "xlink");
        }
        // The set gathers the objects' kinds, not their names; repeated kinds collapse into one
        // entry.
        names.insert(o["kind"].get<std::string>());
    }
    EXPECT_TRUE(names.count("scene hook") && names.count("video post")) << json.out;

    const Result table = Qhost({"plugins"}, dir.Path());
    EXPECT_EQ(table.err, kBanner);
    EXPECT_EQ(table.out.find("Brandvik"), std::string::npos) << table.out;
    const Result list = Qhost({"list", Example("shaders.scene.json").string()}, dir.Path());
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.err, kBanner);
    // The table's header must start at the very first byte, which leaves no room for a line before
    // it.
    EXPECT_EQ(list.out.rfind("  Name", 0), 0u) << list.out;
}

// "--opt=value" works as "--opt value"; frame ranges step and reach below zero; --threads 0
// takes every core.
TEST(QhostRenderFrames, RangesWithStepsAndPreRollRenderThoseFramesOnly) {
    test::TempDir dir;
    fs::copy_file(Example("multipass.scene.json"), dir.Path() / "shot.scene.json");
    // Counting from -2 in steps of 2 gives -2, 0 and 2; the next value, 4, is past the last frame
    // 3, so 3 itself is not rendered.
    const Result r = Qhost({"render", "shot.scene.json", "-o", "out", "--frames=-2:3:2",
                            "--size=16x12", "--threads=0"},
                           dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    // Looks one frame beyond the range at each end, so that a render starting early at -3 or
    // overshooting to 4 is caught.
    for (int frame = -3; frame <= 4; ++frame) {
        char name[32];
        // The sign is printed apart from the digits because %04d counts it in the width: -2 would
        // become "-002", while the file is named "-0002".
        std::snprintf(name, sizeof(name), "out/shot_%s%04d.png", frame < 0 ? "-" : "",
                      std::abs(frame));
        // Comparing two booleans checks both ways: the three expected frames must exist and the
        // other five must not.
        EXPECT_EQ(fs::exists(dir.Path() / name), frame == -2 || frame == 0 || frame == 2)
            << name << "\n"
            << r.out;
    }
    // A lone negative frame after a space must be read as the value of --frames, although it
    // starts with a dash like an option.
    const Result one = Qhost({"render", "shot.scene.json", "-o", "one", "--frames", "-7", "--size",
                              "16x12", "--threads", "0"},
                             dir.Path());
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_TRUE(fs::exists(dir.Path() / "one/shot_-0007.png")) << one.out;
}

}  // namespace
