// The host's material: its channels as its description and channel objects present them, its
// shader list, and the initial-channel helper.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api_description.h"
#include "api_material.h"
#include "node_material.h"

namespace {

// One shader channel as the rest of the system relies on it: the link field, the switch that
// turns the channel on (0: none), the host's channel ID (-1: none), the host's channel name,
// and the name of the description group that holds the field.
struct ChannelRow {
    Int32 link_id;
    Int32 switch_id;
    Int32 channel_id;
    const char* channel_name;
    const char* group_name;
};

// The order of the rows matters: ShaderLinksComeInChannelOrder compares it with the browse order.
// The three numbers do not run in step: link 8006 has switch 2007 and channel 6, link 8001 has
// channel 12. Look an ID up here instead of computing it from another.
constexpr ChannelRow kChannels[] = {
    {8000, 2000, 0, "Color", "Color"},
    {8001, 2001, 12, "Diffusion", "Diffusion"},
    {8002, 2002, 1, "Luminance", "Luminance"},
    {8003, 2003, 2, "Transparency", "Transparency"},
    {8004, 2004, 3, "Reflection", "Reflection"},
    {8005, 2005, 4, "Environment", "Environment"},
    {8006, 2007, 6, "Bump", "Bump"},
    {8007, 2008, 7, "Alpha", "Alpha"},
    {8008, 2010, 9, "Specular Color", "Specular Color"},
    {8009, 2012, 11, "Displacement", "Displacement"},
    {8010, 0, -1, "", "Translucency"},
    {8011, 0, -1, "", "Sheen"},
    {8012, 2013, 13, "Normal", "Normal"},
};

// One parameter of the material's description: its container, its DescID and its group's ID.
struct Param {
    // A copy, because the description it was read from is freed before the parameters are used.
    BaseContainer bc;
    DescID id;
    Int32 group = 0;
};

// The material's description in browse order.
std::vector<Param> MaterialDescription() {
    std::vector<Param> params;
    Description* desc = Description::Alloc();
    // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void. The check
    // of desc below therefore has to end the function by itself.
    EXPECT_TRUE(desc && desc->LoadDescription(Mmaterial));
    if (!desc) return params;
    void* handle = desc->BrowseInit();
    const BaseContainer* bc = nullptr;
    DescID id, group;
    // GetNext hands out a pointer to a container and fills in both IDs until nothing is left. The
    // first level of the group's ID is what links a parameter to its group's own entry.
    while (desc->GetNext(handle, &bc, id, group))
        params.push_back(Param{bc ? *bc : BaseContainer(), id, group[0].id});
    // The browse handle belongs to the description, so it is released first.
    desc->BrowseFree(handle);
    Description::Free(desc);
    return params;
}

// Groups and parameters share this map, which is how a parameter's group can be looked up like any
// other entry. Sorting by ID loses the browse order; code that needs the order uses the vector.
std::map<Int32, Param> MaterialDescriptionById() {
    std::map<Int32, Param> by_id;
    for (const Param& p : MaterialDescription()) by_id[p.id[0].id] = p;
    return by_id;
}

struct MaterialFixture : ::testing::Test {
    BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
    void SetUp() override { ASSERT_NE(mat, nullptr); }
    // Free sets the pointer to null, so after a test that freed mat itself this passes null and
    // not a dangling pointer.
    void TearDown() override { BaseMaterial::Free(mat); }

    // Without pred the shader goes to the front of the list, with pred right behind it. The
    // material then owns it, so tests do not free it unless they want to see the effect.
    BaseShader* AddShader(Int32 type, BaseShader* pred = nullptr) {
        BaseShader* sh = BaseShader::Alloc(type);
        EXPECT_NE(sh, nullptr);
        mat->InsertShader(sh, pred);
        return sh;
    }
};

TEST(MaterialChannels, DescriptionHasEveryChannelInItsGroup) {
    const std::map<Int32, Param> params = MaterialDescriptionById();
    for (const ChannelRow& row : kChannels) {
        SCOPED_TRACE("link " + std::to_string(row.link_id));
        const auto link = params.find(row.link_id);
        ASSERT_NE(link, params.end());
        EXPECT_EQ(link->second.id[0].dtype, DA_ALIASLINK);
        EXPECT_EQ(link->second.id[0].creator, Mmaterial);
        EXPECT_TRUE(link->second.bc.GetBool(DESC_SHADERLINKFLAG));
        EXPECT_EQ(link->second.bc.GetLong(DESC_ACCEPT), Xbase);

        // The group is an entry of the same description, so its name and type are checked through
        // the same map.
        const auto group = params.find(link->second.group);
        ASSERT_NE(group, params.end());
        EXPECT_EQ(group->second.id[0].dtype, DTYPE_GROUP);
        EXPECT_EQ(group->second.bc.GetString(DESC_NAME), String(row.group_name));
        EXPECT_EQ(group->second.bc.GetString(DESC_SHORT_NAME), String(row.group_name));

        // The group holds the channel's switch, and no other switch.
        for (const auto& [id, p] : params) {
            // Passes over everything but switches of this channel's group. For Bump (link 8006)
            // just 2007 may get through; for Translucency, whose switch_id is 0, any switch found
            // in the group fails the comparison below.
            if (id < 2000 || id > 2013 || p.group != link->second.group) continue;
            EXPECT_EQ(id, row.switch_id) << "switch " << id;
            EXPECT_EQ(p.id[0].dtype, DTYPE_BOOL);
        }
        if (row.switch_id) {
            // The loop above checks the switches it finds but would not notice a missing one. Here
            // at() throws for an absent ID, which fails the test.
            EXPECT_EQ(params.at(row.switch_id).group, link->second.group);
        }
    }
    // The switches of the channels that have no shader field do not exist.
    for (Int32 id : {2006, 2009, 2011}) EXPECT_EQ(params.count(id), 0u) << id;
}

TEST(MaterialChannels, ShaderLinksComeInChannelOrder) {
    // The channel shader lists channels in the order of the description.
    std::vector<Int32> links;
    // Groups and plain values are passed over; what remains is compared as a whole list, so a
    // missing, extra or swapped channel fails.
    for (const Param& p : MaterialDescription())
        if (p.id[0].dtype == DA_ALIASLINK && p.bc.GetBool(DESC_SHADERLINKFLAG))
            links.push_back(p.id[0].id);
    std::vector<Int32> expected;
    for (const ChannelRow& row : kChannels) expected.push_back(row.link_id);
    EXPECT_EQ(links, expected);
}

TEST_F(MaterialFixture, ChannelObjectsAnswerTheirShaderAndName) {
    for (const ChannelRow& row : kChannels) {
        SCOPED_TRACE("link " + std::to_string(row.link_id));
        // Each round gets a new shader, so a channel object that read the link of another channel
        // would answer the wrong one.
        BaseShader* sh = AddShader(Xcolor);
        mat->GetDataInstance()->SetLink(row.link_id, sh);
        // Translucency and Sheen have a link field but no channel ID, so there is no channel
        // object to ask for.
        if (row.channel_id < 0) continue;
        BaseChannel* ch = mat->GetChannel(row.channel_id);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(ch->GetId(), row.channel_id);
        EXPECT_EQ(ch->GetShader(), sh);
        EXPECT_EQ(ch->GetName(), String(row.channel_name));
        EXPECT_EQ(BaseChannel::GetChannelName(row.channel_id), String(row.channel_name));
        EXPECT_EQ(mat->GetChannel(row.channel_id), ch) << "the channel object stays the same";
    }
    // Fog, specular and glow have no shader field, so no channel object.
    for (Int32 id :
         std::initializer_list<Int32>{CHANNEL_FOG, CHANNEL_SPECULAR, CHANNEL_GLOW, -1, 14, 8000})
        EXPECT_EQ(mat->GetChannel(id), nullptr) << id;
    // -1 and 14 lie just outside the channel IDs of the table, the largest of which is 13.
    EXPECT_EQ(BaseChannel::GetChannelName(-1), String());
    EXPECT_EQ(BaseChannel::GetChannelName(14), String());
}

TEST_F(MaterialFixture, ChannelWithoutOrWithFreedShaderAnswersNull) {
    // Fetched once, before any link is set, and kept. The later answers through the same object
    // show that it reads the link at each call and remembers no shader.
    BaseChannel* ch = mat->GetChannel(CHANNEL_BUMP);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->GetShader(), nullptr);
    BaseShader* sh = AddShader(Xnoise);
    mat->GetDataInstance()->SetLink(8006, sh);
    EXPECT_EQ(ch->GetShader(), sh);
    // The link field is left as it was; the answer turns null because the target is gone.
    BaseShader::Free(sh);
    EXPECT_EQ(ch->GetShader(), nullptr);
    // A link to something that is not a shader does not count either.
    BaseMaterial* other = BaseMaterial::Alloc(Mmaterial);
    // This link does resolve to a live node, but a material is not of the Xbase family.
    mat->GetDataInstance()->SetLink(8006, other);
    EXPECT_EQ(ch->GetShader(), nullptr);
    BaseMaterial::Free(other);
}

TEST_F(MaterialFixture, NewMaterialHasDefaultsWithColorSwitchedOn) {
    const BaseContainer* bc = mat->GetDataInstance();
    for (const ChannelRow& row : kChannels) {
        if (!row.switch_id) continue;
        // The switches are stored as integers, although the description declares them as
        // DTYPE_BOOL.
        EXPECT_EQ(bc->GetType(row.switch_id), DA_LONG) << row.switch_id;
        // The default -1 makes a missing value fail, where a default of 0 would pass it off as a
        // switch that is off.
        EXPECT_EQ(bc->GetLong(row.switch_id, -1), row.link_id == 8000 ? 1 : 0) << row.switch_id;
    }
    EXPECT_EQ(bc->GetType(8000), DA_NIL) << "channels start empty";
    EXPECT_EQ(bc->GetVector(2100), Vector(0.8, 0.8, 0.8));
    EXPECT_EQ(bc->GetReal(2101), 1.0);
}

TEST_F(MaterialFixture, ShaderListIsTheShadersBranchOwnedByTheMaterial) {
    // There is room for four branches, while the material reports one.
    BranchInfo info[4];
    ASSERT_EQ(mat->GetBranchInfo(info, 4, 0), 1);
    EXPECT_EQ(info[0].id, 1);
    EXPECT_EQ(info[0].name, String("Shaders"));
    ASSERT_NE(info[0].head, nullptr);
    EXPECT_EQ(info[0].head->GetParent(), mat);
    EXPECT_EQ(mat->GetFirstShader(), nullptr);

    // The list grows as: a; a, c; a, b, c; first, a, b, c. Inserting b behind a after c was put
    // there shows that a shader goes directly behind its predecessor and not to the end.
    BaseShader* a = AddShader(Xcolor);
    BaseShader* c = AddShader(Xnoise, a);
    BaseShader* b = AddShader(Xgradient, a);
    BaseShader* first = AddShader(Xbitmap);
    // info was filled while the list was still empty; its head is the live list head, so it shows
    // shaders inserted since.
    EXPECT_EQ(info[0].head->GetFirst(), first);
    ASSERT_EQ(mat->GetFirstShader(), first);
    EXPECT_EQ(first->GetNext(), a);
    EXPECT_EQ(a->GetNext(), b);
    EXPECT_EQ(b->GetNext(), c);
    EXPECT_EQ(c->GetNext(), nullptr);
    // The owner of a shader is the parent of its list head.
    for (BaseShader* s : {a, b, c, first}) EXPECT_EQ(s->GetListHead()->GetParent(), mat);
}

TEST_F(MaterialFixture, InsertShaderAfterAForeignShaderInsertsFirst) {
    BaseShader* a = AddShader(Xcolor);
    BaseShader* foreign = BaseShader::Alloc(Xcolor);
    BaseShader* child = BaseShader::Alloc(Xcolor);
    child->InsertUnder(a);
    // foreign is in no list and child is in the list below a, not in the material's own. Neither
    // can serve as predecessor, so both new shaders go to the front: first b, a, then d, b, a.
    BaseShader* b = AddShader(Xnoise, foreign);
    BaseShader* d = AddShader(Xnoise, child);
    EXPECT_EQ(mat->GetFirstShader(), d);
    EXPECT_EQ(d->GetNext(), b);
    EXPECT_EQ(b->GetNext(), a);
    // The foreign shader is not drawn into the material's list, so the test still has to free it.
    EXPECT_EQ(foreign->GetListHead(), nullptr);
    mat->InsertShader(nullptr);  // nothing to insert: nothing changes
    EXPECT_EQ(mat->GetFirstShader(), d);
    BaseShader::Free(foreign);
}

TEST_F(MaterialFixture, FreeingTheMaterialFreesItsShaders) {
    BaseShader* sh = AddShader(Xcolor);
    BaseShader* child = BaseShader::Alloc(Xnoise);
    child->InsertUnder(sh);
    // Links are used because sh and child dangle once the material is freed, and a link can still
    // tell that its target is gone.
    BaseLink shader_link, child_link;
    shader_link.SetLink(sh);
    child_link.SetLink(child);
    BaseMaterial::Free(mat);
    EXPECT_EQ(mat, nullptr);
    EXPECT_EQ(shader_link.GetLink(nullptr), nullptr);
    EXPECT_EQ(child_link.GetLink(nullptr), nullptr);
}

TEST_F(MaterialFixture, CloneCopiesTheShaderListAndRepointsChannels) {
    BaseShader* sh = AddShader(Xnoise);
    sh->SetName("noise");
    mat->GetDataInstance()->SetLink(8000, sh);
    AliasTrans* trn = AliasTrans::Alloc();
    ASSERT_NE(trn, nullptr);
    // The material is in no document, so the table is set up without one.
    ASSERT_TRUE(trn->Init(nullptr));
    auto* copy = static_cast<BaseMaterial*>(mat->GetClone(0, trn));
    ASSERT_NE(copy, nullptr);
    trn->Translate(true);
    AliasTrans::Free(trn);
    BaseShader* copied = copy->GetFirstShader();
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, sh);
    EXPECT_EQ(copied->GetName(), String("noise"));
    EXPECT_EQ(copied->GetListHead()->GetParent(), copy);
    // Each material's channel object follows its own container: after Translate the copy leads to
    // the copied shader, while the original still leads to sh.
    EXPECT_EQ(copy->GetChannel(CHANNEL_COLOR)->GetShader(), copied);
    EXPECT_EQ(mat->GetChannel(CHANNEL_COLOR)->GetShader(), sh);
    BaseMaterial::Free(copy);
}

TEST(MaterialAlloc, TypesOfAnotherKindAreRefused) {
    // Naming the element type lets constants and plain numbers stand in one list; a bare braced
    // list needs all its elements to have the same type.
    for (Int32 type : std::initializer_list<Int32>{Xcolor, Xlayer, Osphere, Trenderdata, 4242}) {
        BaseMaterial* m = BaseMaterial::Alloc(type);
        EXPECT_EQ(m, nullptr) << type;
    }
    for (Int32 type : std::initializer_list<Int32>{Mmaterial, Osphere, Trenderdata, 4242}) {
        BaseShader* s = BaseShader::Alloc(type);
        EXPECT_EQ(s, nullptr) << type;
    }
    for (Int32 type : {Xcolor, Xnoise, Xgradient, Xbitmap, Xlayer}) {
        BaseShader* s = BaseShader::Alloc(type);
        ASSERT_NE(s, nullptr) << type;
        EXPECT_TRUE(s->IsInstanceOf(Xbase));
        EXPECT_EQ(s->GetType(), type);
        BaseShader::Free(s);
        EXPECT_EQ(s, nullptr);
    }
}

TEST_F(MaterialFixture, InitialChannelPutsTheShaderUnderTheNodeAndLinksIt) {
    BaseShader* owner = AddShader(Xcolor);
    BaseShader* given = BaseShader::Alloc(Xnoise);
    InitialChannelData icd{given};
    // Read before the call, because the counter is compared with its own earlier value and not
    // with a fixed number.
    const UInt32 dirty = owner->GetDirty(DIRTYFLAGS_DATA);
    EXPECT_TRUE(HandleInitialChannel(owner, 1029198, MSG_INITIALCHANNEL, &icd));
    // given now hangs below owner, which is in the material's list, so it is freed with the
    // material and not by the test.
    EXPECT_EQ(given->GetUp(), owner);
    EXPECT_EQ(owner->GetDataInstance()->GetLink(1029198, nullptr, Xbase), given);
    EXPECT_GT(owner->GetDirty(DIRTYFLAGS_DATA), dirty);
}

TEST_F(MaterialFixture, InitialChannelLeavesOtherMessagesAlone) {
    BaseShader* owner = AddShader(Xcolor);
    BaseShader* given = BaseShader::Alloc(Xnoise);
    InitialChannelData icd{given};
    // Valid message data that carries no shader, as opposed to the row that passes no data at all.
    InitialChannelData empty{};
    struct Case {
        const char* what;
        GeListNode* node;
        Int32 type;
        void* data;
    };
    const Case cases[] = {
        {"another message", owner, MSG_UPDATE, &icd},
        {"no data", owner, MSG_INITIALCHANNEL, nullptr},
        {"no shader", owner, MSG_INITIALCHANNEL, &empty},
        {"no node", nullptr, MSG_INITIALCHANNEL, &icd},
    };
    // A refusal must leave everything alone: the shader stays loose and the link field unset. All
    // rows share given and owner, so a row that changed them would disturb the ones after it.
    for (const Case& c : cases) {
        EXPECT_FALSE(HandleInitialChannel(c.node, 1029198, c.type, c.data)) << c.what;
        EXPECT_EQ(given->GetUp(), nullptr) << c.what;
        EXPECT_EQ(owner->GetDataInstance()->GetType(1029198), DA_NIL) << c.what;
    }
    // No row placed the shader anywhere, so it still belongs to the test.
    BaseShader::Free(given);
}

// The update message marks the material changed and owes one refresh of its previews; other
// messages owe none.
TEST_F(MaterialFixture, UpdateMessageOwesOnePreviewRefresh) {
    EXPECT_EQ(kit::PreviewRefreshes(mat), 0);
    const UInt32 dirty = mat->GetDirty(DIRTYFLAGS_DATA);
    EXPECT_TRUE(mat->Message(MSG_UPDATE));
    EXPECT_EQ(kit::PreviewRefreshes(mat), 1);
    EXPECT_NE(mat->GetDirty(DIRTYFLAGS_DATA), dirty);
    // Sits between two updates: the count goes from 1 to 2 and not to 3, so this message adds no
    // refresh and the counter sums up the updates.
    mat->Message(MSG_MULTI_DOCUMENTIMPORTED);
    mat->Message(MSG_UPDATE);
    EXPECT_EQ(kit::PreviewRefreshes(mat), 2);
    BaseShader* shader = AddShader(Xnoise);
    // A node that is not a material can be asked as well and answers 0.
    EXPECT_EQ(kit::PreviewRefreshes(shader), 0) << "no material";
}

}  // namespace
