// The multipass shader through qhost: a render whose object buffer the shader fills, read back
// from the pass file in each format; the shader's buttons and check-box removals with undo back
// to the saved scene; malformed multipass lists refused before anything renders.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qhost_run.h"

namespace {

using scenario::Qhost;
using scenario::Result;

// A sphere that fills the middle of a 32 x 32 picture; its colour channel holds a multipass
// shader whose source is a colour shader. multipass: the render settings' list.
std::string SceneText(int save_format, const std::string& multipass) {
    // The list text is pasted in unchecked, so a caller can hand over a malformed one.
    // RENDER_MULTIPASS_ENABLE is left out, so a test has to add it or press a button that switches
    // it on. Tests also find and replace pieces of this text, so a change of spacing or key order
    // here makes their searches miss.
    return R"({
  "version": 1,
  "materials": [
    {"type": "Mmaterial", "name": "Mat", "key": "mat",
     "data": {"MATERIAL_COLOR_SHADER": {"link": "mp"}},
     "shaders": [
       {"type": "xmultipass", "name": "Multipass", "key": "mp",
        "data": {"XMULTIPASS_SHADER": {"link": "red"}}},
       {"type": "Xcolor", "name": "Red", "key": "red",
        "data": {"COLORSHADER_COLOR": [0.2, 0.4, 0.6]}}]}
  ],
  "objects": [
    {"type": "Ocamera", "name": "Camera", "data": {"CAMERA_POSITION": [0.0, 0.0, -3.0]}},
    {"type": "Osphere", "name": "Ball", "data": {"SPHERE_MATERIAL": {"link": "mat"}}}
  ],
  "render_settings": [
    {"type": "Rbase", "name": "Shot", "active": true,
     "data": {"RENDER_WIDTH": 32, "RENDER_HEIGHT": 32,
              "RENDER_MULTIPASS_SAVEFORMAT": )" +
           std::to_string(save_format) + R"(},
     "multipass": )" +
           multipass + R"(}
  ]
})";
}

// Writes the scene and the steps into the caller's folder and runs qhost with that folder as
// working directory, which is why the relative names in steps ("out", "before.scene.json") land
// there. The folder must outlive every read of the files.
Result RunShot(const test::TempDir& dir, const std::string& scene, const std::string& steps) {
    test::WriteFile(dir / "shot.scene.json", scene);
    return Qhost({"run", "shot.scene.json", scenario::WriteActions(dir, "steps", steps)},
                 dir.Path());
}

// One save format per row. The setting goes into RENDER_MULTIPASS_SAVEFORMAT and the suffix,
// without its dot, into the expected file names.
struct Format {
    const char* name;
    int setting;
    const char* suffix;
    // Largest accepted difference per component. It reaches the steps through std::to_string,
    // which keeps six decimals, so 1e-6 is the smallest power of ten that does not become 0.
    double tolerance;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// place of the struct's raw bytes.
void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

class QhostMultipassRender : public ::testing::TestWithParam<Format> {};

// The button adds object buffer 1 named after the source and switches multipass on; with the
// red component as the buffer's value, the pass file holds it through the display curve where
// the sphere is and 0 around it.
TEST_P(QhostMultipassRender, TheObjectBufferPassHoldsTheShadersValue) {
    const Format& f = GetParam();
    test::TempDir dir;
    // The sRGB curve's branch for larger values: 0.2 becomes about 0.484529. The source's
    // components 0.2, 0.4 and 0.6 all differ, so a pass filled from the wrong one cannot match.
    const double red = 1.055 * std::pow(0.2, 1.0 / 2.4) - 0.055;
    // Made of the render's name, the entry's name and the frame in four digits. The blank in
    // "Object Buffer" stays in the file name.
    const std::string pass = std::string("out/shot_Object Buffer_1_Red_0000.") + f.suffix;
    const std::string value = std::to_string(red);
    // The list starts empty, so the entry can only come from the button. The list is checked
    // before the render, so a wrong name or number shows up there and not merely as an absent
    // file.
    const Result r = RunShot(dir, SceneText(f.setting, "[]"),
                             R"([
      {"action": "press", "node": "mp", "parameter": "XMULTIPASS_ADDOBJECTBUFFER"},
      {"action": "set", "node": "mp", "parameter": "XMULTIPASS_OBJECTMODE", "value": 4},
      {"action": "expect", "multipass": "render_settings/Shot",
       "entries": [{"name": "Object Buffer_1_Red", "type": 110, "number": 1}]},
      {"action": "render", "output": "out", "name": "shot"},
      {"action": "expect", "file": ")" +
                                 pass + R"("},
      {"action": "expect", "pass": ")" +
                                 pass + R"(", "pixel": [16, 16],
       "value": [)" + value + "," +
                                 value + "," + value + R"(], "tolerance": )" +
                                 std::to_string(f.tolerance) + R"(},
      {"action": "expect", "pass": ")" +
                                 pass + R"(", "pixel": [0, 0], "value": [0, 0, 0]}
    ])");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // The RGB pass is written as well, although the list holds nothing but the object buffer.
    EXPECT_NE(r.out.find("Wrote out/shot_RGB_0000." + std::string(f.suffix)), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Wrote " + pass), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Formats, QhostMultipassRender,
                         ::testing::Values(Format{"Png", 0, "png", 0.5 / 255},
                                           Format{"Tiff16", 2, "tif", 0.5 / 65535},
                                           Format{"Exr", 3, "exr", 1e-6}),
                         [](const ::testing::TestParamInfo<Format>& info) {
                             // Becomes part of the test's name, so it must be unique and hold only
                             // letters, digits and underscores.
                             return info.param.name;
                         });

// Object buffers numbered 1001, 0 and -3, ticked in the scene, receive the shader's value like any
// other: every entry has the check box that its number gives it (3005, 2004, 2001).
TEST(QhostMultipassCheckBoxes, ObjectBuffersOfEveryNumberReceiveTheValue) {
    test::TempDir dir;
    // An object buffer's check box is 2004 plus its number: 2004 + 1001 = 3005, 2004 + 0 = 2004
    // and 2004 - 3 = 2001.
    std::string scene = SceneText(0, R"([
      {"type": "Tmultipass", "name": "Far", "data": {"MULTIPASSOBJECT_TYPE": 110, "MULTIPASSOBJECT_OBJECTBUFFER": 1001}},
      {"type": "Tmultipass", "name": "Zero", "data": {"MULTIPASSOBJECT_TYPE": 110, "MULTIPASSOBJECT_OBJECTBUFFER": 0}},
      {"type": "Tmultipass", "name": "Below", "data": {"MULTIPASSOBJECT_TYPE": 110, "MULTIPASSOBJECT_OBJECTBUFFER": -3}}])");
    const std::string data = R"("data": {"XMULTIPASS_SHADER": {"link": "red"}})";
    // The searched text must match SceneText to the letter; if it is not found, replace throws
    // std::out_of_range.
    scene.replace(scene.find(data), data.size(),
                  R"("data": {"XMULTIPASS_SHADER": {"link": "red"}, "XMULTIPASS_OBJECTMODE": 4,
                              "3005": true, "2004": true, "2001": true})");
    const std::string multipass = R"("RENDER_MULTIPASS_SAVEFORMAT": 0)";
    // No button is pressed in this test, so the scene itself has to switch multipass on.
    scene.replace(scene.find(multipass), multipass.size(),
                  multipass + R"(, "RENDER_MULTIPASS_ENABLE": true)");
    const double red = 1.055 * std::pow(0.2, 1.0 / 2.4) - 0.055;
    // The array stays open here: each turn of the loop appends a comma and one expectation, and
    // the closing bracket is added when the steps are run.
    std::string steps = R"([{"action": "render", "output": "out", "name": "shot"})";
    for (const char* name : {"Far", "Zero", "Below"})
        steps += std::string(R"(, {"action": "expect", "pass": "out/shot_)") + name +
                 R"(_0000.png", "pixel": [16, 16], "value": [)" + std::to_string(red) + "," +
                 std::to_string(red) + "," + std::to_string(red) + R"(], "tolerance": 0.002})";
    const Result r = RunShot(dir, scene, steps + "]");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
}

// More object buffers than the host makes layers for: the render goes on, and the one line that
// says so is a diagnostic, on standard error after "qhost: ", while standard output keeps only
// the render's own lines.
TEST(QhostMultipassLayers, TheLayerLimitIsAWarningOnStandardError) {
    test::TempDir dir;
    std::string list = "[";
    for (int n = 1; n <= 257; ++n)
        list += std::string(n > 1 ? ", " : "") + R"({"type": "Tmultipass", "name": "B)" +
                std::to_string(n) + R"(", "data": {"MULTIPASSOBJECT_TYPE": 110, )" +
                R"("MULTIPASSOBJECT_OBJECTBUFFER": )" + std::to_string(n) + "}}";
    std::string scene = SceneText(0, list + "]");
    const std::string multipass = R"("RENDER_MULTIPASS_SAVEFORMAT": 0)";
    scene.replace(scene.find(multipass), multipass.size(),
                  multipass + R"(, "RENDER_MULTIPASS_ENABLE": true)");
    test::WriteFile(dir / "shot.scene.json", scene);
    const Result r = Qhost({"render", "shot.scene.json", "--frames", "0", "-o", "out"}, dir.Path());
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string line = "multipass: more than 256 layers; further entries get none\n";
    EXPECT_EQ(r.out.find(line), std::string::npos) << r.out;
    const std::string err = "\n" + r.err;
    const std::size_t at = err.find("\nqhost: " + line);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(err.find(line, at + 8 + line.size()), std::string::npos) << "said twice:\n" << r.err;
    EXPECT_NE(r.out.find("Wrote out/shot_B256_0000.png"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("B257"), std::string::npos) << r.out;
}

// Presses and removals are undone step by step back to the scene as it was saved.
TEST(QhostMultipassButtons, PressesAndRemovalsUndoToTheSavedScene) {
    test::TempDir dir;
    // Both twins have number 7 and so share check box 2011, which makes its removal ambiguous.
    // Post effects count from 3004, so 3005 removes Post Effect_1 and leaves 3006 ticked. The new
    // object buffer gets number 1, not 8, though 7 is in use.
    const Result r = RunShot(dir, SceneText(0, R"([
      {"type": "Tmultipass", "name": "Twin", "data": {"MULTIPASSOBJECT_TYPE": 110, "MULTIPASSOBJECT_OBJECTBUFFER": 7}},
      {"type": "Tmultipass", "name": "Twin too", "data": {"MULTIPASSOBJECT_TYPE": 110, "MULTIPASSOBJECT_OBJECTBUFFER": 7}}])"),
                             R"([
      {"action": "save", "file": "before.scene.json"},
      {"action": "press", "node": "mp", "parameter": "XMULTIPASS_ADDPOSTEFFECT"},
      {"action": "press", "node": "mp", "parameter": "XMULTIPASS_ADDPOSTEFFECT"},
      {"action": "press", "node": "mp", "parameter": "XMULTIPASS_ADDOBJECTBUFFER"},
      {"action": "remove_entry", "node": "mp", "parameter": "3005"},
      {"action": "expect", "multipass": "render_settings/Shot",
       "entries": [{"name": "Twin", "type": 110, "number": 7},
                   {"name": "Twin too", "type": 110, "number": 7},
                   {"name": "Post Effect_2", "type": 999, "number": 2},
                   {"name": "Object Buffer_1_Red", "type": 110, "number": 1}]},
      {"action": "expect", "node": "mp", "parameter": "3006", "value": true},
      {"action": "expect", "node": "render_settings/Shot", "parameter": "RENDER_MULTIPASS_ENABLE",
       "value": true},
      {"action": "remove_entry", "node": "mp", "parameter": "2011"},
      {"action": "expect", "console": "Quiva Multipass: 2 multipass entries match the removed check box 2011; none was deleted"},
      {"action": "press", "node": "mp", "parameter": "XMULTIPASS_SHADERLIST"},
      {"action": "expect_window", "open": true},
      {"action": "undo"}, {"action": "undo"}, {"action": "undo"}, {"action": "undo"},
      {"action": "save", "file": "one-step-left.scene.json"},
      {"action": "undo"},
      {"action": "save", "file": "after.scene.json"}
    ])");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // Compared as text, so even a changed order of entries or a leftover value would fail.
    EXPECT_EQ(test::ReadFile(dir / "after.scene.json"), test::ReadFile(dir / "before.scene.json"));
    // Each press is one step: one undo short, the first press's entry and switch are still there.
    const std::string first_press = test::ReadFile(dir / "one-step-left.scene.json");
    // The quotation marks are part of the search, so only a whole name matches.
    EXPECT_NE(first_press.find("\"Post Effect_1\""), std::string::npos);
    EXPECT_NE(first_press.find("\"RENDER_MULTIPASS_ENABLE\": true"), std::string::npos);
    // Had the two presses of the same button merged into one step, both entries would be here or
    // neither.
    EXPECT_EQ(first_press.find("\"Post Effect_2\""), std::string::npos);
}

// A malformed multipass list is one error line naming its place; nothing renders.
TEST(QhostMultipassScenes, MalformedListsAreRefusedBeforeAnythingRenders) {
    // The leaf is one level and each turn wraps it in another, so 64 turns give 65 levels, one
    // more than allowed.
    std::string deep = R"({"type": "Tmultipass", "name": "leaf"})";
    for (int i = 0; i < 64; ++i) deep = R"({"type": "Tmultipass", "children": [)" + deep + "]}";
    const struct {
        const char* name;
        std::string list;
        // A part of the expected message; the second case gives only the place, leaving the
        // wording open.
        std::string where;
    } cases[] = {
        {"a shader among the entries", R"([{"type": "Xcolor"}])",
         "/render_settings/0/multipass/0/type: Xcolor is a shader, expected a multipass entry"},
        {"a text as the type", R"([{"type": "Tmultipass", "data": {"MULTIPASSOBJECT_TYPE": "x"}}])",
         "/render_settings/0/multipass/0/data/MULTIPASSOBJECT_TYPE"},
        {"too deep", "[" + deep + "]", "multipass entries nest deeper than 64 levels"},
    };
    // A new folder per case, so an "out" folder can only come from that case's own run.
    for (const auto& c : cases) {
        test::TempDir dir;
        const Result r =
            RunShot(dir, SceneText(0, c.list), R"([{"action": "render", "output": "out"}])");
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_NE(r.err.find(c.where), std::string::npos) << c.name << ": " << r.err;
        // The first line break must be the last character, which means exactly one line. An empty
        // text would pass too, since npos equals size() - 1 when the size is 0; the search above
        // rules that out.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / "out")) << c.name;
    }
    // SceneText can only vary the multipass list, so this case writes its own scene. The unknown
    // list is refused even though it is empty, and with no steps to run the error can only come
    // from the scene.
    test::TempDir dir;
    const Result r = RunShot(
        dir, R"({"version": 1, "render_settings": [{"type": "Rbase", "passes": []}]})", "[]");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("/render_settings/0/passes: render settings have no list \"passes\""),
              std::string::npos)
        << r.err;
}

}  // namespace
