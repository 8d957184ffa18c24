/*
 * Follows the plug-in from start to end: its answers to host messages, what it registers and in
 * which order, which host functions it replaces, and what its library exports. The registry, the
 * function tables and the console are shared by the whole process. Tests that disturb them
 * therefore use a fixture that ends the plug-in, puts the host back as it was and starts the
 * plug-in again, also after each test.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "core/kit_registry.h"
#include "plugin_env.h"

namespace {

// The plug-in's objects in the order the registry holds them.
std::vector<Int32> RegisteredPluginIds() {
    // Node types come first and commands after them, so positions tell the order of registration
    // only within one kind.
    std::vector<Int32> ids;
    for (const kit::NodeType& type : kit::NodeTypes())
        if (type.from_plugin) ids.push_back(type.id);
    for (const kit::CommandType& command : kit::CommandTypes()) ids.push_back(command.id);
    return ids;
}

bool Registered(Int32 id) {
    const auto ids = RegisteredPluginIds();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(PluginFrame, PluginMessageAnswers) {
    EXPECT_TRUE(PluginMessage(PLUGINMSG_NOOP, nullptr));
    EXPECT_FALSE(PluginMessage(PLUGINMSG_END_ACTIVITY, nullptr));
    EXPECT_FALSE(PluginMessage(12345, nullptr));

    kit::SetLoadingPluginResDir(Filename(String(test::SourceDir())) + Filename("res"));
    EXPECT_TRUE(PluginMessage(PLUGINMSG_INIT_SYS, nullptr));
    // The folder is read anew at each PLUGINMSG_INIT_SYS, so a bad one fails even after a good one
    // succeeded.
    kit::SetLoadingPluginResDir(Filename("/nonexistent/quiva/res"));
    EXPECT_FALSE(PluginMessage(PLUGINMSG_INIT_SYS, nullptr));
    // Put the real resource back for the other tests.
    kit::SetLoadingPluginResDir(Filename(String(test::SourceDir())) + Filename("res"));
    EXPECT_TRUE(PluginMessage(PLUGINMSG_INIT_SYS, nullptr));
    kit::SetLoadingPluginResDir(Filename());
}

// Ends the plug-in and starts it again on a clean registry, with the host's own functions in
// the tables.
class PluginRestart : public ::testing::Test {
protected:
    // The order matters. PluginEnd leaves its replacements in the host's tables, so these are
    // restored before PluginStart sees them again, and the old types are forgotten because an ID
    // still held makes its registration fail.
    void Restart() {
        PluginEnd();
        *GetGeneralFunctionTable() = test::OriginalHostTables().general;
        *GetShaderFunctionTable() = test::OriginalHostTables().shaders;
        kit::ForgetPluginTypes();
        kit::ClearConsole();
        started_ = PluginStart();
    }
    // Runs after a failed assertion too, so later tests find a started plug-in.
    void TearDown() override { Restart(); }
    bool started_ = false;
};

TEST_F(PluginRestart, BannerAndRegistrationOrder) {
    Restart();
    EXPECT_TRUE(started_);
    const auto lines = kit::ConsoleLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Brandvik Quiva Shaders v1.55");

    const auto ids = RegisteredPluginIds();
    // A missing ID would get the position past the end, so the assertions below first make sure
    // that all three are there.
    auto pos = [&](Int32 id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    ASSERT_TRUE(Registered(ID_SHADERHOOK));
    ASSERT_TRUE(Registered(ID_XLINK));
    ASSERT_TRUE(Registered(ID_XCHANNEL));
    EXPECT_LT(pos(ID_SHADERHOOK), pos(ID_XLINK));
    EXPECT_LT(pos(ID_XLINK), pos(ID_XCHANNEL));
}

TEST_F(PluginRestart, FailingLinkShaderRegistrationPrintsNoBannerAndGoesOn) {
    // The steps of Restart without the start, which leaves room to occupy the ID in between.
    PluginEnd();
    *GetGeneralFunctionTable() = test::OriginalHostTables().general;
    *GetShaderFunctionTable() = test::OriginalHostTables().shaders;
    kit::ForgetPluginTypes();
    // Another object holds the link shader's ID, so its registration fails.
    kit::NodeType squatter;
    squatter.id = ID_XLINK;
    squatter.kind = kit::NodeKind::Shader;
    squatter.name = "Squatter";
    squatter.from_plugin = true;
    ASSERT_TRUE(kit::RegisterNodeType(squatter));
    kit::ClearConsole();

    EXPECT_TRUE(PluginStart());
    const auto lines = kit::ConsoleLines();
    // Only the banner is ruled out; other lines may be printed.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Brandvik Quiva Shaders v1.55"), 0);
    EXPECT_TRUE(Registered(ID_XCHANNEL));
    EXPECT_EQ(kit::FindNodeType(ID_XLINK)->name, String("Squatter"));
}

TEST_F(PluginRestart, ReplacedHostFunctionsStayAfterPluginEnd) {
    Restart();
    // Copies by value, since the pointers lead to the live tables that PluginEnd might change.
    const GeneralFunctionTable general = *GetGeneralFunctionTable();
    const ShaderFunctionTable shaders = *GetShaderFunctionTable();
    EXPECT_NE(general.CallHelpBrowser, test::OriginalHostTables().general.CallHelpBrowser);
    EXPECT_NE(shaders.BuildShaderPopupMenu,
              test::OriginalHostTables().shaders.BuildShaderPopupMenu);
    EXPECT_NE(shaders.HandleShaderPopup, test::OriginalHostTables().shaders.HandleShaderPopup);
    PluginEnd();
    EXPECT_EQ(GetGeneralFunctionTable()->CallHelpBrowser, general.CallHelpBrowser);
    EXPECT_EQ(GetShaderFunctionTable()->BuildShaderPopupMenu, shaders.BuildShaderPopupMenu);
    EXPECT_EQ(GetShaderFunctionTable()->HandleShaderPopup, shaders.HandleShaderPopup);
    EXPECT_EQ(copy_buffer, nullptr);
}

// The library exports the three entry points and nothing else.
TEST(PluginFrame, ExportsExactlyTheThreeEntryPoints) {
    const std::string module =
        std::string(QUIVA_TEST_BUILD_DIR) + "/plugins/quiva_shaders/quiva_shaders.so";
    // Lists the dynamic symbols that the library itself defines; the quotes keep a path with
    // spaces in one piece.
    const std::string command = "nm -D --defined-only '" + module + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        // A symbol line has an address, a kind letter and a name; a line with fewer fields is
        // skipped.
        if (fields >> address >> kind >> name) exported.insert(name);
    }
    // pclose gives the command's exit status, so a missing tool or library is reported as such and
    // not as a wrong set of names.
    ASSERT_EQ(pclose(pipe), 0) << command << " failed";
    EXPECT_EQ(exported, (std::set<std::string>{"PluginEnd", "PluginMessage", "PluginStart"}));
}

}  // namespace
