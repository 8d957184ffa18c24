// Scene files as users write them: the keys they chose survive a save, values that no parameter
// allows are refused at load, and every node type loads by its name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../fixtures/test_files.h"
#include "qhost_run.h"
#include "scene/kit_scene.h"

namespace {

namespace fs = std::filesystem;
using scenario::Qhost;
using scenario::Result;
using scenario::WithoutBanner;
using scenario::WriteActions;

// Two materials with keys of the user's own spelling; "mat-b" is linked by nothing.
constexpr const char* kKeyedScene = R"({
  "version": 1,
  "materials": [
    {"type": "Mmaterial", "name": "A", "key": "mat-a",
     "data": {"MATERIAL_COLOR_SHADER": {"link": "rock-noise"}},
     "shaders": [{"type": "Xnoise", "name": "RockNoise", "key": "rock-noise"},
                 {"type": "Xcolor", "name": "Unkeyed"}]},
    {"type": "Mmaterial", "name": "B", "key": "mat-b",
     "data": {"MATERIAL_COLOR_SHADER": {"link": "unkeyed-target"}},
     "shaders": [{"type": "Xcolor", "name": "A", "key": "unkeyed-target"}]}
  ]
})";

// Works in two runs that share one folder: the first edits and saves the keyed scene, the second
// loads that saved file, finds its nodes by the same keys and saves once more. The second run
// needs the file the first one leaves, so their order matters.
TEST(QhostSceneFiles, KeysThatTheFileGaveSurviveASaveAndAnActionFileStillNamesThem) {
    test::TempDir dir;
    test::WriteFile(dir / "keyed.scene.json", kKeyedScene);
    // The first run links a shader that had no key, then saves.
    const std::string save = WriteActions(dir, "save.json", R"([
      {"action": "set", "node": "materials/B", "parameter": "MATERIAL_LUMINANCE_SHADER",
       "value": {"link": "materials/A/shaders/Unkeyed"}},
      {"action": "save", "file": "saved.scene.json"}])");
    const Result first = Qhost({"run", "keyed.scene.json", save}, dir.Path());
    // Stops the test here on failure, since every later check reads the file that this run saves.
    ASSERT_EQ(first.code, 0) << first.err;
    const std::string saved = test::ReadFile(dir / "saved.scene.json");
    // Material B must keep "mat-b" although no link uses it. The shader named Unkeyed came without
    // a key, but the new link has to refer to it by one, so the save is expected to give it a key
    // equal to its name.
    for (const char* key : {"\"key\": \"mat-a\"", "\"key\": \"mat-b\"", "\"key\": \"rock-noise\"",
                            "\"key\": \"unkeyed-target\"", "\"key\": \"Unkeyed\""})
        EXPECT_NE(saved.find(key), std::string::npos) << key << " in\n" << saved;
    // RockNoise is the shader's name, while its key in the file is "rock-noise". Finding the name
    // as a key would mean that the save had made a new key over the user's own.
    EXPECT_EQ(saved.find("\"key\": \"RockNoise\""), std::string::npos) << saved;

    // The saved file works with the action file that names the user's keys, and saves to itself.
    const std::string use = WriteActions(dir, "use.json", R"([
      {"action": "expect", "node": "mat-b", "parameter": "MATERIAL_COLOR_SHADER",
       "value": {"link": "unkeyed-target"}},
      {"action": "expect", "node": "mat-b", "parameter": "MATERIAL_LUMINANCE_SHADER",
       "value": {"link": "Unkeyed"}},
      {"action": "save", "file": "again.scene.json"}])");
    const Result second = Qhost({"run", "saved.scene.json", use}, dir.Path());
    ASSERT_EQ(second.code, 0) << second.err;
    // The second action file changes nothing between load and save, so the two files must match
    // byte for byte. A key that was remade or reordered on load would show up here.
    EXPECT_EQ(test::ReadFile(dir / "again.scene.json"), saved);
}

// A generated key never takes a key that the file gave another node.
TEST(QhostSceneFiles, AMadeKeyAvoidsTheKeysOfTheFile) {
    test::TempDir dir;
    // The material and its shader share the name Noise, and the material already holds it as its
    // key. The shader has no key, so one made from its name alone would collide.
    test::WriteFile(dir / "s.scene.json", R"({"version": 1, "materials": [
      {"type": "Mmaterial", "name": "Noise", "key": "Noise",
       "shaders": [{"type": "Xnoise", "name": "Noise"}]}]})");
    // The link's target is given as a path because the shader has no key yet, while the bare
    // "Noise" picks the material by its key.
    const std::string actions = WriteActions(dir, "a.json", R"([
      {"action": "set", "node": "Noise", "parameter": "MATERIAL_COLOR_SHADER",
       "value": {"link": "materials/Noise/shaders/Noise"}},
      {"action": "save", "file": "out.scene.json"}])");
    const Result r = Qhost({"run", "s.scene.json", actions}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string saved = test::ReadFile(dir / "out.scene.json");
    EXPECT_NE(saved.find("\"key\": \"Noise\""), std::string::npos) << saved;
    // With "Noise" taken, the shader gets the suffix ".2". The next check makes sure that the link
    // is written with this new key, as a plain "Noise" there would point at the material.
    EXPECT_NE(saved.find("\"key\": \"Noise.2\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("{\"link\": \"Noise.2\"}"), std::string::npos) << saved;
}

// A scene with one material whose data, shader list or render settings carry the case's value.
std::string SceneWith(const std::string& material_data, const std::string& render_data,
                      const std::string& light_data) {
    // Each argument is pasted between the braces of a "data" object, so it holds bare members such
    // as "LIGHT_INTENSITY": -1, and an empty string leaves a valid empty object. The order of the
    // nodes here fixes the indices in the expected messages: the light is /objects/0, the
    // multipass shader /materials/0/shaders/0.
    return R"({"version": 1,
      "materials": [{"type": "Mmaterial", "name": "Mat", "key": "mat",
        "data": {)" +
           material_data + R"(},
        "shaders": [{"type": "xmultipass", "name": "MP", "key": "mp",
                     "data": {"XMULTIPASS_POSTMODE": 2}},
                    {"type": "Xcolor", "name": "Red", "key": "red"}]}],
      "objects": [{"type": "Olight", "name": "Lamp", "data": {)" +
           light_data + R"(}}],
      "render_settings": [{"type": "Rbase", "name": "R", "active": true, "data": {)" +
           render_data + R"(}}]})";
}

// A scene file that the loader refuses, and the one error line that says why.
struct Refusal {
    const char* name;
    std::string scene;
    const char* err;  // after "qhost: s.scene.json: "
};

// Each refusal's scene, as a render's scene file: qhost exits 1 with the line, rendering nothing.
void ExpectRefused(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::WriteFile(dir / "s.scene.json", c.scene);
        const Result r = Qhost({"render", "s.scene.json", "-o", "out"}, dir.Path());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, std::string("qhost: s.scene.json: ") + c.err + "\n");
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

TEST(QhostSceneFiles, ValuesOutsideWhatTheParameterAllowsAreRefusedWithTheirPlace) {
    ExpectRefused({
        {"CycleValue", SceneWith("", R"("RENDER_MULTIPASS_SAVEFORMAT": 7)", ""),
         "/render_settings/0/data/RENDER_MULTIPASS_SAVEFORMAT: the value 7 is not one of the "
         "values of RENDER_MULTIPASS_SAVEFORMAT (0 PNG, 1 TIFF (8 bits), 2 TIFF (16 bits), 3 "
         "OpenEXR (32-bit float), 4 OpenEXR (half float))"},
        {"NameFormat", SceneWith("", R"("RENDER_NAME_FORMAT": 9)", ""),
         "/render_settings/0/data/RENDER_NAME_FORMAT: the value 9 is not one of the values of "
         "RENDER_NAME_FORMAT (0 Name0000.ext, 1 Name0000, 2 Name.0000, 3 Name000.ext, 4 Name000, "
         "5 Name.000, 6 Name.0000.ext)"},
        {"Minimum", SceneWith("", "", R"("LIGHT_INTENSITY": -1)"),
         "/objects/0/data/LIGHT_INTENSITY: the value -1 is below the minimum of LIGHT_INTENSITY, "
         "0.0"},
        {"Maximum", SceneWith("", R"("RENDER_SUBFRAMES": 65)", ""),
         "/render_settings/0/data/RENDER_SUBFRAMES: the value 65 is above the maximum of "
         "RENDER_SUBFRAMES, 64"},
        {"MaterialInAShaderField", SceneWith(R"("MATERIAL_COLOR_SHADER": {"link": "mat"})", "", ""),
         "/materials/0/data/MATERIAL_COLOR_SHADER/link: MATERIAL_COLOR_SHADER takes a shader, "
         "and \"mat\" is Mmaterial"},
    });
    // The multipass shader's post mode beyond its cycle, refused in the shader's own data.
    test::TempDir dir;
    std::string scene = SceneWith("", "", "");
    const std::string mode = "\"XMULTIPASS_POSTMODE\": 2";
    scene.replace(scene.find(mode), mode.size(), "\"XMULTIPASS_POSTMODE\": 42");
    test::WriteFile(dir / "s.scene.json", scene);
    const Result r = Qhost({"list", "s.scene.json"}, dir.Path());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(WithoutBanner(r.err),
              "qhost: s.scene.json: /materials/0/shaders/0/data/XMULTIPASS_POSTMODE: the value 42 "
              "is not one of the values of XMULTIPASS_POSTMODE (0 Colour, 1 White, 2 Grey "
              "(Average), 3 Grey (Brightest), 4 Red, 5 Green, 6 Blue, 7 Alpha, 8 Shadow, 9 Colour "
              "x Alpha, 10 Light)\n");
    // Values at the edges of what is allowed load.
    test::WriteFile(dir / "edge.scene.json",
                    SceneWith(R"("MATERIAL_COLOR_SHADER": {"link": "red"})",
                              R"("RENDER_MULTIPASS_SAVEFORMAT": 3, "RENDER_SUBFRAMES": 64)",
                              R"("LIGHT_INTENSITY": 0)"));
    const Result edge = Qhost({"list", "edge.scene.json"}, dir.Path());
    EXPECT_EQ(edge.code, 0) << edge.err;
}

// A symbol that the node's type does not have is refused in its place, and the refusal names the
// type's closest symbol when one is close: a letter left out, letters in the wrong case, in the
// host's nodes and in the plug-in's. A name close to none gets no hint.
TEST(QhostSceneFiles, AnUnknownParameterNamesTheClosestKnownOne) {
    std::string multipass = SceneWith("", "", "");
    const std::string mode = "\"XMULTIPASS_POSTMODE\"";
    multipass.replace(multipass.find(mode), mode.size(), "\"XMULTIPASS_POSTMOD\"");
    ExpectRefused({
        {"LetterLeftOut", SceneWith("", "", R"("LIGHT_INTENSTY": 1)"),
         "/objects/0/data/LIGHT_INTENSTY: unknown parameter \"LIGHT_INTENSTY\" of Olight (did you "
         "mean \"LIGHT_INTENSITY\"?)"},
        {"CaseSlip", SceneWith("", R"("render_subframes": 4)", ""),
         "/render_settings/0/data/render_subframes: unknown parameter \"render_subframes\" of "
         "Rbase (did you mean \"RENDER_SUBFRAMES\"?)"},
        {"PlugInShader", multipass,
         "/materials/0/shaders/0/data/XMULTIPASS_POSTMOD: unknown parameter "
         "\"XMULTIPASS_POSTMOD\" of xmultipass (did you mean \"XMULTIPASS_POSTMODE\"?)"},
        {"NothingClose", SceneWith(R"("WOBBLE": 1)", "", ""),
         "/materials/0/data/WOBBLE: unknown parameter \"WOBBLE\" of Mmaterial"},
    });
}

// Writes the same video post type once by name and once by number, in two render settings, and
// expects the save to use the name for both.
TEST(QhostSceneFiles, EveryRegisteredTypeLoadsByItsNameAndIsSavedSo) {
    test::TempDir dir;
    const std::string scene = R"({"version": 1,
      "render_settings": [{"type": "Rbase", "name": "R", "active": true,
        "video_posts": [{"type": "QuivaMultipassVp", "name": "By name"}]},
        {"type": "Rbase", "name": "S",
         "video_posts": [{"type": 1029255, "name": "By number"}]}]})";
    test::WriteFile(dir / "s.scene.json", scene);
    const std::string actions =
        WriteActions(dir, "a.json", R"([{"action": "save", "file": "out.scene.json"}])");
    const Result r = Qhost({"run", "s.scene.json", actions}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string saved = test::ReadFile(dir / "out.scene.json");
    // Searches the whole file, so the number may not remain in any other member either.
    EXPECT_EQ(saved.find("1029255"), std::string::npos) << saved;
    std::size_t count = 0;
    // Moves on one character after each hit to find the next. Two hits are needed because one
    // would also fit a save that had lost the post given by number.
    for (std::size_t at = saved.find("\"type\": \"QuivaMultipassVp\""); at != std::string::npos;
         at = saved.find("\"type\": \"QuivaMultipassVp\"", at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << saved;
}

// What each type takes, where a user can read it: the types with their numbers and names, and a
// type's parameters with their kinds, defaults, bounds, drop-down values and accepted links.
TEST(QhostDescribe, ListsTheTypesAndWhatEachParameterTakes) {
    test::TempDir dir;
    const Result types = Qhost({"describe"}, dir.Path());
    ASSERT_EQ(types.code, 0) << types.err;
    // Matches the row with its exact column spacing, so a change to the table's layout fails here
    // too.
    EXPECT_NE(
        types.out.find("1029255    video post   QuivaMultipassVp   \"QuivaMultipassVp\"         "
                       "quiva_shaders\n"),
        std::string::npos)
        << types.out;
    EXPECT_NE(types.out.find(" Mmaterial "), std::string::npos) << types.out;
    EXPECT_NE(types.out.find(" host\n"), std::string::npos) << types.out;

    const Result mp = Qhost({"describe", "xmultipass"}, dir.Path());
    ASSERT_EQ(mp.code, 0) << mp.err;
    // The popup text runs on into the line of value 0, which requires the list of values to follow
    // its parameter directly.
    for (const char* line :
         {"  XMULTIPASS_SHADER (1000): link \"Source\", accepts a shader\n",
          "  XMULTIPASS_POSTMODE (1002): popup \"Post Effect Value\", default 0\n      0  Colour\n",
          "      10  Light\n"})
        EXPECT_NE(mp.out.find(line), std::string::npos) << line << "\n" << mp.out;

    const Result light = Qhost({"describe", "Olight", "--json"}, dir.Path());
    ASSERT_EQ(light.code, 0) << light.err;
    const kit::Json j = kit::Json::parse(light.out);  // nothing but the JSON on stdout
    EXPECT_EQ(j["type"], "Olight");
    // Without this flag the test would pass when LIGHT_INTENSITY is absent from the list, as the
    // checks inside the loop would then never run.
    bool seen = false;
    for (const kit::Json& p : j["parameters"])
        if (p["symbol"] == "LIGHT_INTENSITY") {
            seen = true;
            EXPECT_EQ(p["min"], 0.0);
            EXPECT_EQ(p["default"], 1.0);
            EXPECT_EQ(p["kind"], "real");
        }
    EXPECT_TRUE(seen) << j;

    // A type can be asked for by its number as well, and the answer still gives its name.
    const Result by_number = Qhost({"describe", "1029255", "--json"}, dir.Path());
    ASSERT_EQ(by_number.code, 0) << by_number.err;
    EXPECT_EQ(kit::Json::parse(by_number.out)["type"], "QuivaMultipassVp");

    // The name ends in a real line break, which the message must show as the two characters \n so
    // that the error stays on one line.
    const Result unknown = Qhost({"describe", "Xmarble\n"}, dir.Path());
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(
        WithoutBanner(unknown.err),
        "qhost: describe: no node type is named \"Xmarble\\n\" (qhost describe lists them)\n");
}

}  // namespace
