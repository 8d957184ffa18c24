// The shader list: a window that shows every material of the active document with the shaders
// below it as a tree. The model keeps one DebugNode record per host node and finds the records
// again at each rebuild; the tree view functions draw the rows and act on their host objects.
#include "shader_finder.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

enum : Int32 {
    XBITMAP_FILENAME = 1000,      // the bitmap shader's texture file
    XCHANNEL_CHANNEL_LIST = 999,  // the channel shader's list of channels
    CHANNEL_ENTRY_NAME = 1,       // a channel list entry's name
    SHADER_POPUP_DELETE = 99992,  // the host's pop-up entry that deletes a field's shader
    // Length of the array that BuildTree hands to GetBranchInfo; branches of a node beyond this
    // number get no rows.
    MAX_BRANCHES = 20,
};

constexpr const char* kVersion = "1.55";
// Stands in as the row name of a branch head whose branch reports an empty name.
constexpr const char* kUnnamedBranch = "ListHead";
// The channel column is measured with this text, so a longer channel name would need a longer
// sample here.
constexpr const char* kWidestChannel = "Specular color chan";

// The material's channel links and the channels they fill, in the order they are compared.
constexpr struct {
    // link is the ID of the material's link field, channel the host's number for the channel it
    // fills. The link IDs have a gap between 8009 and 8012, so the pairs are listed instead of
    // computed from the first ID.
    Int32 link, channel;
} kChannelLinks[] = {
    {8000, CHANNEL_COLOR},        {8001, CHANNEL_DIFFUSION},  {8002, CHANNEL_LUMINANCE},
    {8003, CHANNEL_TRANSPARENCY}, {8004, CHANNEL_REFLECTION}, {8005, CHANNEL_ENVIRONMENT},
    {8006, CHANNEL_BUMP},         {8007, CHANNEL_ALPHA},      {8008, CHANNEL_SPECULARCOLOR},
    {8009, CHANNEL_DISPLACEMENT}, {8012, CHANNEL_NORMAL},
};

// Components run from 0 to 1. The link, channel and missing colours serve both the row background
// and the strip in the link column, so a row and its strip agree.
const Vector kLinkColour(0.4, 0.4, 0.0);
const Vector kChannelColour(0.18, 0.41, 0.7);
const Vector kMissingColour(0.63, 0.009, 0.009);
const Vector kMaterialColour(0.356, 0.356, 0.356);
const Vector kSearchHitColour(0.1, 0.1, 0.1);

// The search text, the row names and the info texts all pass through here before they are
// compared, which makes the search ignore case. A filter stored unfolded would miss every row if
// it held a capital letter.
String Folded(const String& text) { return text.ToLower(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The intrusive list.

ListObj::~ListObj() {
    // An object leaves its list by itself when it is deleted. It asks for no deletion in turn,
    // because it is already being destroyed.
    if (up) up->RemObj(this, false);
}

bool ListObj::AddObj(ListHeader* h) { return h->AddObj(this); }

bool ListObj::RemObj(ListHeader* h, bool del) { return h->RemObj(this, del); }

// The members outlive the list. Unlinking them clears their up pointer, so that their own
// destructors do not reach into a list that is gone.
ListHeader::~ListHeader() { FreeList(false); }

bool ListHeader::AddObj(ListObj* obj) {
    // The object must be in no list when it arrives here: its old neighbours and its old header
    // would go on pointing at it. BuildOne removes a reused record from its former parent for this
    // reason.
    obj->up = this;
    obj->prev = last;
    if (last) last->next = obj;
    last = obj;
    if (!first) first = obj;
    return true;
}

bool ListHeader::RemObj(ListObj* obj, bool del) {
    // Both neighbours and both ends of the list are mended from the object's own pointers, so
    // these steps have to come before those pointers are cleared. Removing the sole member leaves
    // first and last null.
    if (obj->prev) obj->prev->next = obj->next;
    if (obj->next) obj->next->prev = obj->prev;
    if (first == obj) first = obj->next;
    if (last == obj) last = obj->prev;
    obj->next = obj->prev = nullptr;
    // Cleared before the deletion below, since the destructor would otherwise find a list and
    // remove the object a second time.
    obj->up = nullptr;
    if (del) delete obj;
    return true;
}

bool ListHeader::FreeList(bool del) {
    while (first) RemObj(first, del);
    // The loop ends because each removal moves first on to the next member; an empty list passes
    // straight through.
    return true;
}

Int32 ListHeader::GetCount() const {
    Int32 n = 0;
    for (ListObj* o = first; o; o = o->next) ++n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// The tree model.

DebugNode* DebugNode::Alloc(GeListNode* node) {
    auto* rec = new (std::nothrow) DebugNode;
    if (!rec) return nullptr;
    // The raw pointer is the key by which records are sorted and searched, and it may outlive the
    // host node. The link set below tells whether the node is still there.
    rec->node = node;
    rec->link = BaseLink::Alloc();
    rec->target_link = BaseLink::Alloc();
    // A record has both links or is not handed out at all; the destructor also cleans up one that
    // got only the first.
    if (!rec->link || !rec->target_link) {
        delete rec;
        return nullptr;
    }
    rec->link->SetLink(node);
    return rec;
}

DebugNode::~DebugNode() {
    BaseBitmap::Free(preview);
    BaseLink::Free(link);
    BaseLink::Free(target_link);
    // Child records are unlinked, not deleted, because the tree's node array owns them all. The
    // base destructor then takes this record out of its own parent's list.
    children.FreeList(false);
}

Int32 CompareNode(DebugNode** a, DebugNode** b) {
    // Addresses are compared as integers, since ordering unrelated pointers directly gives no
    // guaranteed result. The order has no meaning for the rows; it serves the search and must be
    // the same as in SearchNode.
    const auto x = reinterpret_cast<std::uintptr_t>((*a)->node);
    const auto y = reinterpret_cast<std::uintptr_t>((*b)->node);
    return x < y ? -1 : (x > y ? 1 : 0);
}

Int32 SearchNode(void* key, DebugNode** e) {
    // The key is the host node itself, not a record. With the key at 0x1000 and a record for
    // 0x2000 the answer is -1, as CompareNode would give for those two nodes.
    const auto x = reinterpret_cast<std::uintptr_t>(key);
    const auto y = reinterpret_cast<std::uintptr_t>((*e)->node);
    return x < y ? -1 : (x > y ? 1 : 0);
}

namespace {

// The record of the last build for node, if one is left: it must not be taken yet in this build,
// and its link must still lead to node (a new node made where a freed one lived is not the old
// one). Found records are marked, not removed, so the rebuild stays n log n.
DebugNode* TakeRecord(GeTempDynArray<DebugNode>& previous, GeListNode* node) {
    // The search needs previous sorted by CompareNode, which Rebuild does at its end. A negative
    // index means no record has this address, and the loop stops as soon as the address differs.
    for (Int32 i = previous.Search(node, SearchNode);
         i >= 0 && i < previous.GetCount() && previous[i]->node == node; ++i) {
        DebugNode* rec = previous[i];
        if (rec->met || rec->link->GetLinkAtom(nullptr) != node) continue;
        // Set while the record belongs to the build in progress. Rebuild keeps marked records,
        // clears the mark, and deletes the unmarked ones.
        rec->met = true;
        return rec;
    }
    return nullptr;
}

// The row shows the texture where the host finds it, by the same search that the commands use, so
// the red mark and "delete missing textures" always agree.
void ResolveTexture(DebugNode* rec, BaseList2D* shader) {
    Filename found;
    if (FindTexture(static_cast<BaseShader*>(shader), &found)) {
        // The row shows just the file name while the record keeps the whole path for the double
        // click. When the search fails, the path stored in the shader is shown in full instead.
        rec->info = found.GetFile().GetString();
        rec->file = found;
        return;
    }
    rec->file = shader->GetDataInstance()->GetFilename(XBITMAP_FILENAME);
    rec->info = rec->file.GetString();
    rec->file_missing = 1;
}

void ListTickedChannels(DebugNode* rec, BaseList2D* shader) {
    const BaseContainer* bc = shader->GetDataInstance();
    const BaseContainer* list = bc->GetContainerInstance(XCHANNEL_CHANNEL_LIST);
    if (!list) return;
    bool first = true;
    for (Int32 i = 0; i < list->GetCount(); ++i) {
        // An entry's ID in the list is also the ID of its switch in the shader's own container.
        // With entries 1, 2 and 3 named Color, Bump and Alpha, of which 1 and 3 are on, the info
        // text becomes "Color  Alpha".
        const Int32 id = list->GetIndexId(i);
        if (!bc->GetBool(id, false)) continue;
        const BaseContainer* entry = list->GetIndexData(i)->GetContainer();
        if (!first) rec->info += String("  ");
        rec->info += entry ? entry->GetString(CHANNEL_ENTRY_NAME) : String();
        // Cleared after the first switched-on entry, so the separator stands between names and not
        // in front of the first.
        first = false;
    }
}

// The channel that the current material fills with this shader: a standard channel link, else
// the description group (tab) of the parameter that links it.
void ResolveChannel(DebugNode* rec, QuickDescription* qd) {
    BaseList2D* mat = qd->material;
    BaseDocument* doc = GetActiveDocument();
    const BaseContainer* bc = mat->GetDataInstance();
    for (const auto& c : kChannelLinks) {
        // The first match in table order wins: a shader linked in both 8000 and 8006 is shown as
        // the colour channel.
        if (bc->GetLink(c.link, doc, Xbase) != rec->node) continue;
        rec->channel_id = c.channel;
        auto* material = dynamic_cast<BaseMaterial*>(mat);
        rec->channel = material ? material->GetChannel(c.channel) : nullptr;
        rec->channel_name = BaseChannel::GetChannelName(c.channel);
        return;
    }
    // Here the ID is that of the linking parameter, with -1 for a shader that no parameter links.
    // It is replaced below by the ID of the parameter's group when the description knows that
    // group.
    rec->channel_id = DiscoverId(mat, static_cast<BaseShader*>(rec->node), doc);
    if (rec->channel_id == -1 || !qd->description) return;
    const DescID wanted(DescLevel(rec->channel_id, DA_ALIASLINK, mat->GetType()));
    void* handle = qd->description->BrowseInit();
    const BaseContainer* param = nullptr;
    DescID id, group;
    while (qd->description->GetNext(handle, &param, id, group)) {
        if (!(id == wanted)) continue;
        if (const BaseContainer* g = qd->description->GetParameter(group, nullptr)) {
            rec->channel_name = g->GetString(DESC_SHORT_NAME);
            rec->channel_id = group[0].id;
        }
        break;
    }
    // Both a match and a browse that ran to its end arrive here, so the browse handle is released
    // either way.
    qd->description->BrowseFree(handle);
}

// Makes node the current material; shaders below a material whose description does not load
// get no material and no channel.
void EnterMaterial(QuickDescription* qd, BaseList2D* node) {
    // The loaded description is kept while materials of the same type follow one another, which
    // spares a load for each of them.
    if (node->GetType() == qd->material_type) {
        qd->material = node;
        return;
    }
    // A fresh description per type: loading adds to what a description holds.
    Description::Free(qd->description);
    qd->description = Description::Alloc();
    if (qd->description && qd->description->LoadDescription(node->GetType())) {
        qd->material_type = node->GetType();
        qd->material = node;
    } else {
        // With no valid type remembered, the next material tries the load again even if it has the
        // same type as this one.
        qd->material_type = -1;
        qd->material = nullptr;
    }
}

// The first child of a host node; the elements of a list head are its children.
GeListNode* FirstChildOf(GeListNode* node) {
    if (node->GetType() == Tgelisthead) return static_cast<GeListHead*>(node)->GetFirst();
    return node->GetDown();
}

// A host node waiting for its row. The parent record already exists when the entry is made. The
// prefix is the row's name for the starting node and for branch heads and is empty for plain
// children; the channel is the one inherited from the parent.
struct Pending {
    DebugNode* parent;
    GeListNode* node;
    String prefix;
    BaseChannel* channel;
};

// Skipped leaves out this node and what lies below it while the build goes on; OutOfMemory ends
// the whole build.
enum class Made { Record, Skipped, OutOfMemory };

// One host node's record (found again or new), filled in and placed under its parent.
Made BuildOne(const Pending& p, GeTempDynArray<DebugNode>& previous,
              GeTempDynArray<DebugNode>& fresh, QuickDescription* qd, AtomArray* linked,
              DebugNode** made) {
    GeListNode* node = p.node;
    if (!node) return Made::Skipped;
    // A branch without elements would only add an empty row.
    if (node->GetType() == Tgelisthead && !static_cast<GeListHead*>(node)->GetFirst())
        return Made::Skipped;
    DebugNode* rec = TakeRecord(previous, node);
    const bool reused = rec != nullptr;
    if (!rec && !(rec = DebugNode::Alloc(node))) return Made::OutOfMemory;
    if (!fresh.Append(rec)) {
        // The record is in no new array now. A reused one loses its mark so that Rebuild deletes
        // it with the leftovers, while a new one is known nowhere else and has to go at once.
        if (reused)
            rec->met = false;
        else
            delete rec;
        return Made::OutOfMemory;
    }
    // A reused record can still hang below its parent of the last build. Appending it afterwards
    // puts it behind any children placed earlier in this build, which gives the host's order.
    if (ListHeader* old = rec->GetUp()) old->RemObj(rec, false);
    p.parent->children.AddObj(rec);

    // Inherited from the shader above. BuildOne looks for a channel of its own only when this is
    // null, so a shader nested below a colour shader carries the colour channel but no channel ID.
    rec->channel = p.channel;
    rec->material = nullptr;
    rec->is_shader = node->IsInstanceOf(Xbase);
    rec->is_material = node->IsInstanceOf(Mbase);
    rec->type = node->GetType();
    rec->name = p.prefix;
    // Only nodes of this base type have a name to ask for. A branch head shows its prefix alone,
    // and a shader named Noise becomes "Noise " with the trailing blank.
    auto* named = node->IsInstanceOf(Tbaselist2d) ? static_cast<BaseList2D*>(node) : nullptr;
    if (named) rec->name += named->GetName();
    rec->name += String(" ");

    rec->info = String();
    // Reset for reused records, because ResolveTexture sets the flag on failure but does not clear
    // it on success.
    rec->file_missing = 0;
    if (rec->type == ID_XLINK) {
        BaseList2D* target =
            named->GetDataInstance()->GetLink(ID_XLINK, GetActiveDocument(), Xbase);
        if (target) {
            rec->info = target->GetName();
            rec->target_link->SetLink(target);
            if (linked) linked->Append(target);
        }
    } else if (rec->type == ID_XCHANNEL) {
        ListTickedChannels(rec, named);
    } else if (rec->type == Xbitmap) {
        ResolveTexture(rec, named);
    }

    rec->channel_id = -1;
    // The current material is whichever one was entered last. That is the right owner only because
    // the walk is depth first: all shaders below a material are built before the next material is
    // reached.
    if (rec->is_shader && qd->material) {
        rec->material = qd->material;
        if (!rec->channel) ResolveChannel(rec, qd);
    }
    if (rec->is_material && node != qd->material) EnterMaterial(qd, named);
    // Folded anew at each build, so a renamed shader is found under its new name.
    rec->search_name = Folded(rec->name);
    *made = rec;
    return Made::Record;
}

}  // namespace

// Walks depth first with a stack of its own, so documents nested very deeply cannot exhaust the
// call stack; the records come out in the order a recursive walk would make them.
bool BuildTree(DebugNode* parent, GeTempDynArray<DebugNode>& previous,
               GeTempDynArray<DebugNode>& fresh, GeListNode* node, const String& prefix,
               QuickDescription* qd, AtomArray* linked, BaseChannel* channel) {
    try {
        std::vector<Pending> stack;
        stack.push_back({parent, node, prefix, channel});
        while (!stack.empty()) {
            // Taken off the stack by value, because the pushes below can move the vector's storage
            // and would leave a reference dangling.
            const Pending p = std::move(stack.back());
            stack.pop_back();
            DebugNode* rec = nullptr;
            const Made made = BuildOne(p, previous, fresh, qd, linked, &rec);
            // What was built so far stays in fresh and linked into the tree; the caller decides
            // what becomes of it.
            if (made == Made::OutOfMemory) return false;
            if (made == Made::Skipped) continue;
            // Marks where this node's children start, so that only they are reversed below and the
            // entries waiting underneath keep their order.
            const size_t mark = stack.size();
            for (GeListNode* child = FirstChildOf(p.node); child; child = child->GetNext())
                stack.push_back({rec, child, String(), rec->channel});
            BranchInfo branches[MAX_BRANCHES];
            // The answer is held within the array's bounds, whatever number the node reports.
            const Int32 count = std::clamp<Int32>(p.node->GetBranchInfo(branches, MAX_BRANCHES, 0),
                                                  0, MAX_BRANCHES);
            for (Int32 i = 0; i < count; ++i) {
                const String& name = branches[i].name;
                stack.push_back({rec, branches[i].head,
                                 name.Content() ? name : String(kUnnamedBranch), rec->channel});
            }
            // The last entry is taken first. Children A and B and a branch C are pushed as A, B, C
            // and turned into C, B, A, so A comes off first, and A's own children then land above
            // B and are built before it.
            std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The array may fail to allocate; the build then goes on without collecting the targets of link
// shaders.
ShaderTree::ShaderTree() : linked_shaders(AtomArray::Alloc()) {}

ShaderTree::~ShaderTree() {
    DeleteAll();
    AtomArray::Free(linked_shaders);
}

void ShaderTree::DeleteAll() {
    // The array owns every record except the root, which is a member of the tree. Each deleted
    // record unlinks itself from its parent and releases its children, so the order of deletion
    // does not matter.
    for (Int32 i = 0; i < nodes.GetCount(); ++i) delete nodes[i];
    nodes.Flush();
}

void ShaderTree::Rebuild() {
    // The rows are only detached here. Their records are still needed, as BuildTree looks them up
    // in nodes and takes over those whose host node still exists.
    root.children.FreeList(false);
    GeTempDynArray<DebugNode> fresh;
    BaseDocument* doc = GetActiveDocument();
    BaseMaterial* first = doc ? doc->GetFirstMaterial() : nullptr;
    // The walk starts at the list that holds the materials, so that list becomes the single row
    // below the root. Without a document or a material nothing is built, and the loop further down
    // deletes every old record.
    GeListNode* start = first ? first->GetListHead() : nullptr;
    QuickDescription qd;
    qd.description = Description::Alloc();
    if (linked_shaders) linked_shaders->Flush();
    // After a failed allocation the tree is simply the part built so far.
    if (start)
        BuildTree(&root, nodes, fresh, start, GeLoadString(STRING_MATERIALS), &qd, linked_shaders,
                  nullptr);
    // Records not taken over belong to host nodes that are gone or were not reached. Deleting one
    // also removes it from a reused parent that still listed it, so no stale row remains.
    for (Int32 i = 0; i < nodes.GetCount(); ++i) {
        DebugNode* rec = nodes[i];
        if (rec->met)
            rec->met = false;
        else
            delete rec;
    }
    nodes.Flush();
    // From here on nodes owns the records. If the copy fails, nobody would own them, so they are
    // deleted and leave the root's list as they go.
    if (!nodes.CopyFrom(fresh)) {
        for (Int32 i = 0; i < fresh.GetCount(); ++i) delete fresh[i];
    }
    // The next build's lookup depends on this order.
    nodes.Sort(CompareNode);
    Description::Free(qd.description);
}

// ---------------------------------------------------------------------------------------------
// The tree view functions.

Function2 functable;

namespace {

DebugNode* Rec(void* obj) { return static_cast<DebugNode*>(obj); }
const ViewFilter* FilterOf(void* userdata) { return static_cast<const ViewFilter*>(userdata); }
// Without user data no filter applies, so all materials are shown.
bool ActiveOnly(void* userdata) { return userdata && FilterOf(userdata)->active_only != 0; }

bool IsActive(const DebugNode* rec) {
    // A record can outlast its host object, and a row without one counts as inactive.
    const BaseList2D* o = rec->Object();
    return o && o->GetBit(BIT_ACTIVE);
}

// Rows of materials and shaders act on their host objects; other rows only show.
BaseList2D* ActingObject(const DebugNode* rec) {
    if (!rec->is_material && !rec->is_shader) return nullptr;
    return rec->Object();
}

Float DocumentSeconds(const BaseDocument* doc) { return doc->GetTime().Get(); }

}  // namespace

void* Function2::GetFirst(void* root, void*) { return Rec(root)->FirstChild(); }

void* Function2::GetDown(void*, void* userdata, void* obj) {
    DebugNode* c = Rec(obj)->FirstChild();
    // The first row below is chosen in up to three steps: no child gives none, a list head gives
    // its own first child or itself if it has none, and a material has to pass the filter. Of
    // materials A (inactive), B (active), the filter makes B the first.
    if (!c) return nullptr;
    // A list head one level below (a material's shader branch) is skipped.
    if (!c->is_shader && !c->is_material) return c->FirstChild() ? c->FirstChild() : c;
    if (!ActiveOnly(userdata) || !c->is_material) return c;
    while (c && !IsActive(c)) c = c->Next();
    return c;
}

void* Function2::GetNext(void*, void* userdata, void* obj) {
    DebugNode* n = Rec(obj)->Next();
    // The filter applies to materials alone; the shaders below an active material are listed
    // whether or not they are active themselves.
    if (ActiveOnly(userdata) && Rec(obj)->is_material)
        while (n && !IsActive(n)) n = n->Next();
    return n;
}

void* Function2::GetPred(void*, void*, void* obj) {
    DebugNode* p = Rec(obj)->Pred();
    // Steps over a list head among the siblings, unless nothing stands before it.
    if (!p || p->is_shader || p->is_material) return p;
    return p->Pred() ? p->Pred() : p;
}

Int32 Function2::GetColumnWidth(void*, void*, void*, Int32, GeUserArea* area) {
    return area->DrawGetFontHeight();
}

Int32 Function2::GetHeaderColumnWidth(void*, void*, Int32 col, GeUserArea* area) {
    switch (col) {
        case SHADERLIST_COL_ICON:
            return area->DrawGetFontHeight();
        case SHADERLIST_COL_CHAN:
            return area->DrawGetTextWidth(kWidestChannel) + 8;
        case SHADERLIST_COL_LINK:
            return 3 * area->DrawGetTextWidth(GeLoadString(STRING_LINK_HEADER));
        default:
            return 0;
    }
}

Int32 Function2::GetLineHeight(void*, void*, void*, Int32, GeUserArea* area) {
    return area->DrawGetFontHeight();
}

void Function2::GetBackgroundColor(void*, void* userdata, void* obj, Int32, GeData* col) {
    *col = GeData(static_cast<Int32>(COLOR_BG));
    const DebugNode* rec = Rec(obj);
    const BaseList2D* o = rec->Object();
    if (!o || !(o->IsInstanceOf(Mbase) || o->IsInstanceOf(Xbase))) return;
    // Later assignments override earlier ones, so the order sets the priority. With a search text,
    // a hit takes the search colour even on a link or channel shader, and rows that do not match
    // keep the colour they have here.
    if (o->GetType() == ID_XLINK) *col = GeData(kLinkColour);
    if (o->GetType() == ID_XCHANNEL) *col = GeData(kChannelColour);
    // The filter text is already folded when it is stored, and so is search_name; the info text is
    // folded on the spot.
    const String& filter = FilterOf(userdata)->filter_text;
    if (filter.Content()) {
        Int32 pos = 0;
        if (rec->search_name.FindFirst(filter, &pos, 0) ||
            Folded(rec->info).FindFirst(filter, &pos, 0))
            *col = GeData(kSearchHitColour);
        return;
    }
    if (rec->is_material)
        *col = GeData(kMaterialColour);
    else if (rec->type == Xbitmap && rec->file_missing)
        *col = GeData(kMissingColour);
}

bool Function2::DrawHeaderCell(void*, void*, Int32 col, DrawInfo* di) {
    GeUserArea* ua = di ? di->frame : nullptr;
    if (!ua) return true;
    // The right and bottom edges are inclusive, hence the minus one below: a cell at 0 with width
    // 100 ends at 99.
    const Int32 x = di->xpos, y = di->ypos, w = di->width, h = di->height;
    ua->DrawSetPen(GeData(static_cast<Int32>(COLOR_BG)));
    ua->DrawRectangle(x, y, x + w - 1, y + h - 1);
    ua->DrawSetFont(FONT_STANDARD);
    String text;
    if (col == SHADERLIST_COL_TREE) {
        if (BaseDocument* doc = GetActiveDocument()) text = doc->GetName();
    } else if (col == SHADERLIST_COL_CHAN) {
        text = GeLoadString(STRING_CHANNEL_HEADER);
    } else if (col == SHADERLIST_COL_LINK) {
        text = GeLoadString(STRING_LINK_HEADER);
    }
    ua->DrawSetTextCol(GeData(static_cast<Int32>(COLOR_TEXT_HEADER)),
                       GeData(static_cast<Int32>(COLOR_BG)));
    ua->DrawText(text, x + 4, y);
    ua->DrawSetPen(GeData(static_cast<Int32>(COLOR_EDGE_LIGHT)));
    // Light lines along the top and left and dark ones along the right and bottom make the cell
    // look raised.
    ua->DrawLine(x, y, x + w - 1, y);
    ua->DrawLine(x, y, x, y + h - 1);
    ua->DrawSetPen(GeData(static_cast<Int32>(COLOR_EDGE_DARK)));
    ua->DrawLine(x + w - 1, y, x + w - 1, y + h - 1);
    ua->DrawLine(x, y + h - 1, x + w - 1, y + h - 1);
    return true;
}

namespace {

void DrawChannelCell(const DebugNode* rec, const DrawInfo* di, const GeData& bg) {
    GeUserArea* ua = di->frame;
    const Int32 x = di->xpos, y = di->ypos, w = di->width, h = di->height;
    // A shader that fills a channel itself has a channel ID and gets a box with the channel's
    // name.
    if (rec->channel_id != -1 && (rec->channel || rec->channel_name.Content())) {
        ua->ClearClippingRegion();
        ua->DrawSetPen(bg);
        ua->DrawRectangle(x, y, x + w, y + h);
        ua->DrawSetTextCol(GeData(static_cast<Int32>(COLOR_TEXT_BRIGHT)), bg);
        ua->DrawText(rec->channel_name, x + 6, y + 1);
        ua->DrawBorder(BORDER_THIN_IN, x, y, x + w, y + h - 1);
    } else if (rec->is_shader && rec->channel) {
        // A shader that merely inherits its channel from one above has no ID of its own. It gets a
        // vertical line instead, which visually continues the box of the shader it belongs to.
        ua->DrawSetPen(GeData(static_cast<Int32>(COLOR_TEXT)));
        ua->DrawLine(x + 10, y, x + 10, y + h - 1);
    }
}

void DrawLinkCell(const DebugNode* rec, const DrawInfo* di) {
    GeUserArea* ua = di->frame;
    // Shaders without an info text leave the cell untouched.
    if (!rec->info.Content()) return;
    Vector strip;
    if (rec->type == Xbitmap && rec->file_missing) {
        strip = kMissingColour;
    } else if (rec->type == ID_XLINK) {
        strip = kLinkColour;
    } else if (rec->type == ID_XCHANNEL) {
        strip = kChannelColour;
    } else {
        Int32 r = 0, g = 0, b = 0;
        // The host answers components up to 255. Dividing by 256 and brightening by a tenth turns
        // 200 into about 0.86.
        ua->GetColorRGB(COLOR_TEXT, r, g, b);
        strip = Vector(r * 0.00390625 * 1.1, g * 0.00390625 * 1.1, b * 0.00390625 * 1.1);
    }
    const Int32 x = di->xpos, y = di->ypos, h = di->height;
    ua->ClearClippingRegion();
    ua->DrawSetPen(GeData(strip));
    // The strip runs far beyond the cell to cover the rest of the row, which is why the clipping
    // region is cleared first.
    ua->DrawRectangle(x - 3, y, x + 9999, y + h);
    ua->DrawSetTextCol(GeData(static_cast<Int32>(COLOR_TEXT_BRIGHT)), GeData(strip));
    ua->DrawText(rec->info, x + 3, y);
}

// Renders the selected shader's preview once, into the record.
void MakePreview(DebugNode* rec, BaseList2D* o, Int32 side) {
    rec->preview = BaseBitmap::Alloc();
    if (!rec->preview || rec->preview->Init(side, side, 24, 0) != IMAGERESULT_OK) return;
    BaseDocument* doc = o->GetDocument();
    if (!doc) return;
    AliasTrans* trn = AliasTrans::Alloc();
    if (trn) trn->Init(doc);
    const Filename docpath = doc->GetDocumentPath();
    // The preview is rendered from a temporary copy, so preparing it for the render does not touch
    // the shader in the document.
    auto* clone = static_cast<BaseList2D*>(o->GetClone(0, trn));
    if (clone) {
        GeStopBackgroundThreads(1000, 6);
        if (rec->is_shader) {
            auto* shader = static_cast<BaseShader*>(clone);
            rec->preview_state = RenderShaderPreview(docpath, shader, shader, nullptr, rec->preview,
                                                     doc, DocumentSeconds(doc), 0);
        }
        BaseList2D::Free(clone);
    }
    AliasTrans::Free(trn);
}

}  // namespace

void Function2::DrawCell(void*, void*, void* obj, Int32 col, DrawInfo* di, const GeData& bgColor) {
    DebugNode* rec = Rec(obj);
    BaseList2D* o = rec->Object();
    // A row whose host object no longer exists draws nothing until the next rebuild removes it.
    if (!di || !di->frame || !o) return;
    if (col == SHADERLIST_COL_CHAN) {
        DrawChannelCell(rec, di, bgColor);
        return;
    }
    if (col == SHADERLIST_COL_LINK) {
        DrawLinkCell(rec, di);
        return;
    }
    if (col != SHADERLIST_COL_ICON || (!rec->is_shader && !rec->is_material)) return;
    GeUserArea* ua = di->frame;
    const Int32 x = di->xpos, y = di->ypos, w = di->width, h = di->height;
    if (o == Selected()) {
        // With a row height of 16 the preview is 32 pixels square and is drawn from 16 above the
        // row's top to its bottom edge.
        const Int32 side = 2 * h;
        if (!rec->preview) MakePreview(rec, o, side);
        if (rec->preview && rec->preview_state == 0) {
            // Twice the row height, reaching up over the row above.
            ua->ClearClippingRegion();
            ua->DrawBitmap(rec->preview, x - 6, y - h, side, side, 0, 0, side, side,
                           BMP_ALLOWALPHA);
            return;
        }
    }
    // Shaders have no icon of their own here; a material whose preview cannot be drawn falls
    // through to its icon.
    if (!rec->is_material) return;
    IconData icon;
    if (!o->GetIcon(&icon) || !icon.bmp) return;
    ua->DrawBitmap(icon.bmp, x, y, w, h, icon.x, icon.y, icon.w, icon.h,
                   (icon.flags & ICONDATAFLAGS_APPLYALPHA) ? BMP_ALLOWALPHA : BMP_NORMAL);
}

bool Function2::IsSelected(void*, void*, void* obj) {
    const DebugNode* rec = Rec(obj);
    BaseList2D* selection = Selected();
    if (!rec->link) return selection == nullptr;
    return selection == rec->Object();
}

bool Function2::IsOpened(void*, void*, void* obj) {
    // The folded state is a bit on the host object and not in the record, so it survives the
    // deletion of records. Rows that only show, such as list heads, always count as open.
    const BaseList2D* o = ActingObject(Rec(obj));
    return !o || !o->GetBit(BIT_FOLDED);
}

String Function2::GetName(void*, void*, void* obj) { return Rec(obj)->name; }

// The record's address serves as the row's identity. It stays the same across rebuilds for as long
// as the record is taken over.
Int64 Function2::GetId(void*, void*, void* obj) { return reinterpret_cast<Int64>(obj); }

Int32 Function2::GetDragType(void*, void*, void*) { return DRAGTYPE_ATOMARRAY; }

void Function2::Open(void*, void*, void* obj, bool onoff) {
    BaseList2D* o = ActingObject(Rec(obj));
    if (!o) return;
    if (onoff)
        o->DelBit(BIT_FOLDED);
    else
        o->SetBit(BIT_FOLDED);
}

void Function2::SetName(void*, void*, void* obj, const String& str) {
    BaseList2D* o = ActingObject(Rec(obj));
    BaseDocument* doc = o ? o->GetDocument() : nullptr;
    if (!doc || !doc->StartUndo()) return;
    // The undo step has to be recorded while the object still has its old name. If that fails, the
    // name is left as it is and the undo block is closed again.
    if (!doc->AddUndo(UNDOTYPE_CHANGE_SMALL, o)) {
        doc->EndUndo();
        return;
    }
    o->SetName(str);
    o->Message(MSG_UPDATE);
    doc->EndUndo();
    EventAdd(0);
}

void Function2::Select(void*, void* userdata, void* obj, Int32) {
    BaseList2D* o = Rec(obj)->Object();
    if (!o || !o->IsInstanceOf(Tbaselist2d)) return;
    SetSelected(o);
    if (o->IsInstanceOf(Mbase) && !ActiveOnly(userdata) && o->GetDocument()) EventAdd(0);
}

Int32 Function2::AcceptDragObject(void*, void*, void*, Int32, void*, bool&) { return 0; }

void Function2::GenerateDragArray(void*, void*, void* obj, AtomArray* arr) {
    BaseList2D* o = Rec(obj)->Object();
    if (o && arr) arr->Append(o);
}

bool Function2::MouseDown(void*, void*, void*, Int32, MouseInfo*, bool) { return false; }

bool Function2::DoubleClick(void*, void*, void* obj, Int32 col, MouseInfo*) {
    DebugNode* rec = Rec(obj);
    // False hands the click back to the tree view; the other columns handle it themselves.
    if (col == SHADERLIST_COL_TREE) return false;
    if (col == SHADERLIST_COL_LINK) {
        // A bitmap row shows its file. The link test that follows applies to any type, but a
        // target is set for link shaders alone.
        if (rec->type == Xbitmap && rec->file.Content()) ShowInFinder(rec->file, false);
        if (BaseList2D* target = rec->target_link->GetLink(nullptr)) target->Edit();
        return true;
    }
    BaseList2D* o = rec->Object();
    if (!o) return true;
    SetSelected(o);
    if (rec->is_material) {
        // The row may belong to a document that is no longer the active one; its material must not
        // become active there.
        if (BaseDocument* doc = GetActiveDocument(); doc && o->GetDocument() == doc)
            doc->SetActiveMaterial(static_cast<BaseMaterial*>(o));
        EventAdd(0);
    } else if (rec->is_shader) {
        o->Edit();
    }
    return true;
}

void Function2::DeletePressed(void*, void*) {
    BaseDocument* doc = GetActiveDocument();
    BaseList2D* sel = Selected();
    // The selection may have been deleted or may belong to another document by now.
    if (!sel || !doc || sel->GetDocument() != doc) return;
    // A shader at the top of a material's shader branch has no parent node, so its owner is found
    // through the list that holds it.
    GeListHead* head = sel->GetListHead();
    auto* owner = head ? dynamic_cast<BaseList2D*>(head->GetParent()) : nullptr;
    bool owner_counts = owner && (owner->IsInstanceOf(Mbase) || owner->IsInstanceOf(Xbase));
    // The next selection must be worked out while sel still has its neighbours: the following
    // sibling first, then the preceding one, and the owner further down if there is neither.
    GeListNode* next = sel->GetNext() ? sel->GetNext() : sel->GetPred();
    const bool has_sibling = next != nullptr;
    // For a shader nested below another shader the upper shader is the owner, in place of whatever
    // the list head gave.
    if (sel->IsInstanceOf(Xbase) && sel->GetUp() && sel->GetUp()->IsInstanceOf(Xbase)) {
        owner = static_cast<BaseList2D*>(sel->GetUp());
        owner_counts = true;
        GePrint(owner->GetName());
    }
    if (!has_sibling && owner_counts) next = owner;
    SetSelected(dynamic_cast<BaseList2D*>(next));
    if (sel->IsInstanceOf(Xbase)) {
        // Shaders are deleted by the host's own pop-up command, which works on the owner. One that
        // sits directly below a layer shader, or has no owner, is not deleted here.
        if (owner && owner->GetType() != Xlayer)
            HandleShaderPopupI(owner, static_cast<BaseShader*>(sel), SHADER_POPUP_DELETE, 0);
    } else if (doc->StartUndo()) {
        // The object is removed only after the undo step holds it; if that step cannot be
        // recorded, it stays in the document.
        if (doc->AddUndo(UNDOTYPE_DELETE, sel)) {
            sel->Remove();
            BaseList2D::Free(sel);
        }
        doc->EndUndo();
    }
    // owner_counts implies that there is an owner, and that it is a material or a shader.
    if (owner_counts) owner->Message(MSG_UPDATE);
    EventAdd(0);
}

// The walking helpers go through the virtual GetDown and GetNext, so they see the rows as the
// view shows them; each keeps its own stack, so deep trees cannot exhaust the call stack.
namespace {

// Visits start, its following siblings and everything below them from top to bottom. A visit that
// answers true stops the walk and makes the result true. Running out of memory gives false, the
// same as a walk that found nothing.
template <class Visit>
bool Walk(Function2& f, void* root, void* userdata, DebugNode* start, Visit visit) {
    std::vector<DebugNode*> pending;
    try {
        // Siblings are collected in row order and then reversed, because the stack gives back the
        // last entry first.
        for (DebugNode* n = start; n; n = Rec(f.GetNext(root, userdata, n))) pending.push_back(n);
        std::reverse(pending.begin(), pending.end());
        while (!pending.empty()) {
            DebugNode* rec = pending.back();
            pending.pop_back();
            if (visit(rec)) return true;
            const size_t mark = pending.size();
            for (DebugNode* c = Rec(f.GetDown(root, userdata, rec)); c;
                 c = Rec(f.GetNext(root, userdata, c)))
                pending.push_back(c);
            std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return false;
}

}  // namespace

// Compares by record address. Null means that target is not among the visible rows, or that memory
// ran out on the way; a material hidden by the filter is not found.
DebugNode* Function2::Find(void* root, void* userdata, DebugNode* start, DebugNode* target) {
    DebugNode* found = nullptr;
    Walk(*this, root, userdata, start, [&](DebugNode* rec) {
        if (rec == target) found = rec;
        return found != nullptr;
    });
    return found;
}

void Function2::Recurse(void* root, void* userdata, DebugNode* start) {
    // Each change is added to an undo block that the caller has to open and close around this
    // call. A shader whose undo step fails keeps its path.
    BaseDocument* doc = GetActiveDocument();
    Walk(*this, root, userdata, start, [&](DebugNode* rec) {
        BaseList2D* o = rec->Object();
        // Whether a file is missing was decided at the last rebuild and is not looked up again
        // here.
        if (doc && o && rec->is_shader && rec->type == Xbitmap && rec->file_missing &&
            doc->AddUndo(UNDOTYPE_CHANGE_SMALL, o))
            CutTexturePath(o);
        return false;
    });
}

void Function2::GetShaders(void* root, void* userdata, DebugNode* start, AtomArray* arr,
                           Int32 type) {
    Walk(*this, root, userdata, start, [&](DebugNode* rec) {
        BaseList2D* o = rec->Object();
        // Matches are appended to what the array already holds, so a caller that wants only these
        // has to empty it first.
        if (o && rec->type == type) arr->Append(o);
        return false;
    });
}

// ---------------------------------------------------------------------------------------------
// The window and its command.

ActiveObjectDialogCommand* g_cmd = nullptr;

QuivaShaderList::QuivaShaderList() {
    filter.filter_text = String();
    // One entry per column; the number of entries must match the count given to the tree view in
    // CreateLayout.
    layout.SetLong(SHADERLIST_COL_ICON, LV_USER);
    layout.SetLong(SHADERLIST_COL_TREE, LV_TREE);
    layout.SetLong(SHADERLIST_COL_CHAN, LV_USER);
    layout.SetLong(SHADERLIST_COL_LINK, LV_USER);
}

QuivaShaderList::~QuivaShaderList() = default;

bool QuivaShaderList::CreateLayout() {
    const bool result = GeDialog::CreateLayout();
    String title = GeLoadString(STRING_SHADERLIST);
    title.Insert(title.GetLength(), String("  v"));
    String versioned = title;
    versioned.Insert(versioned.GetLength(), String(kVersion));
    SetTitle(versioned);

    GroupBegin(SHADERLIST_GROUP, BFH_SCALEFIT | BFV_SCALEFIT, 0, 0, String(),
               BFV_GRIDGROUP_ALLOW_WEIGHTS);
    GroupBegin(0, BFH_SCALEFIT | BFV_SCALEFIT, 1, 0, String(), 0);
    GroupBegin(0, BFH_SCALEFIT | BFV_TOP, 2, 0, String(), 0);
    AddEditText(SHADERLIST_SEARCH, BFH_SCALEFIT, 0, 0, 0);
    SetString(SHADERLIST_SEARCH, filter.filter_text);
    AddCheckbox(SHADERLIST_ACTIVE_ONLY, BFH_LEFT, 0, 0, GeLoadString(STRING_ACTIVE_ONLY));
    SetBool(SHADERLIST_ACTIVE_ONLY, filter.active_only != 0);
    // Closes the row with the search field and the check box. The two outer groups stay open until
    // the tree view has been added below it.
    GroupEnd();

    BaseContainer settings;
    settings.SetBool(TREEVIEW_BORDER, true);
    settings.SetBool(TREEVIEW_NO_BACK_DELETE, false);
    settings.SetBool(TREEVIEW_OUTSIDE_DROP, true);
    settings.SetBool(TREEVIEW_NO_ENTER_RENAME, false);
    settings.SetBool(TREEVIEW_CTRL_DRAG, true);
    settings.SetBool(TREEVIEW_NO_MULTISELECT, false);
    settings.SetBool(TREEVIEW_RESIZE_HEADER, true);
    settings.SetBool(TREEVIEW_HAS_HEADER, true);
    settings.SetBool(TREEVIEW_FIXED_LAYOUT, false);
    // The host answers a tree view for this gadget type.
    treeview =
        static_cast<TreeViewCustomGui*>(AddCustomGui(SHADERLIST_TREE, CUSTOMGUI_TREEVIEW, String(),
                                                     BFH_SCALEFIT | BFV_SCALEFIT, 0, 0, settings));
    GroupEnd();
    GroupEnd();
    // Without a tree view the dialog still opens with its search row, and InitValues does nothing
    // more than the base class does.
    if (treeview) {
        treeview->SetLayout(4, layout);
        // The weights may have arrived with a saved layout before this group existed, so they are
        // applied once it does.
        GroupWeightsLoad(SHADERLIST_GROUP, weights);
    }
    return result;
}

bool QuivaShaderList::InitValues() {
    if (!GeDialog::InitValues()) return false;
    if (!treeview) return true;
    // A rebuild can delete records that the view is still showing, so the root is set again and
    // the view refreshed directly afterwards.
    tree.Rebuild();
    treeview->SetRoot(&tree.root, &functable, &filter);
    treeview->Refresh();
    return true;
}

bool QuivaShaderList::CoreMessage(Int32 id, const BaseContainer& msg) {
    // A hidden window ignores changes to the document. It catches up with a rebuild when it
    // becomes visible again.
    if ((id == EVMSG_CHANGE || id == EVMSG_DOCUMENTRECALCULATED) && visible &&
        CheckCoreMessage(msg))
        InitValues();
    return GeDialog::CoreMessage(id, msg);
}

bool QuivaShaderList::Command(Int32 id, const BaseContainer& msg) {
    if (id == SHADERLIST_SEARCH) {
        // Folded once here, since the drawing code compares it with row texts that are folded
        // already.
        filter.filter_text = Folded(msg.GetString(BFM_ACTION_VALUE));
        CoreMessage(EVMSG_CHANGE, BaseContainer());
    } else if (id == SHADERLIST_ACTIVE_ONLY) {
        filter.active_only = msg.GetLong(BFM_ACTION_VALUE, 0);
        CoreMessage(EVMSG_CHANGE, BaseContainer());
    }
    return GeDialog::Command(id, msg);
}

void QuivaShaderList::DestroyWindow() {
    // The gadget goes with the window. A null pointer keeps InitValues from using it until
    // CreateLayout has made a new one.
    treeview = nullptr;
    filter.filter_text = String();
    // The window counts as visible again, so that its next opening does not ignore changes; the
    // active-only setting is kept, unlike the search text.
    visible = 1;
}

Int32 QuivaShaderList::Message(const BaseContainer& msg, BaseContainer& result) {
    switch (msg.GetId()) {
        case BFM_VISIBLE_OFF:
            visible = 0;
            break;
        case BFM_VISIBLE_ON:
            visible = 1;
            InitValues();
            break;
        case BFM_LAYOUT_GETDATA:
            result = BaseContainer(0);
            // Stored under the tree's ID and read back under the same ID when a layout is
            // restored, although the weights belong to the group around the tree.
            result.SetContainer(SHADERLIST_TREE, weights);
            return true;
        case BFM_LAYOUT_SETDATA: {
            const BaseContainer* data = msg.GetContainerInstance(BFM_LAYOUT_SETDATA);
            // A message without data falls through to the base class.
            if (!data) break;
            if (const BaseContainer* saved = data->GetContainerInstance(SHADERLIST_TREE))
                weights = *saved;
            GroupWeightsLoad(SHADERLIST_GROUP, weights);
            return true;
        }
        case BFM_WEIGHTS_CHANGED:
            GroupWeightsSave(SHADERLIST_GROUP, weights);
            break;
        default:
            break;
    }
    return GeDialog::Message(msg, result);
}

bool ActiveObjectDialogCommand::Execute(BaseDocument*) {
    // Only the first opening sets a place and a size. Later ones pass -1 for all four and leave
    // them to the host.
    if (opened == 0) {
        opened = 1;
        return dialog.Open(DLG_TYPE_ASYNC, ID_SHADERLIST, 500, 200, 640, 480, 0);
    }
    return dialog.Open(DLG_TYPE_ASYNC, ID_SHADERLIST, -1, -1, -1, -1, 0);
}

Int32 ActiveObjectDialogCommand::GetState(BaseDocument*) { return CMD_ENABLED; }

bool ActiveObjectDialogCommand::RestoreLayout(void* secret) {
    // A window restored with a layout counts as opened, so a later Execute does not push it back
    // to the first position.
    opened += 1;
    return dialog.RestoreLayout(ID_SHADERLIST, 0, secret);
}

bool RegisterQuivaShaderList() {
    g_cmd = new (std::nothrow) ActiveObjectDialogCommand;
    AutoBitmap icon("quiva_shader_list.tif");
    const String name = GeLoadString(STRING_SHADERLIST);
    const bool registered = RegisterCommandPlugin(ID_SHADERLIST, name, 0, icon, name, g_cmd);
    // The host owns the command only once it is registered.
    if (!registered) {
        delete g_cmd;
        g_cmd = nullptr;
    }
    return registered;
}
