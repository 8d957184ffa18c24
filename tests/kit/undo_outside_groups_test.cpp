// Undo records made with no group open: a scene hook's pass joins the step it answers, and
// nothing else does — not after a finished step, not after the hook's pass has returned — so an
// undo never takes back a later change that no step recorded.
#include <gtest/gtest.h>

#include "api_document.h"
#include "api_material.h"
#include "api_plugin.h"
#include "core/kit_registry.h"

namespace {

constexpr Int32 kFollowingHook = 1999301;  // renames the material "Hooked" in every pass

BaseMaterial* g_target = nullptr;
bool g_hook_recorded = false;  // what the hook's AddUndo answered in its last pass

class FollowingHook final : public SceneHookData {
public:
    static NodeData* Alloc() { return new FollowingHook; }
    Int32 Execute(BaseSceneHook*, BaseDocument* doc, BaseThread*, Int32, Int32) override {
        if (!g_target) return EXECUTIONRESULT_OK;
        g_hook_recorded = doc->AddUndo(UNDOTYPE_CHANGE_SMALL, g_target);
        g_target->GetDataInstance()->SetLong(1, 7);
        return EXECUTIONRESULT_OK;
    }
};

class UndoOutsideGroups : public ::testing::Test {
protected:
    void SetUp() override {
        kit::ForgetPluginTypes();
        kit::NodeType hook;
        hook.id = kFollowingHook;
        hook.kind = kit::NodeKind::SceneHook;
        hook.name = "Following";
        hook.alloc = FollowingHook::Alloc;
        hook.from_plugin = true;
        ASSERT_TRUE(kit::RegisterNodeType(hook));
        doc = BaseDocument::Alloc();
        mat = BaseMaterial::Alloc(Mmaterial);
        mat->SetName("m");
        doc->InsertMaterial(mat);
        other = BaseMaterial::Alloc(Mmaterial);
        other->SetName("other");
        doc->InsertMaterial(other, mat);
    }
    void TearDown() override {
        g_target = nullptr;
        BaseDocument::Free(doc);
        kit::ForgetPluginTypes();
    }

    // One finished step that renames m.
    void RenameInAStep(const char* name) {
        ASSERT_TRUE(doc->StartUndo());
        ASSERT_TRUE(doc->AddUndo(UNDOTYPE_CHANGE, mat));
        mat->SetName(name);
        ASSERT_TRUE(doc->EndUndo());
    }

    BaseDocument* doc = nullptr;
    BaseMaterial* mat = nullptr;
    BaseMaterial* other = nullptr;
};

TEST_F(UndoOutsideGroups, AfterAFinishedStepAddUndoAnswersFalseAndUndoLeavesTheLaterChange) {
    RenameInAStep("one");
    EXPECT_FALSE(doc->AddUndo(UNDOTYPE_CHANGE, other));
    other->SetName("later");
    ASSERT_TRUE(doc->DoUndo());
    EXPECT_EQ(mat->GetName(), String("m"));
    EXPECT_EQ(other->GetName(), String("later")) << "the undo took back a change of no step";
    ASSERT_TRUE(doc->DoRedo());
    EXPECT_EQ(mat->GetName(), String("one"));
    EXPECT_EQ(other->GetName(), String("later"));
}

TEST_F(UndoOutsideGroups, AHookPassJoinsTheLastStepAndNothingAfterItDoes) {
    RenameInAStep("one");
    g_target = mat;
    ASSERT_TRUE(doc->ExecutePasses(nullptr, true, true, true, 0));
    EXPECT_TRUE(g_hook_recorded) << "the hook answers the step's edit";
    EXPECT_EQ(doc->GetUndoCount(), 1);
    g_target = nullptr;

    // The pass has returned: a record now has no step to join.
    EXPECT_FALSE(doc->AddUndo(UNDOTYPE_CHANGE, other));
    other->SetName("later");
    ASSERT_TRUE(doc->DoUndo());
    EXPECT_EQ(mat->GetName(), String("m"));
    EXPECT_EQ(mat->GetDataInstance()->GetLong(1, -1), -1) << "the hook's change went with it";
    EXPECT_EQ(other->GetName(), String("later"));
}

}  // namespace
