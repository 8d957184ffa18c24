// Undo and redo: changes of containers, names and bits; inserted and deleted nodes at their
// places, with links to deleted nodes resolving again; the rules of undo groups; undo steps freed
// with their document. Each case compares a structural dump of the whole document.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "api_document.h"
#include "core/kit_nodes.h"

namespace {

// One node of the dump: where it sits, its type, name, bits and container.
struct Entry {
    std::string where;
    Int32 type = 0;
    std::string name;
    Int32 bits = 0;
    BaseContainer data;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* os) {
    *os << e.where << " type " << e.type << " \"" << e.name << "\" bits " << e.bits << " ("
        << e.data.GetCount() << " entries)";
}

void DumpList(const GeListNode* first, const std::string& where, std::vector<Entry>& out);

void DumpBranches(const GeListNode* node, const std::string& where, std::vector<Entry>& out) {
    BranchInfo info[HostNodes::kMaxBranches];
    const Int32 count = node->GetBranchInfo(info, HostNodes::kMaxBranches, 0);
    for (Int32 i = 0; i < count; ++i)
        if (info[i].head)
            DumpList(info[i].head->GetFirst(), where + "/b" + std::to_string(info[i].id), out);
}

void DumpList(const GeListNode* first, const std::string& where, std::vector<Entry>& out) {
    int index = 0;
    for (const GeListNode* n = first; n; n = n->GetNext(), ++index) {
        const auto* node = static_cast<const BaseList2D*>(n);
        const std::string here = where + "/" + std::to_string(index);
        out.push_back({here, node->GetType(), node->GetName().GetStd(), node->GetAllBits(),
                       *node->GetDataInstance()});
        DumpList(n->GetDown(), here + "/c", out);
        DumpBranches(n, here, out);
    }
}

std::vector<Entry> Dump(const BaseDocument* doc) {
    std::vector<Entry> out;
    DumpBranches(doc, "", out);
    return out;
}

// m1 holds s1 (with child c1), s2 and s3; m2 holds t1, which links s2. m1's colour field links s1.
class UndoTest : public ::testing::Test {
public:  // the case tables reach into the fixture
    void SetUp() override {
        doc = BaseDocument::Alloc();
        ASSERT_NE(doc, nullptr);
        m1 = Material("m1");
        m2 = Material("m2");
        doc->InsertMaterial(m1);
        doc->InsertMaterial(m2, m1);
        s1 = Shader("s1", Xcolor);
        s2 = Shader("s2", Xnoise);
        s3 = Shader("s3", Xgradient);
        c1 = Shader("c1", Xcolor);
        t1 = Shader("t1", Xcolor);
        m1->InsertShader(s1);
        m1->InsertShader(s2, s1);
        m1->InsertShader(s3, s2);
        c1->InsertUnder(s1);
        m2->InsertShader(t1);
        m1->GetDataInstance()->SetLink(8000, s1);
        t1->GetDataInstance()->SetLink(5000, s2);
    }
    void TearDown() override { BaseDocument::Free(doc); }

    BaseMaterial* Material(const char* name) {
        BaseMaterial* m = BaseMaterial::Alloc(Mmaterial);
        if (m) m->SetName(name);
        return m;
    }
    BaseShader* Shader(const char* name, Int32 type) {
        BaseShader* s = BaseShader::Alloc(type);
        if (s) s->SetName(name);
        return s;
    }
    BaseList2D* Find(const std::string& name) const {
        BaseList2D* found = nullptr;
        HostNodes::ForEachAtom(doc, [&](GeAtom* atom) {
            auto* n = dynamic_cast<BaseList2D*>(atom);
            if (n && n != doc && n->GetName().GetStd() == name) found = n;
        });
        return found;
    }

    BaseDocument* doc = nullptr;
    BaseMaterial *m1 = nullptr, *m2 = nullptr;
    BaseShader *s1 = nullptr, *s2 = nullptr, *s3 = nullptr, *c1 = nullptr, *t1 = nullptr;
};

TEST_F(UndoTest, ChangesOfContainersNamesAndBitsAreUndoneAndRedone) {
    struct Change {
        const char* name;
        std::function<void(BaseList2D*)> apply;
    };
    const Change changes[] = {
        {"parameter", [](BaseList2D* n) { n->SetParameter(DescID(2100), GeData(Int32{5}), 0); }},
        {"name", [](BaseList2D* n) { n->SetName("renamed"); }},
        {"bits", [](BaseList2D* n) { n->SetBit(BIT_ACTIVE | BIT_OPEN); }},
        {"whole container", [](BaseList2D* n) { n->SetData(BaseContainer(77)); }},
        {"direct write", [](BaseList2D* n) { n->GetDataInstance()->SetLink(8001, nullptr); }},
    };
    for (Int32 type : {UNDOTYPE_CHANGE, UNDOTYPE_CHANGE_NOCHILDREN, UNDOTYPE_CHANGE_SMALL}) {
        for (const Change& change : changes) {
            for (BaseList2D* node : {static_cast<BaseList2D*>(m1), static_cast<BaseList2D*>(s2)}) {
                SCOPED_TRACE(testing::Message() << "type " << type << ", " << change.name << " of "
                                                << node->GetName().GetStd());
                const std::vector<Entry> before = Dump(doc);
                ASSERT_TRUE(doc->StartUndo());
                ASSERT_TRUE(doc->AddUndo(type, node));
                change.apply(node);
                ASSERT_TRUE(doc->EndUndo());
                const std::vector<Entry> after = Dump(doc);
                ASSERT_NE(after, before);

                UInt32 dirty = node->GetDirty(DIRTYFLAGS_DATA);
                ASSERT_TRUE(doc->DoUndo());
                EXPECT_EQ(Dump(doc), before);
                EXPECT_NE(node->GetDirty(DIRTYFLAGS_DATA), dirty);
                dirty = node->GetDirty(DIRTYFLAGS_DATA);
                ASSERT_TRUE(doc->DoRedo());
                EXPECT_EQ(Dump(doc), after);
                EXPECT_NE(node->GetDirty(DIRTYFLAGS_DATA), dirty);
                ASSERT_TRUE(doc->DoUndo());
                EXPECT_EQ(Dump(doc), before);
            }
        }
    }
}

TEST_F(UndoTest, InsertedNodesLeaveAndReturnToTheirPlaces) {
    struct Insert {
        const char* name;
        std::function<BaseList2D*(UndoTest&)> apply;  // answers the inserted node
    };
    const Insert inserts[] = {
        {"shader between two",
         [](UndoTest& t) {
             BaseShader* s = t.Shader("new", Xnoise);
             t.m1->InsertShader(s, t.s1);
             return s;
         }},
        {"first shader",
         [](UndoTest& t) {
             BaseShader* s = t.Shader("new", Xnoise);
             t.m2->InsertShader(s);
             return s;
         }},
        {"child after a child",
         [](UndoTest& t) {
             BaseShader* s = t.Shader("new", Xnoise);
             s->InsertUnderLast(t.s1);
             return s;
         }},
        {"material with a shader",
         [](UndoTest& t) {
             BaseMaterial* m = t.Material("new");
             m->InsertShader(t.Shader("inner", Xcolor));
             t.doc->InsertMaterial(m, t.m2);
             return m;
         }},
    };
    for (const Insert& insert : inserts) {
        SCOPED_TRACE(insert.name);
        const std::vector<Entry> before = Dump(doc);
        ASSERT_TRUE(doc->StartUndo());
        BaseList2D* node = insert.apply(*this);
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(doc->AddUndo(UNDOTYPE_NEW, node));
        ASSERT_TRUE(doc->EndUndo());
        const std::vector<Entry> after = Dump(doc);
        BaseLink link;
        link.SetLink(node);

        ASSERT_TRUE(doc->DoUndo());
        EXPECT_EQ(Dump(doc), before);
        EXPECT_EQ(link.GetLink(nullptr), nullptr);  // parked in the undo step, out of reach
        ASSERT_TRUE(doc->DoRedo());
        EXPECT_EQ(Dump(doc), after);
        EXPECT_EQ(link.GetLink(doc), node);
        ASSERT_TRUE(doc->DoUndo());  // left undone: the node goes with the redo step
    }
}

TEST_F(UndoTest, DeletedNodesComeBackAtTheirPlacesAndLinksToThemResolveAgain) {
    struct Delete {
        const char* name;
        const char* victim;
        const char* linked;  // a node that a link of another node points at, inside the victim
    };
    const Delete deletes[] = {
        {"middle shader", "s2", "s2"},  {"first shader with a child", "s1", "c1"},
        {"last shader", "s3", "s3"},    {"child", "c1", "c1"},
        {"whole material", "m1", "s2"},
    };
    for (const Delete& del : deletes) {
        SCOPED_TRACE(del.name);
        const std::vector<Entry> before = Dump(doc);
        BaseLink link;
        link.SetLink(Find(del.linked));
        BaseList2D* victim = Find(del.victim);
        ASSERT_NE(victim, nullptr);

        ASSERT_TRUE(doc->StartUndo());
        ASSERT_TRUE(doc->AddUndo(UNDOTYPE_DELETE, victim));
        BaseList2D::Free(victim);  // the caller removes and frees the node
        ASSERT_TRUE(doc->EndUndo());
        const std::vector<Entry> after = Dump(doc);
        EXPECT_EQ(link.GetLink(nullptr), nullptr);

        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(doc->DoUndo());
            EXPECT_EQ(Dump(doc), before);
            BaseList2D* back = link.GetLink(doc, Xbase);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->GetName().GetStd(), del.linked);
            ASSERT_TRUE(doc->DoRedo());
            EXPECT_EQ(Dump(doc), after);
            EXPECT_EQ(link.GetLink(nullptr), nullptr);
        }
        ASSERT_TRUE(doc->DoUndo());
        EXPECT_EQ(Dump(doc), before);
        // The restored nodes are the document's now; refresh the fixture's pointers.
        m1 = static_cast<BaseMaterial*>(Find("m1"));
        s1 = static_cast<BaseShader*>(Find("s1"));
    }
}

// A full change (UNDOTYPE_CHANGE) keeps the node's place: a node moved within the step goes back
// on undo and forth again on redo; the smaller change types keep only its data.
TEST_F(UndoTest, AFullChangeTakesAMovedNodeBackToItsPlace) {
    const struct {
        const char* name;
        BaseShader* UndoTest::*node;
        std::function<void(BaseShader*)> move;
    } moves[] = {
        {"to another material", &UndoTest::s2,
         [this](BaseShader* s) {
             s->Remove();
             m2->InsertShader(s, t1);
         }},
        {"below another shader", &UndoTest::s2, [this](BaseShader* s) { s->InsertUnder(s3); }},
        {"out of its parent", &UndoTest::c1, [this](BaseShader* s) { s->InsertAfter(s3); }},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.name);
        BaseShader* node = this->*m.node;
        const std::vector<Entry> before = Dump(doc);
        ASSERT_TRUE(doc->StartUndo());
        ASSERT_TRUE(doc->AddUndo(UNDOTYPE_CHANGE, node));
        m.move(node);
        ASSERT_TRUE(doc->EndUndo());
        const std::vector<Entry> after = Dump(doc);
        ASSERT_NE(after, before);
        ASSERT_TRUE(doc->DoUndo());
        EXPECT_EQ(Dump(doc), before);
        ASSERT_TRUE(doc->DoRedo());
        EXPECT_EQ(Dump(doc), after);
        ASSERT_TRUE(doc->DoUndo());
        EXPECT_EQ(Dump(doc), before);
    }
    // A small change leaves the place alone.
    ASSERT_TRUE(doc->StartUndo());
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_CHANGE_SMALL, s2));
    s2->InsertUnder(s3);
    ASSERT_TRUE(doc->EndUndo());
    ASSERT_TRUE(doc->DoUndo());
    EXPECT_EQ(s2->GetUp(), s3);
}

// A place that is gone (its predecessor deleted meanwhile without undo) leaves the node where it
// is rather than putting it somewhere else.
TEST_F(UndoTest, AFullChangeWhosePlaceIsGoneLeavesTheNodeWhereItIs) {
    ASSERT_TRUE(doc->StartUndo());
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_CHANGE, s3));
    s3->Remove();
    m2->InsertShader(s3, t1);
    ASSERT_TRUE(doc->EndUndo());
    BaseShader::Free(s2);  // s3's old predecessor
    ASSERT_TRUE(doc->DoUndo());
    EXPECT_EQ(s3->GetPred(), t1);
}

TEST_F(UndoTest, ADeletedNodeWhosePredecessorIsGoneReturnsFirstInItsList) {
    ASSERT_TRUE(doc->StartUndo());
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_DELETE, s2));
    BaseShader::Free(s2);
    ASSERT_TRUE(doc->EndUndo());
    BaseShader::Free(s1);  // without undo, e.g. a render clone that went away
    ASSERT_TRUE(doc->DoUndo());
    BaseShader* first = m1->GetFirstShader();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName(), String("s2"));
    EXPECT_EQ(first->GetNext(), s3);
    EXPECT_EQ(t1->GetDataInstance()->GetLink(5000, doc), first);
}

TEST_F(UndoTest, OneStepUndoesADeletionAChangeAndAnInsertionTogether) {
    // Replace the shader in m1's colour field by a new one, as pasting a shader would.
    const std::vector<Entry> before = Dump(doc);
    ASSERT_TRUE(doc->StartUndo());
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_DELETE, s1));
    BaseShader::Free(s1);
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_CHANGE, m1));
    BaseShader* fresh = Shader("fresh", Xgradient);
    m1->InsertShader(fresh, m1->GetFirstShader());
    m1->GetDataInstance()->SetLink(8000, fresh);
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_NEW, fresh));
    ASSERT_TRUE(doc->EndUndo());
    const std::vector<Entry> after = Dump(doc);
    EXPECT_EQ(doc->GetUndoCount(), 1);

    ASSERT_TRUE(doc->DoUndo());
    EXPECT_EQ(Dump(doc), before);
    EXPECT_EQ(m1->GetDataInstance()->GetLink(8000, doc, Xbase)->GetName(), String("s1"));
    ASSERT_TRUE(doc->DoRedo());
    EXPECT_EQ(Dump(doc), after);
    EXPECT_EQ(m1->GetDataInstance()->GetLink(8000, doc, Xbase), fresh);
}

TEST_F(UndoTest, ChangeAndDeletionInTwoStepsUndoInTurn) {
    const std::vector<Entry> before = Dump(doc);
    ASSERT_TRUE(doc->StartUndo());
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_CHANGE_SMALL, s2));
    s2->SetName("changed");
    ASSERT_TRUE(doc->EndUndo());
    ASSERT_TRUE(doc->StartUndo());
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_DELETE, s2));
    BaseShader::Free(s2);
    ASSERT_TRUE(doc->EndUndo());
    EXPECT_EQ(doc->GetUndoCount(), 2);

    ASSERT_TRUE(doc->DoUndo());
    ASSERT_TRUE(doc->DoUndo());  // finds the restored copy under the old serial
    EXPECT_EQ(Dump(doc), before);
    EXPECT_FALSE(doc->DoUndo());
    EXPECT_EQ(doc->GetUndoCount(), 0);
}

TEST_F(UndoTest, GroupsFollowTheirRules) {
    BaseDocument* other = BaseDocument::Alloc();
    BaseMaterial* stranger = Material("stranger");
    other->InsertMaterial(stranger);
    BaseShader* loose = Shader("loose", Xcolor);

    EXPECT_FALSE(doc->AddUndo(UNDOTYPE_CHANGE, m1));  // outside a group
    EXPECT_FALSE(doc->EndUndo());
    EXPECT_FALSE(doc->DoUndo());
    EXPECT_FALSE(doc->DoRedo());

    ASSERT_TRUE(doc->StartUndo());
    EXPECT_FALSE(doc->AddUndo(UNDOTYPE_CHANGE, stranger));  // another document's node
    EXPECT_FALSE(doc->AddUndo(UNDOTYPE_NEW, loose));        // in no list
    EXPECT_FALSE(doc->AddUndo(UNDOTYPE_DELETE, loose));
    EXPECT_FALSE(doc->AddUndo(UNDOTYPE_CHANGE, nullptr));
    EXPECT_FALSE(doc->AddUndo(12345, m1));
    ASSERT_TRUE(doc->EndUndo());
    EXPECT_EQ(doc->GetUndoCount(), 0);  // an empty group makes no step

    // Nested groups make one step; undo waits until the outer group ends.
    ASSERT_TRUE(doc->StartUndo());
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_CHANGE, m1));
    m1->SetName("one");
    ASSERT_TRUE(doc->StartUndo());
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_CHANGE, m2));
    m2->SetName("two");
    ASSERT_TRUE(doc->EndUndo());
    EXPECT_FALSE(doc->DoUndo());
    ASSERT_TRUE(doc->EndUndo());
    EXPECT_EQ(doc->GetUndoCount(), 1);
    ASSERT_TRUE(doc->DoUndo());
    EXPECT_EQ(m1->GetName(), String("m1"));
    EXPECT_EQ(m2->GetName(), String("m2"));

    // A new group after an undo drops the redo steps.
    ASSERT_TRUE(doc->StartUndo());
    ASSERT_TRUE(doc->EndUndo());
    EXPECT_FALSE(doc->DoRedo());
    EXPECT_EQ(m1->GetName(), String("m1"));

    BaseShader::Free(loose);
    BaseDocument::Free(other);
}

TEST_F(UndoTest, UndoStepsAndTheNodesParkedInThemGoWithTheirDocument) {
    BaseDocument::Free(doc);
    const std::size_t live = HostAtoms::LiveCount();
    SetUp();
    ASSERT_TRUE(doc->StartUndo());
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_DELETE, m2));
    BaseMaterial::Free(m2);
    BaseShader* fresh = Shader("fresh", Xnoise);
    m1->InsertShader(fresh);
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_NEW, fresh));
    ASSERT_TRUE(doc->EndUndo());
    ASSERT_TRUE(doc->StartUndo());
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_DELETE, s3));
    BaseShader::Free(s3);
    ASSERT_TRUE(doc->EndUndo());
    ASSERT_TRUE(doc->DoUndo());  // s3 is back, its copy is the document's
    ASSERT_TRUE(doc->DoUndo());  // fresh is parked, m2 is back
    ASSERT_TRUE(doc->DoRedo());  // m2's copy is parked again, fresh is back
    BaseDocument::Free(doc);
    EXPECT_EQ(HostAtoms::LiveCount(), live);
}

}  // namespace
