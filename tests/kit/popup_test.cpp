// The host's shader pop-up menu and help browser: the entries of the menu, and what each entry
// does to a material's shader field, with undo.
#include <gtest/gtest.h>

#include <vector>

#include "../fixtures/probe_type.h"
#include "api_material.h"
#include "core/kit_document.h"
#include "core/kit_world.h"
#include "node_layer.h"
#include "ui/kit_functable.h"

namespace {

// ID 8000 is the same container entry that Put and Field use directly, so all of them must change
// together.
const DescID kColorField(DescLevel(8000, DA_ALIASLINK, Mmaterial));

// Each test gets a fresh active document with two materials. The function tables, shader
// clipboard, console, requests and core messages live outside the fixture, so SetUp and TearDown
// have to reset them between tests.
class Popup : public ::testing::Test {
protected:
    // Fills both function tables with the host's own functions. It runs before and after each test
    // because a test may replace or null an entry, which would otherwise stay in force for the
    // next one.
    static void HostTables() {
        *GetGeneralFunctionTable() = GeneralFunctionTable{kit::HostCallHelpBrowser};
        *GetShaderFunctionTable() =
            ShaderFunctionTable{kit::HostHandleShaderPopup, kit::HostBuildShaderPopupMenu};
    }
    void SetUp() override {
        HostTables();
        // Tests count console lines and requests exactly, and one expects Paste to fail before
        // anything is copied, so leftovers from an earlier test would break them.
        kit::ClearShaderClipboard();
        kit::ClearConsole();
        kit::ClearRequests();
        doc = BaseDocument::Alloc();
        ASSERT_TRUE(doc);
        SetActiveDocument(doc);
        mat = BaseMaterial::Alloc(Mmaterial);
        mat2 = BaseMaterial::Alloc(Mmaterial);
        ASSERT_TRUE(mat && mat2);
        mat->SetName("Mat");
        doc->InsertMaterial(mat);
        doc->InsertMaterial(mat2, mat);
    }
    void TearDown() override {
        // The active document is unset before it is freed, so the host is never left pointing at a
        // dead document.
        SetActiveDocument(nullptr);
        BaseDocument::Free(doc);
        kit::ClearShaderClipboard();
        // The result is dropped on purpose: taking the messages empties the queue for the next
        // test.
        kit::TakeCoreMessages();
        HostTables();
    }

    // A shader of the given type in mat's list, linked in its colour field.
    BaseShader* Put(Int32 type, const char* name) {
        BaseShader* sh = BaseShader::Alloc(type);
        EXPECT_TRUE(sh);
        sh->SetName(name);
        // List membership and the field's link are two separate things. Clear undoes only the
        // link, while Delete undoes both, so the shader needs both to start with.
        mat->InsertShader(sh);
        mat->GetDataInstance()->SetLink(8000, sh);
        return sh;
    }
    // Gives null when the field links to nothing. Asking for Xbase limits the answer to shaders,
    // which the cast relies on.
    BaseShader* Field(BaseMaterial* m) const {
        return static_cast<BaseShader*>(m->GetDataInstance()->GetLink(8000, doc, Xbase));
    }
    // Walks only the top level of the material's list. A shader below another one, such as a
    // layer's child, is not included, so tests can compare the result with a single expected
    // shader.
    static std::vector<BaseShader*> ShadersOf(const BaseMaterial* m) {
        std::vector<BaseShader*> all;
        for (BaseShader* s = m->GetFirstShader(); s; s = s->GetNext()) all.push_back(s);
        return all;
    }
    // Works on the colour field only; a test of another field calls the kit function itself. False
    // means that the entry was not carried out.
    bool Choose(BaseList2D* node, Int32 id) {
        return kit::ChooseShaderPopupEntry(node, kColorField, id);
    }

    BaseDocument* doc = nullptr;
    BaseMaterial* mat = nullptr;
    BaseMaterial* mat2 = nullptr;
};

TEST_F(Popup, TheHostsMenu) {
    const BaseContainer menu = kit::BuildShaderPopup(mat, kColorField);
    // Order matters, and ID 0 occurs three times, so entries are compared by index and not looked
    // up by ID. A null text marks the submenu, whose data is a container and not a string.
    const std::vector<std::pair<Int32, const char*>> expected{
        {6, "Clear"},
        {0, ""},
        {kit::POPUP_SUBMENU_SHADERS, nullptr},
        {99999, "Bitmap"},
        {99998, "Create Layer"},
        {0, ""},
        {99991, "Cut"},
        {99995, "Copy"},
        {99994, "Paste"},
        {99992, "Delete"},
        {0, ""},
        {99993, "Load Image..."},
        {99996, "Edit Image..."},
        {99997, "Reload Image"},
    };
    // This must stop the test on a mismatch, because the loop runs to the menu's count and would
    // read past the end of the expected rows if the menu were longer.
    ASSERT_EQ(menu.GetCount(), static_cast<Int32>(expected.size()));
    for (Int32 i = 0; i < menu.GetCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(menu.GetIndexId(i), expected[i].first);
        if (expected[i].second) {
            EXPECT_EQ(menu.GetIndexData(i)->GetType(), DA_STRING);
            EXPECT_EQ(menu.GetIndexData(i)->GetString(), String(expected[i].second));
        }
    }
    const BaseContainer* shaders = menu.GetContainerInstance(kit::POPUP_SUBMENU_SHADERS);
    ASSERT_TRUE(shaders);
    EXPECT_EQ(shaders->GetIndexId(0), kit::POPUP_SUBMENU_TITLE);
    EXPECT_EQ(shaders->GetString(kit::POPUP_SUBMENU_TITLE), String("Shaders"));
    for (const Int32 type : {Xcolor, Xnoise, Xgradient, Xbitmap, Xlayer})
        EXPECT_EQ(shaders->GetString(type), kit::FindNodeType(type)->name) << type;
    // Mmaterial is a node type but not a shader, so the submenu must not offer it.
    EXPECT_EQ(shaders->GetType(Mmaterial), DA_NIL);

    EXPECT_EQ(kit::FindPopupEntry(menu, Xnoise), String("Noise"));
    EXPECT_EQ(kit::FindPopupEntry(menu, 99995), String("Copy"));
    // The submenu's title is stored like an entry but cannot be chosen, so the search answers it
    // as it does the unknown ID 4242.
    EXPECT_EQ(kit::FindPopupEntry(menu, kit::POPUP_SUBMENU_TITLE), String());
    EXPECT_EQ(kit::FindPopupEntry(menu, 4242), String());
}

TEST_F(Popup, EntriesThatPutANewShaderIntoTheField) {
    struct Row {
        Int32 entry;
        Int32 type;  // of the shader in the field afterwards
    };
    for (const Row row : {Row{Xnoise, Xnoise}, Row{kit::POPUP_BITMAP, Xbitmap},
                          Row{kit::POPUP_CREATE_LAYER, Xlayer}}) {
        SCOPED_TRACE(row.entry);
        BaseShader* original = Put(Xcolor, "Original");
        original->GetDataInstance()->SetVector(1000, Vector(0.1, 0.2, 0.3));
        // Undo may bring the old shader back as another object, so it is recognised by its serial
        // and not by its address.
        const UInt64 serial = original->GetSerial();
        const Int32 steps = doc->GetUndoCount();
        // Empties the queue, so that the check below sees only the message sent by the chosen
        // entry.
        kit::TakeCoreMessages();

        ASSERT_TRUE(Choose(mat, row.entry));
        BaseShader* now = Field(mat);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->GetType(), row.type);
        // The new shader took the place of the old one, which is gone.
        EXPECT_EQ(ShadersOf(mat), std::vector<BaseShader*>{now});
        // Linking the new shader and removing the old one form a single step, so one DoUndo
        // restores both the field and the list.
        EXPECT_EQ(doc->GetUndoCount(), steps + 1);
        EXPECT_EQ(kit::TakeCoreMessages(), std::vector<Int32>{EVMSG_CHANGE});
        if (row.type == Xlayer) {
            // The layer holds a copy of the old shader as its child and its shader layer.
            auto* copy = static_cast<BaseShader*>(now->GetDown());
            ASSERT_TRUE(copy);
            EXPECT_EQ(copy->GetName(), String("Original"));
            EXPECT_EQ(copy->GetDataInstance()->GetVector(1000), Vector(0.1, 0.2, 0.3));
            const LayerShaderLayer* layer = static_cast<LayerShader*>(now)->GetFirstLayer();
            ASSERT_TRUE(layer);
            EXPECT_EQ(layer->GetType(), LayerShaderLayer::TypeShader);
            GeData link;
            ASSERT_TRUE(layer->GetParameter(LAYER_PARAM_SHADERLINK, link));
            auto* data =
                static_cast<ShaderLinkData*>(link.GetCustomDataType(CUSTOMDATA_SHADERLINK));
            ASSERT_TRUE(data);
            // The layer must link to the very child found above, not to a second copy or to the
            // original.
            EXPECT_EQ(data->GetLink(doc, Xbase), copy);
        }

        ASSERT_TRUE(doc->DoUndo());
        BaseShader* back = Field(mat);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->GetSerial(), serial);
        EXPECT_EQ(back->GetName(), String("Original"));
        EXPECT_EQ(back->GetDataInstance()->GetVector(1000), Vector(0.1, 0.2, 0.3));
        EXPECT_EQ(ShadersOf(mat), std::vector<BaseShader*>{back});

        ASSERT_TRUE(doc->DoRedo());
        ASSERT_TRUE(Field(mat));
        EXPECT_EQ(Field(mat)->GetType(), row.type);

        // Empties mat's list for the next row. A shader left here would stay beside the next
        // replacement, and the list would no longer equal the one expected shader.
        BaseShader* last = Field(mat);
        BaseShader::Free(last);
    }
}

TEST_F(Popup, CopyAndPasteGoThroughTheHostsClipboard) {
    BaseShader* noise = Put(Xnoise, "Noise A");
    const Int32 steps = doc->GetUndoCount();
    EXPECT_FALSE(Choose(mat2, kit::POPUP_PASTE));  // nothing copied yet
    ASSERT_TRUE(Choose(mat, kit::POPUP_COPY));
    const BaseShader* clip = kit::ShaderClipboard();
    ASSERT_TRUE(clip);
    EXPECT_NE(clip, noise);
    EXPECT_EQ(clip->GetName(), String("Noise A"));
    // The copy belongs to no document, so it does not go away with one; that is why the fixture
    // clears the clipboard itself.
    EXPECT_EQ(clip->GetDocument(), nullptr);
    EXPECT_EQ(doc->GetUndoCount(), steps);  // copying changes no document
    EXPECT_EQ(Field(mat), noise);

    ASSERT_TRUE(Choose(mat2, kit::POPUP_PASTE));
    BaseShader* pasted = Field(mat2);
    ASSERT_TRUE(pasted);
    EXPECT_NE(pasted, noise);
    // Pasting inserts a further copy, so the clipboard keeps its own shader and can be pasted from
    // again.
    EXPECT_NE(pasted, clip);
    EXPECT_EQ(pasted->GetName(), String("Noise A"));
    EXPECT_EQ(ShadersOf(mat2), std::vector<BaseShader*>{pasted});
    EXPECT_EQ(ShadersOf(mat), std::vector<BaseShader*>{noise});
    EXPECT_EQ(doc->GetUndoCount(), steps + 1);

    ASSERT_TRUE(doc->DoUndo());
    EXPECT_EQ(Field(mat2), nullptr);
    EXPECT_TRUE(ShadersOf(mat2).empty());
    EXPECT_EQ(kit::ShaderClipboard(), clip);  // undo leaves the clipboard alone
}

// The stages build on each other: each undo restores the shader that the next entry needs, and the
// final Cut is left in place so that the field is empty for the refusals.
TEST_F(Popup, DeleteClearAndCut) {
    BaseShader* noise = Put(Xnoise, "Noise B");
    const UInt64 serial = noise->GetSerial();

    // Clear empties the field; the shader stays in the material.
    ASSERT_TRUE(Choose(mat, kit::POPUP_CLEAR));
    EXPECT_EQ(Field(mat), nullptr);
    EXPECT_EQ(ShadersOf(mat), std::vector<BaseShader*>{noise});
    ASSERT_TRUE(doc->DoUndo());
    EXPECT_EQ(Field(mat), noise);

    // Delete empties the field and frees the shader.
    ASSERT_TRUE(Choose(mat, kit::POPUP_DELETE));
    EXPECT_EQ(Field(mat), nullptr);
    EXPECT_TRUE(ShadersOf(mat).empty());
    ASSERT_TRUE(doc->DoUndo());
    ASSERT_TRUE(Field(mat));
    // Unlike Clear, Delete removes the shader itself, so the serial is compared here instead of
    // the old pointer.
    EXPECT_EQ(Field(mat)->GetSerial(), serial);
    EXPECT_EQ(ShadersOf(mat), std::vector<BaseShader*>{Field(mat)});

    // Cut copies, then deletes.
    ASSERT_TRUE(Choose(mat, kit::POPUP_CUT));
    EXPECT_EQ(Field(mat), nullptr);
    EXPECT_TRUE(ShadersOf(mat).empty());
    ASSERT_TRUE(kit::ShaderClipboard());
    EXPECT_EQ(kit::ShaderClipboard()->GetName(), String("Noise B"));

    // Nothing left to clear, delete or copy: no step is made.
    const Int32 steps = doc->GetUndoCount();
    // Paste is left out because the clipboard still holds Noise B after the Cut, so it would have
    // something to insert.
    for (const Int32 entry : {kit::POPUP_CLEAR, kit::POPUP_DELETE, kit::POPUP_COPY,
                              kit::POPUP_EDIT_IMAGE, kit::POPUP_RELOAD_IMAGE})
        EXPECT_FALSE(Choose(mat, entry)) << entry;
    EXPECT_EQ(doc->GetUndoCount(), steps);
}

// The shader is in mat's list while mat2 merely links to it. Deleting through mat2 must therefore
// empty only mat2's field, or mat would lose a shader it still uses.
TEST_F(Popup, AShaderLinkedFromElsewhereIsOnlyUnlinked) {
    BaseShader* shared = Put(Xnoise, "Shared");
    mat2->GetDataInstance()->SetLink(8000, shared);
    ASSERT_TRUE(Choose(mat2, kit::POPUP_DELETE));
    EXPECT_EQ(Field(mat2), nullptr);
    EXPECT_EQ(Field(mat), shared);
    EXPECT_EQ(ShadersOf(mat), std::vector<BaseShader*>{shared});
}

TEST_F(Popup, ImageEntries) {
    BaseShader* bitmap = Put(Xbitmap, "Picture");
    bitmap->GetDataInstance()->SetFilename(1000, "tex/wood.png");
    // Read after the file name is set, so that only the reload can account for the higher count.
    const UInt32 dirty = bitmap->GetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(Choose(mat, kit::POPUP_RELOAD_IMAGE));
    EXPECT_GT(bitmap->GetDirty(DIRTYFLAGS_DATA), dirty);
    ASSERT_TRUE(Choose(mat, kit::POPUP_EDIT_IMAGE));
    ASSERT_TRUE(Choose(mat, kit::POPUP_LOAD_IMAGE));
    const std::vector<kit::Request> requests = kit::Requests();
    // Three entries succeed but only two leave a request: reloading just marks the shader's data
    // as changed.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, "edit-image");
    EXPECT_EQ(requests[0].text, "tex/wood.png");
    EXPECT_EQ(requests[1].kind, "load-image");
    // The load request names its target by the material's name and the field's ID, here Mat and
    // 8000.
    EXPECT_EQ(requests[1].text, "Mat 8000");
}

// When the field's owner is itself a shader, the new shader becomes its child instead of joining
// the material's list.
TEST_F(Popup, AShadersOwnFieldGetsItsShaderBelowIt) {
    ASSERT_TRUE(test::RegisterProbeType(kit::NodeKind::Shader));
    BaseShader* probe = Put(test::kProbeType, "Probe");
    const DescID source(DescLevel(1003, DA_ALIASLINK, test::kProbeType));
    ASSERT_TRUE(kit::ChooseShaderPopupEntry(probe, source, Xnoise));
    BaseList2D* noise = probe->GetDataInstance()->GetLink(1003, doc, Xbase);
    ASSERT_TRUE(noise);
    EXPECT_EQ(probe->GetDown(), noise);
    EXPECT_EQ(ShadersOf(mat), std::vector<BaseShader*>{probe});
    ASSERT_TRUE(doc->DoUndo());
    EXPECT_EQ(probe->GetDown(), nullptr);
    // The probe is freed before its type is forgotten, so the material keeps no node of an
    // unregistered type.
    BaseShader::Free(probe);
    kit::ForgetPluginTypes();
}

TEST_F(Popup, EntriesNotInTheMenuAreRefused) {
    EXPECT_FALSE(Choose(mat, 12345));
    // ID 0 does occur in the menu, yet it cannot be chosen, and neither can the submenu's title.
    // Each of the four refusals writes one console line.
    EXPECT_FALSE(Choose(mat, 0));
    EXPECT_FALSE(Choose(mat, kit::POPUP_SUBMENU_TITLE));
    EXPECT_FALSE(Choose(mat, Mmaterial));
    const std::vector<std::string> lines = kit::ConsoleLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "the shader pop-up menu has no entry 12345");
}

TEST_F(Popup, TheTableDecidesWhatRuns) {
    // This builder adds an entry but returns false, and the menu must still come back empty: a
    // failed build discards what was written.
    GetShaderFunctionTable()->BuildShaderPopupMenu = [](BaseContainer* menu, const BaseContainer&,
                                                        const DescID&, Int64) {
        menu->SetString(7, "Only entry");
        return false;
    };
    EXPECT_EQ(kit::BuildShaderPopup(mat, kColorField).GetCount(), 0);
    GetShaderFunctionTable()->BuildShaderPopupMenu = nullptr;
    EXPECT_EQ(kit::BuildShaderPopup(mat, kColorField).GetCount(), 0);
    // Xnoise is normally offered, but without a builder there is no menu to find it in, so the
    // choice is refused.
    EXPECT_FALSE(Choose(mat, Xnoise));

    ASSERT_TRUE(kit::AskHelp("XLINK", "main", "group", "property"));
    const std::vector<kit::Request> requests = kit::Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, "help");
    // The four parts of the help call arrive in order, joined by spaces.
    EXPECT_EQ(requests[0].text, "XLINK main group property");
    GetGeneralFunctionTable()->CallHelpBrowser = nullptr;
    EXPECT_FALSE(kit::AskHelp("XLINK", "", "", ""));
}

}  // namespace
