// The shader list: the tree model of a document's materials and shaders (DebugNode records kept
// across rebuilds), the tree view functions that draw and drive it, and the window with its
// command.
#pragma once

#include <unordered_map>
#include <vector>

#include "api_dialog.h"
#include "api_dynarray.h"
#include "quiva_shaders.h"

class ListHeader;

// An element of an intrusive doubly linked list.
class ListObj {
public:
    ListObj() = default;
    ListObj(const ListObj&) = delete;
    ListObj& operator=(const ListObj&) = delete;
    virtual ~ListObj();

    ListObj* GetNext() const { return next; }
    ListObj* GetPrev() const { return prev; }
    ListHeader* GetUp() const { return up; }
    bool AddObj(ListHeader* h);
    bool RemObj(ListHeader* h, bool del);

private:
    friend class ListHeader;
    ListObj* next = nullptr;
    ListObj* prev = nullptr;
    ListHeader* up = nullptr;
};

// A list of ListObj; it does not own its elements.
class ListHeader {
public:
    ListHeader() = default;
    ListHeader(const ListHeader&) = delete;
    ListHeader& operator=(const ListHeader&) = delete;
    ~ListHeader();

    bool AddObj(ListObj* obj);
    bool RemObj(ListObj* obj, bool del);
    bool FreeList(bool del);
    ListObj* GetFirst() const { return first; }
    Int32 GetCount() const;

private:
    friend class ListObj;
    ListObj* first = nullptr;
    ListObj* last = nullptr;
};

// One row of the shader list: a host list node with what the view shows of it.
class DebugNode : public ListObj {
public:
    // A record for node with its link set; null when memory runs out.
    static DebugNode* Alloc(GeListNode* node);
    ~DebugNode() override;

    DebugNode* FirstChild() const { return static_cast<DebugNode*>(children.GetFirst()); }
    DebugNode* Next() const { return static_cast<DebugNode*>(GetNext()); }
    DebugNode* Pred() const { return static_cast<DebugNode*>(GetPrev()); }
    // The host object the record stands for, while it lives; null for list heads.
    BaseList2D* Object() const { return link ? link->GetLink(nullptr) : nullptr; }

    ListHeader children;
    GeListNode* node = nullptr;
    String name;
    String search_name;
    String info;
    String channel_name;
    Int32 is_shader = 0;
    Int32 is_material = 0;
    Int32 file_missing = 0;
    Int32 type = 0;
    Int32 channel_id = -1;
    Filename file;
    BaseChannel* channel = nullptr;
    BaseList2D* material = nullptr;
    BaseBitmap* preview = nullptr;
    Int32 preview_state = 2;
    BaseLink* link = nullptr;
    BaseLink* target_link = nullptr;
    bool met = false;  // found again by the build under way
};

// What one build keeps of the current material.
struct QuickDescription {
    Description* description = nullptr;
    BaseList2D* material = nullptr;
    Int32 material_type = -1;
};

Int32 CompareNode(DebugNode** a, DebugNode** b);
Int32 SearchNode(void* key, DebugNode** e);

// Adds the record of node (and those below it) to parent's children; false when a record could
// not be allocated (the walk then stops).
bool BuildTree(DebugNode* parent, GeTempDynArray<DebugNode>& previous,
               GeTempDynArray<DebugNode>& fresh, GeListNode* node, const String& prefix,
               QuickDescription* qd, AtomArray* linked, BaseChannel* channel);

// The model of one window: the invisible root, every record (sorted by host node) and the link
// targets of the last build.
struct ShaderTree {
    ShaderTree();
    ~ShaderTree();
    ShaderTree(const ShaderTree&) = delete;
    ShaderTree& operator=(const ShaderTree&) = delete;

    // Rebuilds from the active document, reusing the records of host nodes met again.
    void Rebuild();
    void DeleteAll();

    DebugNode root;
    GeTempDynArray<DebugNode> nodes;
    AtomArray* linked_shaders;
};

// The tree view's user data: what the search row filters by.
struct ViewFilter {
    String filter_text;  // case-folded; empty: no search
    Int32 active_only = 0;
};

class Function2 : public TreeViewFunctions {
public:
    void* GetFirst(void* root, void* userdata) override;
    void* GetDown(void* root, void* userdata, void* obj) override;
    void* GetNext(void* root, void* userdata, void* obj) override;
    void* GetPred(void* root, void* userdata, void* obj) override;
    Int32 GetColumnWidth(void* root, void* userdata, void* obj, Int32 col,
                         GeUserArea* area) override;
    Int32 GetHeaderColumnWidth(void* root, void* userdata, Int32 col, GeUserArea* area) override;
    Int32 GetLineHeight(void* root, void* userdata, void* obj, Int32 col,
                        GeUserArea* area) override;
    void GetBackgroundColor(void* root, void* userdata, void* obj, Int32 line,
                            GeData* col) override;
    void DrawCell(void* root, void* userdata, void* obj, Int32 col, DrawInfo* drawinfo,
                  const GeData& bgColor) override;
    bool DrawHeaderCell(void* root, void* userdata, Int32 col, DrawInfo* drawinfo) override;
    bool IsSelected(void* root, void* userdata, void* obj) override;
    bool IsOpened(void* root, void* userdata, void* obj) override;
    String GetName(void* root, void* userdata, void* obj) override;
    Int64 GetId(void* root, void* userdata, void* obj) override;
    Int32 GetDragType(void* root, void* userdata, void* obj) override;
    void Open(void* root, void* userdata, void* obj, bool onoff) override;
    void SetName(void* root, void* userdata, void* obj, const String& str) override;
    void Select(void* root, void* userdata, void* obj, Int32 mode) override;
    Int32 AcceptDragObject(void* root, void* userdata, void* obj, Int32 dragtype, void* dragobject,
                           bool& allow_copy) override;
    void GenerateDragArray(void* root, void* userdata, void* obj, AtomArray* arr) override;
    bool MouseDown(void* root, void* userdata, void* obj, Int32 col, MouseInfo* mouseinfo,
                   bool right_button) override;
    bool DoubleClick(void* root, void* userdata, void* obj, Int32 col,
                     MouseInfo* mouseinfo) override;
    void DeletePressed(void* root, void* userdata) override;
    // The context menu (shader_list_commands.cpp).
    void CreateContextMenu(void* root, void* userdata, void* obj, Int32 col,
                           BaseContainer* menu) override;
    bool ContextMenuCall(Int32 command, void* root, void* userdata, void* obj, Int32 col) override;

    // Walking helpers over the rows as the view shows them.
    DebugNode* Find(void* root, void* userdata, DebugNode* start, DebugNode* target);
    void Recurse(void* root, void* userdata, DebugNode* start);
    void GetShaders(void* root, void* userdata, DebugNode* start, AtomArray* arr, Int32 type);

    // The selected host object while it lives; null otherwise.
    BaseList2D* Selected() const { return selected.GetLink(nullptr); }
    void SetSelected(const BaseList2D* object) { selected.SetLink(object); }

private:
    bool BakeThis(DebugNode* rec);
    bool BakeAll(void* root, void* userdata);
    bool CutMissingPaths(void* root, void* userdata);
    bool DeleteMissingTextures(void* root, void* userdata);
    void Fold(void* root, void* userdata, DebugNode* around, Int32 command);
    // The host objects of the visible rows of this type, each once, in the order in which the
    // walk last meets them; a top-level row counts only if it is missing its file when
    // top_missing_only is set. False when memory runs out.
    bool Collect(void* root, void* userdata, Int32 type, bool top_missing_only,
                 std::vector<BaseLink>* out);

    // Held through a link: a freed selection resolves to nothing, and a new object at its
    // address is not the old selection.
    BaseLink selected;
};

extern Function2 functable;

// The context menu's entries; each entry's text is the plug-in's string of the same ID.
enum : Int32 {
    MENU_FOLD_AROUND = 1300,
    MENU_FOLD_ALL = 1301,
    MENU_UNFOLD_ALL = 1302,
    MENU_CUT_PATH = 1303,
    MENU_CUT_MISSING_PATHS = 1304,
    MENU_BAKE = 1308,
    MENU_BAKE_ALL = 1309,
    MENU_SHOW_TEXTURE = 1310,
    MENU_DELETE_MISSING = 1311,
    STRING_SOURCE_HOLDS_CHANNEL = 10070,
    STRING_NOTHING_HOLDS_LINK = 10071,
};

// The nodes that link each shader (by its channels, link parameters or shader layers), as links;
// not complete when memory ran out while it was made or kept (then it is not asked).
struct HolderIndex {
    std::unordered_map<const GeAtom*, std::vector<BaseLink>> holders;
    bool complete = true;
};
// Replaces a link shader by a copy of its target, in every link of its material that held it (the
// material's channels, other shaders' link parameters and shader layers); answers the copy, or
// null when nothing was done (one console line when nothing holds it). The caller brackets it in
// an undo group. index, when given, names the holders instead of a walk over the material and is
// kept up to date (a batch of bakes walks the document once).
BaseShader* Bake(BaseShader* shader, BaseDocument* doc, AliasTrans* trn,
                 HolderIndex* index = nullptr);
// Where the host finds a bitmap shader's texture: the file itself, else what the host's texture
// search finds beside the document and in its texture folders. The one answer to "is a texture
// missing" for the list's marks and its commands; false for other shaders.
bool FindTexture(BaseShader* shader, Filename* found);
// A bitmap shader's texture file as the host would find it; empty for other shaders.
Filename GetBitmapFileName(BaseShader* shader);
// Whether shader is a bitmap shader whose texture can be found.
bool CheckBitmapShader(BaseShader* shader);
// The node that owns the list that holds shader; null when there is none.
BaseList2D* GetParent(BaseShader* shader);
// Cuts a bitmap shader's texture path down to its file name.
void CutTexturePath(BaseList2D* shader);

enum : Int32 {
    SHADERLIST_GROUP = 80004,
    SHADERLIST_SEARCH = 1001,
    SHADERLIST_ACTIVE_ONLY = 1002,
    SHADERLIST_TREE = 10001,
    SHADERLIST_COL_ICON = FourCC("icon"),
    SHADERLIST_COL_TREE = FourCC("tree"),
    SHADERLIST_COL_CHAN = FourCC("chan"),
    SHADERLIST_COL_LINK = FourCC("link"),
    STRING_SHADERLIST = 10001,
    STRING_ACTIVE_ONLY = 10004,
    STRING_MATERIALS = 10006,
    STRING_CHANNEL_HEADER = 10007,
    STRING_LINK_HEADER = 10008,
};

class QuivaShaderList : public GeDialog {
public:
    QuivaShaderList();
    ~QuivaShaderList() override;
    bool CreateLayout() override;
    bool InitValues() override;
    bool CoreMessage(Int32 id, const BaseContainer& msg) override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    void DestroyWindow() override;
    Int32 Message(const BaseContainer& msg, BaseContainer& result) override;

    ViewFilter filter;
    TreeViewCustomGui* treeview = nullptr;
    ShaderTree tree;
    Int32 visible = 1;
    BaseContainer layout;
    BaseContainer weights;
};

class ActiveObjectDialogCommand : public CommandData {
public:
    bool Execute(BaseDocument* doc) override;
    Int32 GetState(BaseDocument* doc) override;
    bool RestoreLayout(void* secret) override;

    QuivaShaderList dialog;
    Int32 opened = 0;
};

extern ActiveObjectDialogCommand* g_cmd;
