// What `qhost describe` tells of a parameter's bounds and links, and two answers of `qhost list`
// batches: folding counts as a change for --exit-code, and Bake All leads a baked copy's link to
// the copy of a link shader that it bakes after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qhost_run.h"
#include "scene/kit_scene.h"

namespace {

using scenario::Qhost;
using scenario::Result;

// Each line names its parameter's kind, default, both bounds and, for a link, what it accepts.
TEST(QhostDescribeLines, EveryParameterLineTellsItsBoundsAndWhatALinkAccepts) {
    const struct {
        const char* type;
        const char* line;
        const char* symbol;  // the same parameter in the JSON form
        const char* member;
        kit::Json value;
    } cases[] = {
        {"Xnoise",
         "  NOISESHADER_OCTAVES (1004): long \"Octaves\", default 1, minimum 1, maximum 8\n",
         "NOISESHADER_OCTAVES", "max", 8},
        {"Ocamera",
         "  CAMERA_FOV (1002): real \"Field of View\", default 45.0, minimum 1.0, maximum 179.0\n",
         "CAMERA_FOV", "max", 179.0},
        {"Mmaterial", "  MATERIAL_COLOR_SHADER (8000): shaderlink \"Texture\", accepts a shader\n",
         "MATERIAL_COLOR_SHADER", "accepts", "a shader"},
        {"xmultipass", "  XMULTIPASS_SHADER (1000): link \"Source\", accepts a shader\n",
         "XMULTIPASS_SHADER", "accepts", "a shader"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const Result text = Qhost({"describe", c.type}, dir.Path());
        ASSERT_EQ(text.code, 0) << text.err;
        EXPECT_NE(text.out.find(c.line), std::string::npos) << c.line << "\n" << text.out;
        const Result json = Qhost({"describe", c.type, "--json"}, dir.Path());
        ASSERT_EQ(json.code, 0) << json.err;
        const kit::Json described = kit::Json::parse(json.out);
        bool seen = false;
        for (const kit::Json& p : described["parameters"])
            if (p["symbol"] == c.symbol) {
                seen = true;
                EXPECT_EQ(p[c.member], c.value) << p;
            }
        EXPECT_TRUE(seen) << json.out;
    }
}

TEST(QhostListExitCode, FoldingAloneCountsAsAChange) {
    test::TempDir dir;
    const std::string scene =
        (std::filesystem::path(test::SourceDir()) / "tests/scenes/cleanup.scene.json").string();
    const struct {
        const char* name;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"FoldAll", {"--do", "fold-all"}, 3},
        {"FoldAround", {"--do", "fold-around", "--row", "Stone Link"}, 3},
        {"FoldAllDryRun", {"--do", "fold-all", "--dry-run"}, 3},
        {"UnfoldWhatIsOpen", {"--do", "unfold-all"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"list", scene};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--exit-code");
        const Result r = Qhost(args, dir.Path());
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
    }
}

// Bake All bakes the shader list's last link shader first: "MP Link" before "Rock Link", which
// the multipass shader that "MP Link" copies holds. The copy, made before "Rock Link" was baked,
// must then hold the copy of the noise too.
TEST(QhostListBakeAll, ACopyThatHoldsALinkShaderBakedLaterHoldsThatShadersCopy) {
    test::TempDir dir;
    test::WriteFile(dir / "bake.scene.json", R"({"version": 1, "materials": [
      {"type": "Mmaterial", "name": "Rock",
       "shaders": [{"type": "Xnoise", "name": "Rock Noise", "key": "rock-noise"}]},
      {"type": "Mmaterial", "name": "Shot",
       "data": {"MATERIAL_COLOR_SHADER": {"link": "mp-link"}},
       "shaders": [
         {"type": "xlink", "name": "Rock Link", "key": "rock-link",
          "data": {"XLINK_SHADER": {"link": "rock-noise"}}},
         {"type": "xmultipass", "name": "Multipass", "key": "mp",
          "data": {"XMULTIPASS_SHADER": {"link": "rock-link"}}},
         {"type": "xlink", "name": "MP Link", "key": "mp-link",
          "data": {"XLINK_SHADER": {"link": "mp"}}}]}]})");
    const Result r =
        Qhost({"list", "bake.scene.json", "--do", "bake-all", "-o", "out.scene.json"}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    const kit::Json shot = kit::Json::parse(test::ReadFile(dir / "out.scene.json"))["materials"][1];
    std::string noise_key;
    int multipass = 0;
    for (const kit::Json& s : shot["shaders"]) {
        EXPECT_NE(s["type"], "xlink") << "every link shader is baked: " << s;
        if (s["type"] == "Xnoise") noise_key = s["key"];
    }
    ASSERT_FALSE(noise_key.empty()) << shot.dump(2);
    for (const kit::Json& s : shot["shaders"])
        if (s["type"] == "xmultipass") {
            ++multipass;
            EXPECT_EQ(s["data"]["XMULTIPASS_SHADER"], kit::Json({{"link", noise_key}})) << s;
        }
    EXPECT_EQ(multipass, 2) << "the multipass shader and its copy";
}

}  // namespace
