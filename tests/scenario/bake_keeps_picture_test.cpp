// Baking keeps the picture: a baked copy renders as its link shader did, and Bake All leaves no
// link shader however links chain.
#include <gtest/gtest.h>

#include <string>

#include "qhost_run.h"

namespace {

using scenario::Result;
using scenario::RunLinkScene;

// The text stops right after "name": so that the caller can append a quoted name and the closing
// brace. With frame 0 and the name "linked", the picture is read back as linked_0000.png.
constexpr const char* kRender =
    R"({"action": "render", "output": ".", "size": "50x50", "frames": "0", "name": )";

// In tests/scenes/link-render.scene.json the floor shows material "linked", whose colour channel
// holds link shader "link" (to "orange"); "channel" is the channel shader of material "channels".
TEST(QhostBake, ABakedCopyRendersAsItsLinkDid) {
    const struct {
        const char* what;
        // Steps that run before the first render. Each text ends with a comma because the render
        // step is joined straight onto it. In the second case the floor's colour then runs from
        // Outer to Middle to "link" to "orange", across three materials.
        const char* setup;
        // A single step without a closing comma; the joining code adds it.
        const char* bake;
    } cases[] = {
        {"a link to a channel shader with ticked channels, baked alone",
         R"({"action": "set", "node": "channel", "parameter": "8002", "value": true},
            {"action": "set", "node": "channel", "parameter": "8001", "value": true},
            {"action": "set", "node": "link", "parameter": "XLINK_SHADER",
             "value": {"link": "channel"}},)",
         R"({"action": "window_menu", "row": "Linked/Link", "choose": 1308})"},
        {"a link to a link (in another material's channel) to a link, all baked",
         R"({"action": "insert", "type": "xlink", "name": "Middle", "key": "middle",
             "into": "materials/Channels/shaders", "data": {"XLINK_SHADER": {"link": "link"}}},
            {"action": "set", "node": "channels", "parameter": "MATERIAL_DIFFUSION_SHADER",
             "value": {"link": "middle"}},
            {"action": "insert", "type": "xlink", "name": "Outer", "key": "outer",
             "into": "materials/Other/shaders", "data": {"XLINK_SHADER": {"link": "middle"}}},
            {"action": "set", "node": "other", "parameter": "MATERIAL_COLOR_SHADER",
             "value": {"link": "outer"}},
            {"action": "set", "node": "objects/Floor", "parameter": "PLANE_MATERIAL",
             "value": {"link": "other"}},)",
         R"({"action": "window_menu", "row": "Outer", "choose": 1309})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, since both cases write the same file names.
        test::TempDir dir;
        // The order matters: the first render must come before the bake, as it is the reference,
        // and the save comes last so that the file shows the baked scene.
        const Result r = RunLinkScene(dir, std::string("[") + c.setup + kRender + R"("linked"},
            {"action": "window", "do": "open"},)" +
                                               c.bake + "," + kRender + R"("baked"},
            {"action": "save", "file": "baked.scene.json"}])");
        ASSERT_EQ(r.code, 0) << r.err;
        const kit::Image linked = scenario::Picture(dir, "linked_0000.png");
        const kit::Image baked = scenario::Picture(dir, "baked_0000.png");
        // The loop below indexes both pictures by the size of the first, so a mismatch has to stop
        // the test here.
        ASSERT_EQ(baked.pixels.size(), linked.pixels.size());
        int differ = 0;
        // Adds 1 for each unequal element; there is no tolerance.
        for (std::size_t i = 0; i < linked.pixels.size(); ++i)
            differ += baked.pixels[i] != linked.pixels[i];
        EXPECT_EQ(differ, 0);
        // Only the case that chooses 1309 bakes everything; the other bakes one row, so link
        // shaders elsewhere in the scene may rightly remain.
        if (std::string(c.bake).find("1309") != std::string::npos) {
            // The quotes keep the search to the exact type name in the saved text.
            EXPECT_EQ(test::ReadFile(dir / "baked.scene.json").find("\"xlink\""), std::string::npos)
                << "a link shader is left";
        }
    }
}

}  // namespace
