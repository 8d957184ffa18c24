// Undo through qhost's actions gives back exactly what was there, including what the link
// shaders' scene hook changed in answer to the undone edit; a render changes nothing in the
// document.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qhost_run.h"
#include "scene/kit_scene.h"

namespace {

using scenario::Result;
using scenario::RunLinkScene;

// In tests/scenes/link-render.scene.json, link shader "link" links to "orange", the shader in
// Source's colour channel, and has that channel as its stored place.
TEST(QhostUndo, UndoOfAReplacementTheHookFollowedBringsTheLinkBack) {
    test::TempDir dir;
    // The first save comes after an execute, so that the file holds the state the hook leaves
    // behind and not the one before it ran. The single undo then has to take back two things at
    // once: the replacement itself and the hook's change of the link from "orange" to "gradient".
    // The save after the second execute gives redo its own file to be measured against.
    // RunLinkScene, unlike RunOnScene in the window test, wants the brackets included.
    const Result r = RunLinkScene(dir, R"([
        {"action": "execute"},
        {"action": "save", "file": "before.scene.json"},
        {"action": "replace", "node": "source", "parameter": "MATERIAL_COLOR_SHADER",
         "type": "Xgradient", "name": "Gradient", "key": "gradient"},
        {"action": "execute"},
        {"action": "expect", "node": "link", "parameter": "XLINK_SHADER",
         "value": {"link": "gradient"}},
        {"action": "save", "file": "followed.scene.json"},
        {"action": "undo"},
        {"action": "expect", "node": "link", "parameter": "XLINK_SHADER", "value": {"link": "orange"}},
        {"action": "save", "file": "undone.scene.json"},
        {"action": "redo"},
        {"action": "expect", "node": "link", "parameter": "XLINK_SHADER",
         "value": {"link": "gradient"}},
        {"action": "save", "file": "redone.scene.json"}
    ])");
    // Asserted before the files are read: a run that stopped at a failed step would not have
    // written the later ones.
    ASSERT_EQ(r.code, 0) << r.err;
    // Comparing whole files also catches a difference in a parameter that no expect step asks for.
    EXPECT_EQ(test::ReadFile(dir / "undone.scene.json"), test::ReadFile(dir / "before.scene.json"));
    EXPECT_EQ(test::ReadFile(dir / "redone.scene.json"),
              test::ReadFile(dir / "followed.scene.json"));
}

// The hook drops the entry of a link shader whose shader was deleted and not replaced; undo of
// the deletion brings the entry back, so that a later replacement is followed again.
TEST(QhostUndo, UndoOfADeletionTheHookAnsweredRestoresTheRegistry) {
    // Both settings are tried, because the entry has to come back whether or not the link shader
    // was following when its shader was deleted.
    for (const char* follow : {"true", "false"}) {
        SCOPED_TRACE(std::string("XLINK_FOLLOW ") + follow);
        test::TempDir dir;
        // The word is spliced in without quotes and so becomes a JSON boolean. Following is
        // switched on only after the undone scene was saved, so this last edit stays out of the
        // file comparison. The closing replacement then tests the entry by its effect: the link
        // can move to "gradient" only if it is known again which place it belongs to.
        const Result r = RunLinkScene(dir, std::string(R"([
            {"action": "set", "node": "link", "parameter": "XLINK_FOLLOW", "value": )") +
                                               follow + R"(},
            {"action": "execute"},
            {"action": "save", "file": "before.scene.json"},
            {"action": "delete", "node": "orange"},
            {"action": "execute"},
            {"action": "undo"},
            {"action": "save", "file": "undone.scene.json"},
            {"action": "set", "node": "link", "parameter": "XLINK_FOLLOW", "value": true},
            {"action": "replace", "node": "source", "parameter": "MATERIAL_COLOR_SHADER",
             "type": "Xgradient", "name": "Gradient", "key": "gradient"},
            {"action": "execute"},
            {"action": "expect", "node": "link", "parameter": "XLINK_SHADER",
             "value": {"link": "gradient"}}
        ])");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(test::ReadFile(dir / "undone.scene.json"),
                  test::ReadFile(dir / "before.scene.json"));
    }
}

// The scene saved before and after a render is the same, byte for byte.
TEST(QhostUndo, ARenderChangesNothingInTheDocument) {
    const struct {
        const char* what;
        // Where steps are given they end with a comma, since the execute step is pasted right
        // behind them.
        const char* steps;  // set-up before the first save
    } cases[] = {
        {"a document time of 0 in a thirtieth's other numbers", ""},
        {"a link shader whose target is a channel shader with ticked channels",
         R"({"action": "set", "node": "channel", "parameter": "8002", "value": true},
            {"action": "set", "node": "channel", "parameter": "8006", "value": true},
            {"action": "set", "node": "link", "parameter": "XLINK_SHADER",
             "value": {"link": "channel"}},)"},
        {"a channel shader on the floor whose ticked channels are empty",
         R"({"action": "set", "node": "channel", "parameter": "8002", "value": true},
            {"action": "set", "node": "objects/Floor", "parameter": "PLANE_MATERIAL",
             "value": {"link": "channels"}},)"},
    };
    kit::Json scene = kit::Json::parse(test::ReadFile(scenario::LinkScene().string()));
    // Replaces the whole "document" entry in memory; the scene file in the source tree is left
    // alone. The inner pair becomes an array of two numbers, which is how the check further down
    // looks for it in the saved text.
    scene["document"] = {{"time", {0, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        test::WriteFile(dir / "timed.scene.json", scene.dump());
        // Execute runs before the first save, so that changes made by the hook are already in
        // before.scene.json and cannot be mistaken for something the render did.
        const std::string actions =
            scenario::WriteActions(dir, "steps.actions.json", std::string("[") + c.steps + R"(
            {"action": "execute"},
            {"action": "save", "file": "before.scene.json"},
            {"action": "render", "output": "o", "name": "r"},
            {"action": "save", "file": "after.scene.json"}
        ])");
        // Calls Qhost directly because the scene to open is the altered copy in the temporary
        // directory.
        const Result r = scenario::Qhost({"run", dir / "timed.scene.json", actions}, dir.Path());
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string before = test::ReadFile(dir / "before.scene.json");
        // Guards the comparison below: if the time were rewritten to another form on loading, both
        // files would agree and the case would pass without having tested it.
        EXPECT_NE(before.find("\"time\": [0, 1]"), std::string::npos);
        EXPECT_EQ(test::ReadFile(dir / "after.scene.json"), before);
    }
}

// One step of a random session on the link scene; every step is valid in any state that the
// others leave.
std::string RandomStep(std::mt19937& random, int index) {
    // Gives 0 to n - 1, so n must be above 0. It takes the plain remainder of the generator's
    // output, whose sequence the C++ standard fixes for a given seed.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // A number from 0 to 9.99 in steps of a hundredth, written with six decimals: a draw of 725
    // becomes "7.250000".
    const auto real = [&] { return std::to_string(pick(1000) / 100.0); };
    const char* const links[] = {"noise", "channel", "green", "orange", "layers"};
    // The argument has to match the cases: 0 to 12 are listed and 13 falls to the default. Execute
    // owns two numbers, 9 and 10, so it turns up in 2 of 14 draws on average and the hook gets to
    // answer the edits in between.
    switch (pick(14)) {
        case 0:
            return R"({"action": "set", "node": "noise", "parameter": "NOISESHADER_SCALE", "value": )" +
                   real() + "}";
        case 1:
            return R"({"action": "set", "node": "green", "parameter": "COLORSHADER_COLOR", "value": [)" +
                   real() + ", " + real() + ", 0.5]}";
        case 2:
            // The new shader gets no key and no later step refers to it, so any number of
            // replacements can follow one another.
            return R"({"action": "replace", "node": "source", "parameter": "MATERIAL_COLOR_SHADER",
                       "type": ")" +
                   std::string(pick(2) ? "Xgradient" : "Xcolor") + R"(", "name": "Replacement"})";
        case 3: {
            // Orange may have been replaced: the link then goes to what sits in its place.
            const std::string target = links[pick(5)];
            // Drawing "orange" clears the link instead of naming that node, because naming it
            // would end the session with an error once case 2 has replaced it.
            if (target == "orange")
                return R"({"action": "set", "node": "link", "parameter": "XLINK_SHADER",
                           "value": {"link": null}})";
            return R"({"action": "set", "node": "link", "parameter": "XLINK_SHADER", "value": {"link": ")" +
                   target + "\"}}";
        }
        case 4:
            return R"({"action": "set", "node": "channel", "parameter": ")" +
                   std::string(pick(2) ? "8002" : "8006") + R"(", "value": )" +
                   (pick(2) ? "true" : "false") + "}";
        case 5:
            return R"({"action": "set", "node": "inner-link", "parameter": "XLINK_SHADER", "value": {"link": ")" +
                   std::string(pick(2) ? "noise" : "green") + "\"}}";
        case 6:
            return pick(2)
                       ? R"({"action": "press", "node": "link", "parameter": "XLINK_SHADERLIST"})"
                       : R"({"action": "press", "node": "channel", "parameter": "XCHANNEL_SHADERLIST"})";
        case 7: {
            // Material rows only: folding hides the shader rows.
            const char* const window[] = {
                R"({"action": "window", "do": "search", "text": "o"})",
                R"({"action": "window_menu", "choose": 1301})",
                R"({"action": "window_menu", "choose": 1302})",
                R"({"action": "window", "do": "double_click", "row": "Channels", "column": "icon"})",
            };
            // The session opens the window before its first random step, which the search and the
            // double-click rely on.
            return window[pick(4)];
        }
        // The index gives each render of a session its own output name, and 8x6 pixels keep the
        // many renders short.
        case 8:
            return R"({"action": "render", "output": "o", "name": "r)" + std::to_string(index) +
                   R"(", "size": "8x6"})";
        case 9:
        case 10:
            return R"({"action": "execute"})";
        case 11:
            // One draw that yields two actions. This is why the test counts the actions in the
            // finished text with Steps() and does not rely on the number of draws.
            return R"({"action": "choose", "node": "source", "parameter": "MATERIAL_DIFFUSION_SHADER",
                       "entry": 99995},
                      {"action": "choose", "node": "other", "parameter": "MATERIAL_COLOR_SHADER",
                       "entry": 1029209})";
        case 12:
            return R"({"action": "set", "node": "objects/Floor", "parameter": "PLANE_MATERIAL",
                       "value": {"link": ")" +
                   std::string(pick(2) ? "channels" : "linked") + "\"}}";
        default:
            return R"({"action": "set", "node": "link", "parameter": "XLINK_FOLLOW", "value": )" +
                   std::string(pick(2) ? "true" : "false") + "}";
    }
}

// Counts the quoted key "action", which each step has exactly once. The text above gives 2 for
// case 11 and 1 for every other case. No step may use that word as a value, or the undo arithmetic
// below would be off by one.
int Steps(const std::string& actions) {
    int n = 0;
    for (std::size_t at = actions.find("\"action\""); at != std::string::npos;
         at = actions.find("\"action\"", at + 1))
        ++n;
    return n;
}

// A saved scene without the materials' bits: folding and the active material have no undo.
kit::Json WithoutMaterialBits(const std::string& saved) {
    kit::Json scene = kit::Json::parse(saved);
    // Applied to both scenes before they are compared, so a difference in folding or in the active
    // material does not count.
    for (kit::Json& material : scene.at("materials")) material.erase("bits");
    return scene;
}

// Each seed needs two runs of the same session. The first undoes far too often and learns from the
// error how many undos were possible; the second undoes exactly that many times and saves the
// result, which the first cannot do because it ends in an error.
TEST(QhostUndo, RandomSessionsUndoneToTheStartGiveTheSceneBack) {
    constexpr int kSessions = 12;
    constexpr int kSteps = 30;
    for (int seed = 1; seed <= kSessions; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(static_cast<unsigned>(seed));
        // The start is saved before anything else happens. The list is left without its closing
        // bracket, so that the steps, the undos and the last save can be appended.
        std::string session = R"([
            {"action": "save", "file": "start.scene.json"},
            {"action": "window", "do": "open"})";
        for (int i = 0; i < kSteps; ++i) session += ",\n" + RandomStep(random, i);
        // How many undo steps the session made: undo until there is nothing left.
        constexpr int kMoreUndos = 200;
        std::string probe = session;
        // This has to be more than a session of 30 draws can fill. With too few undos the probe
        // would end with code 0 and the assertion on code 1 would stop the test.
        for (int i = 0; i < kMoreUndos; ++i) probe += R"(, {"action": "undo"})";
        test::TempDir dir;
        const Result counted = RunLinkScene(dir, probe + "]");
        ASSERT_EQ(counted.code, 1) << counted.err;
        const std::string marker = "steps.actions.json: /";
        const std::size_t at = counted.err.find(marker);
        ASSERT_NE(at, std::string::npos) << counted.err;
        // Makes sure that the run ended because the undos ran out. Had a random step failed
        // instead, its index would lead to a meaningless count.
        ASSERT_NE(counted.err.find("(undo): there is nothing to undo"), std::string::npos)
            << counted.err << session;
        // The index in the message counts from 0 over all the steps, so it equals the session's
        // actions plus the undos that worked. With 35 actions the first undo is step 35; if step
        // 55 is the one that fails, 55 - 35 = 20 undos went through. std::stoi stops at the blank
        // after the digits.
        const int undos = std::stoi(counted.err.substr(at + marker.size())) - Steps(session);
        // Without a single undo the second run would show nothing about undoing.
        ASSERT_GT(undos, 0);

        std::string full = session;
        for (int i = 0; i < undos; ++i) full += R"(, {"action": "undo"})";
        full += R"(, {"action": "save", "file": "end.scene.json"}])";
        // Replays the session in the same directory, so start.scene.json is written afresh and
        // both files compared below come from this run.
        const Result r = RunLinkScene(dir, full);
        ASSERT_EQ(r.code, 0) << r.err << session;
        // Dumped with an indent of 2, so that a mismatch shows up as differing lines and not as
        // one very long one; the session is printed along with it to let the failure be replayed.
        EXPECT_EQ(WithoutMaterialBits(test::ReadFile(dir / "end.scene.json")).dump(2),
                  WithoutMaterialBits(test::ReadFile(dir / "start.scene.json")).dump(2))
            << session;
    }
}

}  // namespace
