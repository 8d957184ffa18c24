// What the shader list's tests share: a folder of their own for texture files, and the window
// opened through its command, with its tree view's rows found by name.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/kit_document.h"
#include "core/kit_world.h"
#include "plugin_env.h"
#include "shader_finder.h"
#include "ui/kit_dialog.h"

namespace test {

// A folder of its own for texture files, removed at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        path = std::filesystem::temp_directory_path() /
               ("shader_list_test_" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string File(const std::string& name) const {
        std::ofstream(path / name) << "x";
        return (path / name).string();
    }
};

class ShaderListWindow : public ::testing::Test {
protected:
    void SetUp() override {
        kit::TakeCoreMessages();
        kit::ClearRequests();
        kit::ClearConsole();
    }
    void TearDown() override {
        kit::CloseAllDialogs();
        functable.SetSelected(nullptr);
        ASSERT_NE(g_cmd, nullptr);
        g_cmd->dialog.filter.active_only = 0;
        kit::TakeCoreMessages();
    }
    GeDialog* OpenList() {
        EXPECT_TRUE(CallCommand(ID_SHADERLIST, 0));
        GeDialog* dlg = kit::FindDialog(ID_SHADERLIST);
        EXPECT_NE(dlg, nullptr);
        return dlg;
    }
    static kit::TreeView* Tree(GeDialog* dlg) { return kit::FindTreeView(dlg); }
    // The rows a user sees, as "name@depth", names without their closing blank.
    static std::vector<std::string> Rows(GeDialog* dlg) {
        std::vector<std::string> out;
        for (const kit::TreeRow& r : Tree(dlg)->Rows(true)) {
            std::string n = r.name.GetStd();
            if (!n.empty() && n.back() == ' ') n.pop_back();
            out.push_back(n + "@" + std::to_string(r.depth));
        }
        return out;
    }
    static void* Row(GeDialog* dlg, const std::string& name) {
        for (const kit::TreeRow& r : Tree(dlg)->Rows(true))
            if (r.name.GetStd() == name + " ") return r.obj;
        ADD_FAILURE() << "no row " << name;
        return nullptr;
    }
    static std::vector<std::string> RequestsOf(const std::string& kind) {
        std::vector<std::string> out;
        for (const kit::Request& r : kit::Requests())
            if (r.kind == kind) out.push_back(r.text);
        return out;
    }
};

}  // namespace test
