// Documents: their lists and branches, render settings, active material and document, scene hooks
// (made per document, executed by priority, freed with it) and the queue of core messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/kit_document.h"
#include "core/kit_nodes.h"

namespace {

// The first four are hook type ids; the last two are keys that a test sets in a single hook node
// to make that node fail.
enum : Int32 {
    ID_HOOK_LOW = 1990421,
    ID_HOOK_HIGH = 1990422,
    ID_HOOK_MID = 1990423,
    ID_HOOK_LATE = 1990424,
    HOOK_FAIL_INIT = 1000,  // Boolean in the hook node's container
    HOOK_FAIL_EXECUTE = 1001,
};

// Shared by all hook nodes, so it records the order of calls across hooks. SetUp empties it before
// the document is made.
std::vector<std::string> g_hook_log;

// Logs "<what>:<hook node name>" for each call; fails where its container says so.
class HookProbe final : public SceneHookData {
public:
    static NodeData* Alloc() { return new HookProbe; }
    // The node is named after its type id, which lets log entries tell hooks apart: the hook of
    // priority 1000 logs "init:1990422".
    bool Init(GeListNode* node) override {
        static_cast<BaseList2D*>(node)->SetName(std::to_string(node->GetType()));
        return true;
    }
    // The key is read at the time of the call, so a test can switch the failure on or off after
    // the node exists. Any result other than EXECUTIONRESULT_OK counts as failure, here 1.
    Int32 InitSceneHook(BaseSceneHook* node, BaseDocument* doc, BaseThread*) override {
        Log("init", node, doc);
        return node->GetDataInstance()->GetBool(HOOK_FAIL_INIT) ? 1 : EXECUTIONRESULT_OK;
    }
    void FreeSceneHook(BaseSceneHook* node, BaseDocument* doc) override { Log("free", node, doc); }
    // The priority handed in becomes part of the entry, for example "exec1000:1990422", so the log
    // also shows which priority the host passed. The call is logged before it fails.
    Int32 Execute(BaseSceneHook* node, BaseDocument* doc, BaseThread*, Int32 priority,
                  Int32) override {
        Log("exec" + std::to_string(priority), node, doc);
        return node->GetDataInstance()->GetBool(HOOK_FAIL_EXECUTE) ? 1 : EXECUTIONRESULT_OK;
    }

private:
    static void Log(const std::string& what, BaseSceneHook* node, BaseDocument* doc) {
        // Calls for another document than the node's own would be a fault; they show up as "?".
        g_hook_log.push_back(what + ":" + node->GetName().GetStd() +
                             (node->GetDocument() == doc ? "" : "?"));
    }
};

// Registers a scene hook type whose nodes each get a HookProbe from HookProbe::Alloc.
bool RegisterHook(Int32 id, Int32 priority) {
    kit::NodeType type;
    type.id = id;
    type.kind = kit::NodeKind::SceneHook;
    type.name = "Hook probe";
    type.alloc = HookProbe::Alloc;
    type.priority = priority;
    type.from_plugin = true;  // forgotten again after each test
    return kit::RegisterNodeType(type);
}

// Gives the same text that HookProbe::Init sets as the node's name, for building expected log
// entries.
std::string Name(Int32 id) { return std::to_string(id); }

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registered in an order that differs from their priorities.
        ASSERT_TRUE(RegisterHook(ID_HOOK_LOW, 10));
        ASSERT_TRUE(RegisterHook(ID_HOOK_HIGH, 1000));
        ASSERT_TRUE(RegisterHook(ID_HOOK_MID, 500));
        // Log and message queue outlive each test, so both are emptied before the document under
        // test is made.
        g_hook_log.clear();
        kit::TakeCoreMessages();
        // Comes after the registrations, because the document makes a node for each scene hook
        // type known at this moment.
        doc = BaseDocument::Alloc();
        ASSERT_NE(doc, nullptr);
    }
    void TearDown() override {
        // The document goes before its hook types are forgotten, since its hook nodes are
        // instances of them. A test may have freed it already, leaving the pointer null.
        BaseDocument::Free(doc);
        kit::ForgetPluginTypes();
    }

    BaseDocument* doc = nullptr;
};

TEST_F(DocumentTest, NewDocumentHasItsListsRenderSettingsAndOneNodePerSceneHook) {
    BranchInfo info[8];
    ASSERT_EQ(doc->GetBranchInfo(info, 8, 0), 4);
    // The order matters as well as the set: info[2] is used further down as the render settings
    // branch.
    const Int32 ids[] = {kit::DOCUMENT_BRANCH_MATERIALS, kit::DOCUMENT_BRANCH_OBJECTS,
                         kit::DOCUMENT_BRANCH_RENDERDATA, kit::DOCUMENT_BRANCH_SCENEHOOKS};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(info[i].id, ids[i]);
        EXPECT_TRUE(info[i].name.Content());
        ASSERT_NE(info[i].head, nullptr);
        EXPECT_EQ(info[i].head->GetParent(), doc);
    }
    // The second argument limits the result: with room for 2 of the 4 branches, 2 is returned.
    EXPECT_EQ(doc->GetBranchInfo(info, 2, 0), 2);

    RenderData* rd = doc->GetFirstRenderData();
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(rd->GetType(), Trenderdata);
    EXPECT_EQ(rd->GetNext(), nullptr);
    // The only render settings are active without having been chosen by a call.
    EXPECT_EQ(doc->GetActiveRenderData(), rd);
    EXPECT_EQ(rd->GetDocument(), doc);
    EXPECT_EQ(rd->GetListHead(), info[2].head);

    for (Int32 id : {ID_HOOK_LOW, ID_HOOK_HIGH, ID_HOOK_MID}) {
        BaseSceneHook* hook = doc->FindSceneHook(id);
        ASSERT_NE(hook, nullptr) << id;
        EXPECT_EQ(hook->GetType(), id);
        EXPECT_TRUE(hook->IsInstanceOf(Tscenehook));
        EXPECT_EQ(hook->GetDocument(), doc);
        // The node is the host's object, and the plug-in's HookProbe hangs on it as its node data.
        EXPECT_NE(dynamic_cast<HookProbe*>(hook->GetNodeData()), nullptr);
    }
    // This type is not registered in SetUp, so the document has no node for it.
    EXPECT_EQ(doc->FindSceneHook(ID_HOOK_LATE), nullptr);
    // Mmaterial is a known type, but not a scene hook.
    EXPECT_EQ(doc->FindSceneHook(Mmaterial), nullptr);
    EXPECT_EQ(doc->GetFirstMaterial(), nullptr);
    EXPECT_EQ(doc->GetFirstObject(), nullptr);
}

TEST_F(DocumentTest, ExecutePassesRunsHooksByPriorityAndInitialisesEachOnce) {
    ASSERT_TRUE(doc->ExecutePasses(nullptr, true, true, true, 0));
    ASSERT_TRUE(doc->ExecutePasses(nullptr, true, true, true, 0));
    const std::string high = Name(ID_HOOK_HIGH), mid = Name(ID_HOOK_MID), low = Name(ID_HOOK_LOW);
    // Registered as 10, 1000, 500, the hooks run as 1000, 500, 10. Each is initialised right
    // before its own first execution, not all of them up front, and the second pass adds only
    // "exec" entries.
    EXPECT_EQ(g_hook_log,
              (std::vector<std::string>{"init:" + high, "exec1000:" + high, "init:" + mid,
                                        "exec500:" + mid, "init:" + low, "exec10:" + low,
                                        "exec1000:" + high, "exec500:" + mid, "exec10:" + low}));

    // A hook registered after the document was made gets its node on first use.
    ASSERT_TRUE(RegisterHook(ID_HOOK_LATE, 700));
    g_hook_log.clear();
    EXPECT_TRUE(doc->ExecutePasses(nullptr, true, true, true, 0));
    const std::string late = Name(ID_HOOK_LATE);
    // Priority 700 puts the new hook between 1000 and 500. Only this hook is initialised, as the
    // other three were in the first passes.
    EXPECT_EQ(g_hook_log,
              (std::vector<std::string>{"exec1000:" + high, "init:" + late, "exec700:" + late,
                                        "exec500:" + mid, "exec10:" + low}));
    EXPECT_NE(doc->FindSceneHook(ID_HOOK_LATE), nullptr);
}

TEST_F(DocumentTest, FailingHooksFailThePassAndAFailedInitIsTriedAgain) {
    const std::string high = Name(ID_HOOK_HIGH), mid = Name(ID_HOOK_MID), low = Name(ID_HOOK_LOW);
    // One hook fails in InitSceneHook and another in Execute, so a single pass shows both kinds of
    // failure.
    doc->FindSceneHook(ID_HOOK_MID)->GetDataInstance()->SetBool(HOOK_FAIL_INIT, true);
    doc->FindSceneHook(ID_HOOK_LOW)->GetDataInstance()->SetBool(HOOK_FAIL_EXECUTE, true);
    EXPECT_FALSE(doc->ExecutePasses(nullptr, true, true, true, 0));
    // The middle hook has no "exec" entry because its initialisation failed. The low hook still
    // runs after it: a failure makes the pass return false but does not end it.
    EXPECT_EQ(g_hook_log,
              (std::vector<std::string>{"init:" + high, "exec1000:" + high, "init:" + mid,
                                        "init:" + low, "exec10:" + low}));

    doc->FindSceneHook(ID_HOOK_MID)->GetDataInstance()->SetBool(HOOK_FAIL_INIT, false);
    doc->FindSceneHook(ID_HOOK_LOW)->GetDataInstance()->SetBool(HOOK_FAIL_EXECUTE, false);
    g_hook_log.clear();
    EXPECT_TRUE(doc->ExecutePasses(nullptr, true, true, true, 0));
    // Only the middle hook is initialised again. The low hook failed in Execute, after a
    // successful initialisation, so that step is not repeated.
    EXPECT_EQ(g_hook_log, (std::vector<std::string>{"exec1000:" + high, "init:" + mid,
                                                    "exec500:" + mid, "exec10:" + low}));
}

TEST_F(DocumentTest, FreeingTheDocumentFreesHooksListsAndTheActiveDocument) {
    BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
    BaseShader* shader = BaseShader::Alloc(Xcolor);
    BaseList2D* object = BaseList2D::Alloc(Osphere);
    ASSERT_TRUE(mat && shader && object);
    doc->InsertMaterial(mat);
    // The shader belongs to the material and not directly to the document, so it checks that
    // freeing reaches nested nodes too.
    mat->InsertShader(shader);
    doc->InsertObject(object);
    // The pointers must not be used once the document is gone. Serial numbers are taken
    // beforehand, and HostAtoms::Find can look them up afterwards.
    const std::vector<UInt64> serials = {mat->GetSerial(), shader->GetSerial(), object->GetSerial(),
                                         doc->GetFirstRenderData()->GetSerial(),
                                         doc->FindSceneHook(ID_HOOK_MID)->GetSerial()};
    SetActiveDocument(doc);
    ASSERT_EQ(GetActiveDocument(), doc);

    BaseDocument::Free(doc);
    EXPECT_EQ(doc, nullptr);
    // The active document must become null rather than keep pointing at the freed one.
    EXPECT_EQ(GetActiveDocument(), nullptr);
    for (UInt64 serial : serials) EXPECT_EQ(HostAtoms::Find(serial), nullptr);
    // The order in which hooks are freed is left open, so the log is sorted; equal prefixes then
    // leave the ids in ascending order.
    std::sort(g_hook_log.begin(), g_hook_log.end());
    // No pass ran in this test, so the hooks were never initialised, yet FreeSceneHook is expected
    // once for each.
    EXPECT_EQ(g_hook_log,
              (std::vector<std::string>{"free:" + Name(ID_HOOK_LOW), "free:" + Name(ID_HOOK_HIGH),
                                        "free:" + Name(ID_HOOK_MID)}));
}

TEST_F(DocumentTest, InsertionsPlaceNodesAfterTheirPredecessorInTheirOwnList) {
    // Wraps the document's three pairs of insert and first functions in one signature, so the same
    // steps run on each list. The casts hold because the nodes are allocated with the type of the
    // same row.
    struct ListCase {
        const char* name;
        Int32 type;
        std::function<void(BaseList2D*, BaseList2D*)> insert;
        std::function<BaseList2D*()> first;
    };
    const ListCase lists[] = {
        {"materials", Mmaterial,
         [&](BaseList2D* n, BaseList2D* pred) {
             doc->InsertMaterial(static_cast<BaseMaterial*>(n), static_cast<BaseMaterial*>(pred));
         },
         [&] { return doc->GetFirstMaterial(); }},
        {"objects", Osphere, [&](BaseList2D* n, BaseList2D* pred) { doc->InsertObject(n, pred); },
         [&] { return doc->GetFirstObject(); }},
        {"render settings", Trenderdata,
         [&](BaseList2D* n, BaseList2D* pred) {
             doc->InsertRenderData(static_cast<RenderData*>(n), static_cast<RenderData*>(pred));
         },
         [&] { return doc->GetFirstRenderData(); }},
    };
    for (const ListCase& list : lists) {
        SCOPED_TRACE(list.name);
        std::vector<BaseList2D*> made;
        for (const char* name : {"a", "b", "c", "d", "x"}) {
            made.push_back(BaseList2D::Alloc(list.type));
            ASSERT_NE(made.back(), nullptr);
            made.back()->SetName(name);
        }
        list.insert(made[0], nullptr);  // a
        list.insert(made[1], nullptr);  // b a
        list.insert(made[2], made[1]);  // b c a
        // "x" was allocated but never inserted, so "d" goes to the front and the order becomes d b
        // c a.
        list.insert(made[3], made[4]);  // a predecessor in no list counts as none
        std::string order;
        for (GeListNode* n = list.first(); n; n = n->GetNext())
            order += static_cast<BaseList2D*>(n)->GetName().GetStd();
        // The document's own render settings node stays last.
        EXPECT_EQ(order.substr(0, 4), "dbca");
        EXPECT_EQ(made[2]->GetDocument(), doc);
        // Never inserted, so the document does not free it. The other four go with the document.
        BaseList2D::Free(made[4]);
    }
}

TEST_F(DocumentTest, ActiveMaterialAndRenderSettingsResolveOnlyWhileTheyLiveHere) {
    BaseMaterial* a = BaseMaterial::Alloc(Mmaterial);
    BaseMaterial* b = BaseMaterial::Alloc(Mmaterial);
    doc->InsertMaterial(a);
    doc->SetActiveMaterial(a);
    EXPECT_EQ(doc->GetActiveMaterial(), a);
    doc->SetActiveMaterial(b);  // b is in no document
    // Choosing b ends the choice of a, even though b cannot be resolved yet.
    EXPECT_EQ(doc->GetActiveMaterial(), nullptr);
    doc->InsertMaterial(b, a);
    // The choice was remembered: inserting b is enough to make it active, without a second call.
    EXPECT_EQ(doc->GetActiveMaterial(), b);
    BaseMaterial::Free(b);
    // Unlike render settings below, materials have no fallback: a is still in the list but does
    // not take over.
    EXPECT_EQ(doc->GetActiveMaterial(), nullptr);

    RenderData* first = doc->GetFirstRenderData();
    RenderData* second = RenderData::Alloc();
    ASSERT_NE(second, nullptr);
    // Inserted after the first, so that "first" remains the head of the list and is the one to
    // take over later.
    doc->InsertRenderData(second, first);
    doc->SetActiveRenderData(second);
    EXPECT_EQ(doc->GetActiveRenderData(), second);
    RenderData::Free(second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(doc->GetActiveRenderData(), first);  // the first takes over
}

TEST(CoreMessages, EventAddQueuesOneChangeUntilTheHostTakesThem) {
    // Drops whatever earlier tests have queued, as the queue is shared by the whole process.
    kit::TakeCoreMessages();
    EventAdd();
    EventAdd(0);
    kit::PostCoreMessage(EVMSG_DOCUMENTRECALCULATED);
    EventAdd();
    // Three changes were added but one is queued, at the place of the earliest. The third joins it
    // even though another message came in between.
    EXPECT_EQ(kit::TakeCoreMessages(),
              (std::vector<Int32>{EVMSG_CHANGE, EVMSG_DOCUMENTRECALCULATED}));
    EXPECT_TRUE(kit::TakeCoreMessages().empty());
    // Taking the messages also ends the merging, so a further change is queued anew.
    EventAdd();
    EXPECT_EQ(kit::TakeCoreMessages(), std::vector<Int32>{EVMSG_CHANGE});
}

}  // namespace
