// Action steps check a value against its parameter's description as the loader checks a file's
// values: what a step refuses, a file refuses with the same words, and what a step takes, a saved
// file loads again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "qhost_run.h"

namespace {

using scenario::Result;
using scenario::RunLinkScene;

// In tests/scenes/link-render.scene.json "noise" is a noise shader in material "source", "other" a
// material and "render_settings/Small" the render settings.
TEST(QhostStepValues, StepsRefuseWhatTheLoaderRefusesInItsWords) {
    const struct {
        const char* what;
        const char* step;
        const char* says;  // what the loader says of the same value in a file
    } cases[] = {
        {"an integer above its maximum",
         R"({"action": "set", "node": "noise", "parameter": "NOISESHADER_OCTAVES", "value": 99})",
         "the value 99 is above the maximum of NOISESHADER_OCTAVES, 8"},
        {"a drop-down value that it does not offer",
         R"({"action": "set", "node": "render_settings/Small", "parameter": "RENDER_NAME_FORMAT",
             "value": 99})",
         "the value 99 is not one of the values of RENDER_NAME_FORMAT"},
        {"a material in a shader field",
         R"({"action": "set", "node": "source", "parameter": "MATERIAL_COLOR_SHADER",
             "value": {"link": "other"}})",
         "MATERIAL_COLOR_SHADER takes a shader, and \"other\" is Mmaterial"},
        {"a new node's data",
         R"({"action": "insert", "type": "Xnoise", "into": "materials/Other/shaders",
             "data": {"NOISESHADER_OCTAVES": 99}})",
         "data/NOISESHADER_OCTAVES: the value 99 is above the maximum of NOISESHADER_OCTAVES, 8"},
        {"a replacement's data",
         R"({"action": "replace", "node": "source", "parameter": "MATERIAL_COLOR_SHADER",
             "type": "Xnoise", "data": {"NOISESHADER_SCALE": -1}})",
         "data/NOISESHADER_SCALE: the value -1 is below the minimum of NOISESHADER_SCALE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const Result r = RunLinkScene(dir, std::string("[") + c.step + R"(,
            {"action": "save", "file": "saved.scene.json"}])");
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "saved.scene.json"));
    }
}

// The loader's words for the same values, and a value that the node itself offers at run time.
TEST(QhostStepValues, TheLoaderSaysTheSameAndOfferedEntriesPass) {
    test::TempDir dir;
    const Result saved = RunLinkScene(dir, R"([
        {"action": "set", "node": "noise", "parameter": "NOISESHADER_OCTAVES", "value": 8},
        {"action": "set", "node": "link", "parameter": "XLINK_SHADER", "value": {"link": "noise"}},
        {"action": "set", "node": "link", "parameter": "XLINK_PARAMETERS", "value": 1002},
        {"action": "save", "file": "saved.scene.json"}])");
    ASSERT_EQ(saved.code, 0) << saved.err;
    const std::string text = test::ReadFile(dir / "saved.scene.json");
    const struct {
        const char* from;
        const char* to;
        const char* says;
    } edits[] = {
        {"\"NOISESHADER_OCTAVES\": 8", "\"NOISESHADER_OCTAVES\": 99",
         "the value 99 is above the maximum of NOISESHADER_OCTAVES, 8"},
        {"\"MATERIAL_COLOR_SHADER\": {\"link\": \"orange\"}",
         "\"MATERIAL_COLOR_SHADER\": {\"link\": \"other\"}",
         "MATERIAL_COLOR_SHADER takes a shader, and \"other\" is Mmaterial"},
    };
    const Result loads = scenario::Qhost(
        {"render", dir / "saved.scene.json", "-o", dir / "o", "--size", "4x3"}, dir.Path());
    EXPECT_EQ(loads.code, 0) << loads.err;
    for (const auto& e : edits) {
        SCOPED_TRACE(e.to);
        const std::size_t at = text.find(e.from);
        ASSERT_NE(at, std::string::npos) << text;
        std::string edited = text;
        edited.replace(at, std::string(e.from).size(), e.to);
        test::WriteFile(dir / "edited.scene.json", edited);
        const Result r =
            scenario::Qhost({"render", dir / "edited.scene.json", "-o", dir / "o"}, dir.Path());
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(e.says), std::string::npos) << r.err;
    }
}

}  // namespace
