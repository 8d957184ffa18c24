// The shader list's context menu: the entries that each kind of row offers and the commands
// behind them. A command that changes shaders is one undo step and ends with EventAdd, which
// rebuilds the list; folding changes only the rows' fold bits, without undo and without event.
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "description/xchannel.h"
#include "description/xlink.h"
#include "shader_finder.h"

namespace {

enum : Int32 {
    XBITMAP_FILENAME = 1000,      // the bitmap shader's texture file
    XCHANNEL_CHANNEL_LIST = 999,  // the channel shader's list of its material's channels
    // Chains of link shaders render up to this length; Bake All follows a chain as far.
    MAX_LINK_CHAIN = 1024,
};

DebugNode* Rec(void* obj) { return static_cast<DebugNode*>(obj); }

void AddEntry(BaseContainer* menu, Int32 id) { menu->SetString(id, GeLoadString(id)); }

// A separator: an entry with ID 0 holding an empty string.
void AddSeparator(BaseContainer* menu) { menu->InsData(0, GeData(String())); }

}  // namespace

void Function2::CreateContextMenu(void*, void*, void* obj, Int32, BaseContainer* menu) {
    if (!menu) return;
    menu->FlushAll();
    if (const DebugNode* rec = Rec(obj)) {
        if (rec->type == Tgelisthead) {
            AddEntry(menu, MENU_BAKE_ALL);
            AddSeparator(menu);
        } else if (rec->is_shader && (rec->type == ID_XLINK || rec->type == ID_XCHANNEL)) {
            AddEntry(menu, MENU_BAKE);
            AddEntry(menu, MENU_BAKE_ALL);
            AddSeparator(menu);
        } else if (rec->is_shader && rec->type == Xbitmap) {
            AddEntry(menu, MENU_SHOW_TEXTURE);
            AddEntry(menu, MENU_CUT_PATH);
            AddEntry(menu, MENU_CUT_MISSING_PATHS);
            AddSeparator(menu);
            AddEntry(menu, MENU_DELETE_MISSING);
            AddSeparator(menu);
        }
    }
    AddEntry(menu, MENU_FOLD_AROUND);
    AddEntry(menu, MENU_FOLD_ALL);
    AddEntry(menu, MENU_UNFOLD_ALL);
}

namespace {

// A shader row's host object, when it is a shader of the active document (changes are recorded
// in that document's undo).
BaseShader* ShaderOf(const DebugNode* rec, BaseDocument* doc) {
    BaseList2D* o = rec ? rec->Object() : nullptr;
    if (!o || !o->IsInstanceOf(Xbase) || !doc || o->GetDocument() != doc) return nullptr;
    return static_cast<BaseShader*>(o);
}

bool ShowTexture(const DebugNode* rec) {
    BaseList2D* o = rec ? rec->Object() : nullptr;
    if (!o) return false;
    const Filename file =
        o->IsInstanceOf(Xbase) ? GetBitmapFileName(static_cast<BaseShader*>(o)) : Filename();
    if (!ShowInFinder(file, false) && file.Content() && !rec->file_missing) ShowBitmap(file);
    return false;
}

bool CutPath(const DebugNode* rec) {
    if (!rec || !rec->is_shader || rec->type != Xbitmap) return true;
    BaseDocument* doc = GetActiveDocument();
    BaseShader* shader = ShaderOf(rec, doc);
    if (!shader || !doc->StartUndo()) return true;
    if (doc->AddUndo(UNDOTYPE_CHANGE_SMALL, shader)) CutTexturePath(shader);
    doc->EndUndo();
    EventAdd(0);
    return true;
}

}  // namespace

bool Function2::ContextMenuCall(Int32 command, void* root, void* userdata, void* obj, Int32) {
    DebugNode* rec = Rec(obj);
    switch (command) {
        case MENU_BAKE:
            return BakeThis(rec);
        case MENU_BAKE_ALL:
            return BakeAll(root, userdata);
        case MENU_SHOW_TEXTURE:
            return ShowTexture(rec);
        case MENU_CUT_PATH:
            return CutPath(rec);
        case MENU_CUT_MISSING_PATHS:
            return CutMissingPaths(root, userdata);
        case MENU_DELETE_MISSING:
            return DeleteMissingTextures(root, userdata);
        case MENU_FOLD_AROUND:
        case MENU_FOLD_ALL:
        case MENU_UNFOLD_ALL:
            Fold(root, userdata, rec, command);
            return true;
        default:
            return true;
    }
}

namespace {

// Whether node is candidate itself or lies below it.
bool IsAtOrBelow(const GeListNode* node, const GeListNode* candidate) {
    for (; node; node = node->GetUp())
        if (node == candidate) return true;
    return false;
}

// Links to in every link entry of owner's container that links from.
void Repoint(BaseList2D* owner, const BaseList2D* from, const BaseList2D* to, BaseDocument* doc) {
    BaseContainer* bc = owner->GetDataInstance();
    BrowseContainer browse(bc);
    Int32 id = 0;
    GeData* value = nullptr;
    while (browse.GetNext(&id, &value))
        if (value->GetType() == DA_ALIASLINK && value->GetLink(doc, Xbase) == from)
            bc->SetLink(id, to);
}

// Where a node sits, to put it back there.
struct Place {
    GeListNode* pred;
    GeListNode* up;
    GeListHead* head;

    static Place Of(GeListNode* node) {
        return {node->GetPred(), node->GetUp(), node->GetUp() ? nullptr : node->GetListHead()};
    }
    void PutBack(GeListNode* node) const {
        node->Remove();
        if (pred)
            node->InsertAfter(pred);
        else if (up)
            node->InsertUnder(up);
        else if (head)
            head->InsertFirst(node);
    }
};

// Puts a channel shader's source shader itself into the channel shader's place. A source that
// is the channel shader or holds it is refused: moving it would free a node that is still linked
// or put a list inside itself.
void ReplaceBySource(BaseShader* channel, BaseDocument* doc) {
    auto* source =
        static_cast<BaseShader*>(channel->GetDataInstance()->GetLink(XCHANNEL_SHADER, doc, Xbase));
    BaseList2D* owner = GetParent(channel);
    if (!source || !owner || DiscoverId(owner, channel, doc) == -1) return;
    if (IsAtOrBelow(channel, source)) {
        GePrint(GeLoadString(STRING_SOURCE_HOLDS_CHANNEL));
        return;
    }
    if (!doc->AddUndo(UNDOTYPE_CHANGE, owner)) return;
    // The source's old place is recorded before it moves, and the channel shader's deletion after
    // it moved out, so one undo puts both back where they were.
    if (!doc->AddUndo(UNDOTYPE_CHANGE, source)) return;
    const Place old = Place::Of(source);
    source->Remove();
    source->InsertAfter(channel);
    if (!doc->AddUndo(UNDOTYPE_DELETE, channel)) {
        old.PutBack(source);
        return;
    }
    Repoint(owner, channel, source, doc);
    channel->Remove();
    BaseList2D* released = channel;
    BaseList2D::Free(released);
}

}  // namespace

bool Function2::BakeThis(DebugNode* rec) {
    if (!rec || !rec->node || !rec->is_shader || !rec->material ||
        (rec->type != ID_XLINK && rec->type != ID_XCHANNEL))
        return true;
    BaseDocument* doc = GetActiveDocument();
    BaseShader* shader = ShaderOf(rec, doc);
    if (!shader || !doc->StartUndo()) return true;
    AliasTrans* trn = AliasTrans::Alloc();
    if (trn) trn->Init(doc);
    BaseShader* result = nullptr;
    if (rec->type == ID_XLINK)
        result = Bake(shader, doc, trn);
    else
        ReplaceBySource(shader, doc);
    if (trn) trn->Translate(true);
    doc->EndUndo();
    if (result) {
        result->Edit();
        SetSelected(result);
    }
    EventAdd(0);
    AliasTrans::Free(trn);
    return true;
}

// The walk may meet a host node twice (the model keeps a record per meeting), and acting on a
// node releases it: each node is kept once, at its last meeting, so that every node comes after
// all nodes above it, and held by a link, so that a node released with one above it is skipped.
bool Function2::Collect(void* root, void* userdata, Int32 type, bool top_missing_only,
                        std::vector<BaseLink>* out) {
    AtomArray* arr = AtomArray::Alloc();
    if (!arr) return false;
    for (DebugNode* top = Rec(GetFirst(root, userdata)); top;
         top = Rec(GetNext(root, userdata, top))) {
        BaseList2D* o = top->Object();
        if (o && top->type == type && (!top_missing_only || top->file_missing)) arr->Append(o);
        if (DebugNode* child = Rec(GetDown(root, userdata, top)))
            GetShaders(root, userdata, child, arr, type);
    }
    bool ok = true;
    try {
        std::unordered_set<const GeAtom*> seen;
        std::vector<BaseLink> reversed;
        for (Int32 i = arr->GetCount() - 1; i >= 0; --i) {
            const GeAtom* atom = arr->GetIndex(i);
            if (!seen.insert(atom).second) continue;
            BaseLink link;
            link.SetLink(atom);
            reversed.push_back(link);
        }
        out->assign(reversed.rbegin(), reversed.rend());
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    AtomArray::Free(arr);
    return ok;
}

namespace {
void IndexDocument(BaseDocument* doc, HolderIndex* index);

// The order in which Bake All bakes: the last found first, but each link shader only after the
// link shaders of the batch that link to it, which baking it first would leave linking to a shader
// gone. false when there is no memory for it.
bool BakeOrder(const std::vector<BaseLink>& found, BaseDocument* doc, std::vector<BaseLink>* out) {
    try {
        const std::vector<BaseLink> reversed(found.rbegin(), found.rend());
        std::unordered_map<const BaseList2D*, std::vector<const BaseLink*>> linkers;
        for (const BaseLink& link : reversed)
            if (const BaseList2D* shader = link.GetLink(doc, Xbase))
                if (const BaseList2D* target =
                        shader->GetDataInstance()->GetLink(XLINK_SHADER, doc, Xbase))
                    linkers[target].push_back(&link);
        std::vector<BaseLink> order;
        std::unordered_set<const BaseLink*> met;
        std::vector<std::pair<const BaseLink*, std::size_t>> stack;
        for (const BaseLink& root : reversed) {
            if (!met.insert(&root).second) continue;
            stack.emplace_back(&root, 0);
            while (!stack.empty()) {
                const BaseLink* link = stack.back().first;
                const auto it = linkers.find(link->GetLink(doc, Xbase));
                const std::size_t next = stack.back().second++;
                if (it != linkers.end() && next < it->second.size()) {
                    if (met.insert(it->second[next]).second)
                        stack.emplace_back(it->second[next], 0);
                    continue;
                }
                order.push_back(*link);
                stack.pop_back();
            }
        }
        *out = std::move(order);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
}  // namespace

bool Function2::BakeAll(void* root, void* userdata) {
    std::vector<BaseLink> shaders;
    if (!Collect(root, userdata, ID_XLINK, false, &shaders) || shaders.empty()) return false;
    BaseDocument* doc = GetActiveDocument();
    if (!doc || !doc->StartUndo()) return true;
    AliasTrans* trn = AliasTrans::Alloc();
    if (trn) trn->Init(doc);
    // Who holds what, found once: each bake then asks the index, not its whole material.
    HolderIndex index;
    IndexDocument(doc, &index);
    // A link shader's copy of a link shader is baked in its turn, however the links chain.
    const auto bake = [&](const BaseLink& link) {
        BaseShader* copy =
            Bake(static_cast<BaseShader*>(link.GetLink(doc, Xbase)), doc, trn, &index);
        for (Int32 depth = 0; copy && copy->GetType() == ID_XLINK && depth < MAX_LINK_CHAIN;
             ++depth)
            copy = Bake(copy, doc, trn, &index);
    };
    std::vector<BaseLink> order;
    if (BakeOrder(shaders, doc, &order)) {
        for (const BaseLink& link : order) bake(link);
    } else {
        for (auto it = shaders.rbegin(); it != shaders.rend(); ++it) bake(*it);
    }
    if (trn) trn->Translate(true);
    doc->EndUndo();
    EventAdd(0);
    AliasTrans::Free(trn);
    return true;
}

bool Function2::CutMissingPaths(void* root, void* userdata) {
    DebugNode* first = Rec(GetFirst(root, userdata));
    BaseDocument* doc = GetActiveDocument();
    if (!first || !doc || !doc->StartUndo()) return true;
    for (DebugNode* top = first; top; top = Rec(GetNext(root, userdata, top))) {
        BaseList2D* o = top->Object();
        if (o && top->is_shader && top->type == Xbitmap && top->file_missing &&
            doc->AddUndo(UNDOTYPE_CHANGE_SMALL, o))
            CutTexturePath(o);
        Recurse(root, userdata, Rec(GetDown(root, userdata, top)));
    }
    doc->EndUndo();
    EventAdd(0);
    return true;
}

// The list's red marks are those of the last rebuild; each texture is looked for again here.
bool Function2::DeleteMissingTextures(void* root, void* userdata) {
    std::vector<BaseLink> shaders;
    if (!Collect(root, userdata, Xbitmap, true, &shaders) || shaders.empty()) return true;
    BaseDocument* doc = GetActiveDocument();
    if (!doc || !doc->StartUndo()) return true;
    Int32 deleted = 0;
    for (const BaseLink& link : shaders) {
        auto* shader = static_cast<BaseShader*>(link.GetLink(doc, Xbase));
        if (!shader || CheckBitmapShader(shader)) continue;
        BaseList2D* owner = GetParent(shader);
        if (!doc->AddUndo(UNDOTYPE_DELETE, shader)) continue;
        ++deleted;
        shader->Remove();
        BaseList2D* released = shader;
        BaseList2D::Free(released);
        if (owner) owner->Message(MSG_UPDATE);
    }
    doc->EndUndo();
    if (deleted > 0) EventAdd(0);
    return true;
}

// Over the visible materials: fold all, unfold all, or fold around a row (fold every other
// material when the row is a material, else fold exactly the materials that hold the row).
void Function2::Fold(void* root, void* userdata, DebugNode* around, Int32 command) {
    DebugNode* top = Rec(GetFirst(root, userdata));
    if (!top) return;
    for (DebugNode* m = Rec(GetDown(root, userdata, top)); m; m = Rec(GetNext(root, userdata, m))) {
        BaseList2D* o = m->Object();
        if (!m->is_material || !o) continue;
        bool fold = command == MENU_FOLD_ALL;
        if (command == MENU_FOLD_AROUND) {
            if (around && around->is_material) {
                if (m == around) continue;
                fold = true;
            } else {
                fold = around && Find(root, userdata, Rec(GetDown(root, userdata, m)), around);
            }
        }
        if (fold)
            o->SetBit(BIT_FOLDED);
        else
            o->DelBit(BIT_FOLDED);
    }
}

// ---------------------------------------------------------------------------------------------
// Baking and the bitmap shaders' files.

namespace {

// The layer shader's shader layers that link shader.
template <class Visit>
Int32 ForLayersLinking(LayerShader* layers, const BaseShader* shader, BaseDocument* doc,
                       Visit visit) {
    Int32 count = 0;
    for (LayerShaderLayer* layer = layers->GetFirstLayer(); layer; layer = layer->GetNext()) {
        if (layer->GetType() != LayerShaderLayer::TypeShader) continue;
        GeData data;
        if (!layer->GetParameter(LAYER_PARAM_SHADERLINK, data)) continue;
        auto* link = static_cast<ShaderLinkData*>(data.GetCustomDataType(CUSTOMDATA_SHADERLINK));
        if (!link || link->GetLink(doc, Xbase) != shader) continue;
        ++count;
        visit(layer);
    }
    return count;
}

}  // namespace

namespace {

// The node whose list holds the shader or the shaders it hangs below: its material.
BaseList2D* OwnerOfTree(BaseShader* shader) {
    GeListNode* top = shader;
    while (top->GetUp()) top = top->GetUp();
    GeListHead* head = top->GetListHead();
    GeListNode* owner = head ? head->GetParent() : nullptr;
    return owner && owner->IsInstanceOf(Tbaselist2d) ? static_cast<BaseList2D*>(owner) : nullptr;
}

// Whether node's container links shader, directly or (a layer shader) through a shader layer.
bool Holds(BaseList2D* node, const BaseShader* shader, BaseDocument* doc) {
    if (node->GetType() == Xlayer && ForLayersLinking(static_cast<LayerShader*>(node), shader, doc,
                                                      [](LayerShaderLayer*) {}) > 0)
        return true;
    BrowseContainer browse(node->GetDataInstance());
    Int32 id = 0;
    GeData* value = nullptr;
    while (browse.GetNext(&id, &value))
        if (value->GetType() == DA_ALIASLINK && value->GetLink(doc, Xbase) == shader) return true;
    return false;
}

// Records node under every shader that its links and shader layers lead to.
void IndexLinks(BaseList2D* node, BaseDocument* doc, HolderIndex* index) {
    BaseLink self;
    self.SetLink(node);
    BrowseContainer browse(node->GetDataInstance());
    Int32 id = 0;
    GeData* value = nullptr;
    while (browse.GetNext(&id, &value))
        if (value->GetType() == DA_ALIASLINK)
            if (const BaseList2D* target = value->GetLink(doc, Xbase))
                index->holders[target].push_back(self);
    if (node->GetType() != Xlayer) return;
    for (LayerShaderLayer* layer = static_cast<LayerShader*>(node)->GetFirstLayer(); layer;
         layer = layer->GetNext()) {
        GeData data;
        if (layer->GetType() != LayerShaderLayer::TypeShader ||
            !layer->GetParameter(LAYER_PARAM_SHADERLINK, data))
            continue;
        auto* link = static_cast<ShaderLinkData*>(data.GetCustomDataType(CUSTOMDATA_SHADERLINK));
        if (const BaseList2D* target = link ? link->GetLink(doc, Xbase) : nullptr)
            index->holders[target].push_back(self);
    }
}

// Indexes node and everything that hangs below it.
void IndexTree(BaseList2D* node, BaseDocument* doc, HolderIndex* index) {
    IndexLinks(node, doc, index);
    std::vector<GeListNode*> pending{node->GetDown()};
    while (!pending.empty()) {
        GeListNode* n = pending.back();
        pending.pop_back();
        if (!n) continue;
        pending.push_back(n->GetNext());
        pending.push_back(n->GetDown());
        if (n->IsInstanceOf(Tbaselist2d)) IndexLinks(static_cast<BaseList2D*>(n), doc, index);
    }
}

void IndexDocument(BaseDocument* doc, HolderIndex* index) {
    try {
        for (BaseMaterial* mat = doc->GetFirstMaterial(); mat; mat = mat->GetNext()) {
            IndexLinks(mat, doc, index);
            for (BaseShader* s = mat->GetFirstShader(); s; s = s->GetNext())
                IndexTree(s, doc, index);
        }
    } catch (const std::bad_alloc&) {
        index->complete = false;
    }
}

// The holders that the index names and that still hold shader within owner's tree.
std::vector<BaseList2D*> IndexedHolders(BaseList2D* owner, BaseShader* shader, BaseDocument* doc,
                                        const HolderIndex& index) {
    std::vector<BaseList2D*> holders;
    const auto it = index.holders.find(shader);
    if (it == index.holders.end()) return holders;
    std::unordered_set<const BaseList2D*> seen;
    for (const BaseLink& link : it->second) {
        BaseList2D* node = link.GetLink(doc);
        if (!node || node == shader || !seen.insert(node).second) continue;
        const bool inside = node == owner || (node->IsInstanceOf(Xbase) &&
                                              OwnerOfTree(static_cast<BaseShader*>(node)) == owner);
        if (inside && Holds(node, shader, doc)) holders.push_back(node);
    }
    return holders;
}

// The owner and every shader of its tree (other than shader itself) that hold shader.
std::vector<BaseList2D*> HoldersOf(BaseList2D* owner, BaseShader* shader, BaseDocument* doc,
                                   const HolderIndex* index) {
    if (index && index->complete) return IndexedHolders(owner, shader, doc, *index);
    std::vector<BaseList2D*> holders;
    if (Holds(owner, shader, doc)) holders.push_back(owner);
    std::vector<GeListNode*> pending;
    if (owner->IsInstanceOf(Mbase))
        pending.push_back(static_cast<BaseMaterial*>(owner)->GetFirstShader());
    else
        pending.push_back(owner->GetDown());
    while (!pending.empty()) {
        GeListNode* node = pending.back();
        pending.pop_back();
        if (!node) continue;
        pending.push_back(node->GetNext());
        pending.push_back(node->GetDown());
        auto* named = static_cast<BaseList2D*>(node);
        if (node != shader && node->IsInstanceOf(Tbaselist2d) && Holds(named, shader, doc))
            holders.push_back(named);
    }
    return holders;
}

// A link shader renders its target alone: its clone of a channel shader fills no channel. A baked
// copy renders as the link did, so it keeps no tick and no list of the target's material.
void ForgetChannels(BaseShader* channel) {
    BaseContainer* bc = channel->GetDataInstance();
    // The list is looked up afresh after each removal, which may move the container's entries.
    for (BaseContainer* list = bc->GetContainerInstance(XCHANNEL_CHANNEL_LIST);
         list && list->GetCount() > 0; list = bc->GetContainerInstance(XCHANNEL_CHANNEL_LIST)) {
        const Int32 cid = list->GetIndexId(list->GetCount() - 1);
        list->RemoveData(cid);
        bc->RemoveData(cid);
    }
    bc->RemoveData(XCHANNEL_CHANNEL_LIST);
}

}  // namespace

BaseShader* Bake(BaseShader* shader, BaseDocument* doc, AliasTrans* trn, HolderIndex* index) {
    if (!shader || !shader->IsInstanceOf(Xbase) || shader->GetType() != ID_XLINK) return nullptr;
    BaseList2D* owner = OwnerOfTree(shader);
    auto* target =
        static_cast<BaseShader*>(shader->GetDataInstance()->GetLink(XLINK_SHADER, doc, Xbase));
    if (!owner || !target) return nullptr;
    // Every link within the material leads to the copy: its channels, and the link parameters and
    // shader layers of its other shaders (a multipass shader's source, a layer).
    std::vector<BaseList2D*> holders;
    try {
        holders = HoldersOf(owner, shader, doc, index);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (holders.empty()) {
        GePrint(GeLoadString(STRING_NOTHING_HOLDS_LINK) + String(" \"") + shader->GetName() +
                String("\""));
        return nullptr;
    }
    auto* copy = static_cast<BaseShader*>(target->GetClone(0, trn));
    if (!copy) return nullptr;

    // A new node is recorded once it is in the document; the deletion before the link shader
    // leaves its place.
    for (BaseList2D* holder : holders) doc->AddUndo(UNDOTYPE_CHANGE_SMALL, holder);
    doc->AddUndo(UNDOTYPE_DELETE, shader);
    copy->InsertAfter(shader);
    doc->AddUndo(UNDOTYPE_NEW, copy);
    Transfer(shader, copy, trn);
    if (copy->GetType() == ID_XCHANNEL) ForgetChannels(copy);
    ShaderLinkData link;
    link.link.SetLink(copy);
    for (BaseList2D* holder : holders) {
        if (holder->GetType() == Xlayer)
            ForLayersLinking(static_cast<LayerShader*>(holder), shader, doc,
                             [&](LayerShaderLayer* layer) {
                                 layer->SetParameter(LAYER_PARAM_SHADERLINK, GeData(link));
                             });
        Repoint(holder, shader, copy, doc);
    }
    // The holders now hold the copy, and the copy holds what its target held.
    if (index && index->complete) {
        try {
            std::vector<BaseLink>& held = index->holders[copy];
            for (BaseList2D* holder : holders) {
                BaseLink l;
                l.SetLink(holder);
                held.push_back(l);
            }
            IndexTree(copy, doc, index);
        } catch (const std::bad_alloc&) {
            index->complete = false;
        }
    }
    shader->Remove();
    BaseList2D* released = shader;
    BaseList2D::Free(released);
    return copy;
}

bool FindTexture(BaseShader* shader, Filename* found) {
    if (!shader || shader->GetType() != Xbitmap) return false;
    const Filename file = shader->GetDataInstance()->GetFilename(XBITMAP_FILENAME);
    if (GeFExist(file, false)) {
        *found = file;
        return true;
    }
    BaseDocument* doc = GetActiveDocument();
    return GenerateTexturePath(doc ? doc->GetDocumentPath() : Filename(), file, found) &&
           GeFExist(*found, false);
}

Filename GetBitmapFileName(BaseShader* shader) {
    if (!shader || shader->GetType() != Xbitmap) return Filename();
    Filename found;
    return FindTexture(shader, &found) ? found
                                       : shader->GetDataInstance()->GetFilename(XBITMAP_FILENAME);
}

bool CheckBitmapShader(BaseShader* shader) {
    Filename found;
    return FindTexture(shader, &found);
}

BaseList2D* GetParent(BaseShader* shader) {
    GeListHead* head = shader ? shader->GetListHead() : nullptr;
    GeListNode* parent = head ? head->GetParent() : nullptr;
    return parent && parent->IsInstanceOf(Tbaselist2d) ? static_cast<BaseList2D*>(parent) : nullptr;
}

void CutTexturePath(BaseList2D* shader) {
    BaseContainer* bc = shader->GetDataInstance();
    bc->SetFilename(XBITMAP_FILENAME, bc->GetFilename(XBITMAP_FILENAME).GetFile());
}
