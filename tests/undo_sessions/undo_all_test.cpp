// Random sessions of action steps on the demo scene (edits, replacements, deletions, renders,
// executions, undo and redo in between), undone to the start, give back the scene saved before
// them byte for byte; the reproducers of two faults are sessions among them. The steps run in
// this process, through qhost's own step code, so that a few hundred sessions take seconds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../fixtures/test_files.h"
#include "actions.h"
#include "core/kit_plugins.h"
#include "core/kit_world.h"
#include "render/kit_image_io.h"
#include "scene/kit_scene.h"

namespace {

namespace fs = std::filesystem;

// The plug-ins of the build, loaded once as qhost loads them, ended at exit as qhost ends them;
// renders write into a folder of the process's own.
class PluginsLoaded : public ::testing::Environment {
public:
    void SetUp() override {
        kit::SetConsoleEcho(nullptr, nullptr);
        ASSERT_GT(kit::LoadPlugins(Filename(String(QUIVA_TEST_BUILD_DIR "/plugins"))), 0);
        // In memory where there is such a place: every render replaces its picture, and a file
        // system that discards freed blocks at once makes that slow.
        const fs::path memory("/dev/shm");
        std::error_code ec;
        const fs::path base = fs::is_directory(memory, ec) ? memory : fs::temp_directory_path();
        folder_ = base / ("undo_sessions_" + std::to_string(getpid()));
        fs::create_directories(folder_);
        fs::current_path(folder_);
        std::atexit([] { kit::EndPlugins(); });
    }
    void TearDown() override {
        std::error_code ec;
        fs::current_path("/", ec);
        fs::remove_all(folder_, ec);
    }

private:
    fs::path folder_;
};

[[maybe_unused]] ::testing::Environment* const kPlugins =
    ::testing::AddGlobalTestEnvironment(new PluginsLoaded);

// The demo scene with multipass off: a render writes its one small picture and no pass files.
std::string DemoScene() {
    std::string scene =
        test::ReadFile(std::string(QUIVA_TEST_SOURCE_DIR) + "/docs/examples/demo.scene.json");
    const std::string on = "\"RENDER_MULTIPASS_ENABLE\": true";
    const std::size_t at = scene.find(on);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) scene.replace(at, on.size(), "\"RENDER_MULTIPASS_ENABLE\": false");
    return scene;
}

// A session on a fresh copy of the demo scene; each step runs on its own, so that a step that
// does not fit the state that the others left (a node deleted before) fails alone and changes
// nothing.
class Demo {
public:
    Demo() {
        session_.out = &printed_;
        std::string why;
        BaseDocument* doc =
            kit::LoadSceneFromString(DemoScene(), Filename(String("demo.scene.json")), &why);
        EXPECT_NE(doc, nullptr) << why;
        session_.Adopt(doc);
    }
    bool Run(const std::string& step, std::string* why = nullptr) {
        std::string error;
        const bool ok = qhost::RunActionText(session_, "[" + step + "]", "session", &error);
        if (why) *why = error;
        return ok;
    }
    std::string Saved() {
        std::string why;
        const std::string text = kit::SaveSceneToString(session_.doc, &why);
        EXPECT_FALSE(text.empty()) << why;
        return text;
    }
    // Undoes every step there is; how many.
    int UndoAll() {
        int undone = 0;
        while (Run(R"({"action": "undo"})")) ++undone;
        return undone;
    }

private:
    qhost::Session session_;
    std::ostringstream printed_;
};

constexpr const char* kRender =
    R"({"action": "render", "output": "out", "name": "r", "size": "8x6", "frames": "0"})";

// One step of a random session on the demo scene.
std::string RandomStep(std::mt19937& random) {
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const auto real = [&] { return std::to_string(1 + pick(900) / 100.0); };
    const auto either = [&](const char* a, const char* b) { return std::string(pick(2) ? a : b); };
    const char* const links[] = {"linked-link", "override-link", "Link Shader"};
    const char* const targets[] = {"noise", "gradient", "channel", "multipass"};
    const char* const channels[] = {"8001", "8002", "8006"};
    const char* const fields[] = {"MATERIAL_BUMP_SHADER", "MATERIAL_LUMINANCE_SHADER"};
    switch (pick(16)) {
        case 0:
            return R"({"action": "set", "node": "noise", "parameter": "NOISESHADER_SCALE", "value": )" +
                   real() + "}";
        case 1:
            return R"({"action": "replace", "node": "channels", "parameter": ")" +
                   std::string(fields[pick(2)]) + R"(", "type": ")" +
                   either("Xcolor", "Xgradient") + R"(", "name": "Replacement"})";
        case 2:
            return R"({"action": "replace", "node": "source", "parameter": "MATERIAL_COLOR_SHADER",
                       "type": ")" +
                   either("Xcolor", "Xgradient") + R"(", "name": "Replacement"})";
        case 3:
            return R"({"action": "set", "node": "channel", "parameter": ")" +
                   std::string(channels[pick(3)]) + R"(", "value": )" + either("true", "false") +
                   "}";
        case 4:
            return R"({"action": "set", "node": "channels", "parameter": ")" +
                   std::string(fields[pick(2)]) + R"(", "value": {"link": null}})";
        case 5:
            return R"({"action": "delete", "node": ")" + either("noise", "gradient") + "\"}";
        case 6:
            return R"({"action": "set", "node": ")" + std::string(links[pick(3)]) +
                   R"(", "parameter": "XLINK_SHADER", "value": {"link": ")" + targets[pick(4)] +
                   "\"}}";
        case 7:
            return R"({"action": "set", "node": ")" + std::string(links[pick(3)]) +
                   R"(", "parameter": "XLINK_FOLLOW", "value": )" + either("true", "false") + "}";
        case 8:
            return R"({"action": "set", "node": "override-link", "parameter": "1002", "value": )" +
                   real() + "}";
        case 9:
            return R"({"action": "set", "node": "multipass", "parameter": "XMULTIPASS_SHADER",
                       "value": {"link": ")" +
                   either("noise", "linked-link") + "\"}}";
        case 10:
            return R"({"action": "press", "node": "multipass", "parameter": ")" +
                   either("XMULTIPASS_ADDPOSTEFFECT", "XMULTIPASS_ADDOBJECTBUFFER") + "\"}";
        case 11:
            return kRender;
        case 12:
        case 13:
        case 14:
            return R"({"action": "execute"})";
        default:
            return either(R"({"action": "undo"})", R"({"action": "redo"})");
    }
}

// A session: an execution, the scene as saved, the steps, then undo to the start and a render
// (whose pass answers the undo), then the scene as saved.
struct Outcome {
    std::string start;
    std::string end;
    int undone = 0;
};

Outcome RunSession(const std::vector<std::string>& steps) {
    Demo demo;
    EXPECT_TRUE(demo.Run(R"({"action": "execute"})"));
    Outcome outcome;
    outcome.start = demo.Saved();
    for (const std::string& step : steps) demo.Run(step);
    outcome.undone = demo.UndoAll();
    EXPECT_TRUE(demo.Run(kRender));
    outcome.end = demo.Saved();
    return outcome;
}

// The reproducers: the channel shader's source replaced out of the bump channel, a render, undo;
// the shader that the link shaders link to deleted, undo, a render.
TEST(UndoAll, TheReproducersGiveTheSavedSceneBack) {
    const std::vector<std::vector<std::string>> sessions = {
        {R"({"action": "replace", "node": "channels", "parameter": "MATERIAL_BUMP_SHADER",
             "type": "Xcolor", "name": "Replacement"})",
         kRender},
        {R"({"action": "delete", "node": "noise"})"},
        {R"({"action": "delete", "node": "noise"})", R"({"action": "execute"})"},
    };
    for (const auto& steps : sessions) {
        SCOPED_TRACE(steps.front());
        const Outcome outcome = RunSession(steps);
        EXPECT_EQ(outcome.undone, 1);
        EXPECT_EQ(outcome.end, outcome.start);
    }
}

// After the replace, render and undo the channel shader works as before: its ticked luminance
// channel, emptied, is filled again by the next render.
TEST(UndoAll, TheChannelShaderFillsItsChannelsAfterTheUndo) {
    Demo demo;
    std::string why;
    ASSERT_TRUE(demo.Run(R"({"action": "replace", "node": "channels",
        "parameter": "MATERIAL_BUMP_SHADER", "type": "Xcolor", "name": "Replacement"})",
                         &why))
        << why;
    ASSERT_TRUE(demo.Run(kRender, &why)) << why;
    ASSERT_TRUE(demo.Run(R"({"action": "undo"})", &why)) << why;
    ASSERT_TRUE(demo.Run(R"({"action": "set", "node": "channels",
        "parameter": "MATERIAL_LUMINANCE_SHADER", "value": {"link": null}})",
                         &why))
        << why;
    ASSERT_TRUE(demo.Run(kRender, &why)) << why;
    EXPECT_TRUE(demo.Run(R"({"action": "expect", "node": "channels",
        "parameter": "MATERIAL_LUMINANCE_SHADER", "value": {"link": "gradient"}})",
                         &why))
        << why;
}

TEST(UndoAll, RandomSessionsUndoneToTheStartGiveTheSavedSceneBack) {
    constexpr int kSessions = 300;
    constexpr int kSteps = 32;
    for (int seed = 1; seed <= kSessions; ++seed) {
        std::mt19937 random(static_cast<unsigned>(seed));
        std::vector<std::string> steps;
        for (int i = 0; i < kSteps; ++i) steps.push_back(RandomStep(random));
        const Outcome outcome = RunSession(steps);
        std::string listed;
        for (const std::string& step : steps) listed += step + "\n";
        ASSERT_EQ(outcome.end, outcome.start) << "seed " << seed << ":\n" << listed;
    }
}

}  // namespace
