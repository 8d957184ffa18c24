// `qhost list SCENE --do COMMAND`: the shader list's context-menu commands run on scene files as
// a batch, with dry runs, as a user runs qhost.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "qhost_run.h"
#include "scene/kit_scene.h"

namespace {

namespace fs = std::filesystem;
using scenario::Qhost;
using scenario::Result;

// Tests copy this scene or parse it into memory; none hands this path to qhost, so a run that
// saves cannot alter the file in the source tree.
fs::path CleanupScene() {
    return fs::path(test::SourceDir()) / "tests" / "scenes" / "cleanup.scene.json";
}

// The scene file copied into dir, with found.png in dir/textures; answers the copy's path.
std::string Prepare(const test::TempDir& dir) {
    // The content is three letters, not an image: the list commands run on this folder need the
    // file to exist under its name, not to decode.
    test::WriteFile(dir / "textures/found.png", "png");
    const std::string scene = dir / "cleanup.scene.json";
    // copy_file throws when the source is absent or the target already exists, so a folder can be
    // prepared only once and a missing scene stops the test here, not later inside a qhost run.
    fs::copy_file(CleanupScene(), scene);
    return scene;
}

// Splits at newlines and drops them. A newline at the end of the text adds no empty last entry,
// and empty text gives an empty vector, so "a\nb\n" becomes two entries.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Compares whole lines, not parts of them. "folded materials/Stone" is not satisfied by a longer
// line that merely begins that way, so the expected texts must be complete report lines.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Lists what lies under dir as relative paths, folders included: a prepared folder gives
// "cleanup.scene.json", "textures" and "textures/found.png". It holds names only, so a changed
// content goes unseen here and tests compare the scene's text separately.
std::vector<std::string> Files(const test::TempDir& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
        out.push_back(fs::relative(e.path(), dir.Path()).string());
    // Directory iteration has no set order; without the sort, two listings of the same folder
    // could compare unequal.
    std::sort(out.begin(), out.end());
    return out;
}

// Each command once, through qhost, with the lines its report must hold; every run is a dry
// run too, which must leave the file as it was.
TEST(QhostListBatch, EachCommandReportsWhatItChangesAndADryRunUndoesIt) {
    // args holds just the part of the command line that differs, which the loop puts between the
    // common arguments and --dry-run. lines is a required subset in no checked order: the report
    // may hold more, as BakeAll, which names three of its changes, allows.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {"Bake",
         {"--do", "bake", "--row", "Grain Link"},
         {"removed materials/Wood/shaders/Grain Link (xlink)",
          "added materials/Wood/shaders/Grain (Xnoise)",
          "changed materials/Wood MATERIAL_COLOR_SHADER: link materials/Wood/shaders/Grain Link "
          "-> link materials/Wood/shaders/Grain",
          "changed materials/Wood MATERIAL_BUMP_SHADER: link materials/Wood/shaders/Grain Link "
          "-> link materials/Wood/shaders/Grain"}},
        {"BakeAll",
         {"--do", "bake-all"},
         {"removed materials/Wood/shaders/Grain Link (xlink)",
          "removed materials/Stone/shaders/Stone Link (xlink)",
          "added materials/Stone/shaders/Grain (Xnoise)"}},
        {"ReplaceChannelShader",
         {"--do", "replace-channel-shader", "--row", "Glow"},
         {"removed materials/Stone/shaders/Glow (xchannel)",
          "moved materials/Stone/shaders/Glow/children/Green -> materials/Stone/shaders/Green "
          "(Xcolor)",
          "changed materials/Stone MATERIAL_LUMINANCE_SHADER: link materials/Stone/shaders/Glow "
          "-> link materials/Stone/shaders/Green"}},
        {"CutPath",
         {"--do", "cut-path", "--row", "Lost Map"},
         {"changed materials/Stone/shaders/Lost Map BITMAPSHADER_FILENAME: "
          "\"/no/such/folder/lost.png\" -> \"lost.png\""}},
        {"CutMissingPaths",
         {"--do", "cut-missing-paths"},
         {"changed materials/Stone/shaders/Lost Map BITMAPSHADER_FILENAME: "
          "\"/no/such/folder/lost.png\" -> \"lost.png\""}},
        {"DeleteMissingTextures",
         {"--do", "delete-missing-textures"},
         {"removed materials/Stone/shaders/Lost Map (Xbitmap)",
          "changed materials/Stone MATERIAL_TRANSPARENCY_SHADER: link "
          "materials/Stone/shaders/Lost Map -> link nothing"}},
        {"FoldAll", {"--do", "fold-all"}, {"folded materials/Wood", "folded materials/Stone"}},
        {"FoldAroundAShader",
         {"--do", "fold-around", "--row", "Stone Link"},
         {"folded materials/Stone"}},
        {"FoldThenUnfold", {"--do", "fold-all", "--do", "unfold-all"}, {"fold-all", "unfold-all"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case keeps one command's effects from reaching the next, and Prepare
        // could not copy the scene twice into the same folder.
        test::TempDir dir;
        const std::string scene = Prepare(dir);
        const std::string original = test::ReadFile(scene);
        // Taken after Prepare and before the run, so the baseline already holds the scene and the
        // texture, and anything extra afterwards came from qhost.
        const std::vector<std::string> files = Files(dir);
        std::vector<std::string> args = {"list", scene, "--texture-path", dir / "textures"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--dry-run");
        const Result r = Qhost(args, dir.Path());
        // The code is 0 although the commands change the scene, because --exit-code is not given.
        // An ASSERT leaves the whole test, so the cases after a failing one do not run; the
        // EXPECTs below let the loop go on.
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<std::string> lines = Lines(r.out);
        for (const std::string& line : c.lines)
            EXPECT_TRUE(Has(lines, line)) << line << "\n" << r.out;
        EXPECT_TRUE(Has(lines, "dry run: undone, the scene is unchanged")) << r.out;
        // Compares the text, not the parsed JSON, so a save that kept the meaning but changed
        // spacing or key order would fail too.
        EXPECT_EQ(test::ReadFile(scene), original) << "byte-identical";
        EXPECT_EQ(Files(dir), files) << "nothing written";
    }
}

// A clean-up batch written to another file: the scene file stays, the written file loads and
// shows the result.
TEST(QhostListBatch, ABatchRunsInOrderAndWritesOnlyWithO) {
    test::TempDir dir;
    const std::string scene = Prepare(dir);
    const std::string original = test::ReadFile(scene);
    // A --row belongs to the --do before it: "Glow" goes with replace-channel-shader, while
    // bake-all and delete-missing-textures take no row. Putting another --do between the two would
    // give the row to the wrong command.
    const std::vector<std::string> batch = {
        "list",  scene,      "--texture-path", dir / "textures",
        "--do",  "bake-all", "--do",           "replace-channel-shader",
        "--row", "Glow",     "--do",           "delete-missing-textures"};

    // Neither -o nor --dry-run is given: the batch runs and reports, but its result stays in
    // memory.
    const Result plain = Qhost(batch, dir.Path());
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(test::ReadFile(scene), original) << "without -o nothing is written";
    // The expected list must be written in sorted order, since Files sorts what it finds.
    EXPECT_EQ(Files(dir),
              (std::vector<std::string>{"cleanup.scene.json", "textures", "textures/found.png"}));

    // Built from the same batch, so the two runs differ in -o alone and a written file can be put
    // down to that option.
    std::vector<std::string> with_out = batch;
    with_out.insert(with_out.end(), {"-o", dir / "clean.scene.json"});
    const Result r = Qhost(with_out, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(test::ReadFile(scene), original);
    const std::vector<std::string> order = Lines(r.out);
    // Gives the position of a whole line in the report. Vector iterators are random access, so
    // comparing two of them with < compares their places in the output. A command with a row is
    // reported with the row's name in quotes, hence the escaped quotes below.
    const auto at = [&](const std::string& l) { return std::find(order.begin(), order.end(), l); };
    EXPECT_LT(at("bake-all"), at("replace-channel-shader \"Glow\""));
    EXPECT_LT(at("replace-channel-shader \"Glow\""), at("delete-missing-textures"));

    // A second process reads the written file back, so this checks that the file loads as well as
    // what it holds.
    const Result listed =
        Qhost({"list", dir / "clean.scene.json", "--texture-path", dir / "textures", "--json"},
              dir.Path());
    ASSERT_EQ(listed.code, 0) << listed.err;
    // Parsing starts at the first '[', the start of the array of rows, so text printed ahead of it
    // does not disturb the parse.
    const kit::Json rows = kit::Json::parse(listed.out.substr(listed.out.find('[')));
    std::vector<std::string> names;
    for (const kit::Json& row : rows) names.push_back(row["name"].get<std::string>());
    // The names in list order show all three steps. Wood has two Grains, its own and the baked
    // copy that took the place of Grain Link. Under Stone, Grain replaced Stone Link, Green moved
    // up out of the removed Glow, and Lost Map is gone while Found Map stays. The last Green
    // belongs to Lime.
    EXPECT_EQ(names, (std::vector<std::string>{"Materials", "Wood", "Grain", "Grain", "Stone",
                                               "Grain", "Green", "Found Map", "Lime", "Green"}));
}

TEST(QhostListBatch, BadInputIsOneLineAndWritesNothing) {
    test::TempDir dir;
    const std::string scene = Prepare(dir);
    // This is valid JSON, so the parser accepts it; the load has to refuse it because a material's
    // type is a number where a name belongs.
    test::WriteFile(dir / "bad.scene.json", "{\"version\": 1, \"materials\": [{\"type\": 7}]}");
    // One output path serves all the cases. That works because no case may create it: a file left
    // by one would make the check fail in those after it as well.
    const std::string out = dir / "out.scene.json";
    // A case that leaves out code gets the default 1, for a fault found while running. In
    // FaultLaterInTheBatch the bake-all step can succeed before the second step finds no row, and
    // still nothing may reach the output: the save must wait until the whole batch has gone
    // through.
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* error_start;
        int code = 1;  // 2: a mistake of the command line
    } cases[] = {
        {"UnknownCommand",
         {"list", scene, "--do", "polish", "-o", out},
         "qhost: --do does not know",
         2},
        {"RowMatchesNothing",
         {"list", scene, "--do", "bake", "--row", "Nothing", "-o", out},
         "qhost: bake: no row is named \"Nothing\""},
        {"RowMatchesSeveral",
         {"list", scene, "--do", "cut-path", "--row", "Green", "-o", out},
         "qhost: cut-path: 2 rows are named \"Green\""},
        {"RowDoesNotOfferIt",
         {"list", scene, "--do", "cut-path", "--row", "Grain", "-o", out},
         "qhost: cut-path: the row \"Grain\" does not offer it"},
        {"BakeOnAChannelShader",
         {"list", scene, "--do", "bake", "--row", "Glow", "-o", out},
         "qhost: bake: the row \"Glow\" is not a xlink"},
        {"FaultLaterInTheBatch",
         {"list", scene, "--do", "bake-all", "--do", "show-texture", "--row", "None", "-o", out},
         "qhost: show-texture: no row is named \"None\""},
        {"SceneDoesNotLoad",
         {"list", dir / "bad.scene.json", "--do", "bake-all", "-o", out},
         "qhost: "},
        {"SceneMissing",
         {"list", dir / "none.scene.json", "--do", "bake-all", "-o", out},
         "qhost: "},
        {"RowWithoutDo", {"list", scene, "--row", "Glow"}, "qhost: --row names the row", 2},
        {"OWithoutDo", {"list", scene, "-o", out}, "qhost: -o needs --do", 2},
        {"DryRunWithO",
         {"list", scene, "--do", "bake-all", "--dry-run", "-o", out},
         "qhost: --dry-run writes nothing",
         2},
    };
    // Read once for all cases, which share the scene file; the check at the end of each pass keeps
    // this baseline valid for the next.
    const std::string original = test::ReadFile(scene);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Qhost(c.args, dir.Path());
        EXPECT_EQ(r.code, c.code);
        // rfind with position 0 looks only at the start of the text, so this is a "starts with"
        // test. The two cases about unreadable scenes pin down just the "qhost: " prefix, leaving
        // the rest of the message free.
        EXPECT_EQ(r.err.rfind(c.error_start, 0), 0u) << r.err;
        // Exactly one newline means one line of output: a second message, a stack of causes or a
        // usage text would raise the count.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(test::ReadFile(scene), original);
    }
}

// Scripts read what a batch did from its JSON report and its exit code: 3 when it changed
// something (a dry run too), 0 when not, 1 on an error, 2 on a mistake of the command line.
TEST(QhostListBatch, ScriptsReadTheReportAsJsonAndTheExitCode) {
    test::TempDir dir;
    const std::string scene = Prepare(dir);
    const Result baked =
        Qhost({"list", scene, "--do", "bake", "--row", "Grain Link", "--json", "--exit-code"},
              dir.Path());
    ASSERT_EQ(baked.code, 3) << baked.err;
    const kit::Json report = kit::Json::parse(baked.out);  // nothing but the JSON on stdout
    // Compares complete JSON values: an additional field in the command's entry, or a second
    // console line, fails the test, while the order of the keys does not matter.
    EXPECT_EQ(report["commands"],
              kit::Json::parse(R"([{"command": "bake", "row": "Grain Link", "done": true,
                                    "console": ["[edit] Grain"]}])"));
    EXPECT_EQ(report["removed"], kit::Json::parse(R"([{"path": "materials/Wood/shaders/Grain Link",
                                                       "type": "xlink"}])"));
    // Two parameters of Wood link to Grain Link, yet one copy is added: both are pointed at the
    // same new shader, not at a copy each.
    EXPECT_EQ(report["added"].size(), 1u);
    EXPECT_TRUE(report["moved"].empty());
    // Old and new values in the notation of scene files, links by path.
    bool seen = false;
    // The report lists several changes, so the loop picks out one by path and parameter and does
    // not rely on its position. seen guards against the checks inside being skipped because no
    // entry matched.
    for (const kit::Json& c : report["changed"])
        if (c["path"] == "materials/Wood" && c["parameter"] == "MATERIAL_COLOR_SHADER") {
            seen = true;
            EXPECT_EQ(c["old"],
                      kit::Json::parse(R"({"link": "materials/Wood/shaders/Grain Link"})"));
            EXPECT_EQ(c["new"], kit::Json::parse(R"({"link": "materials/Wood/shaders/Grain"})"));
        }
    EXPECT_TRUE(seen) << report;

    // FoldedAndUnfolded expects 0 since the code tells whether the scene ends up different, not
    // whether commands ran: unfolding cancels the folding. WithoutDo expects 2, as --exit-code has
    // no batch to report on.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"ChangedDryRun", {"--do", "bake-all", "--dry-run", "--exit-code"}, 3},
        {"FoldedAndUnfolded", {"--do", "fold-all", "--do", "unfold-all", "--exit-code"}, 0},
        {"ChangedWithoutTheOption", {"--do", "bake-all"}, 0},
        {"Error", {"--do", "bake", "--row", "Nothing", "--exit-code"}, 1},
        {"WithoutDo", {"--exit-code"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No case passes -o, so the scene on disk stays as prepared and one folder can serve the
        // whole table.
        std::vector<std::string> args = {"list", scene};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Qhost(args, dir.Path()).code, c.code);
    }
}

// A link shader that only another shader holds (a multipass shader's source) is baked there; one
// that nothing holds is left, and the console line that says so reaches the report.
TEST(QhostListBatch, BakeReachesALinkShaderThatAnotherShaderHolds) {
    test::TempDir dir;
    // Links name shaders by "key", reports by "name". Shot's colour parameter links to mp,
    // Multipass links to rock-link, and RockLink links to rock-noise in the other material. Lonely
    // Link has no key and no parameter that leads to it, so it is the one nothing holds.
    test::WriteFile(dir / "held.scene.json", R"({"version": 1, "materials": [
      {"type": "Mmaterial", "name": "Rock",
       "shaders": [{"type": "Xnoise", "name": "Rock Noise", "key": "rock-noise"}]},
      {"type": "Mmaterial", "name": "Shot",
       "data": {"MATERIAL_COLOR_SHADER": {"link": "mp"}},
       "shaders": [
         {"type": "xmultipass", "name": "Multipass", "key": "mp",
          "data": {"XMULTIPASS_SHADER": {"link": "rock-link"}}},
         {"type": "xlink", "name": "RockLink", "key": "rock-link",
          "data": {"XLINK_SHADER": {"link": "rock-noise"}}},
         {"type": "xlink", "name": "Lonely Link",
          "data": {"XLINK_SHADER": {"link": "rock-noise"}}}]}]})");
    // The scene's path is relative and is found from the folder given as second argument, where
    // qhost runs.
    const Result held =
        Qhost({"list", "held.scene.json", "--do", "bake", "--row", "RockLink"}, dir.Path());
    ASSERT_EQ(held.code, 0) << held.err;
    const std::vector<std::string> lines = Lines(held.out);
    // The copy lands in Shot, the link shader's own material, not in Rock where the noise lives,
    // and it is the parameter of Multipass, not one of the material, that is pointed at the copy.
    for (const char* line :
         {"removed materials/Shot/shaders/RockLink (xlink)",
          "added materials/Shot/shaders/Rock Noise (Xnoise)",
          "changed materials/Shot/shaders/Multipass XMULTIPASS_SHADER: link "
          "materials/Shot/shaders/RockLink -> link materials/Shot/shaders/Rock Noise"})
        EXPECT_TRUE(Has(lines, line)) << line << "\n" << held.out;

    // Bake All finds the same holders, through the index it makes once for all its bakes.
    const Result all = Qhost({"list", "held.scene.json", "--do", "bake-all"}, dir.Path());
    ASSERT_EQ(all.code, 0) << all.err;
    const std::vector<std::string> all_lines = Lines(all.out);
    EXPECT_TRUE(Has(all_lines,
                    "changed materials/Shot/shaders/Multipass XMULTIPASS_SHADER: link "
                    "materials/Shot/shaders/RockLink -> link "
                    "materials/Shot/shaders/Rock Noise"))
        << all.out;
    // Being unable to bake one link shader is no error for the batch: the run above ended with 0,
    // and the shader skipped is named on its own line of the report.
    EXPECT_TRUE(Has(all_lines,
                    "Shader list: nothing in its material holds the link shader, so "
                    "it was not baked: \"Lonely Link\""))
        << all.out;

    const Result lonely = Qhost({"list", "held.scene.json", "--do", "bake", "--row", "Lonely Link",
                                 "--json", "--exit-code"},
                                dir.Path());
    // Here 0 means "nothing changed", since --exit-code is given: a bake that ended with a change
    // would return 3.
    EXPECT_EQ(lonely.code, 0) << lonely.err;
    const kit::Json report = kit::Json::parse(lonely.out);
    EXPECT_EQ(report["commands"][0]["console"],
              kit::Json::array({"Shader list: nothing in its material holds the link shader, so it "
                                "was not baked: \"Lonely Link\""}));
    EXPECT_TRUE(report["removed"].empty() && report["changed"].empty()) << report;
}

// Rows that share a name are named by the rows above them, as action files name them.
TEST(QhostListBatch, RowsAreNamedByTheirPathWhenNamesRepeat) {
    test::TempDir dir;
    // Both materials have a row called Link Shader, told apart by their keys a-link and b-link.
    // B's link leads to "red", a shader of A, so baking it has to bring a copy into B.
    test::WriteFile(dir / "twins.scene.json", R"({"version": 1, "materials": [
      {"type": "Mmaterial", "name": "A", "data": {"MATERIAL_COLOR_SHADER": {"link": "a-link"}},
       "shaders": [{"type": "Xcolor", "name": "Red", "key": "red"},
                   {"type": "xlink", "name": "Link Shader", "key": "a-link",
                    "data": {"XLINK_SHADER": {"link": "red"}}}]},
      {"type": "Mmaterial", "name": "B", "data": {"MATERIAL_COLOR_SHADER": {"link": "b-link"}},
       "shaders": [{"type": "xlink", "name": "Link Shader", "key": "b-link",
                    "data": {"XLINK_SHADER": {"link": "red"}}}]}]})");
    // The part before the slash is the name of the row above, here the material, which narrows the
    // two matches down to one.
    const Result r =
        Qhost({"list", "twins.scene.json", "--do", "bake", "--row", "B/Link Shader"}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    EXPECT_TRUE(Has(lines, "removed materials/B/shaders/Link Shader (xlink)")) << r.out;
    // Also checks the row that was not meant: a match on the last part of the path alone could
    // take A's shader as well and still pass the line above.
    EXPECT_FALSE(Has(lines, "removed materials/A/shaders/Link Shader (xlink)")) << r.out;
    const Result twice =
        Qhost({"list", "twins.scene.json", "--do", "bake", "--row", "Link Shader"}, dir.Path());
    EXPECT_EQ(twice.code, 1);
    // The whole text is compared, newline included, so the hint on how to name one row is part of
    // what is tested.
    EXPECT_EQ(twice.err,
              "qhost: bake: 2 rows are named \"Link Shader\" (name one by the rows "
              "above it: Material/Name)\n");
}

// Whether a texture is missing has one answer: the row's mark, the JSON field and the command
// that deletes missing textures agree, a path with a folder included.
TEST(QhostListBatch, TheListAndTheDeleteCommandAgreeOnMissingTextures) {
    test::TempDir dir;
    test::WriteFile(dir / "textures/found.png", "png");
    // Both paths name the same folder, which does not exist, and differ in the file name only. The
    // texture folder holds found.png but no gone.png, so the search by file name must find the
    // first and miss the second.
    test::WriteFile(dir / "maps.scene.json", R"({"version": 1, "materials": [
      {"type": "Mmaterial", "name": "M",
       "shaders": [{"type": "Xbitmap", "name": "Elsewhere",
                    "data": {"BITMAPSHADER_FILENAME": "old/folder/found.png"}},
                   {"type": "Xbitmap", "name": "Gone",
                    "data": {"BITMAPSHADER_FILENAME": "old/folder/gone.png"}}]}]})");
    const Result listed = Qhost(
        {"list", "maps.scene.json", "--texture-path", dir / "textures", "--json"}, dir.Path());
    ASSERT_EQ(listed.code, 0) << listed.err;
    // Keyed by row name, which works as long as the names in this scene are unique: a repeated
    // name would keep only the last row's value.
    std::map<std::string, bool> missing;
    for (const kit::Json& row : kit::Json::parse(listed.out))
        missing[row["name"].get<std::string>()] = row["missing"].get<bool>();
    EXPECT_FALSE(missing["Elsewhere"]);
    EXPECT_TRUE(missing["Gone"]);
    // The same scene and texture path as for the list, so both answers rest on the same search.
    // Without -o the deletion shows in the report alone.
    const Result deleted = Qhost({"list", "maps.scene.json", "--texture-path", dir / "textures",
                                  "--do", "delete-missing-textures"},
                                 dir.Path());
    ASSERT_EQ(deleted.code, 0) << deleted.err;
    const std::vector<std::string> lines = Lines(deleted.out);
    EXPECT_TRUE(Has(lines, "removed materials/M/shaders/Gone (Xbitmap)")) << deleted.out;
    EXPECT_FALSE(Has(lines, "removed materials/M/shaders/Elsewhere (Xbitmap)")) << deleted.out;
}

// A texture in a folder whose name is not UTF-8 (bytes 0xFF 0xFE, legal on Linux): JSON cannot
// carry its path, so the list's JSON report and a save that would write it refuse it in one line
// naming the path, and nothing aborts.
TEST(QhostListBatch, APathThatIsNotUtf8IsRefusedInOneLine) {
    test::TempDir dir;
    const std::string odd = "f\xff\xfe";
    test::WriteFile(dir / (odd + "/tex/wood.png"), "png");
    // The scene's own text is plain ASCII. The two odd bytes come in only when "tex/wood.png" is
    // resolved against the folder the scene lies in.
    test::WriteFile(dir / (odd + "/u.scene.json"), R"({"version": 1, "materials": [
      {"type": "Mmaterial", "name": "M", "shaders": [{"type": "Xbitmap", "name": "B",
       "data": {"BITMAPSHADER_FILENAME": "tex/wood.png"}}]}]})");
    const std::string scene = odd + "/u.scene.json";
    const Result shown =
        Qhost({"list", scene, "--do", "show-texture", "--row", "B", "--json"}, dir.Path());
    EXPECT_EQ(shown.code, 1) << shown.err;
    // The message shows the bytes as the visible characters \xFF\xFE, which is why the backslashes
    // are doubled here; printing them raw would make the message itself invalid UTF-8.
    EXPECT_NE(shown.err.find("qhost: the text \"" + dir.Path().string() +
                             "/f\\xFF\\xFE/tex/wood.png\" is not UTF-8, which JSON cannot carry\n"),
              std::string::npos)
        << shown.err;
    // Saving into other/ makes the relative path lead from there to the texture, so "tex/wood.png"
    // would become a path through the odd folder. The fold does not touch the texture; the save is
    // what meets the bytes.
    const Result saved =
        Qhost({"list", scene, "--do", "fold-around", "-o", "other/o.scene.json"}, dir.Path());
    EXPECT_EQ(saved.code, 1) << saved.err;
    EXPECT_NE(saved.err.find("o.scene.json: the text \"../f\\xFF\\xFE/tex/wood.png\" is not UTF-8"),
              std::string::npos)
        << saved.err;
    // The refusal must come before the output file exists, so that a failed save leaves no empty
    // or half-written scene.
    EXPECT_FALSE(fs::exists(dir.Path() / "other/o.scene.json"));
}

// A texture found by the search (its old absolute path leads nowhere, the file lies beside the
// scene): the dry run says so, and the scene saved into another folder finds it still.
TEST(QhostListBatch, ATextureFoundBesideTheSceneStaysFoundAfterASaveElsewhere) {
    test::TempDir dir;
    test::WriteFile(dir / "shots/wood.png", "png");
    // No texture path is passed in this test: wood.png is found because it lies in the scene's
    // folder, under the file name at the end of the old path.
    test::WriteFile(dir / "shots/x.scene.json", R"({"version": 1, "materials": [
      {"type": "Mmaterial", "name": "M", "shaders": [{"type": "Xbitmap", "name": "Wood",
       "data": {"BITMAPSHADER_FILENAME": "/old/machine/textures/wood.png"}}]}]})");
    const Result looked =
        Qhost({"list", "shots/x.scene.json", "--do", "cut-missing-paths", "--dry-run"}, dir.Path());
    ASSERT_EQ(looked.code, 0) << looked.err;
    EXPECT_TRUE(Has(Lines(looked.out),
                    "found materials/M/shaders/Wood \"/old/machine/textures/wood.png\" at " +
                        dir.Path().string() +
                        "/shots/wood.png: a save into another folder writes the path that leads "
                        "there"))
        << looked.out;
    const Result cleaned = Qhost(
        {"list", "shots/x.scene.json", "--do", "cut-missing-paths", "-o", "clean/x.scene.json"},
        dir.Path());
    ASSERT_EQ(cleaned.code, 0) << cleaned.err;
    const kit::Json saved = kit::Json::parse(test::ReadFile(dir / "clean/x.scene.json"));
    // The texture counts as found, so cut-missing-paths does not shorten it to "wood.png", which
    // would lead nowhere from clean/. From there "../shots/wood.png" reaches the file.
    EXPECT_EQ(saved["materials"][0]["shaders"][0]["data"]["BITMAPSHADER_FILENAME"],
              "../shots/wood.png");
    const Result listed = Qhost({"list", "clean/x.scene.json", "--json"}, dir.Path());
    ASSERT_EQ(listed.code, 0) << listed.err;
    // Counts the rows checked: with none named Wood the loop would test nothing, and the count of
    // exactly 1 turns that into a failure.
    int rows = 0;
    for (const kit::Json& row : kit::Json::parse(listed.out)) {
        if (row["name"] != "Wood") continue;
        ++rows;
        EXPECT_FALSE(row["missing"].get<bool>()) << listed.out;
    }
    EXPECT_EQ(rows, 1) << listed.out;
}

// The files that a render lists ("Wrote FILE"), each with its bytes, read before anything else
// runs, keyed by where it lies seen from the render's folder, so that two renders run in two
// folders compare.
std::map<std::string, std::string> Written(const Result& render, const fs::path& cwd) {
    std::map<std::string, std::string> files;
    for (const std::string& line : Lines(render.out)) {
        // Other output lines are skipped. The prefix has six characters with its space, which is
        // the offset that substr uses next to get the path.
        if (line.rfind("Wrote ", 0) != 0) continue;
        const fs::path file = line.substr(6);
        // A relative path is meant from the folder the render ran in, not from the test's own
        // working folder, so it is joined to cwd before the file is opened.
        const fs::path at = file.is_absolute() ? file : cwd / file;
        // Both sides are resolved first, so a temporary folder reached through a symbolic link
        // does not give two different prefixes. With cwd T/a, the file T/a/out.png gets the key
        // "out.png" and T/x/out.png gets "../x/out.png"; a render in T/b gives the same keys.
        const std::string key =
            fs::weakly_canonical(at).lexically_relative(fs::weakly_canonical(cwd)).string();
        files[key] = test::ReadFile(at.string());
    }
    return files;
}

// The README's clean-up loop, run as written on the test scenes: the cleaned scenes, written into
// another folder, render the same files, to the same places, as the originals.
TEST(QhostListBatch, TheReadmeCleanUpLoopGivesScenesThatRenderTheSameFiles) {
    test::TempDir dir;
    test::WriteFile(dir / "textures/found.png", "png");
    std::vector<std::string> names;
    // Takes whatever scenes the folder holds, so a scene added there is covered by this test
    // without a change here. Their order is unspecified, and nothing below depends on it.
    for (const auto& e : fs::directory_iterator(fs::path(test::SourceDir()) / "tests" / "scenes"))
        if (e.path().string().ends_with(".scene.json")) {
            fs::create_directories(dir.Path() / "shots");
            fs::copy_file(e.path(), dir.Path() / "shots" / e.path().filename());
            names.push_back(e.path().filename().string());
        }
    // Without a lower bound, a wrong folder would leave the list empty and both loops below would
    // pass without running.
    ASSERT_GE(names.size(), 3u);
    const std::vector<std::string> batch = {
        "--texture-path", "textures",         "--do", "bake-all", "--do", "delete-missing-textures",
        "--do",           "cut-missing-paths"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::vector<std::string> look = {"list", "shots/" + name};
        look.insert(look.end(), batch.begin(), batch.end());
        // Copied before --dry-run is added to look: qhost refuses --dry-run together with -o as a
        // mistake of the command line.
        std::vector<std::string> clean = look;
        look.push_back("--dry-run");
        clean.insert(clean.end(), {"-o", "clean/" + name});
        const Result looked = Qhost(look, dir.Path());
        EXPECT_EQ(looked.code, 0) << looked.err;
        const Result cleaned = Qhost(clean, dir.Path());
        ASSERT_EQ(cleaned.code, 0) << cleaned.err;
    }
    // The two folders are siblings of shots and clean, so "../shots/" and "../clean/" work from
    // either, and files written relative to the run's folder get equal keys in both maps.
    fs::create_directories(dir.Path() / "a");
    fs::create_directories(dir.Path() / "b");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Result original =
            Qhost({"render", "../shots/" + name, "--frames", "0:0"}, dir.Path() / "a");
        ASSERT_EQ(original.code, 0) << original.err;
        // Collected before the second render starts, since the two runs share the parent folder
        // and the later one could overwrite a file that lies outside a or b.
        const std::map<std::string, std::string> before = Written(original, dir.Path() / "a");
        const Result cleaned =
            Qhost({"render", "../clean/" + name, "--frames", "0:0"}, dir.Path() / "b");
        ASSERT_EQ(cleaned.code, 0) << cleaned.err;
        EXPECT_EQ(cleaned.out.find("keeps its name"), std::string::npos) << cleaned.out;
        // Two empty maps would be equal, so the comparison below says something only if the
        // original render wrote files.
        EXPECT_FALSE(before.empty());
        // Map equality covers the set of files, their relative places and their bytes at once.
        EXPECT_EQ(Written(cleaned, dir.Path() / "b"), before);
    }
}

// The number of nodes of a type anywhere in a saved scene.
int CountType(const kit::Json& j, const std::string& type) {
    int n = 0;
    if (j.is_object()) {
        const auto it = j.find("type");
        // The is_string test must come before get, which throws on another kind of value; a "type"
        // key holding a number is passed over.
        if (it != j.end() && it->is_string() && it->get<std::string>() == type) ++n;
        for (const auto& [key, value] : j.items()) n += CountType(value, type);
    } else if (j.is_array()) {
        for (const kit::Json& value : j) n += CountType(value, type);
    }
    return n;
}

// Nested links: the first material's link shader links to a layer shader that holds another
// link shader. Bake All bakes the inner one before its holder is copied, so no copy of a link
// shader is left behind.
TEST(QhostListBatch, BakeAllLeavesNoLinkShaderInsideABakedCopy) {
    kit::Json scene = kit::Json::parse(test::ReadFile(scenario::LinkScene().string()));
    // A reference into scene, so the edits below land in the document that is dumped. It stays
    // valid because shaders are added inside this material and none to the materials array itself.
    kit::Json& first = scene.at("materials").at(0);
    // The new shader links to the key "layers", which the link scene must provide; its layer
    // shader is the one that holds the inner link.
    first.at("shaders").push_back({{"type", "xlink"},
                                   {"name", "Outer"},
                                   {"key", "outer"},
                                   {"data", {{"XLINK_SHADER", {{"link", "layers"}}}}}});
    // Gives Outer a holder, as a link shader that nothing holds is left unbaked and would make the
    // count below 1. The doubled braces build an object; a single pair would build an array of two
    // strings.
    first.at("data")["MATERIAL_BUMP_SHADER"] = {{"link", "outer"}};
    test::TempDir dir;
    test::WriteFile(dir / "nested.scene.json", scene.dump());
    const Result r = Qhost(
        {"list", dir / "nested.scene.json", "--do", "bake-all", "-o", dir / "baked.scene.json"},
        dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    const kit::Json baked = kit::Json::parse(test::ReadFile(dir / "baked.scene.json"));
    // Counted over the whole saved file, so a link shader left deep inside the baked copy of the
    // layer shader is found as well.
    EXPECT_EQ(CountType(baked, "xlink"), 0) << r.out;
    EXPECT_EQ(CountType(baked, "Xlayer"), 2) << "the layer shader and its baked copy";
}

// "Cut Texture Path to File Name" cuts the right-clicked row's path only, and a dry run of two
// steps undoes both.
TEST(QhostListBatch, CutPathCutsItsRowOnlyAndADryRunUndoesEveryStep) {
    test::TempDir dir;
    kit::Json scene = kit::Json::parse(test::ReadFile(CleanupScene().string()));
    kit::Json& lime = scene.at("materials").at(2);
    // The material is picked by index, so this stops the test with a clear message if the order in
    // the shared scene changes.
    ASSERT_EQ(lime.at("name"), "Lime");
    // Far Map gets the same kind of dead path as Lost Map, so a command that cut more than its row
    // would have a second path to cut and be noticed.
    lime.at("shaders").push_back(
        {{"type", "Xbitmap"},
         {"name", "Far Map"},
         {"key", "far"},
         {"data", {{"BITMAPSHADER_FILENAME", "/no/such/folder/far.png"}}}});
    lime.at("data")["MATERIAL_BUMP_SHADER"] = {{"link", "far"}};
    const std::string path = dir / "cut.scene.json";
    test::WriteFile(path, scene.dump());
    // The baseline is the edited scene as written to disk, not the shared scene file, whose
    // content differs.
    const std::string original = test::ReadFile(path);

    const Result cut =
        Qhost({"list", path, "--do", "cut-path", "--row", "Lost Map", "-o", dir / "out.scene.json"},
              dir.Path());
    ASSERT_EQ(cut.code, 0) << cut.err;
    const std::string out = test::ReadFile(dir / "out.scene.json");
    // The search text has a space after the colon, as the saved file is laid out, so these checks
    // depend on qhost's formatting of the output as well as on the value.
    EXPECT_NE(out.find("\"BITMAPSHADER_FILENAME\": \"lost.png\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"BITMAPSHADER_FILENAME\": \"/no/such/folder/far.png\""), std::string::npos)
        << "the other missing texture keeps its path";

    // The command comes twice, each time with its own --row. The first run wrote elsewhere, so
    // Lost Map still has its long path here and both steps have something to change.
    const Result dry = Qhost({"list", path, "--do", "cut-path", "--row", "Lost Map", "--do",
                              "cut-path", "--row", "Far Map", "--dry-run"},
                             dir.Path());
    ASSERT_EQ(dry.code, 0) << dry.err;
    const std::vector<std::string> lines = Lines(dry.out);
    EXPECT_TRUE(Has(lines,
                    "changed materials/Lime/shaders/Far Map BITMAPSHADER_FILENAME: "
                    "\"/no/such/folder/far.png\" -> \"far.png\""))
        << dry.out;
    EXPECT_TRUE(Has(lines, "dry run: undone, the scene is unchanged")) << dry.out;
    EXPECT_EQ(test::ReadFile(path), original);
}

// The window_menu step fails, naming what the menu offers, when the entries differ or the entry
// to choose is not offered; nothing is chosen then.
TEST(QhostWindowMenu, AnUnexpectedMenuFailsTheStep) {
    const std::string scene =
        (fs::path(test::SourceDir()) / "docs" / "examples" / "shader-list.scene.json").string();
    // The complete menu, ids and titles in order, which the Noise row and empty space share. The
    // messages quote it in full, so an entry added to this menu changes all three expected errors.
    const std::string folds =
        "[1300 Fold Around This Row, 1301 Fold All Materials, 1302 Unfold All Materials]";
    // error is a std::string because folds is joined into it at run time. The first case fails on
    // the comparison of entries, the other two on an id that is not offered: 1308 on a row, 1311
    // on empty space, where the step names no row.
    const struct {
        const char* step;
        std::string error;
    } cases[] = {
        {R"({"action": "window_menu", "row": "Noise", "entries": ["1308 Bake"]})",
         "qhost: steps.actions.json: /1 (window_menu): the menu of the row \"Noise\" offers " +
             folds + ", expected [1308 Bake]\n"},
        {R"({"action": "window_menu", "row": "Noise", "choose": 1308})",
         "qhost: steps.actions.json: /1 (window_menu): the menu of the row \"Noise\" has no "
         "entry 1308 " +
             folds + "\n"},
        {R"({"action": "window_menu", "choose": 1311})",
         "qhost: steps.actions.json: /1 (window_menu): the menu of empty space has no entry 1311 " +
             folds + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        test::TempDir dir;
        // The window must be opened before its menu can be asked for, so the tested step comes
        // second. Steps are counted from 0, which is why the messages say "/1".
        scenario::WriteActions(
            dir, "steps.actions.json",
            std::string(R"([{"action": "window", "do": "open"}, )") + c.step + "]");
        const Result r = Qhost({"run", scene, "steps.actions.json"}, dir.Path());
        EXPECT_EQ(r.code, 1);
        // Compares the full error output, so a second message after the first, from a step carried
        // on regardless, would fail here.
        EXPECT_EQ(r.err, c.error);
    }
}

}  // namespace
