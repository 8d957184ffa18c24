// The shader list: the tree model over fixture documents, the tree view driven through the host's
// headless tree view gadget, and the window with its command.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/kit_document.h"
#include "core/kit_world.h"
#include "shader_list_window.h"
#include "ui/kit_draw.h"

namespace {

namespace fs = std::filesystem;

// Column ids the tests hand to the tree view to say which cell of a row was hit. The double-click
// test pins what each cell does: the link cell reveals a file or opens a target, the icon cell
// opens the shader, the channel cell activates the material, and the tree cell is left to
// renaming.
constexpr Int32 kColIcon = FourCC("icon");
constexpr Int32 kColTree = FourCC("tree");
constexpr Int32 kColChan = FourCC("chan");
constexpr Int32 kColLink = FourCC("link");

using test::TempDir;

// The record of a host node in the tree below root; null when it has none.
DebugNode* RecordOf(const ShaderTree& tree, const GeListNode* node) {
    // A plain scan by address, so the lookup does not lean on the sort order of the nodes, which
    // is itself under test.
    for (Int32 i = 0; i < tree.nodes.GetCount(); ++i)
        if (tree.nodes[i]->node == node) return tree.nodes[i];
    return nullptr;
}

std::vector<DebugNode*> Records(const ShaderTree& tree) {
    // The copy holds bare pointers in list order and owns nothing. After a later rebuild some may
    // point to deleted records, so they may be compared or counted but not followed.
    std::vector<DebugNode*> out;
    for (Int32 i = 0; i < tree.nodes.GetCount(); ++i) out.push_back(tree.nodes[i]);
    return out;
}

// ----------------------------------------------------------------------------------------------
// The model.

struct ModelCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; whatever they need
    // comes in through the scene and the folder. The node to look up goes back through subject.
    void (*build)(test::Scene& s, const TempDir& dir, BaseList2D** subject);
    // Record names end in one blank that the node's own name lacks: a shader called "Noise" has
    // the record "Noise ".
    const char* record_name;  // of the subject's record
    // Null means the text is not compared; an empty string means that the record must have no
    // info.
    const char* info;
    // -1 stands for no channel. Otherwise it is a CHANNEL_ id or, for a link that is not one of
    // the channels, the id of its description group, such as 4010 for link 8010.
    Int32 channel_id;
    const char* channel_name;
    Int32 file_missing;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// The number given to AddShader or AddLink is the material's link field that is to hold the
// shader, and 0 puts it in no field. The expected channel follows from that field: 8000 gives
// Color, 8001 Diffusion, 8002 Luminance.
const ModelCase kModelCases[] = {
    {"ColourChannel",
     [](test::Scene& s, const TempDir&, BaseList2D** subject) {
         *subject = s.AddShader(s.AddMaterial("Mat"), Xnoise, 8000, "Noise");
     },
     "Noise ", "", CHANNEL_COLOR, "Color", 0},
    {"DiffusionLinkIsChannel12",
     [](test::Scene& s, const TempDir&, BaseList2D** subject) {
         *subject = s.AddShader(s.AddMaterial("Mat"), Xnoise, 8001, "Noise");
     },
     "Noise ", "", CHANNEL_DIFFUSION, "Diffusion", 0},
    {"OtherLinkShowsItsGroup",
     [](test::Scene& s, const TempDir&, BaseList2D** subject) {
         *subject = s.AddShader(s.AddMaterial("Mat"), Xnoise, 8010, "Noise");
     },
     "Noise ", "", 4010, "Translucency", 0},
    {"ShaderInNoFieldHasNoChannel",
     [](test::Scene& s, const TempDir&, BaseList2D** subject) {
         *subject = s.AddShader(s.AddMaterial("Mat"), Xnoise, 0, "Loose");
     },
     "Loose ", "", -1, "", 0},
    {"LinkShaderShowsTarget",
     [](test::Scene& s, const TempDir&, BaseList2D** subject) {
         BaseMaterial* mat = s.AddMaterial("Mat");
         // The target sits in no field, so the Luminance expected below can only come from the
         // link shader's own field 8002. The info is the target's plain name, without the blank
         // that record names carry.
         BaseShader* noise = s.AddShader(mat, Xnoise, 0, "Target Noise");
         *subject = s.AddLink(mat, 8002, noise, "Link");
     },
     "Link ", "Target Noise", CHANNEL_LUMINANCE, "Luminance", 0},
    {"LinkShaderWithoutTarget",
     [](test::Scene& s, const TempDir&, BaseList2D** subject) {
         *subject = s.AddLink(s.AddMaterial("Mat"), 8000, nullptr, "Link");
     },
     "Link ", "", CHANNEL_COLOR, "Color", 0},
    {"ChannelShaderListsTickedChannels",
     [](test::Scene& s, const TempDir&, BaseList2D** subject) {
         BaseShader* ch = s.AddShader(s.AddMaterial("Mat"), ID_XCHANNEL, 8000, "Chan");
         // The shader keeps its channel list in container 999, keyed by channel id with the
         // display name in string 1. The ticks are booleans under the same ids in the shader's own
         // container. With 8001 and 8003 ticked and 8002 not, the info becomes "Diffusion  Bump":
         // two blanks between names and none at the end.
         BaseContainer list;
         for (auto [id, name] :
              {std::pair{8001, "Diffusion"}, {8002, "Luminance"}, {8003, "Bump"}}) {
             BaseContainer entry;
             entry.SetString(1, name);
             list.SetContainer(id, entry);
         }
         BaseContainer* bc = ch->GetDataInstance();
         bc->SetContainer(999, list);
         bc->SetBool(8001, true);
         bc->SetBool(8003, true);
         *subject = ch;
     },
     "Chan ", "Diffusion  Bump", CHANNEL_COLOR, "Color", 0},
    {"ChannelShaderWithNothingTicked",
     [](test::Scene& s, const TempDir&, BaseList2D** subject) {
         BaseShader* ch = s.AddShader(s.AddMaterial("Mat"), ID_XCHANNEL, 8000, "Chan");
         // The channel is listed but its boolean is never set. An unset boolean reads as false, so
         // the name must not show up in the info.
         BaseContainer list, entry;
         entry.SetString(1, "Diffusion");
         list.SetContainer(8001, entry);
         ch->GetDataInstance()->SetContainer(999, list);
         *subject = ch;
     },
     "Chan ", "", CHANNEL_COLOR, "Color", 0},
    {"BitmapFoundShowsFileName",
     [](test::Scene& s, const TempDir& dir, BaseList2D** subject) {
         BaseShader* bmp = s.AddShader(s.AddMaterial("Mat"), Xbitmap, 8000, "Bitmap");
         // For a file that is found the info is the bare file name; for one that is missing, as in
         // the next case, it is the whole path as entered.
         bmp->GetDataInstance()->SetFilename(1000, Filename(String(dir.File("wood.png"))));
         *subject = bmp;
     },
     "Bitmap ", "wood.png", CHANNEL_COLOR, "Color", 0},
    {"BitmapInMissingFolderShowsPath",
     [](test::Scene& s, const TempDir&, BaseList2D** subject) {
         BaseShader* bmp = s.AddShader(s.AddMaterial("Mat"), Xbitmap, 8000, "Bitmap");
         bmp->GetDataInstance()->SetFilename(1000, Filename("/no/such/folder/wood.png"));
         *subject = bmp;
     },
     "Bitmap ", "/no/such/folder/wood.png", CHANNEL_COLOR, "Color", 1},
    {"BitmapWithEmptyPathIsMissing",
     [](test::Scene& s, const TempDir&, BaseList2D** subject) {
         *subject = s.AddShader(s.AddMaterial("Mat"), Xbitmap, 8000, "Bitmap");
     },
     "Bitmap ", "", CHANNEL_COLOR, "Color", 1},
    {"BitmapWithFolderPathIsMissing",
     [](test::Scene& s, const TempDir& dir, BaseList2D** subject) {
         BaseShader* bmp = s.AddShader(s.AddMaterial("Mat"), Xbitmap, 8000, "Bitmap");
         // The path exists but names a folder, so a mere test for existence would wrongly count it
         // as found. The folder's path is known only at run time and cannot stand in the table,
         // hence the null info.
         bmp->GetDataInstance()->SetFilename(1000, Filename(String(dir.path.string())));
         *subject = bmp;
     },
     "Bitmap ", nullptr, CHANNEL_COLOR, "Color", 1},
    {"BareNameFoundInDocumentTexFolder",
     [](test::Scene& s, const TempDir& dir, BaseList2D** subject) {
         // A bare name is looked up relative to the document, here in the "tex" folder beside it.
         // The document path must therefore be set to the folder that holds "tex", not to "tex"
         // itself.
         fs::create_directories(dir.path / "tex");
         std::ofstream(dir.path / "tex" / "stone.png") << "x";
         s.doc()->SetDocumentPath(Filename(String(dir.path.string())));
         BaseShader* bmp = s.AddShader(s.AddMaterial("Mat"), Xbitmap, 8000, "Bitmap");
         bmp->GetDataInstance()->SetFilename(1000, Filename("stone.png"));
         *subject = bmp;
     },
     "Bitmap ", "stone.png", CHANNEL_COLOR, "Color", 0},
    {"BareNameNotFoundIsMissing",
     [](test::Scene& s, const TempDir& dir, BaseList2D** subject) {
         // Same bare name and document folder as above, but no file is made. The info is
         // "stone.png" in both cases, so only file_missing tells them apart.
         s.doc()->SetDocumentPath(Filename(String(dir.path.string())));
         BaseShader* bmp = s.AddShader(s.AddMaterial("Mat"), Xbitmap, 8000, "Bitmap");
         bmp->GetDataInstance()->SetFilename(1000, Filename("stone.png"));
         *subject = bmp;
     },
     "Bitmap ", "stone.png", CHANNEL_COLOR, "Color", 1},
    {"MaterialRecord",
     [](test::Scene& s, const TempDir&, BaseList2D** subject) { *subject = s.AddMaterial("Wood"); },
     "Wood ", "", -1, "", 0},
};

class ShaderModel : public ::testing::TestWithParam<ModelCase> {};

// Runs once per table row: builds the document, rebuilds a fresh tree and checks the single record
// that belongs to the subject.
TEST_P(ShaderModel, RecordShowsWhatTheNodeHolds) {
    const ModelCase& c = GetParam();
    // Rebuild takes no document argument, so the scene has to exist before it is called. Being
    // declared before the tree, the scene also outlives it, and the records never refer to nodes
    // of a destroyed scene.
    test::Scene scene;
    TempDir dir;
    BaseList2D* subject = nullptr;
    c.build(scene, dir, &subject);
    ShaderTree tree;
    tree.Rebuild();
    const DebugNode* rec = RecordOf(tree, subject);
    // Must be an ASSERT, since every line after it follows the pointer.
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->name.GetStd(), c.record_name);
    // The search name is the record name in lower case, trailing blank included, which lets a
    // lower-cased search text be compared with it directly.
    EXPECT_EQ(rec->search_name.GetStd(), String(c.record_name).ToLower().GetStd());
    // A std::string must not be compared with a null char pointer, so the guard is needed as well
    // as wanted.
    if (c.info) {
        EXPECT_EQ(rec->info.GetStd(), c.info);
    }
    EXPECT_EQ(rec->channel_id, c.channel_id);
    EXPECT_EQ(rec->channel_name.GetStd(), c.channel_name);
    EXPECT_EQ(rec->file_missing, c.file_missing);
    // Object() gives the host node by way of the record, while RecordOf compared the stored
    // address; both have to lead to the same node.
    EXPECT_EQ(rec->Object(), subject);
}

// The generator turns the case names into test names, so each must be unique and made of letters
// and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, ShaderModel, ::testing::ValuesIn(kModelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the shape of the tree record by record, then the total and the sort order of the flat
// list that holds the same records.
TEST(ShaderModelTree, ShapeFollowsMaterialsBranchesAndChildren) {
    test::Scene scene;
    BaseMaterial* a = scene.AddMaterial("A");
    BaseMaterial* b = scene.AddMaterial("B");
    BaseShader* layer = scene.AddShader(a, Xnoise, 8001, "Parent");
    BaseShader* child = BaseShader::Alloc(Xcolor);
    child->SetName("Child");
    child->InsertUnder(layer);
    ShaderTree tree;
    tree.Rebuild();
    // root -> material list head -> materials -> their "Shaders" branch -> shaders -> children.
    DebugNode* list = tree.root.FirstChild();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->name.GetStd(), GeLoadString(STRING_MATERIALS).GetStd() + " ");
    // The material list is the only record directly below the root.
    EXPECT_EQ(list->Next(), nullptr);
    DebugNode* ra = list->FirstChild();
    ASSERT_NE(ra, nullptr);
    EXPECT_EQ(ra->node, a);
    EXPECT_EQ(ra->Next()->node, b);
    EXPECT_EQ(ra->Next()->FirstChild(), nullptr) << "an empty branch gets no record";
    DebugNode* branch = ra->FirstChild();
    EXPECT_EQ(branch->name.GetStd(), "Shaders ");
    DebugNode* rparent = branch->FirstChild();
    EXPECT_EQ(rparent->node, layer);
    DebugNode* rchild = rparent->FirstChild();
    ASSERT_NE(rchild, nullptr);
    EXPECT_EQ(rchild->node, child);
    // Only the shader that sits in the field itself carries a channel id. One nested below it gets
    // -1, but its channel pointer is still that of its parent, so a row deep down can be traced to
    // the channel it belongs to.
    EXPECT_EQ(rchild->channel_id, -1) << "below a channel's first shader";
    EXPECT_EQ(rchild->channel, rparent->channel);
    EXPECT_NE(rchild->channel, nullptr);
    EXPECT_EQ(rchild->material, a);
    // The six are the material list, A, its branch, Parent, Child and B. The root is not counted,
    // as it is a member of the tree and not an entry in nodes.
    EXPECT_EQ(tree.nodes.GetCount(), 6);
    for (Int32 i = 1; i < tree.nodes.GetCount(); ++i) {
        DebugNode* x = tree.nodes[i - 1];
        DebugNode* y = tree.nodes[i];
        // CompareNode takes pointers to the array's elements, which are pointers themselves, hence
        // the address of each local. The order has to hold because records are looked up by node
        // address.
        EXPECT_LE(CompareNode(&x, &y), 0) << "nodes stay sorted by host node";
    }
}

TEST(ShaderModelTree, RebuildReusesRecordsAndDropsThoseOfGoneNodes) {
    test::Scene scene;
    BaseMaterial* mat = scene.AddMaterial("Mat");
    BaseShader* keep = scene.AddShader(mat, Xnoise, 8000, "Keep");
    BaseShader* gone = scene.AddShader(mat, Xnoise, 0, "Gone");
    ShaderTree tree;
    tree.Rebuild();
    // Five records: the material list, Mat, its branch, Keep and Gone. Freeing Gone must leave
    // four.
    const std::vector<DebugNode*> before = Records(tree);
    DebugNode* kept = RecordOf(tree, keep);
    tree.Rebuild();
    // Compares the pointers in order, so it fails both when a record is made anew and when the
    // list is sorted differently.
    EXPECT_EQ(Records(tree), before) << "an unchanged document keeps every record";
    BaseShader::Free(gone);
    tree.Rebuild();
    EXPECT_EQ(RecordOf(tree, keep), kept);
    EXPECT_EQ(tree.nodes.GetCount(), static_cast<Int32>(before.size()) - 1);
    // With no material left every record goes.
    BaseMaterial* m = mat;
    BaseMaterial::Free(m);
    tree.Rebuild();
    EXPECT_EQ(tree.root.FirstChild(), nullptr);
    // Not even the record of the material list stays, as an empty list gets none.
    EXPECT_EQ(tree.nodes.GetCount(), 0);
}

// The record forgets the target's name and drops it from linked_shaders, yet target_link still
// carries the serial of the freed node, so the record can tell which node it used to lead to.
TEST(ShaderModelTree, LinkShaderKeepsItsOldTargetLinkWhenTheTargetGoes) {
    test::Scene scene;
    BaseMaterial* mat = scene.AddMaterial("Mat");
    BaseShader* target = scene.AddShader(mat, Xnoise, 0, "Target");
    BaseShader* link = scene.AddLink(mat, 8000, target, "Link");
    ShaderTree tree;
    tree.Rebuild();
    ASSERT_EQ(tree.linked_shaders->GetCount(), 1);
    EXPECT_EQ(tree.linked_shaders->GetIndex(0), target);
    // Has to be read before the target is freed; afterwards there is no node left to ask.
    const UInt64 serial = target->GetSerial();
    BaseShader::Free(target);
    tree.Rebuild();
    const DebugNode* rec = RecordOf(tree, link);
    EXPECT_EQ(rec->info.GetStd(), "");
    EXPECT_EQ(rec->target_link->GetSerial(), serial);
    EXPECT_EQ(tree.linked_shaders->GetCount(), 0);
}

// A record found by the address of its node is reused only while its link still leads there: a
// new node made where a freed one lived must not inherit the old record.
TEST(ShaderModelTree, RecordOfAFreedNodeIsNotReusedForANewNodeAtItsAddress) {
    test::Scene scene;
    BaseMaterial* mat = scene.AddMaterial("Mat");
    BaseShader* fresh_node = scene.AddShader(mat, Xnoise, 8000, "New");
    BaseShader* freed = BaseShader::Alloc(Xnoise);
    // An allocator cannot be made to hand out a chosen address again, so the clash is staged: the
    // record is made for the new node, which sets its address, and its link is then turned to
    // another node that is freed. Address and link now disagree, just as after a real reuse.
    DebugNode* stale = DebugNode::Alloc(fresh_node);
    ASSERT_NE(stale, nullptr);
    stale->link->SetLink(freed);  // what a record of the freed node at this address holds
    stale->info = "stale info";
    BaseShader::Free(freed);

    GeTempDynArray<DebugNode> previous, fresh;
    previous.Append(stale);
    DebugNode parent;
    QuickDescription qd;
    // Calls the builder directly instead of through Rebuild, since Rebuild would delete the unmet
    // record and leave nothing to check.
    ASSERT_TRUE(
        BuildTree(&parent, previous, fresh, mat->GetListHead(), "Top", &qd, nullptr, nullptr));
    DebugNode* made = nullptr;
    for (Int32 i = 0; i < fresh.GetCount(); ++i)
        if (fresh[i]->node == fresh_node) made = fresh[i];
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, stale);
    EXPECT_FALSE(stale->met) << "left for the rebuild to delete";
    EXPECT_EQ(made->Object(), fresh_node);
    // No ShaderTree owns these records, so the test deletes both the new ones and the stale one
    // itself, along with the description that the build left in qd.
    for (Int32 i = 0; i < fresh.GetCount(); ++i) delete fresh[i];
    delete stale;
    Description::Free(qd.description);
}

// 100 000 levels of shaders: neither the rebuild nor the walking helpers may recurse per level.
TEST(ShaderModelTree, VeryDeepDocumentBuildsAndWalksWithoutRecursion) {
    test::Scene scene;
    BaseMaterial* mat = scene.AddMaterial("Mat");
    constexpr int kDepth = 100000;
    // Built from the bottom up: each new level takes the chain below it as its child.
    BaseShader* deepest = BaseShader::Alloc(Xnoise);
    BaseShader* top = deepest;
    for (int i = 1; i < kDepth; ++i) {
        BaseShader* s = BaseShader::Alloc(Xnoise);
        // InsertUnder makes the old top the child of the new shader, so each round adds one level
        // above and costs the same however long the chain already is.
        top->InsertUnder(s);
        top = s;
    }
    mat->InsertShader(top);
    mat->GetDataInstance()->SetLink(8000, top);
    ShaderTree tree;
    tree.Rebuild();
    // The three extra records are the material list, the material and its branch.
    EXPECT_EQ(tree.nodes.GetCount(), kDepth + 3);
    DebugNode* last = RecordOf(tree, deepest);
    ASSERT_NE(last, nullptr);
    ViewFilter filter;
    DebugNode* first_row = static_cast<DebugNode*>(functable.GetFirst(&tree.root, &filter));
    // The deepest record comes last in the walk, so finding it from the first row passes through
    // the whole chain.
    EXPECT_EQ(functable.Find(&tree.root, &filter, first_row, last), last);
    AtomArray* arr = AtomArray::Alloc();
    functable.GetShaders(&tree.root, &filter, first_row, arr, Xnoise);
    EXPECT_EQ(arr->GetCount(), kDepth);
    AtomArray::Free(arr);
    tree.Rebuild();
    EXPECT_EQ(RecordOf(tree, deepest), last);
    // Freed level by level from the bottom, so that the test does not depend on how deep the
    // host can free recursively.
    while (deepest != top) {
        // The parent must be read before the node is freed. The loop stops at the topmost shader,
        // which stays in the material and goes with the scene.
        BaseShader* up = static_cast<BaseShader*>(deepest->GetUp());
        BaseShader::Free(deepest);
        deepest = up;
    }
}

// ----------------------------------------------------------------------------------------------
// The window, its tree view and the command.

using test::ShaderListWindow;

TEST_F(ShaderListWindow, FirstOpenIsPlacedLaterOnesAreLeftToTheHost) {
    // The count of openings decides whether the window gets its default place. Setting it to zero
    // makes this test independent of windows opened by tests that ran before it.
    g_cmd->opened = 0;
    GeDialog* dlg = OpenList();
    const GeDialog::Window& w = *dlg->GetWindow();
    EXPECT_EQ(w.x, 500);
    EXPECT_EQ(w.y, 200);
    EXPECT_EQ(w.w, 640);
    EXPECT_EQ(w.h, 480);
    EXPECT_EQ(w.title.GetStd(), GeLoadString(10001).GetStd() + "  v1.55");
    // A size unlike the default of 640 by 480, so that a second placing on reopening would show.
    kit::ResizeDialog(dlg, 300, 250);
    dlg->Close();
    dlg = OpenList();
    EXPECT_EQ(dlg->GetWindow()->w, 300);
    EXPECT_EQ(dlg->GetWindow()->h, 250);
    EXPECT_EQ(dlg->GetWindow()->x, 500);
    EXPECT_EQ(g_cmd->GetState(nullptr), CMD_ENABLED);
}

// Each entry of Rows is a name and its depth. Noise stands at depth 2, right below A at 1: the
// branch record between them exists in the model but gets no row.
TEST_F(ShaderListWindow, ShowsMaterialsWithShadersDirectlyBelowThem) {
    test::Scene scene;
    BaseMaterial* a = scene.AddMaterial("A");
    scene.AddShader(a, Xnoise, 8000, "Noise");
    scene.AddMaterial("B");
    GeDialog* dlg = OpenList();
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{GeLoadString(10006).GetStd() + "@0", "A@1",
                                                   "Noise@2", "B@1"}));
}

TEST_F(ShaderListWindow, ActiveOnlyShowsActiveMaterialsAndSkipsTheOthers) {
    test::Scene scene;
    BaseMaterial* a = scene.AddMaterial("A");
    BaseMaterial* b = scene.AddMaterial("B");
    BaseMaterial* c = scene.AddMaterial("C");
    GeDialog* dlg = OpenList();
    std::string why;
    ASSERT_TRUE(kit::TickCheckbox(dlg, SHADERLIST_ACTIVE_ONLY, true, &why));
    EXPECT_EQ(g_cmd->dialog.filter.active_only, 1);
    EXPECT_EQ(Rows(dlg).size(), 1u) << "no active material: the top row alone";
    a->SetBit(BIT_ACTIVE);
    c->SetBit(BIT_ACTIVE);
    // Setting a bit on a material tells nobody. The event and the delivery of its message are what
    // make the list read the bits again.
    EventAdd(0);
    kit::DeliverCoreMessages();
    // B lies between the two active materials, so the filter has to step over it and go on rather
    // than stop at the first inactive one.
    EXPECT_EQ(Rows(dlg),
              (std::vector<std::string>{GeLoadString(10006).GetStd() + "@0", "A@1", "C@1"}));
    (void)b;
    // Closing keeps the check box, but empties the search field.
    ASSERT_TRUE(kit::TypeText(dlg, SHADERLIST_SEARCH, "XYZ", &why));
    dlg->Close();
    dlg = OpenList();
    bool ticked = false;
    String text;
    EXPECT_TRUE(dlg->GetBool(SHADERLIST_ACTIVE_ONLY, ticked));
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(dlg->GetString(SHADERLIST_SEARCH, text));
    EXPECT_EQ(text.GetStd(), "");
    EXPECT_EQ(g_cmd->dialog.filter.filter_text.GetStd(), "");
}

TEST_F(ShaderListWindow, SearchIsCaseFoldedAndMatchesNamesAndInfo) {
    test::Scene scene;
    BaseMaterial* mat = scene.AddMaterial("Mat");
    BaseShader* target = scene.AddShader(mat, Xnoise, 0, "Marble");
    scene.AddLink(mat, 8000, target, "Link");
    scene.AddShader(mat, Xcolor, 8001, "Plain");
    GeDialog* dlg = OpenList();
    // The count is taken first, as opening the window has refreshed the tree already.
    const Int32 before = Tree(dlg)->Refreshes();
    std::string why;
    ASSERT_TRUE(kit::TypeText(dlg, SHADERLIST_SEARCH, "MARB", &why));
    EXPECT_EQ(g_cmd->dialog.filter.filter_text.GetStd(), "marb");
    EXPECT_GT(Tree(dlg)->Refreshes(), before) << "typing rebuilds";
    const std::vector<kit::DrawnRow> rows = kit::DrawnRows(dlg);
    // Looks up a row's background by name, adding the blank that drawn names end in. A missing row
    // is reported as a failure of its own, so the returned default colour cannot pass unnoticed.
    auto bg = [&](const std::string& name) {
        for (const kit::DrawnRow& r : rows)
            if (r.name.GetStd() == name + " ") return r.background;
        ADD_FAILURE() << name;
        return Vector();
    };
    // This dark grey is the background of a matching row. Marble matches by its name, Link only by
    // its info, and Plain by neither.
    EXPECT_EQ(bg("Marble"), Vector(0.1, 0.1, 0.1));
    EXPECT_EQ(bg("Link"), Vector(0.1, 0.1, 0.1)) << "its target's name is its info";
    EXPECT_NE(bg("Plain"), Vector(0.1, 0.1, 0.1));
}

TEST_F(ShaderListWindow, DoubleClicksOpenActivateAndReveal) {
    test::Scene scene;
    BaseMaterial* mat = scene.AddMaterial("Mat");
    BaseShader* target = scene.AddShader(mat, Xnoise, 0, "Target");
    scene.AddLink(mat, 8000, target, "Link");
    scene.AddShader(mat, Xbitmap, 8001, "Empty Bitmap");
    BaseShader* bmp = scene.AddShader(mat, Xbitmap, 8002, "Bitmap");
    TempDir dir;
    const std::string file = dir.File("x.png");
    bmp->GetDataInstance()->SetFilename(1000, Filename(String(file)));
    GeDialog* dlg = OpenList();
    kit::TreeView* tv = Tree(dlg);
    EXPECT_TRUE(tv->DoubleClick(Row(dlg, "Empty Bitmap"), kColLink, nullptr));
    EXPECT_TRUE(RequestsOf("reveal").empty()) << "an empty path reveals nothing";
    EXPECT_TRUE(tv->DoubleClick(Row(dlg, "Bitmap"), kColLink, nullptr));
    EXPECT_EQ(RequestsOf("reveal"), std::vector<std::string>{file});
    EXPECT_TRUE(tv->DoubleClick(Row(dlg, "Link"), kColLink, nullptr));
    // Opens the target and not the link shader that was clicked.
    EXPECT_EQ(RequestsOf("edit"), std::vector<std::string>{"Target"});
    // The next double click has to yield the same name, "Target", so the old request is cleared to
    // keep it from being taken for the new one.
    kit::ClearRequests();
    EXPECT_TRUE(tv->DoubleClick(Row(dlg, "Target"), kColIcon, nullptr));
    EXPECT_EQ(RequestsOf("edit"), std::vector<std::string>{"Target"});
    EXPECT_EQ(functable.Selected(), target);
    EXPECT_TRUE(tv->DoubleClick(Row(dlg, "Mat"), kColChan, nullptr));
    EXPECT_EQ(scene.doc()->GetActiveMaterial(), mat);
    EXPECT_TRUE(mat->GetBit(BIT_ACTIVE));
    // False leaves the double click in the tree column to the host, which is how renaming in place
    // gets started.
    EXPECT_FALSE(tv->DoubleClick(Row(dlg, "Target"), kColTree, nullptr));
}

TEST_F(ShaderListWindow, RenameSetsTheTextExactlyWithUndo) {
    test::Scene scene;
    BaseMaterial* mat = scene.AddMaterial("Mat");
    BaseShader* noise = scene.AddShader(mat, Xnoise, 8000, "Noise");
    GeDialog* dlg = OpenList();
    // Ends in a blank on purpose. Row names have one added for display, and code that trimmed it
    // from the new text would lose a blank the user typed.
    const String renamed("Cloud ");
    EXPECT_FALSE(Tree(dlg)->DoubleClick(Row(dlg, "Noise"), kColTree, &renamed));
    EXPECT_EQ(noise->GetName().GetStd(), "Cloud ") << "the blank of the row's name stays";
    EXPECT_TRUE(scene.doc()->DoUndo());
    EXPECT_EQ(noise->GetName().GetStd(), "Noise");
}

TEST_F(ShaderListWindow, DeleteMovesTheSelection) {
    test::Scene scene;
    BaseMaterial* single = scene.AddMaterial("Single");
    BaseShader* only = scene.AddShader(single, Xnoise, 8000, "Only");
    BaseMaterial* many = scene.AddMaterial("Many");
    BaseShader* first = scene.AddShader(many, Xnoise, 8000, "First");
    BaseShader* second = scene.AddShader(many, Xnoise, 8001, "Second");
    GeDialog* dlg = OpenList();
    kit::TreeView* tv = Tree(dlg);

    tv->Click(Row(dlg, "Only"));
    EXPECT_EQ(functable.Selected(), only);
    tv->PressDelete();
    EXPECT_EQ(single->GetFirstShader(), nullptr);
    // The material's field must not lead to the deleted shader any more either.
    EXPECT_EQ(single->GetDataInstance()->GetLink(8000, scene.doc()), nullptr);
    EXPECT_EQ(functable.Selected(), single) << "the owner when no sibling is left";
    // Lets the list catch up with the deletion before the next row is looked up.
    kit::DeliverCoreMessages();

    tv->Click(Row(dlg, "First"));
    tv->PressDelete();
    EXPECT_EQ(functable.Selected(), second) << "the next sibling";
    kit::DeliverCoreMessages();
    // Pressed without a click, so it acts on the selection that the previous delete moved to
    // Second. With no sibling left, the selection then climbs to the material.
    tv->PressDelete();
    EXPECT_EQ(functable.Selected(), many);
    kit::DeliverCoreMessages();
    (void)first;

    tv->Click(Row(dlg, "Single"));
    tv->PressDelete();
    EXPECT_EQ(scene.doc()->GetFirstMaterial(), many);
    EXPECT_TRUE(scene.doc()->DoUndo()) << "deleting a material is one undo step";
    ASSERT_NE(scene.doc()->GetFirstMaterial(), many);
    // Compared by name, so the check does not depend on undo bringing the material back at its old
    // address.
    EXPECT_EQ(scene.doc()->GetFirstMaterial()->GetName().GetStd(), "Single");
}

// The selection is held by identity: once its object is freed behind the list's back, the delete
// key does nothing, and no row counts as the selection.
TEST_F(ShaderListWindow, SelectionDeletedBehindTheListsBackIsIgnored) {
    test::Scene scene;
    BaseMaterial* mat = scene.AddMaterial("Mat");
    BaseShader* noise = scene.AddShader(mat, Xnoise, 8000, "Noise");
    BaseShader* other = scene.AddShader(mat, Xnoise, 8001, "Other");
    GeDialog* dlg = OpenList();
    Tree(dlg)->Click(Row(dlg, "Noise"));
    ASSERT_EQ(functable.Selected(), noise);
    BaseShader::Free(noise);
    EXPECT_EQ(functable.Selected(), nullptr);
    // An unchanged undo count shows that the key press did not even begin a deletion, beyond the
    // remaining shader being untouched.
    const Int32 undo = scene.doc()->GetUndoCount();
    Tree(dlg)->PressDelete();
    EXPECT_EQ(mat->GetFirstShader(), other);
    EXPECT_EQ(scene.doc()->GetUndoCount(), undo);
    // A selection in another document is not acted on either.
    Tree(dlg)->Click(Row(dlg, "Other"));
    // Creating a second scene puts another document in front while the selection still belongs to
    // the first.
    test::Scene elsewhere;
    Tree(dlg)->PressDelete();
    EXPECT_EQ(mat->GetFirstShader(), other);
}

TEST_F(ShaderListWindow, RowsDragOutButNothingDropsIn) {
    test::Scene scene;
    BaseMaterial* mat = scene.AddMaterial("Mat");
    BaseShader* noise = scene.AddShader(mat, Xnoise, 8000, "Noise");
    GeDialog* dlg = OpenList();
    AtomArray* arr = AtomArray::Alloc();
    EXPECT_EQ(Tree(dlg)->DragOut(Row(dlg, "Noise"), arr), DRAGTYPE_ATOMARRAY);
    ASSERT_EQ(arr->GetCount(), 1);
    EXPECT_EQ(arr->GetIndex(0), noise);
    // Zero refuses the drop, although the array holds a shader that the list itself has just
    // dragged out.
    EXPECT_EQ(Tree(dlg)->DropOnto(Row(dlg, "Mat"), DRAGTYPE_ATOMARRAY, arr), 0);
    AtomArray::Free(arr);
}

TEST_F(ShaderListWindow, FoldStateLivesInTheHostObjects) {
    test::Scene scene;
    BaseMaterial* mat = scene.AddMaterial("Mat");
    scene.AddShader(mat, Xnoise, 8000, "Noise");
    GeDialog* dlg = OpenList();
    // False closes the row and true opens it. The state is kept as a bit on the material, so it
    // outlives the window and its records.
    Tree(dlg)->Fold(Row(dlg, "Mat"), false);
    EXPECT_TRUE(mat->GetBit(BIT_FOLDED));
    EXPECT_EQ(Rows(dlg).size(), 2u);
    dlg->Close();
    dlg = OpenList();
    EXPECT_EQ(Rows(dlg).size(), 2u) << "folded rows stay folded";
    Tree(dlg)->Fold(Row(dlg, "Mat"), true);
    EXPECT_EQ(Rows(dlg).size(), 3u);
}

TEST_F(ShaderListWindow, HiddenWindowDoesNotRebuildAndOnlyDocumentMessagesDo) {
    test::Scene scene;
    BaseMaterial* mat = scene.AddMaterial("Mat");
    GeDialog* dlg = OpenList();
    kit::TreeView* tv = Tree(dlg);
    const Int32 start = tv->Refreshes();
    kit::PostCoreMessage(12345);
    kit::DeliverCoreMessages();
    EXPECT_EQ(tv->Refreshes(), start) << "other core messages do not rebuild";
    kit::PostCoreMessage(EVMSG_DOCUMENTRECALCULATED);
    kit::DeliverCoreMessages();
    EXPECT_EQ(tv->Refreshes(), start + 1);
    kit::HideDialog(dlg);
    // Changed while hidden: the tree must still hold two records after the messages are delivered,
    // and catch up only when the window is shown again.
    scene.AddShader(mat, Xnoise, 8000, "Noise");
    EventAdd(0);
    kit::DeliverCoreMessages();
    EXPECT_EQ(tv->Refreshes(), start + 1) << "hidden: no rebuild";
    EXPECT_EQ(g_cmd->dialog.tree.nodes.GetCount(), 2) << "the list and the material";
    kit::ShowDialog(dlg);
    EXPECT_EQ(tv->Refreshes(), start + 2) << "shown: rebuilt at once";
    EXPECT_EQ(g_cmd->dialog.tree.nodes.GetCount(), 4) << "with the branch and its shader";
}

TEST_F(ShaderListWindow, WeightsSurviveALayoutSaveAndRestore) {
    test::Scene scene;
    GeDialog* dlg = OpenList();
    std::string why;
    ASSERT_TRUE(kit::DragWeights(dlg, SHADERLIST_GROUP, {250}, &why)) << why;
    kit::ResizeDialog(dlg, 420, 330);
    kit::SaveWindowLayout();
    dlg->Close();
    // Empties the weights kept by the dialog, so that the 250 found at the end can only have come
    // from the saved layout.
    g_cmd->dialog.weights = BaseContainer();
    const Int32 opened = g_cmd->opened;
    EXPECT_EQ(kit::RestoreWindowLayout(), 1);
    dlg = kit::FindDialog(ID_SHADERLIST);
    ASSERT_NE(dlg, nullptr);
    // A window brought back by the layout counts as opened, and its restored size of 420 is kept
    // rather than replaced by the default.
    EXPECT_EQ(g_cmd->opened, opened + 1);
    EXPECT_EQ(dlg->GetWindow()->w, 420);
    EXPECT_EQ(kit::GroupWeights(dlg, SHADERLIST_GROUP), std::vector<Int32>{250});
    // The layout lives in the world container, which is shared by the whole program, so it is
    // removed before it can reach other tests.
    GetWorldContainerInstance()->RemoveData(kit::WPREF_LAYOUT);
}

// The picture of the window: compared with the reference within a tolerance, so that a drawing
// fault (a missing column, wrong colours, no text) shows. QHOST_UPDATE_REFERENCE=1 rewrites it.
TEST_F(ShaderListWindow, PictureMatchesTheReference) {
    test::Scene scene;
    scene.doc()->SetName("Reference");
    BaseMaterial* wood = scene.AddMaterial("Wood");
    BaseShader* noise = scene.AddShader(wood, Xnoise, 8000, "Grain");
    scene.AddLink(wood, 8006, noise, "Grain Link");
    BaseShader* bmp = scene.AddShader(wood, Xbitmap, 8002, "Missing Bitmap");
    bmp->GetDataInstance()->SetFilename(1000, Filename("/missing/folder/oak.png"));
    BaseMaterial* metal = scene.AddMaterial("Metal");
    scene.AddShader(metal, Xgradient, 8001, "Gradient");
    GeDialog* dlg = OpenList();
    // A fixed size, because the comparison below needs both pictures to have the same dimensions.
    kit::ResizeDialog(dlg, 480, 200);
    const fs::path reference = fs::path(test::SourceDir()) / "tests/data/shader_list.png";
    const fs::path drawn = fs::temp_directory_path() / "shader_list_drawn.png";
    std::string why;
    ASSERT_TRUE(kit::SaveDialogPng(dlg, Filename(String(drawn.string())), false, &why)) << why;
    // Copied before the reference is loaded, so a run that rewrites it compares the new picture
    // with itself.
    if (std::getenv("QHOST_UPDATE_REFERENCE"))
        fs::copy_file(drawn, reference, fs::copy_options::overwrite_existing);
    BaseBitmap* want = BaseBitmap::Alloc();
    BaseBitmap* got = BaseBitmap::Alloc();
    ASSERT_EQ(want->Init(Filename(String(reference.string()))), IMAGERESULT_OK) << reference;
    ASSERT_EQ(got->Init(Filename(String(drawn.string()))), IMAGERESULT_OK);
    // The loops index both pictures by the size of the drawn one, so a difference in size has to
    // end the test here.
    ASSERT_EQ(got->GetBw(), want->GetBw());
    ASSERT_EQ(got->GetBh(), want->GetBh());
    Int32 differing = 0;
    for (Int32 y = 0; y < got->GetBh(); ++y) {
        for (Int32 x = 0; x < got->GetBw(); ++x) {
            const Vector a = got->GetPixelColor(x, y), b = want->GetPixelColor(x, y);
            // The differences of the three colour components are added up: 0.03 in each makes 0.09
            // and passes, 0.05 in each makes 0.15 and counts as differing.
            if (std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.z - b.z) > 0.1) ++differing;
        }
    }
    // For a picture of 480 by 200 the limit is 96000 / 200 = 480, so 479 differing pixels still
    // pass and 480 fail.
    EXPECT_LT(differing, got->GetBw() * got->GetBh() / 200)
        << "more than 0.5 % of the pixels differ";
    BaseBitmap::Free(want);
    BaseBitmap::Free(got);
    fs::remove(drawn);
}

TEST_F(ShaderListWindow, CellsDrawChannelBoxLinkStripAndMaterialIcon) {
    test::Scene scene;
    BaseMaterial* mat = scene.AddMaterial("Mat");
    BaseShader* noise = scene.AddShader(mat, Xnoise, 8000, "Noise");
    scene.AddLink(mat, 8001, noise, "Link");
    GeDialog* dlg = OpenList();
    // The calls are recorded while drawing, so the dialog must be drawn before the list is
    // searched.
    kit::DrawDialog(dlg);
    const auto& calls = dlg->GetWindow()->area.GetCanvas()->calls;
    auto has_text = [&](const std::string& t) {
        // The whole text has to be equal, so "Noise" here cannot be met by a row name with its
        // trailing blank.
        return std::any_of(calls.begin(), calls.end(),
                           [&](const DrawCall& c) { return c.op == "text" && c.text == t; });
    };
    EXPECT_TRUE(has_text("Color")) << "the channel box's name";
    EXPECT_TRUE(has_text("Diffusion"));
    EXPECT_TRUE(has_text("Noise")) << "the link shader's target on its strip";
    EXPECT_TRUE(has_text(GeLoadString(10007).GetStd())) << "the header";
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const DrawCall& c) {
        return c.op == "border" && c.args[0] == BORDER_THIN_IN;
    }));
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const DrawCall& c) {
        return c.op == "bitmap" && c.args[8] == BMP_ALLOWALPHA;
    })) << "the material's icon";
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const DrawCall& c) {
        return c.op == "rect" && c.colour == Vector(0.4, 0.4, 0.0);
    })) << "the link strip";
}

TEST_F(ShaderListWindow, SelectedShaderShowsItsPreviewRenderedOnce) {
    test::Scene scene;
    BaseMaterial* mat = scene.AddMaterial("Mat");
    scene.AddShader(mat, Xnoise, 8000, "Noise");
    GeDialog* dlg = OpenList();
    Tree(dlg)->Click(Row(dlg, "Noise"));
    // Rows are handed out as untyped pointers to the model's records, which is why the cast gives
    // access to the preview.
    DebugNode* rec = static_cast<DebugNode*>(Row(dlg, "Noise"));
    ASSERT_NE(rec->preview, nullptr);
    EXPECT_EQ(rec->preview_state, 0);
    const BaseBitmap* first = rec->preview;
    const Int32 h = kit::FontHeight();
    // The preview is sized from the font, two text heights wide, so the expected width is computed
    // and not a fixed number.
    EXPECT_EQ(first->GetBw(), 2 * h);
    EventAdd(0);
    kit::DeliverCoreMessages();
    // The row is looked up anew after the rebuild. The same bitmap pointer shows that the record
    // was reused and its preview not rendered again.
    EXPECT_EQ(static_cast<DebugNode*>(Row(dlg, "Noise"))->preview, first) << "kept across rebuilds";
}

}  // namespace
