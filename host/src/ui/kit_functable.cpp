// The host's function table with the host's own help browser and shader pop-up menu.
#include "ui/kit_functable.h"

#include <string>
#include <vector>

#include "api_dialog.h"
#include "core/kit_registry.h"
#include "core/kit_world.h"
#include "node_layer.h"
#include "node_shaders.h"

namespace kit {
namespace {

// Keeps two replaceable tables of function pointers, the host functions they start with, and
// wrappers that call whatever the tables currently hold. Choosing a menu entry first rebuilds the
// menu to check that the entry exists, then calls the handler. The host's handler resolves the
// node links, opens one undo group and applies the entry to the nodes in turn, working on the
// shader that the field links to. A shader is freed only if the node owns it; otherwise just the
// link goes. Besides the tables, the shader clipboard is the state that outlives a call.
GeneralFunctionTable& General() {
    static GeneralFunctionTable table{HostCallHelpBrowser};
    return table;
}

ShaderFunctionTable& Shaders() {
    static ShaderFunctionTable table{HostHandleShaderPopup, HostBuildShaderPopupMenu};
    return table;
}

// Never freed at exit: the live-atom table may be gone by then.
BaseShader*& Clipboard() {
    // Handed out by reference so that callers can replace the pointer; the old shader has to be
    // freed before that.
    static BaseShader* clipboard = nullptr;
    return clipboard;
}

// Separators share the key 0, so each must be added as a new entry; setting by key would leave
// only one.
void AddSeparator(BaseContainer* menu) { menu->InsData(0, GeData(String())); }

// Sub-menus are searched where they stand, before later entries. The submenu flag makes key 1 a
// title only inside a sub-menu, so at the top level the same key is an ordinary entry. An empty
// result means not found.
String Find(const BaseContainer& menu, Int32 id, bool submenu) {
    for (Int32 i = 0; i < menu.GetCount(); ++i) {
        const Int32 key = menu.GetIndexId(i);
        const GeData* d = menu.GetIndexData(i);
        if (const BaseContainer* sub = d->GetContainer()) {
            if (String text = Find(*sub, id, true); text.Content()) return text;
        } else if (key == id && d->GetType() == DA_STRING &&
                   !(submenu && key == POPUP_SUBMENU_TITLE)) {
            return d->GetString();
        }
    }
    return String();
}

// The nodes container of a menu: one link per node.
BaseContainer NodesOf(BaseList2D* node) {
    BaseContainer nodes;
    nodes.SetLink(1, node);
    return nodes;
}

// One undo step in the document of the first node; nodes of other documents get no undo records.
class UndoGroup {
public:
    // open_ is true only with a document whose StartUndo succeeded, so Add and the destructor do
    // nothing otherwise. Closing in the destructor ends the step on early exits and exceptions
    // too.
    explicit UndoGroup(BaseDocument* doc) : doc_(doc), open_(doc && doc->StartUndo()) {}
    ~UndoGroup() {
        if (open_) doc_->EndUndo();
    }
    UndoGroup(const UndoGroup&) = delete;
    UndoGroup& operator=(const UndoGroup&) = delete;
    void Add(Int32 type, BaseList2D* node) {
        if (open_ && node->GetDocument() == doc_) doc_->AddUndo(type, node);
    }

private:
    BaseDocument* doc_;
    bool open_;
};

// Resolves the link within the node's own document. The Xbase filter is what justifies the
// static_cast; the result is null when the field holds no shader.
BaseShader* FieldShader(BaseList2D* node, Int32 fid) {
    return static_cast<BaseShader*>(
        node->GetDataInstance()->GetLink(fid, node->GetDocument(), Xbase));
}

void SetField(BaseList2D* node, const DescID& field, BaseShader* shader) {
    BaseLink link;
    link.SetLink(shader);
    node->SetParameter(field, GeData(link), 0);
}

// Whether the shader hangs below node (as a child of it, or in its shader list): only then may
// the menu free it. A shader linked from elsewhere is only unlinked.
bool OwnedBy(const BaseShader* shader, const BaseList2D* node) {
    // Finds the node at any depth above the shader, so a shader nested in another one counts as
    // owned.
    for (const GeListNode* p = shader->GetUp(); p; p = p->GetUp())
        if (p == node) return true;
    // A shader at the top of a shader list may have no parent node to walk up to, so the owner is
    // reached through the list's head.
    const GeListHead* head = shader->GetListHead();
    return head && head->GetParent() == node;
}

// Materials keep shaders in a list of their own, other nodes take them as children. OwnedBy checks
// for both places.
void InsertForField(BaseList2D* node, BaseShader* shader) {
    if (node->IsInstanceOf(Mbase)) {
        auto* mat = static_cast<BaseMaterial*>(node);
        BaseShader* last = mat->GetFirstShader();
        while (last && last->GetNext()) last = last->GetNext();
        mat->InsertShader(shader, last);
    } else {
        shader->InsertUnderLast(node);
    }
}

// The AliasTrans redirects links inside the copied branch to the copies. Translate can run only
// after cloning, when the copies exist. The caller owns the result, which is null if cloning
// fails.
BaseShader* CloneShader(const BaseShader* source, BaseDocument* doc) {
    AliasTrans* trn = AliasTrans::Alloc();
    if (trn) trn->Init(doc);
    auto* copy = dynamic_cast<BaseShader*>(source->GetClone(0, trn));
    if (trn) {
        if (copy) trn->Translate(true);
        AliasTrans::Free(trn);
    }
    return copy;
}

void FreeOwned(UndoGroup& undo, BaseList2D* node, BaseShader* shader) {
    if (!shader || !OwnedBy(shader, node)) return;
    // Recorded before Remove, because Add compares the shader's document with the group's, and a
    // removed shader no longer has one.
    undo.Add(UNDOTYPE_DELETE, shader);
    shader->Remove();
    BaseShader::Free(shader);
}

// Puts a new shader into the field: in the place of the shader there when node owns it (which is
// then freed), else at the end of node's shaders.
bool PutShader(UndoGroup& undo, BaseList2D* node, const DescID& field, BaseShader* shader) {
    // Callers pass the result of an allocation or a clone straight in, so a failed one ends here
    // before the node is touched.
    if (!shader) return false;
    BaseShader* old = FieldShader(node, field[0].id);
    undo.Add(UNDOTYPE_CHANGE, node);
    if (old && OwnedBy(old, node))
        shader->InsertAfter(old);
    else
        InsertForField(node, shader);
    // Recorded only after the insertion, since Add skips a shader that is not yet in the group's
    // document.
    undo.Add(UNDOTYPE_NEW, shader);
    // The old shader had to live until now because it marked the place for the new one.
    FreeOwned(undo, node, old);
    SetField(node, field, shader);
    return true;
}

// With free_shader false only the link is cleared and the shader stays where it hangs. The link is
// cleared before the shader is freed, so the field never points to a freed one.
bool EmptyField(UndoGroup& undo, BaseList2D* node, const DescID& field, bool free_shader) {
    BaseShader* old = FieldShader(node, field[0].id);
    if (!old) return false;
    undo.Add(UNDOTYPE_CHANGE, node);
    SetField(node, field, nullptr);
    if (free_shader) FreeOwned(undo, node, old);
    return true;
}

void CopyToClipboard(BaseShader* shader) {
    // Cloned before the clipboard is emptied, so a failed clone leaves the earlier content in
    // place.
    BaseShader* copy = CloneShader(shader, shader->GetDocument());
    if (!copy) return;
    ClearShaderClipboard();
    Clipboard() = copy;
}

// A layer shader holding a copy of the field's shader (a copy, so that undo, which restores
// deleted nodes by copies, brings the original back exactly).
BaseShader* WrapInLayer(BaseShader* shader) {
    auto* layer = dynamic_cast<LayerShader*>(BaseShader::Alloc(Xlayer));
    // An empty field gives an empty layer; a failed allocation gives null, which PutShader turns
    // into false.
    if (!layer || !shader) return layer;
    BaseShader* copy = CloneShader(shader, shader->GetDocument());
    // Once added, the copy belongs to the layer; until then it must be freed here.
    if (!copy || !AddShaderLayer(layer, copy)) {
        if (copy) BaseShader::Free(copy);
        BaseShader* l = layer;
        BaseShader::Free(l);
        return nullptr;
    }
    return layer;
}

bool IsShaderType(Int32 id) {
    const NodeType* t = FindNodeType(id);
    return t && (t->kind == NodeKind::Shader || t->kind == NodeKind::Layer);
}

// Carries out one entry for one node; true when it did something.
bool Apply(UndoGroup& undo, BaseList2D* node, const DescID& field, Int32 id) {
    const Int32 fid = field[0].id;
    BaseShader* shader = FieldShader(node, fid);
    // Edit and Reload make sense only for a bitmap shader and answer false for others.
    const bool bitmap = shader && shader->GetType() == Xbitmap;
    switch (id) {
        case POPUP_CLEAR:
            return EmptyField(undo, node, field, false);
        case POPUP_DELETE:
            return EmptyField(undo, node, field, true);
        case POPUP_CUT:
            if (!shader) return false;
            CopyToClipboard(shader);
            return EmptyField(undo, node, field, true);
        case POPUP_COPY:
            if (shader) CopyToClipboard(shader);
            return shader != nullptr;
        case POPUP_PASTE:
            // Each paste clones again, so one clipboard shader can serve several nodes and later
            // pastes. The null document matches the clipboard, which is in none.
            return Clipboard() && PutShader(undo, node, field, CloneShader(Clipboard(), nullptr));
        case POPUP_BITMAP:
            return PutShader(undo, node, field, BaseShader::Alloc(Xbitmap));
        case POPUP_CREATE_LAYER:
            return FindNodeType(Xlayer) && PutShader(undo, node, field, WrapInLayer(shader));
        case POPUP_LOAD_IMAGE:
            // Only notes the request with the node's name and the field ID; the field itself does
            // not change.
            RecordRequest("load-image", node->GetName().GetStd() + " " + std::to_string(fid));
            return true;
        case POPUP_EDIT_IMAGE:
            if (!bitmap) return false;
            RecordRequest(
                "edit-image",
                shader->GetDataInstance()->GetFilename(BITMAPSHADER_FILENAME).GetString().GetStd());
            return true;
        case POPUP_RELOAD_IMAGE:
            if (!bitmap) return false;
            shader->SetDirty(DIRTYFLAGS_DATA);
            shader->Message(MSG_UPDATE);
            return true;
        default:
            // The type test comes first, so an unknown ID allocates nothing and leaves the field
            // alone.
            return IsShaderType(id) && PutShader(undo, node, field, BaseShader::Alloc(id));
    }
}

}  // namespace

String FindPopupEntry(const BaseContainer& menu, Int32 id) { return Find(menu, id, false); }

bool HostCallHelpBrowser(const String& optype, const String& main, const String& group,
                         const String& property) {
    RecordRequest("help", optype.GetStd() + " " + main.GetStd() + " " + group.GetStd() + " " +
                              property.GetStd());
    return true;
}

bool HostBuildShaderPopupMenu(BaseContainer* menu, const BaseContainer& source, const DescID& field,
                              Int64 param) {
    (void)source;  // the host's menu is the same for every field
    (void)field;
    (void)param;
    if (!menu) return false;
    menu->SetString(POPUP_CLEAR, "Clear");
    AddSeparator(menu);
    BaseContainer shaders;
    shaders.SetString(POPUP_SUBMENU_TITLE, "Shaders");
    // IsShaderType also decides in Apply, so the types listed here are the ones it accepts. Layer
    // types are listed as well.
    for (const NodeType& t : NodeTypes())
        if (IsShaderType(t.id)) shaders.SetString(t.id, t.name);
    menu->SetContainer(POPUP_SUBMENU_SHADERS, shaders);
    menu->SetString(POPUP_BITMAP, "Bitmap");
    if (FindNodeType(Xlayer)) menu->SetString(POPUP_CREATE_LAYER, "Create Layer");
    AddSeparator(menu);
    menu->SetString(POPUP_CUT, "Cut");
    menu->SetString(POPUP_COPY, "Copy");
    menu->SetString(POPUP_PASTE, "Paste");
    menu->SetString(POPUP_DELETE, "Delete");
    AddSeparator(menu);
    menu->SetString(POPUP_LOAD_IMAGE, "Load Image...");
    menu->SetString(POPUP_EDIT_IMAGE, "Edit Image...");
    menu->SetString(POPUP_RELOAD_IMAGE, "Reload Image");
    return true;
}

bool HostHandleShaderPopup(const BaseContainer& nodes, const DescID& field, Int32 id, Int64 param) {
    (void)param;
    // Apply and its helpers read field[0], which needs at least one level.
    if (field.GetDepth() == 0) return false;
    std::vector<BaseList2D*> receivers;
    // Links that do not resolve to a node are skipped; the call fails only when none is left.
    for (Int32 i = 0; i < nodes.GetCount(); ++i)
        if (BaseList2D* n = nodes.GetIndexData(i)->GetLink(nullptr, Tbaselist2d))
            receivers.push_back(n);
    if (receivers.empty()) return false;
    bool done = false;
    {
        // The inner block closes the undo step before EventAdd announces the change.
        UndoGroup undo(receivers.front()->GetDocument());
        for (BaseList2D* node : receivers) {
            if (!Apply(undo, node, field, id)) continue;
            done = true;
            node->Message(MSG_UPDATE);
            // Copy acts on the first node's shader only.
            if (id == POPUP_COPY) break;
        }
    }
    if (done) EventAdd();
    return done;
}

// The kit keeps ownership; the pointer is valid until the next Copy, Cut or clear.
const BaseShader* ShaderClipboard() { return Clipboard(); }

void ClearShaderClipboard() {
    BaseShader*& clip = Clipboard();
    if (clip) BaseShader::Free(clip);
    clip = nullptr;
}

BaseContainer BuildShaderPopup(BaseList2D* node, const DescID& field) {
    BaseContainer menu;
    // Read from the table on each call, so a replaced builder takes effect at once.
    const BuildShaderPopupMenuFn build = Shaders().BuildShaderPopupMenu;
    if (!node || !build) return menu;
    try {
        // A builder that answers false or throws may have filled part of the menu, so an empty one
        // is returned instead.
        if (!build(&menu, NodesOf(node), field, 0)) return BaseContainer();
    } catch (...) {
        GePrint("the shader pop-up menu's builder threw an exception");
        return BaseContainer();
    }
    return menu;
}

bool ChooseShaderPopupEntry(BaseList2D* node, const DescID& field, Int32 id) {
    const BaseContainer menu = BuildShaderPopup(node, field);
    // ID 0 is refused outright because it is the separators' key. An entry without text counts as
    // missing.
    if (id == 0 || !FindPopupEntry(menu, id).Content()) {
        GePrint(String("the shader pop-up menu has no entry " + std::to_string(id)));
        return false;
    }
    const HandleShaderPopupFn handle = Shaders().HandleShaderPopup;
    if (!handle) return false;
    try {
        return handle(NodesOf(node), field, id, 0);
    } catch (...) {
        GePrint("the shader pop-up menu's handler threw an exception");
        return false;
    }
}

bool AskHelp(const String& optype, const String& main, const String& group,
             const String& property) {
    const CallHelpBrowserFn help = General().CallHelpBrowser;
    if (!help) return false;
    try {
        return help(optype, main, group, property);
    } catch (...) {
        GePrint("the help browser threw an exception");
        return false;
    }
}

}  // namespace kit

bool HandleShaderPopupI(BaseList2D* owner, BaseShader* shader, Int32 id, Int64 param) {
    if (!owner || !shader) return false;
    BaseDocument* doc = owner->GetDocument();
    const BaseContainer* bc = owner->GetDataInstance();
    for (Int32 i = 0; i < bc->GetCount(); ++i) {
        // The first field that links to the shader decides. Its ID goes straight to the host's
        // handler, so a replaced handler in the table is not asked.
        if (bc->GetIndexData(i)->GetLink(doc, Xbase) == shader)
            return kit::HostHandleShaderPopup(kit::NodesOf(owner), DescID(bc->GetIndexId(i)), id,
                                              param);
    }
    // A shader that no field of its owner holds (a sub-shader's own child) can still be deleted.
    if (id != kit::POPUP_DELETE || !kit::OwnedBy(shader, owner)) return false;
    {
        // No change to the owner is recorded, because none of its fields links to this shader.
        kit::UndoGroup undo(doc);
        kit::FreeOwned(undo, owner, shader);
    }
    owner->Message(MSG_UPDATE);
    EventAdd();
    return true;
}

// The table lives until exit, and writing through this pointer replaces the function that AskHelp
// calls.
GeneralFunctionTable* GetGeneralFunctionTable() { return &kit::General(); }

// Builder and handler can be replaced separately; a null builder leaves the menu empty, a null
// handler makes choosing an entry fail.
ShaderFunctionTable* GetShaderFunctionTable() { return &kit::Shaders(); }
