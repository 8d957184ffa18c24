// The plug-in loader on real libraries: a probe plug-in that loads its resource and registers a
// shader and a command, a library without all entry points, one whose resource does not load, and
// a file that is no library at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../fixtures/test_files.h"
#include "api_description.h"
#include "api_material.h"
#include "core/kit_plugins.h"
#include "core/kit_world.h"

namespace {

namespace fs = std::filesystem;

// The probe library and its resource use the same two ids, and nothing but equal numbers ties them
// to these constants.
constexpr Int32 kProbeShader = 1999001;
constexpr Int32 kProbeCommand = 1999002;

// Compares whole lines, so a message with anything added or missing does not count as found.
bool HasLine(const std::string& line) {
    const std::vector<std::string> lines = kit::ConsoleLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A plug-ins folder laid out as the host finds it, built from the test plug-ins of the build.
class PluginFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The loader, the registered types and the console outlast a single test. With leftovers
        // from an earlier one, loading the probe again would be refused as already loaded, or its
        // ids as registered already.
        kit::EndPlugins();
        kit::ForgetPluginTypes();
        kit::ClearConsole();
        const fs::path built = fs::path(test::BuildDir()) / "test_plugins";
        for (const char* name : {"probe_plugin", "noentry_plugin", "refusing_plugin"}) {
            // The folder has to exist first, since copy_file creates no directories.
            fs::create_directories(dir.Path() / name);
            fs::copy_file(built / name / (std::string(name) + ".so"),
                          dir.Path() / name / (std::string(name) + ".so"));
        }
        // Only the probe gets a res folder. The refusing plug-in goes without one, and its missing
        // path is what the loader's message names.
        fs::copy(fs::path(test::SourceDir()) / "tests/fixtures/probe_plugin_res",
                 dir.Path() / "probe_plugin/res", fs::copy_options::recursive);
        // The file has the name of its folder, so it is tried as a plug-in and fails on its
        // content alone.
        test::WriteFile(dir / "broken_plugin/broken_plugin.so", "not a library");
        // Folders without a library of their name are no plug-ins and are passed over silently.
        test::WriteFile(dir / "notes/readme.txt", "x");
    }
    // Runs even when an ASSERT has cut the test short, and before dir is destroyed, so plug-ins
    // are ended while their folder is still there.
    void TearDown() override {
        kit::EndPlugins();
        kit::ForgetPluginTypes();
    }
    // Gives the path as the loader prints it in front of its messages: "probe_plugin" becomes
    // probe_plugin/probe_plugin.so below the folder.
    std::string Lib(const std::string& name) const { return dir / (name + "/" + name + ".so"); }

    test::TempDir dir;
};

TEST_F(PluginFolder, StartsThePluginsAndReportsTheOthers) {
    // The result counts started plug-ins, not libraries found: four are tried here and one starts.
    EXPECT_EQ(kit::LoadPlugins(Filename(String(dir.Path().string()))), 1);
    EXPECT_TRUE(HasLine("probe plug-in started: shader, command"));
    EXPECT_TRUE(HasLine(Lib("noentry_plugin") + ": not a plug-in: missing entry point PluginEnd"));
    EXPECT_TRUE(HasLine(Lib("refusing_plugin") +
                        ": PluginMessage(PLUGINMSG_INIT_SYS) answered false (its resource in " +
                        (dir / "refusing_plugin/res") + " did not load); skipped"));
    EXPECT_FALSE(HasLine("noentry plug-in started"));
    EXPECT_FALSE(HasLine("refusing plug-in started"));
    const std::vector<std::string> lines = kit::ConsoleLines();
    // The text after the path is left open, so only the start of the line is compared; rfind with
    // position 0 matches nowhere else. The count also catches a library reported twice.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) {
                                return l.rfind(Lib("broken_plugin") + ": ", 0) == 0;
                            }),
              1);
    // A started plug-in is known with the first line it printed while starting, its banner.
    const std::vector<kit::StartedPlugin> started = kit::StartedPlugins();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].path, Lib("probe_plugin"));
    EXPECT_EQ(started[0].banner, "probe plug-in started: shader, command");
    // The resource folder is set only for the time of a load. If it stayed set, a later
    // registration could pick up this plug-in's resources.
    EXPECT_EQ(kit::LoadingPluginResDir(), Filename());

    // What the probe registered, from its own resource.
    const kit::NodeType* shader = kit::FindNodeType(kProbeShader);
    ASSERT_TRUE(shader);
    EXPECT_EQ(shader->kind, kit::NodeKind::Shader);
    EXPECT_EQ(shader->name, String("Probe Shader"));
    EXPECT_EQ(shader->description_name, String("xprobe"));
    EXPECT_TRUE(shader->from_plugin);
    const std::vector<kit::PluginObject> objects = kit::PluginObjects();
    // The objects come in the order of registration, the shader before the command.
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].id, kProbeShader);
    EXPECT_EQ(objects[0].kind, "shader");
    EXPECT_EQ(objects[0].description, "xprobe");
    EXPECT_EQ(objects[1].id, kProbeCommand);
    EXPECT_EQ(objects[1].kind, "command");
    EXPECT_EQ(objects[1].name, "Probe Command");

    // Its nodes work: they sample, and describe themselves from the plug-in's resource.
    BaseShader* sh = BaseShader::Alloc(kProbeShader);
    ASSERT_TRUE(sh);
    ChannelData cd;
    // These three fractions are exact in binary, so the result can be compared without a
    // tolerance.
    EXPECT_EQ(sh->Sample(&cd), Vector(0.25, 0.5, 0.75));
    Description* desc = Description::Alloc();
    // Loading is over and the resource folder is empty again, so the description has to be found
    // from the type's id alone.
    ASSERT_TRUE(desc->LoadDescription(kProbeShader));
    EXPECT_EQ(desc->GetParameter(DescID(1001))->GetString(DESC_NAME), String("Strength"));
    Description::Free(desc);
    BaseShader::Free(sh);

    // An empty console lets the whole output be compared below, which checks the order and rules
    // out further lines.
    kit::ClearConsole();
    EXPECT_TRUE(CallCommand(kProbeCommand));
    EXPECT_FALSE(CallCommand(1999555));
    const std::vector<std::string> expected{"probe command: no document",
                                            "unknown command 1999555"};
    EXPECT_EQ(kit::ConsoleLines(), expected);

    kit::EndPlugins();
    EXPECT_TRUE(HasLine("probe plug-in ended"));
    EXPECT_TRUE(kit::StartedPlugins().empty());
}

TEST_F(PluginFolder, APluginIsStartedOnceAndCanStartAgainAfterItsEnd) {
    const Filename lib(String(Lib("probe_plugin")));
    const Filename res(String(dir / "probe_plugin/res"));
    ASSERT_TRUE(kit::LoadPlugin(lib, res));
    EXPECT_FALSE(kit::LoadPlugin(lib, res));
    EXPECT_TRUE(HasLine(Lib("probe_plugin") + ": already loaded"));
    // Ending the plug-in and forgetting its types are separate steps, and a start needs both
    // behind it: an id still registered would be refused. The console is cleared so that the first
    // start's banner cannot satisfy the last check.
    kit::EndPlugins();
    kit::ForgetPluginTypes();
    kit::ClearConsole();
    ASSERT_TRUE(kit::LoadPlugin(lib, res));
    EXPECT_TRUE(HasLine("probe plug-in started: shader, command"));
}

TEST_F(PluginFolder, RegistrationsThatCannotBeMade) {
    ASSERT_TRUE(kit::LoadPlugin(Filename(String(Lib("probe_plugin"))),
                                Filename(String(dir / "probe_plugin/res"))));
    kit::ClearConsole();
    // A second start of the same objects (as from a second copy of the plug-in) is refused.
    kit::SetLoadingPluginResDir(Filename(String(dir / "probe_plugin/res")));
    // The return type is spelled out because the lambda would otherwise return ShaderData*, not
    // the NodeData* declared for an allocator.
    const DataAllocator alloc = []() -> NodeData* { return new ShaderData; };
    EXPECT_FALSE(RegisterShaderPlugin(kProbeShader, "Again", 0, alloc, "xprobe", 0));
    kit::SetLoadingPluginResDir(Filename());
    EXPECT_TRUE(HasLine("RegisterShaderPlugin 1999001: the ID is registered already"));

    EXPECT_FALSE(RegisterShaderPlugin(1999010, "No resource", 0, alloc, "xmissing", 0));
    EXPECT_TRUE(
        HasLine("RegisterShaderPlugin 1999010: description resource \"xmissing\" not found"));
    // The resource is found even with the folder empty, as the probe has loaded it, but the id it
    // describes must equal the one being registered: 1999001 is not 1999011.
    EXPECT_FALSE(RegisterShaderPlugin(1999011, "Wrong type", 0, alloc, "xprobe", 0));
    EXPECT_TRUE(HasLine(
        "RegisterShaderPlugin 1999011: description resource \"xprobe\" describes type 1999001"));
    EXPECT_FALSE(RegisterShaderPlugin(1999012, "", 0, alloc, "", 0));
    EXPECT_TRUE(HasLine("RegisterShaderPlugin 1999012: no name"));
    EXPECT_FALSE(RegisterSceneHookPlugin(1999013, "Hook", 0, nullptr, 1000, 0));
    EXPECT_TRUE(HasLine("RegisterSceneHookPlugin 1999013: no allocator or command data"));
    // Node types and commands share one range of ids, so a command cannot take the shader's, and
    // the refused call leaves no command behind.
    CommandData clash;
    EXPECT_FALSE(RegisterCommandPlugin(kProbeShader, "Clash", 0, nullptr, "", &clash));
    EXPECT_EQ(kit::FindCommandType(kProbeShader), nullptr);
    // Much the same call as the refused hook above, now with an allocator; it succeeds and the
    // priority of 1000 reaches the stored type.
    EXPECT_TRUE(RegisterSceneHookPlugin(1999014, "Hook", 0, alloc, 1000, 0));
    EXPECT_EQ(kit::FindNodeType(1999014)->priority, 1000);
}

// Needs no plug-ins on disk and so does without the fixture, which is why it clears the console
// itself.
TEST(PluginFolderErrors, AMissingFolderIsReported) {
    kit::ClearConsole();
    EXPECT_EQ(kit::LoadPlugins(Filename("/nonexistent/plugins")), 0);
    EXPECT_TRUE(HasLine("/nonexistent/plugins: no such plug-ins folder"));
}

// A plug-in class that overrides nothing gets these answers: hooks and commands report success,
// while RestoreLayout answers false. The defaults have to cope with null arguments.
TEST(PluginDataDefaults, SceneHookAndCommandDefaults) {
    SceneHookData hook;
    EXPECT_EQ(hook.InitSceneHook(nullptr, nullptr, nullptr), EXECUTIONRESULT_OK);
    EXPECT_EQ(hook.Execute(nullptr, nullptr, nullptr, 0, 0), EXECUTIONRESULT_OK);
    CommandData cmd;
    EXPECT_TRUE(cmd.Execute(nullptr));
    EXPECT_FALSE(cmd.RestoreLayout(nullptr));
}

}  // namespace
