// Atoms and lists: insertion and removal, ownership, list heads and documents, messages along
// routes, parameters and change counters, type families, and the live-atom table under threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api_document.h"
#include "core/kit_nodes.h"

namespace {

// These ids belong to the tests. The tests also use 1990497 and 1990498 as ids that nobody
// registers, so neither may be added to RegisterTypes.
enum : Int32 {
    ID_TRAY = 1990401,  // a node with a branch "Tray" that logs its messages
    ID_BARE = 1990402,  // a node without node data
    TRAY_BRANCH = 7,
    TRAY_ANSWER = 1000,  // what the tray answers to messages (Boolean)
    TRAY_HANDLED = 500,  // a parameter that the tray's node data keeps itself
    MSG_TEST = 1990499,
};

std::vector<std::string> g_log;  // "<node name>" per message received
// SetUp does not reset this counter, so a test that counts calls sets it to zero just before the
// step it measures.
Int32 g_frees = 0;               // NodeData::Free calls
// While true, TrayData::Init refuses. SetUp clears it again, so a test that sets it does not spoil
// the next one.
bool g_fail_init = false;

// Node data that owns one branch head and reports what it receives through the globals above. The
// node's container holds the answer to messages, while handled_ stands for a parameter that is
// stored outside the container.
class TrayData final : public NodeData {
public:
    static NodeData* Alloc() { return new TrayData; }
    // The branch and the nodes in it go here, since Free below only counts. After a refused Init,
    // tray_ is still null.
    ~TrayData() override { GeListHead::Free(tray_); }
    bool Init(GeListNode* node) override {
        // Refuse before the branch head is made, so that a failed Alloc has no extra atom to
        // account for.
        if (g_fail_init) return false;
        tray_ = GeListHead::Alloc();
        // The head takes the node as its parent. This is the link by which code that starts inside
        // the branch finds the node that owns it.
        tray_->SetParent(node);
        return true;
    }
    void Free(GeListNode*) override { ++g_frees; }
    bool Message(GeListNode* node, Int32 type, void*) override {
        // Other messages are accepted without a log entry, so whatever else a node is sent cannot
        // disturb the expected order in g_log.
        if (type != MSG_TEST) return true;
        auto* self = static_cast<BaseList2D*>(node);
        g_log.push_back(self->GetName().GetStd());
        // The answer is read from the node's own container, so a test can choose for one node at a
        // time which receiver says true.
        return self->GetDataInstance()->GetBool(TRAY_ANSWER);
    }
    // Returning true without touching flags means "not mine", and the node then looks in its
    // container. Setting the GET flag says that data already holds the value.
    bool GetDParameter(GeListNode*, const DescID& id, GeData& data, Int32& flags) override {
        if (id[0].id != TRAY_HANDLED) return true;
        data = GeData(handled_);
        flags |= DESCFLAGS_GET_PARAM_GET;
        return true;
    }
    // Works like the getter: without the SET flag the node stores the value in its container, with
    // it the value stays in handled_ alone.
    bool SetDParameter(GeListNode*, const DescID& id, const GeData& data, Int32& flags) override {
        if (id[0].id != TRAY_HANDLED) return true;
        handled_ = data.GetLong();
        flags |= DESCFLAGS_SET_PARAM_SET;
        return true;
    }
    // Writes no more than max entries and returns how many it wrote. An empty tray is still
    // reported, which is how Tray() can hand out a head to insert into.
    Int32 GetBranchInfo(GeListNode*, BranchInfo* info, Int32 max, Int32) override {
        if (max < 1) return 0;
        info[0] = {tray_, "Tray", TRAY_BRANCH};
        return 1;
    }

private:
    GeListHead* tray_ = nullptr;
    Int32 handled_ = 0;
};

void RegisterTypes() {
    // The static runs its initializer once per process, while SetUp comes here for each test.
    // Without it the same ids would be registered again and again.
    static const bool registered = [] {
        kit::NodeType tray;
        tray.id = ID_TRAY;
        tray.name = "Tray";
        tray.alloc = TrayData::Alloc;
        // No alloc function is set, so nodes of this type exist without node data.
        kit::NodeType bare;
        bare.id = ID_BARE;
        bare.name = "Bare";
        return kit::RegisterNodeType(tray) && kit::RegisterNodeType(bare);
    }();
    ASSERT_TRUE(registered);
}

// The caller owns the result until it is inserted somewhere. An Alloc that fails gives null and
// skips the naming.
BaseList2D* Node(const char* name, Int32 type = ID_TRAY) {
    BaseList2D* node = BaseList2D::Alloc(type);
    if (node) node->SetName(name);
    return node;
}

// Asks for at most one branch and gives null when the node reports none.
GeListHead* Tray(const GeListNode* node) {
    BranchInfo info;
    return node->GetBranchInfo(&info, 1, 0) == 1 ? info.head : nullptr;
}

// The list as text: names in order, children in (), the tray's nodes in [].
std::string Dump(const GeListNode* first) {
    // If a has a child x, x has a child y and a tray holding z, and b follows a, the result is
    // "a(x(y)[z]) b". Nested lists are written by the same function, so each starts without a
    // leading space.
    std::string out;
    for (const GeListNode* n = first; n; n = n->GetNext()) {
        if (!out.empty()) out += ' ';
        out += static_cast<const BaseList2D*>(n)->GetName().GetStd();
        if (n->GetDown()) out += '(' + Dump(n->GetDown()) + ')';
        const GeListHead* tray = Tray(n);
        // An empty tray leaves no brackets, which keeps the expected texts short: three fresh
        // nodes give "a b c".
        if (tray && tray->GetFirst()) out += '[' + Dump(tray->GetFirst()) + ']';
    }
    return out;
}

// Every pointer of the list agrees with its neighbours (and so does the way back).
void ExpectConsistent(const GeListHead& head) {
    // Only the top level is walked, not children or branches. For an empty list prev stays null,
    // so GetLast must be null too.
    const GeListNode* prev = nullptr;
    for (const GeListNode* n = head.GetFirst(); n; n = n->GetNext()) {
        EXPECT_EQ(n->GetPred(), prev);
        EXPECT_EQ(n->GetListHead(), &head);
        prev = n;
    }
    EXPECT_EQ(head.GetLast(), prev);
}

class AtomsTest : public ::testing::Test {
public:  // the case tables reach into the fixture
    void SetUp() override {
        RegisterTypes();
        g_log.clear();
        g_fail_init = false;
        head = GeListHead::Alloc();
        for (const char* name : {"a", "b", "c"}) {
            nodes.push_back(Node(name));
            // From here on the head owns the node. The vector only remembers the pointer, which is
            // why TearDown frees the head and nothing else.
            head->InsertLast(nodes.back());
        }
    }
    // The pointers in nodes are dead after this. Whoever calls SetUp again must clear the vector
    // first, or N(0) would still be the old node.
    void TearDown() override { GeListHead::Free(head); }

    BaseList2D* N(int i) const { return nodes[static_cast<std::size_t>(i)]; }

    GeListHead* head = nullptr;
    std::vector<BaseList2D*> nodes;  // a, b, c
};

// The change gets the fixture as an argument because the nodes are made anew for each row, after
// the table has been built.
struct ListCase {
    const char* name;
    std::function<void(AtomsTest&)> change;
    const char* expected;
};

TEST_F(AtomsTest, InsertionsPlaceNodesAndMoveThemFromWhereTheyWere) {
    const ListCase cases[] = {
        {"InsertFirst moves the last node", [](AtomsTest& t) { t.head->InsertFirst(t.N(2)); },
         "c a b"},
        {"InsertLast moves the first node", [](AtomsTest& t) { t.head->InsertLast(t.N(0)); },
         "b c a"},
        {"InsertBefore", [](AtomsTest& t) { t.N(2)->InsertBefore(t.N(0)); }, "c a b"},
        {"InsertAfter", [](AtomsTest& t) { t.N(0)->InsertAfter(t.N(1)); }, "b a c"},
        {"InsertAfter itself changes nothing", [](AtomsTest& t) { t.N(1)->InsertAfter(t.N(1)); },
         "a b c"},
        {"InsertUnder makes the first child",
         [](AtomsTest& t) {
             // InsertUnder puts the node in front of the existing children, so c goes in first and
             // b lands ahead of it.
             t.N(2)->InsertUnder(t.N(0));
             t.N(1)->InsertUnder(t.N(0));
         },
         "a(b c)"},
        {"InsertUnderLast makes the last child",
         [](AtomsTest& t) {
             // Here the order of the calls is the order of the children: b, then c behind it.
             t.N(1)->InsertUnderLast(t.N(0));
             t.N(2)->InsertUnderLast(t.N(0));
         },
         "a(b c)"},
        {"a child moves back into the list",
         [](AtomsTest& t) {
             t.N(1)->InsertUnder(t.N(0));
             t.N(1)->InsertAfter(t.N(2));
         },
         "a c b"},
        {"InsertUnder a list head inserts first", [](AtomsTest& t) { t.N(2)->InsertUnder(t.head); },
         "c a b"},
        {"a node goes into another node's branch",
         [](AtomsTest& t) { Tray(t.N(2))->InsertFirst(t.N(0)); }, "b c[a]"},
        {"a node under itself is refused", [](AtomsTest& t) { t.N(0)->InsertUnder(t.N(0)); },
         "a b c"},
        {"a node under its own child is refused",
         [](AtomsTest& t) {
             // After the first call the tree is a(b) c. The second would hang a below its own
             // child and cut both off from the list, so nothing may change.
             t.N(1)->InsertUnder(t.N(0));
             t.N(0)->InsertUnder(t.N(1));
         },
         "a(b) c"},
        {"a node into its own branch is refused",
         [](AtomsTest& t) {
             // With b in a's tray, both later calls would put a inside its own branch: one through
             // the head, the other as a neighbour of b.
             Tray(t.N(0))->InsertFirst(t.N(1));
             Tray(t.N(0))->InsertFirst(t.N(0));
             t.N(0)->InsertAfter(t.N(1));
         },
         "a[b] c"},
        {"a node next to a free node is refused",
         [](AtomsTest& t) {
             // Once removed, b is in no list, so "after b" names no place and a must stay where it
             // is. Inserting b at the end then shows that the free node itself is still usable.
             t.N(1)->Remove();
             t.N(0)->InsertAfter(t.N(1));
             t.head->InsertLast(t.N(1));
         },
         "a c b"},
        {"Remove takes the node out", [](AtomsTest& t) { t.N(1)->Remove(); }, "a c"},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework has already run SetUp once, so that list goes first. Its TearDown
        // after the test frees the list of the last row.
        TearDown();
        nodes.clear();
        SetUp();
        c.change(*this);
        EXPECT_EQ(Dump(head->GetFirst()), c.expected);
        ExpectConsistent(*head);
        for (BaseList2D* n : nodes)  // a node left free is the test's to free
            if (!n->GetListHead()) BaseList2D::Free(n);
    }
}

// There are two ways upwards: GetUp leads from a child to its parent node, and
// GetListHead()->GetParent() from a list to the node or document that owns it.
TEST_F(AtomsTest, ListHeadDocumentAndOwnerFollowParentsAndBranches) {
    BaseDocument* doc = BaseDocument::Alloc();
    ASSERT_NE(doc, nullptr);
    BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
    BaseShader* shader = BaseShader::Alloc(Xcolor);
    BaseShader* child = BaseShader::Alloc(Xnoise);
    ASSERT_TRUE(mat && shader && child);
    doc->InsertMaterial(mat);
    mat->InsertShader(shader);
    child->InsertUnder(shader);

    GeListHead* materials = mat->GetListHead();
    ASSERT_NE(materials, nullptr);
    EXPECT_EQ(materials->GetParent(), doc);
    EXPECT_EQ(shader->GetListHead()->GetParent(), mat);  // the owner of a shader: its material
    EXPECT_EQ(child->GetListHead(), shader->GetListHead());
    EXPECT_EQ(child->GetUp(), shader);
    // The casts give the list one element type, since the four pointers have different classes.
    for (GeListNode* n : {static_cast<GeListNode*>(mat), static_cast<GeListNode*>(shader),
                          static_cast<GeListNode*>(child), static_cast<GeListNode*>(materials)})
        EXPECT_EQ(n->GetDocument(), doc);

    // Removing hands the node (with what hangs below it) back: it belongs to nothing.
    shader->Remove();
    EXPECT_EQ(shader->GetListHead(), nullptr);
    EXPECT_EQ(shader->GetDocument(), nullptr);
    // The child was not removed itself. It loses the document because it still hangs below the
    // shader, which has none now.
    EXPECT_EQ(child->GetDocument(), nullptr);
    EXPECT_EQ(mat->GetFirstShader(), nullptr);
    // After Remove the document no longer owns the shader, so the test has to free it, and the
    // child goes with it.
    BaseShader::Free(shader);
    EXPECT_EQ(shader, nullptr);
    BaseDocument::Free(doc);
}

TEST_F(AtomsTest, FreeingANodeFreesItsChildrenAndBranchesAndLeavesTheListWhole) {
    BaseList2D* child = Node("child");
    BaseList2D* grandchild = Node("grandchild");
    BaseList2D* in_branch = Node("in branch");
    child->InsertUnder(N(1));
    grandchild->InsertUnder(child);
    Tray(child)->InsertLast(in_branch);
    // The serials are taken while the nodes live, because afterwards the pointers may not be
    // followed.
    const std::vector<UInt64> serials = {N(1)->GetSerial(), child->GetSerial(),
                                         grandchild->GetSerial(), in_branch->GetSerial()};
    const std::size_t live = HostAtoms::LiveCount();
    g_frees = 0;

    // Free sets the variable it is given to null, so it needs one of its own. The entry in nodes
    // keeps the old address and must not be used again.
    BaseList2D* b = N(1);
    BaseList2D::Free(b);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(Dump(head->GetFirst()), "a c");
    ExpectConsistent(*head);
    for (UInt64 serial : serials) EXPECT_EQ(HostAtoms::Find(serial), nullptr);
    // One call each for b, child, grandchild and the node in the branch.
    EXPECT_EQ(g_frees, 4);
    // Four nodes and their four branch heads are gone.
    EXPECT_EQ(HostAtoms::LiveCount(), live - 8);
}

TEST_F(AtomsTest, AllocAnswersNullForUnknownTypesAndFailedInit) {
    EXPECT_EQ(BaseList2D::Alloc(1990498), nullptr);
    const std::size_t live = HostAtoms::LiveCount();
    g_fail_init = true;
    EXPECT_EQ(BaseList2D::Alloc(ID_TRAY), nullptr);
    // The node whose Init refused must be gone completely, not just withheld from the caller.
    EXPECT_EQ(HostAtoms::LiveCount(), live);
}

// A node named by its node data while it is made keeps that name (the multipass shader's test
// covers it); any other new node carries its type's name.
TEST_F(AtomsTest, NewNodesCarryTheirTypesName) {
    for (const Int32 type : {Int32{ID_TRAY}, Int32{ID_BARE}}) {
        BaseList2D* node = BaseList2D::Alloc(type);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetName(), kit::FindNodeType(type)->name);
        // Without this the comparison above would also pass if both names were empty.
        EXPECT_TRUE(node->GetName().Content());
        BaseList2D::Free(node);
    }
}

TEST_F(AtomsTest, MultiMessageDownReachesNodeChildrenAndBranchesDepthFirst) {
    // a(x(y)[z]) b: the message starts at a.
    BaseList2D* x = Node("x");
    BaseList2D* y = Node("y");
    BaseList2D* z = Node("z");
    x->InsertUnder(N(0));
    y->InsertUnder(x);
    Tray(x)->InsertFirst(z);

    struct Case {
        BaseList2D* answering;  // the one receiver that answers true; null: none
        bool expected;
    };
    for (const Case& c : {Case{nullptr, false}, Case{z, true}, Case{N(0), true}}) {
        // All four answers are set back for each case, so a true from the case before cannot leak
        // into this one.
        for (BaseList2D* n : {N(0), x, y, z}) n->GetDataInstance()->SetBool(TRAY_ANSWER, false);
        if (c.answering) c.answering->GetDataInstance()->SetBool(TRAY_ANSWER, true);
        g_log.clear();
        // The result is true as soon as one receiver answers true, wherever it sits in the tree.
        EXPECT_EQ(N(0)->MultiMessage(MULTIMSG_ROUTE_DOWN, MSG_TEST, nullptr), c.expected);
        // In the last case a, the first receiver, already answers true, and the log is still
        // complete: an answer does not end the walk. The child y comes before the branch node z.
        EXPECT_EQ(g_log, (std::vector<std::string>{"a", "x", "y", "z"}));
    }

    // Other routes reach the atom alone; a list head hands the message to its nodes.
    g_log.clear();
    x->MultiMessage(MULTIMSG_ROUTE_NONE, MSG_TEST, nullptr);
    EXPECT_EQ(g_log, std::vector<std::string>{"x"});
    g_log.clear();
    // From the head the walk also covers the siblings b and c, which a message sent to a does not
    // reach.
    head->MultiMessage(MULTIMSG_ROUTE_DOWN, MSG_TEST, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"a", "x", "y", "z", "b", "c"}));

    // A node without node data answers as the host's default does.
    BaseList2D* bare = Node("bare", ID_BARE);
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(bare->Message(MSG_TEST));
    EXPECT_EQ(bare->GetNodeData(), nullptr);
    BaseList2D::Free(bare);
}

TEST_F(AtomsTest, ParametersGoThroughNodeDataThenContainerAndCountAsChanges) {
    BaseList2D* a = N(0);
    BaseList2D* b = N(1);
    GeData value;

    UInt32 before = a->GetDirty(DIRTYFLAGS_DATA);
    EXPECT_TRUE(a->SetParameter(DescID(2001), GeData(Int32{7}), 0));
    EXPECT_EQ(a->GetDataInstance()->GetLong(2001), 7);
    // Tests compare counters for being different, not for growing by one, because other nodes draw
    // from the same source.
    EXPECT_NE(a->GetDirty(DIRTYFLAGS_DATA), before);
    EXPECT_TRUE(a->GetParameter(DescID(2001), value, 0));
    EXPECT_EQ(value.GetLong(), 7);
    EXPECT_FALSE(a->GetParameter(DescID(2002), value, 0));

    // The node data's own parameter never reaches the container, but still counts.
    before = a->GetDirty(DIRTYFLAGS_DATA);
    EXPECT_TRUE(a->SetParameter(DescID(TRAY_HANDLED), GeData(Int32{3}), 0));
    // DA_NIL means that the container has no entry under this id, so the value can only have come
    // from the node data.
    EXPECT_EQ(a->GetDataInstance()->GetType(TRAY_HANDLED), DA_NIL);
    EXPECT_NE(a->GetDirty(DIRTYFLAGS_DATA), before);
    EXPECT_TRUE(a->GetParameter(DescID(TRAY_HANDLED), value, 0));
    EXPECT_EQ(value.GetLong(), 3);

    // Direct writes do not count until SetDirty; SetData does.
    before = a->GetDirty(DIRTYFLAGS_DATA);
    // The pointer leads straight into the container, so the node does not notice the write.
    a->GetDataInstance()->SetLong(2003, 1);
    EXPECT_EQ(a->GetDirty(DIRTYFLAGS_DATA), before);
    a->SetDirty(DIRTYFLAGS_DATA);
    const UInt32 after_set_dirty = a->GetDirty(DIRTYFLAGS_DATA);
    EXPECT_NE(after_set_dirty, before);
    a->SetData(BaseContainer());
    EXPECT_NE(a->GetDirty(DIRTYFLAGS_DATA), after_set_dirty);

    // Counters come from one source: two nodes changed one after the other never share a value.
    a->SetDirty(DIRTYFLAGS_DATA);
    b->SetDirty(DIRTYFLAGS_DATA);
    EXPECT_NE(a->GetDirty(DIRTYFLAGS_DATA), b->GetDirty(DIRTYFLAGS_DATA));
    // The matrix counter is kept apart: all the data changes above leave it at zero.
    EXPECT_EQ(a->GetDirty(DIRTYFLAGS_MATRIX), 0u);
}

TEST(AtomFamilies, IsInstanceOfAnswersOwnTypeAndFamilies) {
    using kit::NodeKind;
    struct Case {
        NodeKind kind;
        Int32 family;
        bool expected;
    };
    const Case cases[] = {
        {NodeKind::Shader, Xbase, true},          {NodeKind::Layer, Xbase, true},
        {NodeKind::Material, Xbase, false},       {NodeKind::Material, Mbase, true},
        {NodeKind::Shader, Mbase, false},         {NodeKind::SceneHook, Tscenehook, true},
        {NodeKind::VideoPost, Tvideopost, true},  {NodeKind::Object, Obase, true},
        {NodeKind::Generic, Obase, false},        {NodeKind::RenderData, Tbaselist2d, true},
        {NodeKind::Multipass, Tbaselist2d, true}, {NodeKind::Shader, Tgelisthead, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "kind " << static_cast<int>(c.kind) << " family " << c.family);
        // The type is not registered, so the family answers can come only from the kind that is
        // passed in.
        BaseList2D* node = HostNodes::Make(1990497, c.kind);  // an unregistered type
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(node->IsInstanceOf(1990497));
        EXPECT_EQ(node->IsInstanceOf(c.family), c.expected);
        BaseList2D::Free(node);
    }
    GeListHead* head = GeListHead::Alloc();
    EXPECT_TRUE(head->IsInstanceOf(Tgelisthead));
    EXPECT_FALSE(head->IsInstanceOf(Tbaselist2d));
    GeListHead::Free(head);
    BaseDocument* doc = BaseDocument::Alloc();
    EXPECT_TRUE(doc->IsInstanceOf(Tbasedocument));
    EXPECT_TRUE(doc->IsInstanceOf(Tbaselist2d));
    BaseDocument::Free(doc);
}

TEST(AtomTableThread, AtomsMadeOnSeveralThreadsGetUniqueSerialsAndResolve) {
    // This test has no fixture, so it registers the types itself, before the threads start to use
    // them.
    RegisterTypes();
    constexpr int kThreads = 4;
    constexpr int kNodes = 2000;
    const std::size_t live = HostAtoms::LiveCount();
    // Both vectors get their full size before the threads start. Each thread then writes only to
    // its own slot, and no lock is needed.
    std::vector<std::vector<UInt64>> serials(kThreads);
    std::vector<int> resolved(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable is captured by value, since it moves on while the thread runs.
        threads.emplace_back([&, t] {
            std::vector<BaseList2D*> made;
            for (int i = 0; i < kNodes; ++i) {
                // Bare nodes have no TrayData, whose Free would count in the plain global g_frees
                // from several threads at once.
                made.push_back(BaseList2D::Alloc(ID_BARE));
                serials[t].push_back(made.back()->GetSerial());
            }
            for (BaseList2D* n : made) resolved[t] += HostAtoms::Find(n->GetSerial()) == n;
            for (BaseList2D*& n : made) BaseList2D::Free(n);
        });
    }
    for (std::thread& t : threads) t.join();

    std::vector<UInt64> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(resolved[t], kNodes);
        all.insert(all.end(), serials[t].begin(), serials[t].end());
    }
    // Sorting brings equal serials side by side, so one pass over neighbours finds a duplicate
    // between any two threads.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(HostAtoms::LiveCount(), live);
}

}  // namespace
