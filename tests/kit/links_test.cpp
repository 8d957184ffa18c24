// Links and clones: BaseLink resolution (freed targets, other documents, required types), GetClone
// with its flags and the node data's CopyTo, and AliasTrans re-pointing links inside clones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_document.h"
#include "core/kit_nodes.h"

namespace {

enum : Int32 {
    ID_COPY_PROBE = 1990411,  // a shader whose node data reports its CopyTo
    PROBE_FAIL_COPY = 1000,   // Boolean: CopyTo answers false
};

// Node data that writes down the arguments of its CopyTo on the destination, so a test can read
// them from the finished clone while the source keeps its initial values.
class CopyProbe final : public NodeData {
public:
    static NodeData* Alloc() { return new CopyProbe; }
    // Runs on the source's node data, with dest being the node data of the new node. The cast
    // needs both to be CopyProbe, which holds because a clone has the type of its original.
    bool CopyTo(NodeData* dest, GeListNode* snode, GeListNode* dnode, Int32 flags,
                AliasTrans* trn) override {
        auto* to = static_cast<CopyProbe*>(dest);
        to->copied_from = snode;
        to->copied_into = dnode;
        to->flags = flags;
        to->trn = trn;
        to->secret = secret;
        // The switch is read from the source node, after the fields above are written. A probe
        // that has not set it answers true, so clones succeed until a test sets PROBE_FAIL_COPY.
        return !static_cast<BaseList2D*>(snode)->GetDataInstance()->GetBool(PROBE_FAIL_COPY);
    }

    GeListNode* copied_from = nullptr;
    GeListNode* copied_into = nullptr;
    // Stays -1 until a CopyTo writes here, so a call with flags 0 can be told from no call.
    Int32 flags = -1;
    AliasTrans* trn = nullptr;
    Int32 secret = 0;  // state that only CopyTo carries over
};

void RegisterCopyProbe() {
    // The static local is initialised once per process, so the type is registered once however
    // many tests call this; later calls just check the stored result.
    static const bool registered = [] {
        kit::NodeType type;
        type.id = ID_COPY_PROBE;
        type.kind = kit::NodeKind::Shader;
        type.name = "Copy probe";
        type.alloc = CopyProbe::Alloc;
        return kit::RegisterNodeType(type);
    }();
    // A failure here leaves this function but not the calling test, which therefore still has to
    // check that its probe was allocated.
    ASSERT_TRUE(registered);
}

// Two documents; doc_a holds material mat with shaders s1 (with child c) and s2.
class LinksTest : public ::testing::Test {
protected:
    // A fatal failure in here skips the test body. The nodes are hung below doc_a and TearDown
    // frees just the two documents, so a test must itself free a node that it takes out or leaves
    // loose.
    void SetUp() override {
        doc_a = BaseDocument::Alloc();
        doc_b = BaseDocument::Alloc();
        mat = BaseMaterial::Alloc(Mmaterial);
        other = BaseMaterial::Alloc(Mmaterial);
        s1 = BaseShader::Alloc(Xcolor);
        s2 = BaseShader::Alloc(Xnoise);
        c = BaseShader::Alloc(Xgradient);
        outer = BaseShader::Alloc(Xcolor);
        ASSERT_TRUE(doc_a && doc_b && mat && other && s1 && s2 && c && outer);
        doc_a->InsertMaterial(mat);
        doc_a->InsertMaterial(other, mat);
        mat->InsertShader(s1);
        // Passing s1 as predecessor gives the order s1, s2. Without it s2 would go to the front,
        // and the clone tests, which take the first shader for the copy of s1, would look at the
        // wrong nodes.
        mat->InsertShader(s2, s1);
        // c is a child and not a second-level entry of the material's list, so walking that list
        // with GetNext counts two shaders, not three.
        c->InsertUnder(s1);
        other->InsertShader(outer);
        mat->SetName("mat");
        s1->SetName("s1");
        s2->SetName("s2");
        c->SetName("c");
    }
    void TearDown() override {
        BaseDocument::Free(doc_a);
        BaseDocument::Free(doc_b);
    }

    BaseDocument* doc_a = nullptr;
    BaseDocument* doc_b = nullptr;
    BaseMaterial* mat = nullptr;
    BaseMaterial* other = nullptr;
    BaseShader* s1 = nullptr;
    BaseShader* s2 = nullptr;
    BaseShader* c = nullptr;
    BaseShader* outer = nullptr;
};

TEST_F(LinksTest, GetLinkChecksLifeDocumentAndType) {
    BaseLink link;
    EXPECT_EQ(link.GetLink(nullptr), nullptr);  // links to nothing

    struct Case {
        const char* name;
        const BaseDocument* doc;
        // 0 asks for no particular type; other values must match the type of the target or a
        // family it belongs to.
        Int32 instance_of;
        bool resolves;
    };
    // Each row queries the same link to s1, an Xcolor shader in doc_a, so a null answer comes from
    // the document or the type asked for and not from the target.
    const Case cases[] = {
        {"any document, any type", nullptr, 0, true},
        {"its own document", doc_a, 0, true},
        {"another document", doc_b, 0, false},
        {"the shader family", nullptr, Xbase, true},
        {"its own type", nullptr, Xcolor, true},
        {"any named node", doc_a, Tbaselist2d, true},
        {"the material family", doc_a, Mbase, false},
        {"another shader type", nullptr, Xnoise, false},
    };
    link.SetLink(s1);
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        BaseList2D* found = link.GetLink(cs.doc, cs.instance_of);
        EXPECT_EQ(found, cs.resolves ? s1 : nullptr);
        // For a named node both getters must agree, also when the answer is null. They part
        // further down, where the target is a list head.
        EXPECT_EQ(link.GetLinkAtom(cs.doc, cs.instance_of), found);
    }

    // A node that is in no document resolves only without a document.
    s1->Remove();
    EXPECT_EQ(link.GetLink(doc_a), nullptr);
    EXPECT_EQ(link.GetLink(nullptr), s1);

    // A freed node never resolves again.
    BaseShader::Free(s1);
    // The link was not reset: it notices by itself that its target is gone. Remove has already
    // taken s1 out of doc_a, so the document does not free it a second time.
    EXPECT_EQ(link.GetLink(nullptr), nullptr);
    EXPECT_EQ(link.GetLinkAtom(nullptr), nullptr);

    // A list head is an atom but not a named node.
    link.SetLink(mat->GetListHead());
    EXPECT_EQ(link.GetLinkAtom(doc_a), mat->GetListHead());
    EXPECT_EQ(link.GetLink(doc_a), nullptr);

    // The document itself belongs to itself.
    link.SetLink(doc_b);
    EXPECT_EQ(link.GetLink(doc_b, Tbasedocument), doc_b);
    EXPECT_EQ(link.GetLink(doc_a), nullptr);
}

// GetLinks answers what GetLink answers for each link, for links of every kind, in batches longer
// than the kit resolves at once.
TEST_F(LinksTest, GetLinksAnswersAsGetLinkForEachLink) {
    BaseShader* freed = BaseShader::Alloc(Xcolor);
    BaseShader* loose = BaseShader::Alloc(Xcolor);  // in no document
    BaseShader* loose_child = BaseShader::Alloc(Xnoise);
    BaseShader* hidden = BaseShader::Alloc(Xcolor);
    BaseShader* in_b = BaseShader::Alloc(Xgradient);
    BaseMaterial* mat_b = BaseMaterial::Alloc(Mmaterial);
    ASSERT_TRUE(freed && loose && loose_child && hidden && in_b && mat_b);
    loose_child->InsertUnder(loose);
    mat->InsertShader(hidden);
    doc_b->InsertMaterial(mat_b);
    mat_b->InsertShader(in_b);
    // One target for each situation a link can be in; the last entry gives a link that is set to
    // nothing, which differs from the null link pointers mixed in below.
    const GeAtom* targets[] = {s1,     s2,          c,     outer,  mat,
                               other,  doc_a,       doc_b, mat_b,  in_b,
                               loose,  loose_child, freed, hidden, mat->GetListHead(),
                               nullptr};
    std::vector<BaseLink> kinds;
    // The vector may move its links while it grows, so pointers to them are taken further down,
    // once it is complete.
    for (const GeAtom* target : targets) kinds.emplace_back().SetLink(target);
    BaseShader::Free(freed);
    // Done after the links are set, as is freeing the shader above, so these links meet a target
    // whose state changed behind their back.
    HostAtoms::SetHidden(hidden, true);

    // Every kind at every place of a batch, and null links among them.
    std::vector<const BaseLink*> links;
    // 7 and the 16 kinds share no factor, so the steps reach every kind: i = 0, 1, 2, 3 picks
    // kinds 0, 7, 14, 5. Every 17th place (16, 33, ...) holds a null pointer, which shifts against
    // the cycle of 16.
    for (int i = 0; i < 300; ++i)
        links.push_back(i % 17 == 16 ? nullptr : &kinds[(i * 7) % kinds.size()]);
    const auto count = static_cast<Int32>(links.size());
    const BaseDocument* const docs[] = {nullptr, doc_a, doc_b};
    const Int32 types[] = {0, Xbase, Mbase, Xcolor, Tbaselist2d, Tbasedocument};
    for (const BaseDocument* doc : docs) {
        for (Int32 instance_of : types) {
            SCOPED_TRACE(std::to_string(instance_of) + (doc ? " in a document" : " anywhere"));
            // Filled with s1 beforehand, so an entry that GetLinks leaves unwritten shows up
            // wherever null is expected.
            std::vector<BaseList2D*> out(links.size(), s1);
            BaseLink::GetLinks(links.data(), count, doc, instance_of, out.data());
            for (Int32 i = 0; i < count; ++i) {
                // A null link pointer has no GetLink to ask; its answer must be null, and the
                // batch must go on past it.
                BaseList2D* expected = links[i] ? links[i]->GetLink(doc, instance_of) : nullptr;
                // Stops at the first mismatch; otherwise one mistake could report up to 300 links
                // in each of the 18 combinations of document and type.
                ASSERT_EQ(out[i], expected) << "link " << i;
            }
        }
    }
    HostAtoms::SetHidden(hidden, false);
    // loose is in no document, so TearDown would not reach it.
    BaseShader::Free(loose);
}

TEST_F(LinksTest, TranslatePointsInnerLinksAtCopiesAndKeepsOuterLinks) {
    // s2 links s1 (copied with mat), c (copied below s1) and outer (in another material), directly,
    // in a nested container and as a layer's shader link.
    BaseContainer* data = s2->GetDataInstance();
    data->SetLink(5001, s1);
    data->SetLink(5002, outer);
    BaseContainer nested;
    nested.SetLink(1, c);
    ShaderLinkData layer_link;
    layer_link.link.SetLink(s1);
    nested.SetData(2, GeData(layer_link));
    // The same object is reused for the second entry. The checks of layer 2 and layer 3 thus also
    // need each GeData to hold its own value, untouched by this SetLink.
    layer_link.link.SetLink(outer);
    nested.SetData(3, GeData(layer_link));
    data->SetContainer(5003, nested);
    mat->GetDataInstance()->SetLink(8000, s2);

    // Both rounds clone the same originals; the copy is freed at the end of each, so the second
    // starts from the same scene.
    for (bool connect_old_goals : {true, false}) {
        SCOPED_TRACE(connect_old_goals ? "connecting old goals" : "dropping old goals");
        AliasTrans* trn = AliasTrans::Alloc();
        ASSERT_NE(trn, nullptr);
        ASSERT_TRUE(trn->Init(doc_a));
        auto* copy = static_cast<BaseMaterial*>(mat->GetClone(0, trn));
        ASSERT_NE(copy, nullptr);
        // The lookups below pass doc_a, and a node in no document does not resolve with a
        // document. The copy must be inserted before they run.
        doc_a->InsertMaterial(copy, mat);
        // Comes after the whole material is cloned, because links cross the tree: the material
        // links s2, and s2 links both s1 and the child c. All their copies must exist before links
        // can be pointed at them.
        trn->Translate(connect_old_goals);
        AliasTrans::Free(trn);
        EXPECT_EQ(trn, nullptr);

        // Copies are found by position: the first shader is the copy of s1, the next that of s2,
        // and the child below the first that of c.
        BaseShader* s1_copy = copy->GetFirstShader();
        ASSERT_NE(s1_copy, nullptr);
        BaseShader* s2_copy = s1_copy->GetNext();
        ASSERT_NE(s2_copy, nullptr);
        BaseShader* c_copy = s1_copy->GetDown();
        ASSERT_NE(c_copy, nullptr);
        EXPECT_EQ(s2_copy->GetName(), String("s2"));
        EXPECT_EQ(copy->GetDataInstance()->GetLink(8000, doc_a), s2_copy);

        const BaseContainer* cd = s2_copy->GetDataInstance();
        EXPECT_EQ(cd->GetLink(5001, doc_a), s1_copy);
        // outer was not cloned, so there is no copy to point at: true keeps the link to the
        // original, false leaves it resolving to nothing.
        EXPECT_EQ(cd->GetLink(5002, doc_a), connect_old_goals ? outer : nullptr);
        const BaseContainer* cn = cd->GetContainerInstance(5003);
        ASSERT_NE(cn, nullptr);
        EXPECT_EQ(cn->GetLink(1, doc_a), c_copy);
        // Reads the link out of a shader link entry of the nested container. An entry of another
        // type gives null instead of a crash, so layer(2) would fail as an ordinary mismatch.
        auto layer = [&](Int32 id) {
            auto* custom = static_cast<ShaderLinkData*>(
                cn->GetData(id).GetCustomDataType(CUSTOMDATA_SHADERLINK));
            return custom ? custom->GetLink(doc_a) : nullptr;
        };
        EXPECT_EQ(layer(2), s1_copy);
        EXPECT_EQ(layer(3), connect_old_goals ? outer : nullptr);

        // The originals are untouched.
        EXPECT_EQ(s2->GetDataInstance()->GetLink(5001, doc_a), s1);
        EXPECT_EQ(mat->GetDataInstance()->GetLink(8000, doc_a), s2);
        BaseMaterial::Free(copy);
    }

    // A table whose copy was freed before Translate skips it.
    AliasTrans* trn = AliasTrans::Alloc();
    BaseList2D* copy = static_cast<BaseList2D*>(s2->GetClone(0, trn));
    BaseList2D::Free(copy);
    // There is no value to compare; what counts is that the call gets through with a freed copy in
    // its table.
    trn->Translate(true);
    AliasTrans::Free(trn);
}

TEST_F(LinksTest, CloneFlagsLeaveOutBitsChildrenAndBranches) {
    // Material and shader carry different bits, so the checks below can tell the bits of the node
    // itself from those copied inside its branch.
    mat->SetBit(BIT_ACTIVE);
    s1->SetBit(BIT_OPEN);
    mat->GetDataInstance()->SetLong(2100, 42);
    struct Case {
        const char* name;
        Int32 flags;
        Int32 bits;
        // Top-level shaders in the copy's list; the child c is checked through the next field
        // instead.
        int shaders;
        bool child;
    };
    const Case cases[] = {
        {"everything", 0, BIT_ACTIVE, 2, true},
        {"no bits", COPYFLAGS_NO_BITS, 0, 2, true},
        {"no branches", COPYFLAGS_NO_BRANCHES, BIT_ACTIVE, 0, false},
        // Without hierarchy only the node's own children stay behind; its shader trees are whole.
        {"no hierarchy", COPYFLAGS_NO_HIERARCHY, BIT_ACTIVE, 2, true},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        auto* copy = static_cast<BaseMaterial*>(mat->GetClone(cs.flags, nullptr));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetType(), Mmaterial);
        EXPECT_EQ(copy->GetName(), String("mat"));
        // Holds for every row: the flags leave out bits, children or branches, but the container
        // comes along whole.
        EXPECT_EQ(*copy->GetDataInstance(), *mat->GetDataInstance());
        EXPECT_EQ(copy->GetAllBits(), cs.bits);
        EXPECT_EQ(copy->GetDocument(), nullptr);
        int shaders = 0;
        for (BaseShader* s = copy->GetFirstShader(); s; s = s->GetNext()) ++shaders;
        EXPECT_EQ(shaders, cs.shaders);
        // Without branches there is no first shader, so the child value of that row is not looked
        // at.
        if (BaseShader* first = copy->GetFirstShader()) {
            EXPECT_EQ(first->GetDown() != nullptr, cs.child);
            // The bits flag must reach the shaders in the branch too, not just the material that
            // GetClone was called on.
            EXPECT_EQ(first->GetAllBits(), (cs.flags & COPYFLAGS_NO_BITS) ? 0 : BIT_OPEN);
        }
        BaseMaterial::Free(copy);
    }

    // Here the flag applies to s1 itself, so c stays behind, whereas cloning the material with the
    // same flag kept c below the copy of s1.
    auto* lone = static_cast<BaseShader*>(s1->GetClone(COPYFLAGS_NO_HIERARCHY, nullptr));
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(lone->GetDown(), nullptr);
    BaseShader::Free(lone);

    // Documents and list heads refuse to be cloned this way and answer null, so callers have to
    // check the result.
    EXPECT_EQ(doc_a->GetClone(0, nullptr), nullptr);
    EXPECT_EQ(mat->GetListHead()->GetClone(0, nullptr), nullptr);
}

TEST_F(LinksTest, CloneRunsCopyToOfTheNodeDataAndFailsWhenItFails) {
    RegisterCopyProbe();
    BaseShader* probe = BaseShader::Alloc(ID_COPY_PROBE);
    ASSERT_NE(probe, nullptr);
    mat->InsertShader(probe);
    probe->GetNodeData<CopyProbe>()->secret = 99;
    AliasTrans* trn = AliasTrans::Alloc();

    // A flag other than 0 is passed so that the check of data->flags shows the value being handed
    // through to CopyTo.
    auto* copy = static_cast<BaseShader*>(probe->GetClone(COPYFLAGS_NO_BITS, trn));
    ASSERT_NE(copy, nullptr);
    const CopyProbe* data = copy->GetNodeData<CopyProbe>();
    EXPECT_EQ(data->copied_from, probe);
    EXPECT_EQ(data->copied_into, copy);
    EXPECT_EQ(data->flags, COPYFLAGS_NO_BITS);
    EXPECT_EQ(data->trn, trn);
    EXPECT_EQ(data->secret, 99);
    // The copy's node data must belong to the copy, although CopyTo was run by the node data of
    // the source.
    EXPECT_EQ(data->Get(), copy);
    BaseShader::Free(copy);

    // A failing CopyTo, even deep in a material's shader list, fails the whole clone and leaves
    // nothing behind.
    probe->GetDataInstance()->SetBool(PROBE_FAIL_COPY, true);
    // Counted once the scene is complete and right before the failing clones, so any atom they
    // leave allocated makes the second count larger.
    const std::size_t live = HostAtoms::LiveCount();
    EXPECT_EQ(probe->GetClone(0, trn), nullptr);
    EXPECT_EQ(mat->GetClone(0, trn), nullptr);
    EXPECT_EQ(HostAtoms::LiveCount(), live);
    trn->Translate(true);  // the table holds nothing of the failed clones
    AliasTrans::Free(trn);
}

}  // namespace
