// The shader list's context menu, driven through the headless window's tree view: the entries
// each kind of row offers, and each command's effect, with one undo step giving back the saved
// scene exactly.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "description/xchannel.h"
#include "description/xlink.h"
#include "node_layer.h"
#include "scene/kit_scene.h"
#include "shader_list_window.h"

namespace {

namespace fs = std::filesystem;
using test::Scene;
using test::TempDir;

// The column that the tests name for right-clicks and direct menu calls.
constexpr Int32 kColTree = FourCC("tree");

// Turns the whole scene into text, so that comparing two results covers everything a save writes.
// An empty text counts as a failure, since two failed saves would otherwise compare equal.
std::string Saved(BaseDocument* doc) {
    std::string error;
    std::string text = kit::SaveSceneToString(doc, &error);
    EXPECT_FALSE(text.empty()) << error;
    return text;
}

// The menu as "id:text" entries, separators as "0:".
std::vector<std::string> Entries(const BaseContainer& menu) {
    std::vector<std::string> out;
    for (Int32 i = 0; i < menu.GetCount(); ++i)
        out.push_back(std::to_string(menu.GetIndexId(i)) + ":" +
                      menu.GetIndexData(i)->GetString().GetStd());
    return out;
}

// Builds the same form as Entries from ids alone. The texts come from the string resource, and id
// 0 stands for a separator and loads nothing.
std::vector<std::string> Expected(std::initializer_list<Int32> ids) {
    std::vector<std::string> out;
    for (Int32 id : ids)
        out.push_back(std::to_string(id) + ":" + (id ? GeLoadString(id).GetStd() : ""));
    return out;
}

// Makes a layer shader in the given field with one shader layer for each shader in shown, in that
// order. Pass loose shaders: adding the layer also hangs the shader below the layer shader. An
// empty list gives a layer shader without layers.
BaseShader* AddLayers(Scene& scene, BaseMaterial* mat, Int32 field, const char* name,
                      std::initializer_list<BaseShader*> shown) {
    auto* layers = static_cast<LayerShader*>(scene.AddShader(mat, Xlayer, field, name));
    for (BaseShader* shader : shown) kit::AddShaderLayer(layers, shader);
    return layers;
}

// The shader linked by the n-th shader layer (from 1).
BaseList2D* LayerShaderAt(BaseShader* layers, Int32 n) {
    Int32 i = 0;
    for (LayerShaderLayer* l = static_cast<LayerShader*>(layers)->GetFirstLayer(); l;
         l = l->GetNext()) {
        // The order of the two tests matters: the counter rises only for shader layers, so layers
        // of other types are passed over uncounted. A shader layer with an empty link does count.
        if (l->GetType() != LayerShaderLayer::TypeShader || ++i != n) continue;
        GeData data;
        if (!l->GetParameter(LAYER_PARAM_SHADERLINK, data)) return nullptr;
        auto* link = static_cast<ShaderLinkData*>(data.GetCustomDataType(CUSTOMDATA_SHADERLINK));
        return link ? link->GetLink(layers->GetDocument(), Xbase) : nullptr;
    }
    return nullptr;
}

// Answers an empty name for null, so a missing neighbour fails a comparison instead of crashing
// the test.
std::string NameOf(const GeListNode* node) {
    return node ? static_cast<const BaseList2D*>(node)->GetName().GetStd() : std::string();
}

// The shader belongs to no document yet. The caller has to hang it somewhere, through
// AddShaderLayer or InsertUnder.
BaseShader* Loose(Int32 type, const char* name) {
    BaseShader* s = BaseShader::Alloc(type);
    s->SetName(name);
    return s;
}

// Gives two ways to run a command. Choose goes through the tree view as a user would and answers
// the menu offered, while tests that need the command's own answer call functable.ContextMenuCall
// directly.
class ShaderListMenu : public test::ShaderListWindow {
protected:
    // Right-clicks the row (null: empty space) and chooses entry; answers the menu offered.
    BaseContainer Choose(GeDialog* dlg, void* row, Int32 entry) {
        // Entry 0 only opens the menu, so no command may be called then; with another entry the
        // command must have been reached.
        bool called = false;
        BaseContainer menu = Tree(dlg)->RightClick(row, kColTree, entry, &called);
        EXPECT_EQ(called, entry != 0);
        return menu;
    }
    // Runs the command on the row, checks that it made exactly one undo step and that undoing it
    // gives back the saved scene; leaves the document as the command left it (redone).
    void OneUndoStep(Scene& scene, const std::function<void()>& run) {
        // The saved text is taken around run only, so anything run needs, such as an open list or
        // a row, should be prepared by the caller beforehand. The assertions that stop leave just
        // this helper, and the calling test goes on.
        const std::string before = Saved(scene.doc());
        const Int32 steps = scene.doc()->GetUndoCount();
        run();
        const std::string after = Saved(scene.doc());
        // Without this check, a command that did nothing would also pass the comparison after the
        // undo.
        EXPECT_NE(after, before) << "the command changed nothing";
        ASSERT_EQ(scene.doc()->GetUndoCount(), steps + 1) << "one undo step";
        ASSERT_TRUE(scene.doc()->DoUndo());
        EXPECT_EQ(Saved(scene.doc()), before) << "undo gives back the scene";
        ASSERT_TRUE(scene.doc()->DoRedo());
        EXPECT_EQ(Saved(scene.doc()), after) << "redo gives back the change";
    }
};

// ----------------------------------------------------------------------------------------------
// The entries.

TEST_F(ShaderListMenu, EachKindOfRowOffersItsEntriesInOrder) {
    Scene scene;
    BaseMaterial* mat = scene.AddMaterial("Mat");
    BaseShader* noise = scene.AddShader(mat, Xnoise, 8000, "Noise");
    scene.AddLink(mat, 8001, noise, "Link");
    scene.AddShader(mat, ID_XCHANNEL, 8002, "Chan");
    scene.AddShader(mat, Xbitmap, 8003, "Bitmap");
    GeDialog* dlg = OpenList();
    const std::vector<std::string> folds = Expected({1300, 1301, 1302});
    // The folding entries close the menu of each row kind, after a separator if other entries come
    // before them.
    auto with_folds = [&](std::initializer_list<Int32> ids) {
        std::vector<std::string> out = Expected(ids);
        out.insert(out.end(), folds.begin(), folds.end());
        return out;
    };
    const struct {
        const char* row;  // null: empty space
        std::vector<std::string> entries;
    } cases[] = {
        {nullptr, folds},
        {"Materials", with_folds({1309, 0})},
        {"Mat", folds},
        {"Noise", folds},
        {"Link", with_folds({1308, 1309, 0})},
        {"Chan", with_folds({1308, 1309, 0})},
        {"Bitmap", with_folds({1310, 1303, 1304, 0, 1311, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row ? c.row : "empty space");
        void* row = c.row ? Row(dlg, c.row) : nullptr;
        EXPECT_EQ(Entries(Choose(dlg, row, 0)), c.entries);
    }
    // Entries and Expected load their texts from the same resource, so a missing string would be
    // empty on both sides and compare equal. This loop catches that.
    for (Int32 id : {1300, 1301, 1302, 1303, 1304, 1308, 1309, 1310, 1311})
        EXPECT_FALSE(GeLoadString(id).GetStd().empty()) << id;
}

// ----------------------------------------------------------------------------------------------
// Baking one link shader.

struct BakeCase {
    const char* name;
    // Builds the scene; answers the link shader to bake and the node and place that should hold
    // the copy afterwards.
    std::function<BaseShader*(Scene&, BaseList2D** target)> build;
    // Called with the copy that was selected after the bake, once the command has been undone and
    // redone. It therefore checks the redone state of the scene.
    std::function<void(Scene&, BaseShader* copy)> check;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of its bytes.
void PrintTo(const BakeCase& c, std::ostream* os) { *os << c.name; }

const BakeCase kBakeCases[] = {
    {"MaterialChannel",
     [](Scene& s, BaseList2D** target) {
         BaseMaterial* mat = s.AddMaterial("Mat");
         // Field 0 puts the noise into the material's shader list without any parameter linking
         // it, so that field 8000 is free for the link shader.
         BaseShader* noise = s.AddShader(mat, Xnoise, 0, "Noise");
         // The two parameters tell the sources of the copy's values apart. 1002 is set on the
         // noise only, so the copy must have its 2.5; 1003 is 5 on the noise and 77 on the link
         // shader, and the copy must have 77.
         noise->GetDataInstance()->SetReal(1002, 2.5);
         noise->GetDataInstance()->SetLong(1003, 5);
         BaseShader* link = s.AddLink(mat, 8000, noise, "Link");
         link->GetDataInstance()->SetLong(1003, 77);  // an override of the seed
         s.AddShader(mat, Xcolor, 8001, "After");
         *target = noise;
         return link;
     },
     [](Scene& s, BaseShader* copy) {
         BaseMaterial* mat = s.doc()->GetFirstMaterial();
         EXPECT_EQ(mat->GetDataInstance()->GetLink(8000, s.doc()), copy);
         // The list was Noise, Link, After. The copy has to stand between the same neighbours, not
         // at the end of the list.
         EXPECT_EQ(NameOf(copy->GetPred()), "Noise");
         EXPECT_EQ(NameOf(copy->GetNext()), "After") << "where the link shader was";
         EXPECT_EQ(copy->GetDataInstance()->GetReal(1002), 2.5);
         EXPECT_EQ(copy->GetDataInstance()->GetLong(1003), 77) << "the override carried over";
     }},
    {"EveryParameterThatHeldIt",
     [](Scene& s, BaseList2D** target) {
         BaseMaterial* mat = s.AddMaterial("Mat");
         BaseShader* noise = s.AddShader(mat, Xnoise, 0, "Noise");
         BaseShader* link = s.AddLink(mat, 8000, noise, "Link");
         // Three fields hold the link shader, and they are not set in ascending order. A bake that
         // stopped at the first field it found would leave the others pointing at a shader that is
         // gone.
         mat->GetDataInstance()->SetLink(8006, link);
         mat->GetDataInstance()->SetLink(8002, link);
         *target = noise;
         return link;
     },
     [](Scene& s, BaseShader* copy) {
         const BaseContainer* bc = s.doc()->GetFirstMaterial()->GetDataInstance();
         for (Int32 id : {8000, 8006, 8002}) EXPECT_EQ(bc->GetLink(id, s.doc()), copy) << id;
     }},
    {"InsideALayerShader",
     [](Scene& s, BaseList2D** target) {
         BaseMaterial* mat = s.AddMaterial("Mat");
         BaseShader* noise = s.AddShader(mat, Xnoise, 0, "Noise");
         // Made loose, because it must hang below the layer shader and not directly in the
         // material's list.
         BaseShader* link = Loose(ID_XLINK, "Link");
         link->GetDataInstance()->SetLink(XLINK_SHADER, noise);
         auto* layers = static_cast<LayerShader*>(s.AddShader(mat, Xlayer, 8000, "Layers"));
         // A shader layer without a link before the sought one does not stop the search.
         kit::AddShaderLayer(layers, nullptr);
         kit::AddShaderLayer(layers, Loose(Xcolor, "Under"));
         kit::AddShaderLayer(layers, link);
         *target = noise;
         return link;
     },
     [](Scene& s, BaseShader* copy) {
         // The material's list starts with the noise, so the layer shader is the second one.
         BaseShader* layers = s.doc()->GetFirstMaterial()->GetFirstShader()->GetNext();
         ASSERT_EQ(layers->GetType(), Xlayer);
         // The link shader was in the third layer: the one without a link is the first and "Under"
         // the second. The copy must be shown by that same layer and also hang below the layer
         // shader, behind "Under".
         EXPECT_EQ(LayerShaderAt(layers, 3), copy);
         EXPECT_EQ(copy->GetUp(), layers);
         EXPECT_EQ(NameOf(copy->GetPred()), "Under");
     }},
};

class BakeOne : public ShaderListMenu, public ::testing::WithParamInterface<BakeCase> {};

TEST_P(BakeOne, LeavesACopyOfTheTargetInItsPlaceAsOneUndoStep) {
    const BakeCase& c = GetParam();
    Scene scene;
    BaseList2D* target = nullptr;
    BaseShader* link = c.build(scene, &target);
    // A BaseLink can tell afterwards that the shader is gone, which the raw pointer cannot. After
    // the bake, link itself must not be dereferenced.
    BaseLink link_ref;
    link_ref.SetLink(link);
    GeDialog* dlg = OpenList();
    void* row = Row(dlg, "Link");
    BaseShader* copy = nullptr;
    OneUndoStep(scene, [&] {
        Choose(dlg, row, MENU_BAKE);
        // Read right after the command, before the helper's undo and redo can touch the selection.
        copy = static_cast<BaseShader*>(functable.Selected());
    });
    EXPECT_EQ(link_ref.GetLink(nullptr), nullptr) << "the link shader is gone";
    ASSERT_NE(copy, nullptr) << "the copy is the selection";
    EXPECT_NE(copy, target);
    EXPECT_EQ(copy->GetType(), target->GetType());
    EXPECT_EQ(copy->GetName().GetStd(), target->GetName().GetStd());
    // Exactly one edit request. It carries the target's name because the copy has the same name;
    // the checks above make sure that the selection is not the target itself.
    EXPECT_EQ(RequestsOf("edit"), std::vector<std::string>{target->GetName().GetStd()});
    c.check(scene, copy);
}

INSTANTIATE_TEST_SUITE_P(Cases, BakeOne, ::testing::ValuesIn(kBakeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Link shaders that cannot be baked change nothing and leave no undo step.
TEST_F(ShaderListMenu, LinkShadersThatCannotBeBakedChangeNothing) {
    // In each case one thing that a bake needs is absent: a shader to copy, a parameter of the
    // owner that holds the link shader, or a layer that shows it.
    const struct {
        const char* name;
        std::function<void(Scene&)> build;
    } cases[] = {
        {"NoTarget", [](Scene& s) { s.AddLink(s.AddMaterial("Mat"), 8000, nullptr, "Link"); }},
        {"OwnerDoesNotHoldIt",
         [](Scene& s) {
             BaseMaterial* mat = s.AddMaterial("Mat");
             // Field 0 again: the link shader is in the material's list, but no parameter links
             // it, so there is no place to put a copy.
             s.AddLink(mat, 0, s.AddShader(mat, Xnoise, 8000, "Noise"), "Link");
         }},
        {"LayerDoesNotHoldIt",
         [](Scene& s) {
             BaseMaterial* mat = s.AddMaterial("Mat");
             BaseShader* noise = s.AddShader(mat, Xnoise, 0, "Noise");
             BaseShader* layers = AddLayers(s, mat, 8000, "Layers", {});
             BaseShader* link = Loose(ID_XLINK, "Link");
             link->GetDataInstance()->SetLink(XLINK_SHADER, noise);
             // Hung below the layer shader by hand, without a shader layer for it. Being a child
             // is not enough to be baked.
             link->InsertUnder(layers);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        c.build(scene);
        GeDialog* dlg = OpenList();
        // Saved after the list was opened, so that only the command can account for a difference.
        const std::string before = Saved(scene.doc());
        Choose(dlg, Row(dlg, "Link"), MENU_BAKE);
        EXPECT_EQ(Saved(scene.doc()), before);
        EXPECT_EQ(scene.doc()->GetUndoCount(), 0);
        EXPECT_EQ(functable.Selected(), nullptr);
        // The scene ends with this turn of the loop, so the window on it is closed first; the next
        // turn opens the list again for its own scene.
        dlg->Close();
    }
}

// ----------------------------------------------------------------------------------------------
// Replacing a channel shader by its source.

TEST_F(ShaderListMenu, ChannelShaderIsReplacedByItsSourceWhereverTheSourceWas) {
    const struct {
        const char* name;
        bool source_below;  // the source hangs below the channel shader, else in another material
    } cases[] = {{"SourceBelow", true}, {"SourceElsewhere", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        BaseMaterial* other = scene.AddMaterial("Other");
        BaseShader* keep = scene.AddShader(other, Xcolor, 8000, "Keep");
        BaseMaterial* mat = scene.AddMaterial("Mat");
        BaseShader* chan = scene.AddShader(mat, ID_XCHANNEL, 8000, "Chan");
        // A second field holding the channel shader: both must link the source afterwards, not
        // only the one it was created in.
        mat->GetDataInstance()->SetLink(8002, chan);
        // The two cases differ in where the source has to be taken from: out from under the very
        // shader that it replaces, or out of another material's list.
        BaseShader* source =
            c.source_below ? Loose(Xnoise, "Source") : scene.AddShader(other, Xnoise, 0, "Source");
        if (c.source_below) source->InsertUnder(chan);
        chan->GetDataInstance()->SetLink(XCHANNEL_SHADER, source);
        GeDialog* dlg = OpenList();
        OneUndoStep(scene, [&] { Choose(dlg, Row(dlg, "Chan"), MENU_BAKE); });
        // Compares pointers, because this command moves the source itself, whereas baking a link
        // shader leaves a copy.
        EXPECT_EQ(mat->GetFirstShader(), source) << "the source itself took the place";
        // With no neighbour and no child, the source is the material's only shader, so the channel
        // shader is gone.
        EXPECT_EQ(source->GetNext(), nullptr);
        EXPECT_EQ(source->GetDown(), nullptr);
        for (Int32 id : {8000, 8002})
            EXPECT_EQ(mat->GetDataInstance()->GetLink(id, scene.doc()), source) << id;
        // Holds in both cases: the source either was never in this material or has left it, and
        // the unrelated shader stays.
        EXPECT_EQ(other->GetFirstShader(), keep);
        EXPECT_EQ(keep->GetNext(), nullptr) << "the source left its old place";
        dlg->Close();
    }
}

TEST_F(ShaderListMenu, ChannelShaderWhoseSourceHoldsItIsRefusedWithOneLine) {
    const struct {
        const char* name;
        std::function<void(Scene&)> build;
    } cases[] = {
        {"SourceIsItself",
         [](Scene& s) {
             BaseShader* chan = s.AddShader(s.AddMaterial("Mat"), ID_XCHANNEL, 8000, "Chan");
             // The simplest cycle: the channel shader would have to be replaced by itself.
             chan->GetDataInstance()->SetLink(XCHANNEL_SHADER, chan);
         }},
        {"SourceIsItsAncestor",
         [](Scene& s) {
             BaseMaterial* mat = s.AddMaterial("Mat");
             BaseShader* layers = AddLayers(s, mat, 8001, "Layers", {});
             BaseShader* chan = Loose(ID_XCHANNEL, "Chan");
             // The source is now the parent of the channel shader. Moving it to its child's place
             // would hang it below itself.
             chan->InsertUnder(layers);
             chan->GetDataInstance()->SetLink(XCHANNEL_SHADER, layers);
             // With this field a holder exists, so the refusal can be put down to the ancestor and
             // not to a missing place.
             mat->GetDataInstance()->SetLink(8002, chan);  // the owner's field holds it
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        c.build(scene);
        GeDialog* dlg = OpenList();
        // Cleared once the list is open, so the comparison below sees only what the command
        // prints. It must be one line, the message for this refusal.
        kit::ClearConsole();
        const std::string before = Saved(scene.doc());
        Choose(dlg, Row(dlg, "Chan"), MENU_BAKE);
        EXPECT_EQ(Saved(scene.doc()), before);
        EXPECT_EQ(scene.doc()->GetUndoCount(), 0);
        EXPECT_EQ(kit::ConsoleLines(),
                  std::vector<std::string>{GeLoadString(STRING_SOURCE_HOLDS_CHANNEL).GetStd()});
        dlg->Close();
    }
}

// ----------------------------------------------------------------------------------------------
// Baking all.

TEST_F(ShaderListMenu, BakeAllBakesEveryVisibleLinkShaderInOneStep) {
    Scene scene;
    BaseMaterial* a = scene.AddMaterial("A");
    BaseShader* noise = scene.AddShader(a, Xnoise, 0, "Noise");
    scene.AddLink(a, 8000, noise, "L1");
    BaseMaterial* b = scene.AddMaterial("B");
    // The three link shaders sit in different places: L1 in one material, L3 in another, and L2
    // inside a layer shader. One command must reach them all.
    BaseShader* l2 = Loose(ID_XLINK, "L2");
    l2->GetDataInstance()->SetLink(XLINK_SHADER, noise);
    AddLayers(scene, b, 8001, "Layers", {l2});
    scene.AddLink(b, 8002, noise, "L3");
    GeDialog* dlg = OpenList();
    bool answered = false;
    OneUndoStep(scene, [&] {
        // Called directly for the sake of its answer. The row passed is that of L3, yet the other
        // link shaders must be baked as well: the row does not limit the command.
        answered = functable.ContextMenuCall(MENU_BAKE_ALL, &g_cmd->dialog.tree.root,
                                             &g_cmd->dialog.filter, Row(dlg, "L3"), kColTree);
    });
    EXPECT_TRUE(answered);
    auto is_noise = [](const BaseList2D* s) { return s && s->GetType() == Xnoise; };
    EXPECT_TRUE(is_noise(a->GetDataInstance()->GetLink(8000, scene.doc())));
    EXPECT_TRUE(is_noise(b->GetDataInstance()->GetLink(8002, scene.doc())));
    BaseShader* layers = b->GetFirstShader();
    EXPECT_TRUE(is_noise(LayerShaderAt(layers, 1)));
    // The count is 5 before and after, because each of the three link shaders gives way to one
    // copy. A leftover link shader or a second copy would raise it.
    EXPECT_EQ(test::CountShaders(scene.doc()), 5) << "noise, its two copies, layers and one copy";
}

TEST_F(ShaderListMenu, BakeAllWithNothingToBakeAnswersFalseWithoutUndo) {
    Scene scene;
    BaseMaterial* a = scene.AddMaterial("A");
    scene.AddShader(a, Xnoise, 8000, "Noise");
    BaseMaterial* hidden = scene.AddMaterial("Inactive");
    scene.AddLink(hidden, 8000, a->GetFirstShader(), "Link");
    // Only A is active, and A has no link shader. The one link shader hangs in the inactive
    // material, which the filter ticked below hides.
    a->SetBit(BIT_ACTIVE);
    GeDialog* dlg = OpenList();
    std::string why;
    ASSERT_TRUE(kit::TickCheckbox(dlg, SHADERLIST_ACTIVE_ONLY, true, &why));
    // Empties the queue, so the check at the end sees only messages that the command itself sent.
    kit::TakeCoreMessages();
    EXPECT_FALSE(functable.ContextMenuCall(MENU_BAKE_ALL, &g_cmd->dialog.tree.root,
                                           &g_cmd->dialog.filter, nullptr, kColTree))
        << "the link shader of an inactive material is not shown";
    EXPECT_EQ(scene.doc()->GetUndoCount(), 0);
    EXPECT_TRUE(kit::TakeCoreMessages().empty());
}

// A shader type whose branch shows another material's shader list: the list's walk then meets
// those shaders twice, once below each.
class MirrorShader : public ShaderData {
public:
    // Answers null when memory runs out instead of throwing.
    static NodeData* Alloc() { return new (std::nothrow) MirrorShader; }
    Int32 GetBranchInfo(GeListNode* node, BranchInfo* info, Int32 max, Int32) override {
        auto* mat = static_cast<BaseMaterial*>(
            static_cast<BaseList2D*>(node)->GetDataInstance()->GetLink(1000, nullptr, Mbase));
        // The list head is reached through the first shader, so a material without shaders offers
        // no branch. The same goes for an unset link and for a caller with no room for an entry.
        if (!mat || !mat->GetFirstShader() || max < 1) return 0;
        // The head still belongs to the other material; this node only shows it and owns nothing
        // in it.
        info[0].head = mat->GetFirstShader()->GetListHead();
        info[0].name = String("Mirror");
        return 1;
    }
};

constexpr Int32 kMirrorShader = 1990101;

void RegisterMirror() {
    // A function-local static, so the type is registered on the first call only; later calls reuse
    // the stored answer and do not register the same id again.
    static const bool registered = [] {
        kit::NodeType mirror;
        mirror.id = kMirrorShader;
        mirror.kind = kit::NodeKind::Shader;
        mirror.name = "Mirror Shader";
        mirror.alloc = MirrorShader::Alloc;
        return kit::RegisterNodeType(mirror);
    }();
    ASSERT_TRUE(registered);
}

TEST_F(ShaderListMenu, NodesThatTheWalkMeetsTwiceAreActedOnOnce) {
    RegisterMirror();
    TempDir dir;
    Scene scene;
    BaseMaterial* a = scene.AddMaterial("A");
    BaseMaterial* b = scene.AddMaterial("B");
    BaseShader* noise = scene.AddShader(b, Xnoise, 0, "Noise");
    scene.AddLink(b, 8000, noise, "Link");
    BaseShader* bmp = scene.AddShader(b, Xbitmap, 8001, "Bitmap");
    // Only the path is made up, and no such file is created, so the texture counts as missing.
    bmp->GetDataInstance()->SetFilename(1000, Filename(String((dir.path / "gone.png").string())));
    BaseShader* mirror = scene.AddShader(a, kMirrorShader, 0, "Mirror");
    // From here on B's shaders are met below B and once more below the mirror in A.
    mirror->GetDataInstance()->SetLink(1000, b);
    GeDialog* dlg = OpenList();
    Int32 link_rows = 0;
    for (const kit::TreeRow& r : Tree(dlg)->Rows(true)) link_rows += r.name.GetStd() == "Link ";
    ASSERT_EQ(link_rows, 2) << "the walk meets the link shader twice";

    EXPECT_TRUE(functable.ContextMenuCall(MENU_BAKE_ALL, &g_cmd->dialog.tree.root,
                                          &g_cmd->dialog.filter, nullptr, kColTree));
    // Three shaders before and after, with the link shader exchanged for one copy. The count of
    // noise shaders below confirms that the copy was not made twice.
    EXPECT_EQ(test::CountShaders(b), 3) << "noise, one copy, bitmap";
    Int32 noises = 0;
    for (BaseShader* s = b->GetFirstShader(); s; s = s->GetNext()) noises += s->GetType() == Xnoise;
    EXPECT_EQ(noises, 2) << "baked once";
    EXPECT_EQ(b->GetDataInstance()->GetLink(8000, scene.doc())->GetType(), Xnoise);
    // Delivers what the bake has posted before the next command works on the list, whose rows
    // still date from before the bake.
    kit::DeliverCoreMessages();

    EXPECT_TRUE(functable.ContextMenuCall(MENU_DELETE_MISSING, &g_cmd->dialog.tree.root,
                                          &g_cmd->dialog.filter, nullptr, kColTree));
    EXPECT_EQ(test::CountShaders(b), 2) << "the bitmap shader deleted once";
    // One step for each of the two commands, however often the walk met a node. The undo below
    // therefore brings back only the bitmap shader and leaves the bake in place: 2 + 1 = 3.
    EXPECT_EQ(scene.doc()->GetUndoCount(), 2);
    EXPECT_TRUE(scene.doc()->DoUndo());
    EXPECT_EQ(test::CountShaders(b), 3);
    // The mirror's branch would be cloned and saved twice; it goes before the scene ends.
    BaseList2D* gone = mirror;
    BaseList2D::Free(gone);
}

// ----------------------------------------------------------------------------------------------
// Texture paths.

TEST_F(ShaderListMenu, CutPathKeepsTheFileNameAndLeavesABareNameAlone) {
    // Neither file exists, and cutting does not depend on that. The folder goes from an absolute
    // path and from a relative one alike.
    const struct {
        const char* path;
        const char* after;
    } cases[] = {{"/no/such/folder/oak.png", "oak.png"}, {"maps/oak.png", "oak.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Scene scene;
        BaseShader* bmp = scene.AddShader(scene.AddMaterial("Mat"), Xbitmap, 8000, "Bitmap");
        bmp->GetDataInstance()->SetFilename(1000, Filename(c.path));
        GeDialog* dlg = OpenList();
        OneUndoStep(scene, [&] { Choose(dlg, Row(dlg, "Bitmap"), MENU_CUT_PATH); });
        EXPECT_EQ(bmp->GetDataInstance()->GetFilename(1000).GetString().GetStd(), c.after);
        dlg->Close();
    }
    // The bare name is tested apart from the table, because OneUndoStep insists that the command
    // changes the scene.
    Scene scene;
    BaseShader* bmp = scene.AddShader(scene.AddMaterial("Mat"), Xbitmap, 8000, "Bitmap");
    bmp->GetDataInstance()->SetFilename(1000, Filename("oak.png"));
    GeDialog* dlg = OpenList();
    const std::string before = Saved(scene.doc());
    Choose(dlg, Row(dlg, "Bitmap"), MENU_CUT_PATH);
    EXPECT_EQ(Saved(scene.doc()), before) << "a bare name stays";
}

TEST_F(ShaderListMenu, CutMissingPathsCutsOnlyTheTexturesShownMissing) {
    TempDir dir;
    Scene scene;
    BaseMaterial* a = scene.AddMaterial("A");
    const std::string found = dir.File("found.png");
    const struct {
        const char* name;
        std::string path;
        std::string after;
    } cases[] = {
        {"Missing1", "/no/such/folder/one.png", "one.png"},
        {"Found", found, found},
        {"Missing2", (dir.path / "sub" / "two.png").string(), "two.png"},
    };
    Int32 field = 8000;
    for (const auto& c : cases) {
        BaseShader* bmp = scene.AddShader(a, Xbitmap, field++, c.name);
        bmp->GetDataInstance()->SetFilename(1000, Filename(String(c.path)));
    }
    // Nested in a layer shader, so that a walk over the material's top-level shaders alone would
    // miss it.
    BaseShader* inner = Loose(Xbitmap, "Inner");
    inner->GetDataInstance()->SetFilename(1000, Filename("/gone/inner.png"));
    AddLayers(scene, a, 8004, "Layers", {inner});
    GeDialog* dlg = OpenList();
    // Chosen on the row of the texture that is found: the row does not decide what is cut, and its
    // own path must stay whole.
    OneUndoStep(scene, [&] { Choose(dlg, Row(dlg, "Found"), MENU_CUT_MISSING_PATHS); });
    // The shaders stand in the list in the order they were added, so this walk runs in step with
    // the table. The layer shader comes after them and is not reached.
    BaseShader* s = a->GetFirstShader();
    for (const auto& c : cases) {
        EXPECT_EQ(s->GetDataInstance()->GetFilename(1000).GetString().GetStd(), c.after) << c.name;
        s = s->GetNext();
    }
    EXPECT_EQ(inner->GetDataInstance()->GetFilename(1000).GetString().GetStd(), "inner.png")
        << "the rows below are cut too";
}

TEST_F(ShaderListMenu, DeleteMissingKeepsEveryTextureThatIsFound) {
    TempDir dir;
    // A texture folder of the preferences, filled after the list was built.
    const fs::path folders = dir.path / "textures";
    fs::create_directories(folders);
    // This container is shared by the whole test process, not tied to the scene, so the entry set
    // here is removed again at the end. Left in place, it would add a search folder for later
    // tests.
    BaseContainer* world = GetWorldContainerInstance();
    BaseContainer paths;
    paths.SetFilename(1, Filename(String(folders.string())));
    world->SetContainer(kit::WPREF_TEXTURE_PATHS, paths);
    fs::create_directories(dir.path / "elsewhere");
    const std::string existing = (dir.path / "elsewhere" / "here.png").string();
    // The unnamed stream is closed at the end of the statement, so the file is on disk from here
    // on.
    std::ofstream(existing) << "x";

    Scene scene;
    scene.doc()->SetDocumentPath(Filename(String((dir.path / "doc").string())));
    BaseMaterial* mat = scene.AddMaterial("Mat");
    const struct {
        const char* name;
        std::string path;
        bool kept;
    } cases[] = {
        {"Gone", "/no/such/folder/gone.png", false},
        {"Later", "later.png", true},   // found in the texture folder only after the rebuild
        {"Elsewhere", existing, true},  // an existing file outside every searched folder
        {"AlsoGone", "alsogone.png", false},
    };
    Int32 field = 8000;
    // Kept as links, in the order of cases, because the command deletes some of the shaders and
    // their raw pointers could not be tested afterwards.
    std::vector<BaseLink> shaders;
    for (const auto& c : cases) {
        BaseShader* bmp = scene.AddShader(mat, Xbitmap, field++, c.name);
        bmp->GetDataInstance()->SetFilename(1000, Filename(String(c.path)));
        shaders.emplace_back();
        shaders.back().SetLink(bmp);
    }
    GeDialog* dlg = OpenList();
    // Written after the list was built, which has therefore seen this texture as missing. The
    // command must look for the file again before it deletes, or it would remove a shader whose
    // texture is there.
    std::ofstream(folders / "later.png") << "x";
    kit::TakeCoreMessages();
    OneUndoStep(scene, [&] { Choose(dlg, Row(dlg, "Gone"), MENU_DELETE_MISSING); });
    for (size_t i = 0; i < shaders.size(); ++i)
        EXPECT_EQ(shaders[i].GetLink(nullptr) != nullptr, cases[i].kept) << cases[i].name;
    world->RemoveData(kit::WPREF_TEXTURE_PATHS);
}

TEST_F(ShaderListMenu, DeleteMissingWithNothingMissingSendsNoEvent) {
    TempDir dir;
    Scene scene;
    BaseShader* bmp = scene.AddShader(scene.AddMaterial("Mat"), Xbitmap, 8000, "Bitmap");
    bmp->GetDataInstance()->SetFilename(1000, Filename(String(dir.File("here.png"))));
    GeDialog* dlg = OpenList();
    kit::TakeCoreMessages();
    Choose(dlg, Row(dlg, "Bitmap"), MENU_DELETE_MISSING);
    // The shader is still part of the document, so nothing was deleted. The checks below add that
    // the idle command stays silent and leaves no undo step.
    EXPECT_EQ(bmp->GetDocument(), scene.doc());
    EXPECT_TRUE(kit::TakeCoreMessages().empty());
    EXPECT_EQ(scene.doc()->GetUndoCount(), 0);
}

TEST_F(ShaderListMenu, ShowTextureRevealsTheFileAsTheHostFindsIt) {
    TempDir dir;
    Scene scene;
    // The file lies in the document's folder, which is how the bare name "wood.png" can be found.
    scene.doc()->SetDocumentPath(Filename(String(dir.path.string())));
    BaseMaterial* mat = scene.AddMaterial("Mat");
    const std::string file = dir.File("wood.png");
    const struct {
        const char* name;
        const char* path;
        std::vector<std::string> revealed;
    } cases[] = {
        {"Absolute", nullptr, {file}},
        {"Bare", "wood.png", {file}},
        {"Missing", "/no/such/gone.png", {}},
    };
    Int32 field = 8000;
    for (const auto& c : cases) {
        BaseShader* bmp = scene.AddShader(mat, Xbitmap, field++, c.name);
        // A null path stands for the absolute path of the real file, which is known only at run
        // time.
        bmp->GetDataInstance()->SetFilename(1000, Filename(String(c.path ? c.path : file)));
    }
    GeDialog* dlg = OpenList();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kit::ClearRequests();
        // The answer is false even when a file is revealed, because showing a texture changes
        // nothing in the scene.
        EXPECT_FALSE(functable.ContextMenuCall(MENU_SHOW_TEXTURE, &g_cmd->dialog.tree.root,
                                               &g_cmd->dialog.filter, Row(dlg, c.name), kColTree));
        // The bare name must be revealed as the full path of the file found, and a missing texture
        // must make no request at all.
        EXPECT_EQ(RequestsOf("reveal"), c.revealed);
        EXPECT_TRUE(RequestsOf("show-bitmap").empty());
    }
    EXPECT_EQ(scene.doc()->GetUndoCount(), 0);
}

// ----------------------------------------------------------------------------------------------
// Folding.

TEST_F(ShaderListMenu, FoldingChangesOnlyTheFoldBits) {
    Scene scene;
    BaseMaterial* a = scene.AddMaterial("A");
    scene.AddShader(a, Xnoise, 8000, "InA");
    BaseMaterial* b = scene.AddMaterial("B");
    BaseShader* layers = AddLayers(scene, b, 8000, "Layers", {Loose(Xnoise, "Deep")});
    BaseMaterial* c = scene.AddMaterial("C");
    (void)layers;
    const struct {
        const char* name;
        Int32 command;
        const char* row;  // null: empty space
        bool folded[3];   // A, B, C afterwards, from all unfolded but C folded
    } cases[] = {
        {"FoldAll", MENU_FOLD_ALL, nullptr, {true, true, true}},
        {"UnfoldAll", MENU_UNFOLD_ALL, "A", {false, false, false}},
        {"AroundMaterial", MENU_FOLD_AROUND, "A", {false, true, true}},
        {"AroundMaterialKeepsItsOwnState", MENU_FOLD_AROUND, "C", {true, true, true}},
        {"AroundDeepShader", MENU_FOLD_AROUND, "Deep", {false, true, false}},
        {"AroundEmptySpace", MENU_FOLD_AROUND, nullptr, {false, false, false}},
    };
    // In the order of the folded columns of the table, which are read with the same index.
    BaseMaterial* mats[] = {a, b, c};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts from the same state, as the case before has left its own fold bits. C
        // begins folded, so the table shows both a command that keeps this state and commands that
        // clear it.
        for (BaseMaterial* m : mats) m->DelBit(BIT_FOLDED);
        c->SetBit(BIT_FOLDED);
        GeDialog* dlg = OpenList();
        void* row = k.row ? Row(dlg, k.row) : nullptr;
        // Drops what opening the list may have queued, so the check below concerns the command
        // only.
        kit::TakeCoreMessages();
        Choose(dlg, row, k.command);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(mats[i]->GetBit(BIT_FOLDED), k.folded[i]) << mats[i]->GetName().GetStd();
        // Fold bits are a matter of display: changing them makes no undo step and sends no
        // message, unlike the commands that edit the scene.
        EXPECT_EQ(scene.doc()->GetUndoCount(), 0);
        EXPECT_TRUE(kit::TakeCoreMessages().empty()) << "no event";
        dlg->Close();
    }
}

}  // namespace
