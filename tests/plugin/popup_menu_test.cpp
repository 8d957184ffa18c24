/*
 * Tests the shader popup menu as the plug-in extends it: which entries appear for a given
 * clipboard, held key and active document, and what choosing one does to the nodes, the clipboard,
 * the usage counts and the undo list. The fixture builds two materials in the active document and
 * resets the state that outlives a test: held keys, stored counts, copy_buffer and recorded
 * requests. Most tests build the menu and choose from it through the host's side, while some call
 * the popup handler directly to pass it nodes of their own. Keys must be set before the menu is
 * built, because they decide its form.
 */
#include <vector>

#include "description/xlink.h"
#include "plugin_env.h"
#include "ui/kit_functable.h"

using test::Scene;

namespace {

// COUNTS is the id of a container inside the world container that maps an entry's id to how often
// it was chosen; the other values are ids of menu entries.
enum : Int32 {
    LINK_HERE = 1029226,
    PASTE_AS_LINK = 1029209,
    CLEAR_COUNTS = 1029220,
    SHADER_LIST = 1029163,
    COUNTS = 1029153,
};

// Keeps the menu's order and any repeated ids. Separators appear as 0, and the contents of
// sub-menus are not listed.
std::vector<Int32> TopLevelIds(const BaseContainer& menu) {
    std::vector<Int32> ids;
    for (Int32 i = 0; i < menu.GetCount(); ++i) ids.push_back(menu.GetIndexId(i));
    return ids;
}

// Looks at the top level only, so an entry inside a sub-menu gives false.
bool Has(const BaseContainer& menu, Int32 id) {
    const auto ids = TopLevelIds(menu);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Null while no counts are stored. The pointer leads into the world container itself, so writing
// through it changes the stored counts.
BaseContainer* Counts() { return GetWorldContainerInstance()->GetContainerInstance(COUNTS); }

// Two materials of the active document; the noise of "Source" sits in its colour field.
struct MenuFixture : ::testing::Test {
    // Must stay the first member: the ones below are initialised from it in order of declaration.
    Scene scene;
    BaseMaterial* source = scene.AddMaterial("Source");
    BaseMaterial* target = scene.AddMaterial("Target");
    BaseShader* noise = scene.AddShader(source, Xnoise, 8000, "Noise");
    BaseDocument* other = nullptr;

    void SetUp() override {
        kit::SetHeldKeys({});
        // Removed, not just emptied, so that Counts() is null until something is counted.
        GetWorldContainerInstance()->RemoveData(COUNTS);
        copy_buffer->SetLink(nullptr);
        kit::ClearRequests();
    }
    void TearDown() override {
        kit::SetHeldKeys({});
        BaseDocument::Free(other);
    }
    // Puts a shader of another, inactive document into the clipboard.
    void CopyForeignShader() {
        // This document is never made active; other keeps it so that TearDown can free it.
        other = BaseDocument::Alloc();
        BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
        other->InsertMaterial(mat);
        BaseShader* foreign = BaseShader::Alloc(Xnoise);
        mat->InsertShader(foreign);
        copy_buffer->SetLink(foreign);
    }
    BaseContainer Menu(BaseList2D* node = nullptr) {
        return kit::BuildShaderPopup(node ? node : target, DescID(8000));
    }
    // Answers false when the host refuses the entry because the menu does not contain it.
    bool Choose(BaseList2D* node, Int32 id, Int32 field = 8000) {
        return kit::ChooseShaderPopupEntry(node, DescID(field), id);
    }
};

TEST_F(MenuFixture, EmptyClipboardShowsNoPasteEntriesButEndsWithShaderList) {
    const BaseContainer menu = Menu();
    EXPECT_FALSE(Has(menu, LINK_HERE));
    EXPECT_FALSE(Has(menu, PASTE_AS_LINK));
    const auto ids = TopLevelIds(menu);
    // The size is unsigned, so size() - 2 would wrap round for a shorter list; the test stops here
    // first.
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(ids[ids.size() - 2], 0);
    EXPECT_EQ(menu.GetIndexData(menu.GetCount() - 2)->GetString(), String());
    EXPECT_EQ(ids.back(), SHADER_LIST);
    EXPECT_EQ(menu.GetString(SHADER_LIST), String("Shader List"));
    EXPECT_FALSE(Has(menu, CLEAR_COUNTS));
}

TEST_F(MenuFixture, PasteEntriesFollowEntrySixWhenTheClipboardHoldsAShaderOfThisDocument) {
    copy_buffer->SetLink(noise);
    const auto ids = TopLevelIds(Menu());
    const auto six = std::find(ids.begin(), ids.end(), 6);
    ASSERT_NE(six, ids.end());
    // Makes sure that two entries follow entry 6 before they are read.
    ASSERT_LT(six + 2, ids.end());
    EXPECT_EQ(*(six + 1), LINK_HERE);
    EXPECT_EQ(*(six + 2), PASTE_AS_LINK);
}

TEST_F(MenuFixture, ClipboardFromAnotherDocumentShowsNoPasteEntries) {
    // The clipboard holds a live shader here, so only its document can keep the paste entries out.
    CopyForeignShader();
    const BaseContainer menu = Menu();
    EXPECT_FALSE(Has(menu, LINK_HERE));
    EXPECT_FALSE(Has(menu, PASTE_AS_LINK));
}

TEST_F(MenuFixture, CopyFillsTheClipboardRunsTheHostCopyAndCounts) {
    // Emptied first, so that a shader left by an earlier test cannot pass for this copy.
    kit::ClearShaderClipboard();
    EXPECT_TRUE(Choose(source, 99995));
    // The plug-in's clipboard links to the shader itself, while the host's is checked by type
    // only.
    EXPECT_EQ(copy_buffer->GetLink(scene.doc()), noise);
    ASSERT_NE(kit::ShaderClipboard(), nullptr) << "the host's own copy ran";
    EXPECT_EQ(kit::ShaderClipboard()->GetType(), Xnoise);
    ASSERT_NE(Counts(), nullptr);
    EXPECT_EQ(Counts()->GetLong(99995), 1);
    EXPECT_TRUE(Choose(source, 99995));
    EXPECT_EQ(Counts()->GetLong(99995), 2);
}

// Shift reduces the menu to the counted entries, here 99995 with count 2 before 99994 with count
// 1. The paste entries stay out although the clipboard holds a shader of this document.
TEST_F(MenuFixture, ShortMenuFromCounts) {
    BaseContainer counts;
    counts.SetLong(99995, 2);
    counts.SetLong(99994, 1);
    GetWorldContainerInstance()->SetContainer(COUNTS, counts);
    copy_buffer->SetLink(noise);
    kit::SetHeldKeys({KEY_SHIFT});
    const BaseContainer menu = Menu();
    EXPECT_EQ(TopLevelIds(menu), (std::vector<Int32>{99995, 99994, 0, 0, SHADER_LIST}));
    EXPECT_EQ(menu.GetString(99995), String("Copy"));
}

// Of three counted ids only Xgradient is shown: 99999 is left out despite the highest count, and
// 424242 has no entry to show.
TEST_F(MenuFixture, ShortMenuFindsEntriesInSubMenus) {
    BaseContainer counts;
    counts.SetLong(Xgradient, 3);
    counts.SetLong(99999, 4);   // never shown in the short menu
    counts.SetLong(424242, 1);  // not in the menu at all
    GetWorldContainerInstance()->SetContainer(COUNTS, counts);
    kit::SetHeldKeys({KEY_SHIFT});
    const BaseContainer menu = Menu();
    EXPECT_EQ(TopLevelIds(menu), (std::vector<Int32>{Xgradient, 0, SHADER_LIST}));
    EXPECT_EQ(menu.GetString(Xgradient),
              kit::FindPopupEntry(kit::BuildShaderPopup(target, DescID(8000)), Xgradient));
}

TEST_F(MenuFixture, ClearEntryWithControlHeldEmptiesTheCounts) {
    // An empty container is stored first, because Counts() would be null and could not take the
    // value below.
    GetWorldContainerInstance()->SetContainer(COUNTS, BaseContainer());
    Counts()->SetLong(99995, 2);
    kit::SetHeldKeys({KEY_CONTROL});
    const auto ids = TopLevelIds(Menu());
    ASSERT_GE(ids.size(), 3u);
    // With Control held, the clear entry stands just before the shader list, where the separator
    // stands otherwise.
    EXPECT_EQ(ids[ids.size() - 2], CLEAR_COUNTS);
    EXPECT_TRUE(Choose(target, CLEAR_COUNTS));
    // The container itself remains and has no values; the short menu then has only its separator
    // and the shader list.
    EXPECT_EQ(Counts()->GetCount(), 0);
    kit::SetHeldKeys({KEY_SHIFT});
    EXPECT_EQ(TopLevelIds(Menu()), (std::vector<Int32>{0, SHADER_LIST}));
}

TEST_F(MenuFixture, LinkHereSharesTheShaderAndUndoes) {
    copy_buffer->SetLink(noise);
    EXPECT_TRUE(Choose(target, LINK_HERE));
    EXPECT_EQ(target->GetDataInstance()->GetLink(8000, scene.doc(), Xbase), noise);
    // Only the field's link changes, so the shader list of the target stays empty and the noise
    // remains with its own material.
    EXPECT_EQ(test::CountShaders(target), 0) << "shared, not copied";
    ASSERT_TRUE(scene.doc()->DoUndo());
    EXPECT_EQ(target->GetDataInstance()->GetLink(8000, scene.doc(), Xbase), nullptr);
}

TEST_F(MenuFixture, LinkHereIntoAFieldOfTheHeldShaderIsRefused) {
    BaseShader* link = scene.AddLink(target, 8000, nullptr, "Link");
    copy_buffer->SetLink(link);
    // The receiving node is the copied shader itself, so the link would point back to its owner.
    // The choice still counts as handled: the answer is true, the field stays empty and the user
    // gets a message.
    EXPECT_TRUE(Choose(link, LINK_HERE, XLINK_SHADER));
    EXPECT_EQ(link->GetDataInstance()->GetLink(XLINK_SHADER, scene.doc()), nullptr);
    const auto requests = kit::Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().kind, "message");
    EXPECT_EQ(requests.back().text,
              "You do not want to do that, it would be recursive and probably crash :)");
}

TEST_F(MenuFixture, PasteAsLinkShaderMakesALinkShader) {
    copy_buffer->SetLink(noise);
    EXPECT_TRUE(Choose(target, PASTE_AS_LINK));
    BaseList2D* link = target->GetDataInstance()->GetLink(8000, scene.doc(), Xbase);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetType(), ID_XLINK);
    // Two links in a row: the field leads to a new link shader in the target, and that one leads
    // to the copied noise.
    EXPECT_EQ(link->GetDataInstance()->GetLink(XLINK_SHADER, scene.doc()), noise);
    EXPECT_EQ(Counts(), nullptr) << "the plug-in's own entries are not counted";
}

TEST_F(MenuFixture, DeletedClipboardShaderOffersNothingAndChangesNothing) {
    copy_buffer->SetLink(noise);
    BaseList2D* gone = noise;
    // Once its shader is freed, the link in copy_buffer no longer resolves, and the menu is built
    // as for an empty clipboard.
    BaseList2D::Free(gone);
    const BaseContainer menu = Menu();
    EXPECT_FALSE(Has(menu, LINK_HERE));
    const BaseContainer before = target->GetData();
    // The entry is not in the menu, so the host refuses it; the handler itself is safe too.
    EXPECT_FALSE(Choose(target, PASTE_AS_LINK));
    EXPECT_EQ(target->GetData(), before);
}

TEST_F(MenuFixture, HelpGoesToThePluginPageForItsShadersOnly) {
    for (const char* type : {"XLINK", "XCHANNEL"}) {
        kit::ClearRequests();
        EXPECT_TRUE(kit::AskHelp(type, "", "", ""));
        const auto requests = kit::Requests();
        ASSERT_EQ(requests.size(), 1u) << type;
        EXPECT_EQ(requests[0].kind, "open-html");
        // Only the end of the path is compared, because the folder before it depends on where the
        // sources lie.
        EXPECT_NE(requests[0].text.find("help/index.html"), std::string::npos);
    }
    kit::ClearRequests();
    // AskHelp answers true in both cases; the kind of the recorded request tells the plug-in's
    // page from ordinary help.
    EXPECT_TRUE(kit::AskHelp("XMULTIPASS", "main", "group", "prop"));
    const auto requests = kit::Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, "help");
}

// The copied shader is read for the receiving node's own document: a shader of another document
// is neither linked nor pasted, and the field keeps its shader.
TEST_F(MenuFixture, ClipboardOfAnotherDocumentChangesNothing) {
    CopyForeignShader();
    BaseShader* kept = scene.AddShader(target, Xgradient, 8000, "Kept");
    const BaseContainer before = target->GetData();
    // Called through the table, because the host's side would refuse entries that are not in the
    // menu.
    ShaderFunctionTable* table = GetShaderFunctionTable();
    BaseContainer nodes;
    nodes.SetLink(1, target);
    for (Int32 entry : {LINK_HERE, PASTE_AS_LINK}) {
        SCOPED_TRACE(entry);
        table->HandleShaderPopup(nodes, DescID(8000), entry, 0);
        EXPECT_EQ(target->GetData(), before);
        EXPECT_EQ(target->GetFirstShader(), kept);
        // A single shader in the list shows that nothing was pasted, not even a shader that no
        // field links to.
        EXPECT_EQ(kept->GetNext(), nullptr);
    }
}

// The menu's nodes may include a node of another document: the receiving node is the first that
// belongs to the active document, and the other document is left alone.
TEST_F(MenuFixture, TheReceivingNodeIsTakenFromTheActiveDocument) {
    for (Int32 entry : {LINK_HERE, PASTE_AS_LINK}) {
        SCOPED_TRACE(entry);
        BaseDocument::Free(other);
        CopyForeignShader();
        BaseMaterial* foreign = other->GetFirstMaterial();
        const BaseContainer foreign_before = foreign->GetData();
        // Set after CopyForeignShader, which puts its own shader into copy_buffer; in the other
        // order both entries would be tried with the foreign one.
        copy_buffer->SetLink(noise);
        BaseContainer nodes;
        // The foreign node comes first, so a handler that simply took the first node would change
        // the wrong document.
        nodes.SetLink(1, foreign);
        nodes.SetLink(2, target);
        EXPECT_TRUE(GetShaderFunctionTable()->HandleShaderPopup(nodes, DescID(8000), entry, 0));
        EXPECT_EQ(foreign->GetData(), foreign_before);
        EXPECT_NE(target->GetDataInstance()->GetLink(8000, scene.doc()), nullptr);
        // Cleared so that the second round cannot pass on the link made by the first.
        target->GetDataInstance()->SetLink(8000, nullptr);
    }
}

TEST_F(MenuFixture, NoActiveDocumentIsSafe) {
    copy_buffer->SetLink(noise);
    SetActiveDocument(nullptr);
    const BaseContainer menu = Menu();
    EXPECT_FALSE(Has(menu, LINK_HERE));
    ShaderFunctionTable* table = GetShaderFunctionTable();
    BaseContainer nodes;
    nodes.SetLink(1, target);
    // The handler answers true even though it has no document to work in; the unchanged field
    // below is the real check.
    EXPECT_TRUE(table->HandleShaderPopup(nodes, DescID(8000), LINK_HERE, 0));
    EXPECT_TRUE(table->HandleShaderPopup(nodes, DescID(8000), PASTE_AS_LINK, 0));
    EXPECT_EQ(target->GetDataInstance()->GetLink(8000, scene.doc()), nullptr);
    // Makes the scene's document active again, so that the test ends in the state the fixture set
    // up.
    SetActiveDocument(scene.doc());
}

}  // namespace
