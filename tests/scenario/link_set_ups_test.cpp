// Set-ups of link and channel shaders that a user builds through qhost's actions and that once went
// wrong: cycles, a link shader prepared twice in one render, pasting over a shader that the field
// only refers to, the parameter picker of a link to a link shader, and undo of a registry entry.
#include <gtest/gtest.h>

#include <string>

#include "qhost_run.h"
#include "scene/kit_scene.h"

namespace {

using scenario::Picture;
using scenario::Result;
using scenario::RunLinkScene;

// A link shader "back" in Other's colour channel, linking to what is given, wrapped into a layer
// shader "wrap" through the pop-up menu's "Create Layer" (the layer shader holds a copy of it).
std::string Wrapped(const std::string& back_links_to) {
    return R"(
    {"action": "insert", "type": "xlink", "name": "Back", "key": "back",
     "into": "materials/Other/shaders"},
    {"action": "set", "node": "back", "parameter": "XLINK_SHADER",
     "value": {"link": ")" +
           back_links_to + R"("}},
    {"action": "set", "node": "other", "parameter": "MATERIAL_COLOR_SHADER", "value": {"link": "back"}},
    {"action": "choose", "node": "other", "parameter": "MATERIAL_COLOR_SHADER", "entry": 99998,
     "key": "wrap"},)";
}

struct CycleSetUp {
    const char* what;
    std::string steps;  // steps that close the cycle and put it on the floor
};

// The floor shows material Linked; its colour channel holds the link shader "link".
const CycleSetUp kCycleSetUps[] = {
    {"a link shader linking to itself",
     R"({"action": "set", "node": "link", "parameter": "XLINK_SHADER", "value": {"link": "link"}},)"},
    {"a layer shader holding a link shader to it",
     R"({"action": "set", "node": "inner-link", "parameter": "XLINK_SHADER",
         "value": {"link": "layers"}},
        {"action": "set", "node": "linked", "parameter": "MATERIAL_COLOR_SHADER",
         "value": {"link": "layers"}},)"},
    {"a channel shader whose source links back to it",
     R"({"action": "set", "node": "channel", "parameter": "XCHANNEL_SHADER", "value": {"link": "link"}},
        {"action": "set", "node": "link", "parameter": "XLINK_SHADER", "value": {"link": "channel"}},)"},
    {"two materials whose layer shaders hold link shaders to each other",
     Wrapped("layers") +
         R"({"action": "set", "node": "inner-link", "parameter": "XLINK_SHADER",
             "value": {"link": "wrap"}},
            {"action": "set", "node": "linked", "parameter": "MATERIAL_COLOR_SHADER",
             "value": {"link": "layers"}},)"},
    {"link, channel, layer, link, layer and link in a ring over three materials",
     Wrapped("link") +
         R"({"action": "set", "node": "link", "parameter": "XLINK_SHADER", "value": {"link": "channel"}},
            {"action": "set", "node": "channel", "parameter": "XCHANNEL_SHADER",
             "value": {"link": "layers"}},
            {"action": "set", "node": "inner-link", "parameter": "XLINK_SHADER",
             "value": {"link": "wrap"}},)"},
};

// The materials and objects of a saved scene (the registry's change counters and the document's
// time move with every render).
kit::Json Nodes(const std::string& saved) {
    const kit::Json scene = kit::Json::parse(saved);
    return kit::Json{{"materials", scene.at("materials")}, {"objects", scene.at("objects")}};
}

// The render ends, the floor is black where the cycle is, nothing is printed and the document
// holds the same nodes with the same values before and after the render.
TEST(QhostLinkSetUps, CyclesRenderBlackAndLeaveTheDocumentAsItWas) {
    for (const CycleSetUp& c : kCycleSetUps) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const Result r = RunLinkScene(dir, "[" + c.steps + R"(
            {"action": "save", "file": "before.scene.json"},
            {"action": "render", "output": "o", "name": "cycle"},
            {"action": "save", "file": "after.scene.json"},
            {"action": "expect", "image": "o/cycle_0000.png", "pixel": [16, 12], "color": [0, 0, 0]}
        ])");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "Brandvik Quiva Shaders v1.55\nWrote o/cycle_0000.png\n");
        EXPECT_TRUE(Nodes(test::ReadFile(dir / "after.scene.json")) ==
                    Nodes(test::ReadFile(dir / "before.scene.json")))
            << "the render changed the document's nodes";
    }
}

// The drop that would close a cycle through another material is refused.
TEST(QhostLinkSetUps, ADropThatClosesACycleIsRefused) {
    test::TempDir dir;
    const Result r = RunLinkScene(dir, "[" + Wrapped("layers") + R"(
        {"action": "drop", "node": "inner-link", "parameter": "XLINK_SHADER", "element": "wrap"},
        {"action": "expect", "node": "inner-link", "parameter": "XLINK_SHADER",
         "value": {"link": "noise"}}
    ])");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("drop refused\n"), std::string::npos) << r.out;
}

// A link shader that is a channel shader's source and sits in the channel that the channel shader
// fills is prepared twice per render; rendering again and saving adds no node.
TEST(QhostLinkSetUps, ALinkShaderPreparedTwiceLeavesNoCopy) {
    test::TempDir dir;
    const Result r = RunLinkScene(dir, R"([
        {"action": "set", "node": "channel", "parameter": "XCHANNEL_SHADER", "value": {"link": "link"}},
        {"action": "set", "node": "channel", "parameter": "8002", "value": true},
        {"action": "set", "node": "objects/Floor", "parameter": "PLANE_MATERIAL",
         "value": {"link": "channels"}},
        {"action": "render", "output": "o", "name": "first"},
        {"action": "expect", "node": "channels", "parameter": "MATERIAL_LUMINANCE_SHADER",
         "value": {"link": "link"}},
        {"action": "save", "file": "first.scene.json"},
        {"action": "render", "output": "o", "name": "second"},
        {"action": "save", "file": "second.scene.json"}
    ])");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string first = test::ReadFile(dir / "first.scene.json");
    EXPECT_EQ(test::ReadFile(dir / "second.scene.json"), first);
    const std::string orange = "\"name\": \"Orange\"";
    std::size_t oranges = 0;
    for (std::size_t at = first.find(orange); at != std::string::npos;
         at = first.find(orange, at + 1))
        ++oranges;
    EXPECT_EQ(oranges, 1u) << "a copy of the linked shader stayed in the document";
    EXPECT_EQ(Picture(dir, "o/second_0000.png").pixels, Picture(dir, "o/first_0000.png").pixels);
}

// "Paste as Link Shader" into a field that only refers to a shader of another material (put
// there with "Link Here") keeps that shader; one undo restores the field.
TEST(QhostLinkSetUps, PastingOverAReferenceDeletesNothing) {
    const struct {
        const char* what;
        const char* pasted;  // the field of Source whose shader is copied and pasted
        const char* target;  // what the new link shader links to
    } cases[] = {
        {"another shader of the other material", "MATERIAL_COLOR_SHADER", "orange"},
        {"the very shader that the field refers to", "MATERIAL_DIFFUSION_SHADER", "noise"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string pasted = c.pasted;
        const std::string target = c.target;
        const Result r = RunLinkScene(dir, R"([
            {"action": "choose", "node": "source", "parameter": "MATERIAL_DIFFUSION_SHADER",
             "entry": 99995},
            {"action": "choose", "node": "other", "parameter": "MATERIAL_COLOR_SHADER",
             "entry": 1029226},
            {"action": "save", "file": "before.scene.json"},
            {"action": "choose", "node": "source", "parameter": ")" +
                                               pasted + R"(",
             "entry": 99995},
            {"action": "choose", "node": "other", "parameter": "MATERIAL_COLOR_SHADER",
             "entry": 1029209, "key": "pasted"},
            {"action": "expect", "node": "source", "parameter": "MATERIAL_DIFFUSION_SHADER",
             "value": {"link": "noise"}},
            {"action": "expect", "node": "pasted", "parameter": "XLINK_SHADER",
             "value": {"link": ")" + target + R"("}},
            {"action": "undo"},
            {"action": "save", "file": "undone.scene.json"}
        ])");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(test::ReadFile(dir / "undone.scene.json"),
                  test::ReadFile(dir / "before.scene.json"));
    }
}

// The picker of a link shader whose target is a link shader leaves out that link shader's own
// parameters, whose IDs are the picking link shader's own: a step that picks one is refused, as
// the interface cannot pick it either.
TEST(QhostLinkSetUps, PickingALinkShadersOwnParameterIsRefused) {
    for (const char* own : {"1029153", "1029161"}) {
        SCOPED_TRACE(own);
        test::TempDir dir;
        const Result r = RunLinkScene(dir, std::string(R"([
            {"action": "insert", "type": "xlink", "name": "Outer", "key": "outer",
             "into": "materials/Other/shaders"},
            {"action": "set", "node": "outer", "parameter": "XLINK_SHADER", "value": {"link": "link"}},
            {"action": "save", "file": "before.scene.json"},
            {"action": "set", "node": "outer", "parameter": "XLINK_PARAMETERS", "value": )") +
                                               own + R"(}
        ])");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("/3 (set): the value " + std::string(own) +
                             " is not one of the values of XLINK_PARAMETERS"),
                  std::string::npos)
            << r.err;
    }
}

// Clearing a registered link shader's link removes its registry entry, setting it adds one; undo
// and redo restore the registry with the link, so the saved scenes match exactly.
TEST(QhostLinkSetUps, UndoAndRedoRestoreTheRegistry) {
    test::TempDir dir;
    const Result r = RunLinkScene(dir, R"([
        {"action": "execute"},
        {"action": "save", "file": "registered.scene.json"},
        {"action": "set", "node": "link", "parameter": "XLINK_SHADER", "value": {"link": null}},
        {"action": "save", "file": "cleared.scene.json"},
        {"action": "undo"},
        {"action": "save", "file": "undone.scene.json"},
        {"action": "redo"},
        {"action": "save", "file": "redone.scene.json"},
        {"action": "undo"},
        {"action": "insert", "type": "xlink", "name": "Fresh", "key": "fresh",
         "into": "materials/Other/shaders"},
        {"action": "save", "file": "inserted.scene.json"},
        {"action": "set", "node": "fresh", "parameter": "XLINK_SHADER", "value": {"link": "orange"}},
        {"action": "save", "file": "added.scene.json"},
        {"action": "undo"},
        {"action": "save", "file": "added-undone.scene.json"},
        {"action": "redo"},
        {"action": "save", "file": "added-redone.scene.json"}
    ])");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string registered = test::ReadFile(dir / "registered.scene.json");
    EXPECT_NE(test::ReadFile(dir / "cleared.scene.json"), registered);
    EXPECT_EQ(test::ReadFile(dir / "undone.scene.json"), registered);
    EXPECT_EQ(test::ReadFile(dir / "redone.scene.json"),
              test::ReadFile(dir / "cleared.scene.json"));
    const std::string inserted = test::ReadFile(dir / "inserted.scene.json");
    const std::string added = test::ReadFile(dir / "added.scene.json");
    EXPECT_NE(added, inserted);
    EXPECT_EQ(test::ReadFile(dir / "added-undone.scene.json"), inserted);
    EXPECT_EQ(test::ReadFile(dir / "added-redone.scene.json"), added);
}

// A chain of 1000 link shaders (no cycle) in the floor's material ends in the orange colour
// shader and renders exactly as the orange shader itself, with nothing printed.
TEST(QhostLinkSetUps, AChainOfAThousandLinkShadersRendersItsEnd) {
    kit::Json scene = kit::Json::parse(test::ReadFile(scenario::LinkScene().string()));
    kit::Json& linked = scene.at("materials").at(1);
    ASSERT_EQ(linked.at("key"), "linked");
    constexpr int kLinks = 1000;
    for (int i = 1; i <= kLinks; ++i) {
        const std::string next = i < kLinks ? "chain-" + std::to_string(i + 1) : "orange";
        linked.at("shaders").push_back({{"type", "xlink"},
                                        {"name", "Chain " + std::to_string(i)},
                                        {"key", "chain-" + std::to_string(i)},
                                        {"data", {{"XLINK_SHADER", {{"link", next}}}}}});
    }
    linked.at("data")["MATERIAL_COLOR_SHADER"] = {{"link", "chain-1"}};
    test::TempDir dir;
    test::WriteFile(dir / "chain.scene.json", scene.dump());
    const std::string actions = scenario::WriteActions(dir, "chain.actions.json", R"([
        {"action": "render", "output": "o", "name": "chain"},
        {"action": "set", "node": "linked", "parameter": "MATERIAL_COLOR_SHADER",
         "value": {"link": "orange"}},
        {"action": "render", "output": "o", "name": "direct"}
    ])");
    const Result r = scenario::Qhost({"run", dir / "chain.scene.json", actions}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Brandvik Quiva Shaders v1.55\nWrote o/chain_0000.png\nWrote o/direct_0000.png\n");
    const kit::Image chain = Picture(dir, "o/chain_0000.png");
    EXPECT_EQ(chain.pixels, Picture(dir, "o/direct_0000.png").pixels);
    EXPECT_GT(scenario::Channel(chain, 16, 12, 0), 0) << "the picture is black";
}

}  // namespace
