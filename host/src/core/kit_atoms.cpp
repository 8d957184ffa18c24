// Atoms, lists and named nodes (the live-atom table is in kit_atom_table.cpp): GeAtom, GeListNode,
// GeListHead, BaseList2D, the NodeData defaults, AtomArray, and the kit's node plumbing.
#include <atomic>
#include <new>

#include "api_description.h"
#include "api_multipass.h"
#include "core/kit_document.h"
#include "core/kit_nodes.h"
#include "core/kit_resource.h"
#include "core/kit_world.h"

namespace {

// Starts at 1, so the first stamp given out differs from the 0 that GetDirty answers when the data
// flag is not asked for.
std::atomic<UInt32> g_next_dirty{1};

// Relaxed order is enough: the atomic increment alone makes the values distinct, and no other
// memory is published through the counter.
UInt32 NextDirty() { return g_next_dirty.fetch_add(1, std::memory_order_relaxed); }

// List heads and documents are roots that the upward walks treat specially, so they may not become
// siblings or children of other nodes. The node must not be null; callers test that first.
bool Insertable(const GeListNode* node) {
    return node->GetType() != Tgelisthead && node->GetType() != Tbasedocument;
}

}  // namespace

// ---- GeAtom -------------------------------------------------------------------------------------

// Every atom is a GeListNode: GeAtom's constructor is protected and the kit derives nothing else
// from it, so the casts below are safe.

GeAtom::GeAtom(Int32 type) : type_(type), serial_(0) { HostAtoms::Enter(this); }

// For a node that went through HostNodes::Destroy this is the second Leave. The table no longer
// holds the atom under its serial then, so the call changes nothing.
GeAtom::~GeAtom() { HostAtoms::Leave(this); }

// The cheap tests come first: the exact type, then the common named base. Only then is the node's
// kind looked up, and an atom without a kind answers false.
bool GeAtom::IsInstanceOf(Int32 type) const {
    if (type == type_) return true;
    if (type == Tbaselist2d) return HostAtoms::Named(this);
    kit::NodeKind kind;
    return kit::KindOf(this, &kind) && kit::KindIsInstanceOf(kind, type);
}

// Answers null for atoms that are not named, such as list heads, and for documents. The copy comes
// back whole and linked into no list.
GeAtom* GeAtom::GetClone(Int32 flags, AliasTrans* trn) const {
    const auto* named = kit::AsNamed(this);
    if (!named || type_ == Tbasedocument) return nullptr;
    return HostNodes::Clone(*named, flags, trn, nullptr);
}

// A node without node data counts as having answered, so true does not prove that some handler
// ran.
bool GeAtom::Message(Int32 type, void* data) {
    auto* node = static_cast<GeListNode*>(this);
    NodeData* node_data = node->GetNodeData();
    return node_data ? node_data->Message(node, type, data) : true;
}

namespace {

// The downward route: the node, its children and its branches, depth first. A list head passes
// the message to its nodes without receiving it.
bool SendDown(GeListNode* node, Int32 type, void* data) {
    bool answered = false;
    if (node->GetType() == Tgelisthead) {
        // The call stands left of ||, so it runs even when answered is already true; the other way
        // round, the first true answer would cut off the remaining nodes. The next node is read
        // after the call returns, so a handler must not free or unlink the node it is called for.
        for (GeListNode* n = static_cast<GeListHead*>(node)->GetFirst(); n; n = n->GetNext())
            answered = SendDown(n, type, data) || answered;
        return answered;
    }
    // The node is served before its children, and its branches are asked for last, so children and
    // branches that a handler adds here still get the message.
    answered = node->Message(type, data);
    for (GeListNode* child = node->GetDown(); child; child = child->GetNext())
        answered = SendDown(child, type, data) || answered;
    BranchInfo branches[HostNodes::kMaxBranches];
    // GetBranchInfo clamps its answer to the array size, so the loop stays inside branches. An
    // entry may still have a null head.
    const Int32 count = node->GetBranchInfo(branches, HostNodes::kMaxBranches, 0);
    for (Int32 i = 0; i < count; ++i)
        if (branches[i].head) answered = SendDown(branches[i].head, type, data) || answered;
    return answered;
}

}  // namespace

bool GeAtom::MultiMessage(Int32 flags, Int32 type, void* data) {
    auto* node = static_cast<GeListNode*>(this);
    // The downward route is the only one plug-ins use; every other route reaches the atom alone.
    if (flags & MULTIMSG_ROUTE_DOWN) return SendDown(node, type, data);
    return Message(type, data);
}

// The node data has the first say. It can refuse by returning false, store the value itself and
// set DESCFLAGS_SET_PARAM_SET, or return true without that bit, which leaves the value to the
// node's container.
bool GeAtom::SetParameter(const DescID& id, const GeData& data, Int32 flags) {
    auto* node = static_cast<GeListNode*>(this);
    auto* named = kit::AsNamed(node);
    if (NodeData* node_data = node->GetNodeData()) {
        Int32 handled = flags;
        if (!node_data->SetDParameter(node, id, data, handled)) return false;
        if (handled & DESCFLAGS_SET_PARAM_SET) {
            if (named) named->SetDirty(DIRTYFLAGS_DATA);
            return true;
        }
    }
    // The container path needs a named node, since it uses that node's container, and at least one
    // id level, since id[0] is read. Deeper levels are not looked at here.
    if (!named || id.GetDepth() < 1) return false;
    named->GetDataInstance()->SetData(id[0].id, data);
    named->SetDirty(DIRTYFLAGS_DATA);
    return true;
}

// Mirrors SetParameter: refused, answered by the node data, or read from the container. If the
// container has no such entry the answer is false and this path leaves data as it was.
bool GeAtom::GetParameter(const DescID& id, GeData& data, Int32 flags) {
    auto* node = static_cast<GeListNode*>(this);
    if (NodeData* node_data = node->GetNodeData()) {
        Int32 handled = flags;
        if (!node_data->GetDParameter(node, id, data, handled)) return false;
        if (handled & DESCFLAGS_GET_PARAM_GET) return true;
    }
    const auto* named = kit::AsNamed(node);
    if (!named || id.GetDepth() < 1) return false;
    const GeData* value = named->GetDataInstance()->GetDataPointer(id[0].id);
    if (!value) return false;
    data = *value;
    return true;
}

// ---- GeListNode ---------------------------------------------------------------------------------

GeListNode::GeListNode(Int32 type) : GeAtom(type) {}

GeListNode::~GeListNode() = default;

// Only the top nodes of a list carry head_; children are linked with a null head and reach it
// through up_. That is why the walk goes to the top first. The answer is null for a tree that is
// in no list.
GeListHead* GeListNode::GetListHead() const {
    const GeListNode* top = this;
    while (top->up_) top = top->up_;
    return top->head_;
}

// Climbs from list to list: a node leads to its list head, and the head to the node that is its
// parent. A shader in a material's branch thus passes that branch's head, the material, and the
// head of the list that holds the material.
BaseDocument* GeListNode::GetDocument() const {
    const GeListNode* node = this;
    while (node) {
        if (node->GetType() == Tbasedocument)
            return static_cast<BaseDocument*>(const_cast<GeListNode*>(node));
        const GeListHead* head = node->GetType() == Tgelisthead
                                     ? static_cast<const GeListHead*>(node)
                                     : node->GetListHead();
        // A tree in no list, or a head without a parent, ends the walk, and the answer is null.
        node = head ? head->GetParent() : nullptr;
    }
    return nullptr;
}

// An insertion that would put a node into a list below itself, next to a node that is in no
// list, or that moves a list head or a document, changes nothing.

void GeListNode::InsertBefore(GeListNode* bl) {
    // Below also counts a node as below itself, so inserting a node next to itself is refused here
    // too. A bl with neither up_ nor head_ must be turned away, because Link would write through a
    // null head.
    if (!bl || !Insertable(this) || (!bl->up_ && !bl->head_) || HostNodes::Below(bl, this)) return;
    // Unlinking has to come before bl's neighbours are read. In the list A, this, B, bl = B has
    // this as its prev_; after Unlink it is A, and Link joins A, this, B again. Read earlier, this
    // would become its own neighbour.
    HostNodes::Unlink(this);
    HostNodes::Link(this, bl->up_, bl->head_, bl->prev_, bl);
}

void GeListNode::InsertAfter(GeListNode* bl) {
    if (!bl || !Insertable(this) || (!bl->up_ && !bl->head_) || HostNodes::Below(bl, this)) return;
    HostNodes::Unlink(this);
    // bl->next_ is read after Unlink for the same reason: it may have been this node.
    HostNodes::Link(this, bl->up_, bl->head_, bl, bl->next_);
}

void GeListNode::InsertUnder(GeListNode* bl) {
    // Nodes directly in a list belong to it through head_, not up_, so a list head as target needs
    // its own insertion.
    if (bl && bl->GetType() == Tgelisthead) return static_cast<GeListHead*>(bl)->InsertFirst(this);
    if (!bl || !Insertable(this) || HostNodes::Below(bl, this)) return;
    HostNodes::Unlink(this);
    // The head is passed as null because a child finds its list through its parent. The old first
    // child, if there is one, becomes the next sibling.
    HostNodes::Link(this, bl, nullptr, nullptr, bl->down_);
}

void GeListNode::InsertUnderLast(GeListNode* bl) {
    if (bl && bl->GetType() == Tgelisthead) return static_cast<GeListHead*>(bl)->InsertLast(this);
    if (!bl || !Insertable(this) || HostNodes::Below(bl, this)) return;
    HostNodes::Unlink(this);
    HostNodes::Link(this, bl, nullptr, bl->down_last_, nullptr);
}

// The node is not freed and keeps its children. On a node that is in no list this changes nothing.
void GeListNode::Remove() { HostNodes::Unlink(this); }

Int32 GeListNode::GetBranchInfo(BranchInfo* info, Int32 max, Int32 flags) const {
    if (!info || max <= 0) return 0;
    // A document's branches come from HostDocuments, so its node data is not asked.
    if (GetType() == Tbasedocument)
        return HostDocuments::GetBranchInfo(*static_cast<const BaseDocument*>(this), info, max);
    if (!node_data_) return 0;
    // A node type that claims more branches than the array holds is answered the array's size.
    const Int32 n = node_data_->GetBranchInfo(const_cast<GeListNode*>(this), info, max, flags);
    // With max 8, an answer of 12 becomes 8 and one of -1 becomes 0, so callers may loop up to the
    // result without a check of their own.
    return n < 0 ? 0 : (n > max ? max : n);
}

// ---- GeListHead ---------------------------------------------------------------------------------

GeListHead::GeListHead() : GeListNode(Tgelisthead) {}

// A list owns its nodes: whatever is still linked goes with the head. A node that should outlive
// it has to be removed first.
GeListHead::~GeListHead() { FlushAll(); }

GeListHead* GeListHead::Alloc() { return kit::NewOrNull<GeListHead>(); }

void GeListHead::Free(GeListHead*& head) { kit::DeleteAndClear(head); }

void GeListHead::InsertFirst(GeListNode* node) {
    // Below climbs through the head's parent as well, so a node cannot be put into a list of its
    // own branches, which would close a cycle.
    if (!node || !Insertable(node) || HostNodes::Below(this, node)) return;
    HostNodes::Unlink(node);
    HostNodes::Link(node, nullptr, this, nullptr, first_);
}

void GeListHead::InsertLast(GeListNode* node) {
    if (!node || !Insertable(node) || HostNodes::Below(this, node)) return;
    HostNodes::Unlink(node);
    HostNodes::Link(node, nullptr, this, last_, nullptr);
}

// Destroy unlinks the node, which moves first_ on to the next one, so the loop ends with an empty
// list.
void GeListHead::FlushAll() {
    while (first_) HostNodes::Destroy(first_);
}

// ---- BaseList2D ---------------------------------------------------------------------------------

BaseList2D::BaseList2D(Int32 type) : GeListNode(type), dirty_data_(NextDirty()) {
    // Done in this constructor, so nodes of every derived class get the mark.
    HostAtoms::SetNamed(this);
}

BaseList2D::~BaseList2D() = default;

// A new node is named after its type, as a user sees it appear in the interface, unless its
// node data named it while it was made.
BaseList2D* BaseList2D::Alloc(Int32 type) {
    const kit::NodeType* node_type = kit::FindNodeType(type);
    // An unknown type gives a null node, so past the next check node_type is not null.
    BaseList2D* node = node_type ? HostNodes::Make(type, node_type->kind) : nullptr;
    if (!node || node->name_.Content()) return node;
    try {
        node->name_ = node_type->name;
    } catch (const std::bad_alloc&) {
        // Without memory for its name the node stays unnamed, which is still a whole node.
    }
    return node;
}

// Documents have a freeing routine of their own. It is given a local pointer, so the caller's
// pointer is cleared separately at the end.
void BaseList2D::Free(BaseList2D*& node) {
    if (!node) return;
    if (node->GetType() == Tbasedocument) {
        auto* doc = static_cast<BaseDocument*>(node);
        BaseDocument::Free(doc);
    } else {
        HostNodes::Destroy(node);
    }
    node = nullptr;
}

void BaseList2D::SetData(const BaseContainer& bc) {
    data_ = bc;
    SetDirty(DIRTYFLAGS_DATA);
}

// Only the data flag has a counter. Compare a stored value for equality to learn whether the data
// was marked as changed since.
UInt32 BaseList2D::GetDirty(Int32 flags) const {
    return (flags & DIRTYFLAGS_DATA) ? dirty_data_ : 0;
}

// Values come from one process-wide counter, so a counter never returns to an earlier value and
// two nodes never share one.
void BaseList2D::SetDirty(Int32 flags) {
    if (flags & DIRTYFLAGS_DATA) dirty_data_ = NextDirty();
}

bool BaseList2D::Edit() {
    kit::RecordEdit(this);
    return true;
}

Filename BaseList2D::GetIconFile() const { return kit::IconFileOfType(GetType()); }

// The node data may build the description itself and says so by setting DESCFLAGS_DESC_LOADED in
// loaded.
bool BaseList2D::GetDescription(Description* description, Int32 flags) {
    if (!description) return false;
    Int32 loaded = flags;
    NodeData* node_data = GetNodeData();
    bool ok = node_data ? node_data->GetDDescription(this, description, loaded) : true;
    // Without the bit, the description of the node's type is loaded and that result replaces the
    // node data's answer. A failed load in the default GetDDescription is therefore tried again
    // here, and this second result is what the caller sees.
    if (!(loaded & DESCFLAGS_DESC_LOADED)) ok = description->LoadDescription(GetType());
    return ok;
}

// ---- NodeData defaults --------------------------------------------------------------------------

bool NodeData::Init(GeListNode*) { return true; }

void NodeData::Free(GeListNode*) {}

bool NodeData::Message(GeListNode*, Int32, void*) { return true; }

// CloneNode copies the container, name and bits itself, so the default has nothing to add. A class
// with further state that a clone must keep has to override this.
bool NodeData::CopyTo(NodeData*, GeListNode*, GeListNode*, Int32, AliasTrans*) { return true; }

// Answers true even when loading fails; the loaded bit alone tells success. If the bit is already
// set on entry, nothing is loaded.
bool NodeData::GetDDescription(GeListNode* node, Description* description, Int32& flags) {
    if (!(flags & DESCFLAGS_DESC_LOADED) && node && description &&
        description->LoadDescription(node->GetType()))
        flags |= DESCFLAGS_DESC_LOADED;
    return true;
}

// True with the flags untouched means neither refused nor handled, which sends
// GeAtom::GetParameter on to the container. SetDParameter below works the same way for writing.
bool NodeData::GetDParameter(GeListNode*, const DescID&, GeData&, Int32&) { return true; }

bool NodeData::SetDParameter(GeListNode*, const DescID&, const GeData&, Int32&) { return true; }

bool NodeData::GetDEnabling(GeListNode*, const DescID&, const GeData&, Int32,
                            const BaseContainer*) {
    return true;
}

Int32 NodeData::GetBranchInfo(GeListNode*, BranchInfo*, Int32, Int32) { return 0; }

// ---- AtomArray ----------------------------------------------------------------------------------

AtomArray* AtomArray::Alloc() { return kit::NewOrNull<AtomArray>(); }

void AtomArray::Free(AtomArray*& arr) { kit::DeleteAndClear(arr); }

GeAtom* AtomArray::GetIndex(Int32 i) const {
    return (i >= 0 && i < GetCount()) ? atoms_[static_cast<std::size_t>(i)] : nullptr;
}

// Null is refused, so a null from GetIndex means that the index was out of range.
bool AtomArray::Append(GeAtom* atom) {
    if (!atom) return false;
    try {
        atoms_.push_back(atom);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// ---- HostNodes ----------------------------------------------------------------------------------

namespace {

// Picks the C++ class for a kind. Running out of memory throws here; Make turns that into null.
BaseList2D* NewNode(Int32 type, kit::NodeKind kind) {
    using kit::Node;
    using kit::NodeKind;
    switch (kind) {
        case NodeKind::Shader:
            return new Node<BaseShader>(type, kind);
        case NodeKind::Layer:
            return new Node<LayerShader>(type, kind);
        case NodeKind::Material:
            return new Node<BaseMaterial>(type, kind);
        case NodeKind::SceneHook:
            return new Node<BaseSceneHook>(type, kind);
        case NodeKind::RenderData:
            return new Node<RenderData>(type, kind);
        case NodeKind::VideoPost:
            return new Node<BaseVideoPost>(type, kind);
        case NodeKind::Multipass:
            return new Node<MultipassObject>(type, kind);
        // These kinds have no class of their own and become plain BaseList2D nodes.
        case NodeKind::Generic:
        case NodeKind::Object:
            break;
    }
    return new Node<BaseList2D>(type, kind);
}

}  // namespace

// Builds the node, then its node data, joins the two and runs Init. The result is a whole node in
// no list, or null.
BaseList2D* HostNodes::Make(Int32 type, kit::NodeKind kind) {
    BaseList2D* node = nullptr;
    try {
        node = NewNode(type, kind);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const kit::NodeType* node_type = kit::FindNodeType(type);
    // A type without an alloc function is valid: its node works from its container alone.
    if (!node_type || !node_type->alloc) return node;
    NodeData* node_data = node_type->alloc();
    if (!node_data) {
        Destroy(node);
        return nullptr;
    }
    // Both directions are joined before Init, so that Init can already use the node and its node
    // data together.
    node_data->node_ = node;
    node->node_data_ = node_data;
    // After a failed Init, Destroy still calls the node data's Free, so Free has to cope with an
    // Init that stopped halfway.
    if (!node_data->Init(node)) {
        Destroy(node);
        return nullptr;
    }
    return node;
}

// Frees the node with all its children and branches. The node must not be null, and it may still
// be linked in a list.
void HostNodes::Destroy(GeListNode* node) {
    // Links stop resolving before the node data sees its node go.
    HostAtoms::Leave(node);
    Unlink(node);
    NodeData* node_data = node->node_data_;
    // Free runs while the children and the node data are still attached, so it can still reach
    // them through the node.
    if (node_data) node_data->Free(node);
    while (node->down_) Destroy(node->down_);
    // Cleared before the delete, so that code run while the branches go does not find the dying
    // node data through the node.
    node->node_data_ = nullptr;
    delete node_data;  // frees the branches it owns
    delete node;
}

// Fills the branches that dst already has, rather than making new ones. On false, dst is left
// partly filled, and CloneNode destroys it.
bool HostNodes::CopyBranches(const BaseList2D& src, BaseList2D& dst, Int32 flags, AliasTrans* trn,
                             MadePairs& made) {
    BranchInfo from[kMaxBranches];
    BranchInfo to[kMaxBranches];
    const Int32 from_count = src.GetBranchInfo(from, kMaxBranches, 0);
    const Int32 to_count = dst.GetBranchInfo(to, kMaxBranches, 0);
    for (Int32 i = 0; i < from_count; ++i) {
        if (!from[i].head) continue;
        GeListHead* head = nullptr;
        // Branches are matched by id, not by position. With ids 1 and 2 in src but only 2 in dst,
        // branch 1 is skipped without failing and branch 2 goes to dst's first entry.
        for (Int32 j = 0; j < to_count && !head; ++j)
            if (to[j].id == from[i].id) head = to[j].head;
        if (!head) continue;
        // The list heads are paired as well, so references to a head can be translated like those
        // to a node.
        made.emplace_back(from[i].head, head);
        for (GeListNode* n = from[i].head->GetFirst(); n; n = n->GetNext()) {
            const auto* named = kit::AsNamed(n);
            BaseList2D* copy = named ? CloneNode(*named, flags, trn, made) : nullptr;
            if (!copy) return false;
            // Appending at the end keeps the order of the source list.
            Link(copy, nullptr, head, head->last_, nullptr);
        }
    }
    return true;
}

// Copies one node and, through recursion, its children and branches. A part that cannot be copied
// fails the whole clone: each level destroys its own partial copy and answers null.
BaseList2D* HostNodes::CloneNode(const BaseList2D& src, Int32 flags, AliasTrans* trn,
                                 MadePairs& made) {
    kit::NodeKind kind;
    if (!kit::KindOf(&src, &kind)) return nullptr;
    BaseList2D* dst = Make(src.GetType(), kind);
    if (!dst) return nullptr;
    src.data_.CopyTo(&dst->data_, flags, trn);
    dst->name_ = src.name_;
    dst->bits_ = (flags & COPYFLAGS_NO_BITS) ? 0 : src.bits_;
    NodeData* from = src.node_data_;
    NodeData* to = dst->node_data_;
    // The node data copies after the container, name and bits are in place, but before any
    // children or branches are copied over.
    if (from && to && !from->CopyTo(to, const_cast<BaseList2D*>(&src), dst, flags, trn)) {
        Destroy(dst);
        return nullptr;
    }
    // Recorded before the children, so an original comes before its descendants. A later step may
    // still fail and free dst; Clone then drops the whole list.
    made.emplace_back(&src, dst);
    if (!(flags & COPYFLAGS_NO_HIERARCHY)) {
        for (GeListNode* child = src.down_; child; child = child->next_) {
            const auto* named = kit::AsNamed(child);
            BaseList2D* copy = named ? CloneNode(*named, flags, trn, made) : nullptr;
            if (!copy) {
                Destroy(dst);
                return nullptr;
            }
            Link(copy, dst, nullptr, dst->down_last_, nullptr);
        }
    }
    // Without hierarchy only this node's children stay behind; the shader trees of its branches
    // are copied whole.
    const Int32 branch_flags = flags & ~COPYFLAGS_NO_HIERARCHY;
    if (!(flags & COPYFLAGS_NO_BRANCHES) && !CopyBranches(src, *dst, branch_flags, trn, made)) {
        Destroy(dst);
        return nullptr;
    }
    return dst;
}

// Turns a lack of memory during the copy into null. Both trn and pairs may be null. pairs receives
// the original's serial with the new node, trn the two pointers.
BaseList2D* HostNodes::Clone(const BaseList2D& src, Int32 flags, AliasTrans* trn,
                             CopyPairs* pairs) {
    MadePairs made;
    BaseList2D* copy = nullptr;
    try {
        copy = CloneNode(src, flags, trn, made);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!copy) return nullptr;
    // Pairs are handed out only for a finished copy, so no table ever names a freed part.
    for (const auto& [original, made_copy] : made) {
        if (trn) trn->Add(original, made_copy);
        if (pairs) pairs->emplace_back(original->GetSerial(), made_copy);
    }
    return copy;
}

// The node must be unlinked, since its old links are simply overwritten. Pass parent for a child
// or head for a top node, and prev and next as direct neighbours in that list. In an empty list
// both neighbours are null, so the node becomes first and last at once.
void HostNodes::Link(GeListNode* node, GeListNode* parent, GeListHead* head, GeListNode* prev,
                     GeListNode* next) {
    node->up_ = parent;
    node->head_ = head;
    node->prev_ = prev;
    node->next_ = next;
    if (prev)
        prev->next_ = node;
    else if (parent)
        parent->down_ = node;
    else
        head->first_ = node;
    if (next)
        next->prev_ = node;
    else if (parent)
        parent->down_last_ = node;
    else
        head->last_ = node;
}

// Closes the gap on both sides. Removing C from A, B, C sets B's next_ to null and the owner's
// last pointer to B. down_ is left alone, so the node's subtree moves with it.
void HostNodes::Unlink(GeListNode* node) {
    if (node->prev_)
        node->prev_->next_ = node->next_;
    else if (node->up_)
        node->up_->down_ = node->next_;
    else if (node->head_)
        node->head_->first_ = node->next_;
    if (node->next_)
        node->next_->prev_ = node->prev_;
    else if (node->up_)
        node->up_->down_last_ = node->prev_;
    else if (node->head_)
        node->head_->last_ = node->prev_;
    // Cleared links mark the node as being in no list, which InsertBefore and InsertAfter test,
    // and make a second Unlink do nothing.
    node->up_ = nullptr;
    node->head_ = nullptr;
    node->prev_ = nullptr;
    node->next_ = nullptr;
}

// Answers whether node is root or lies anywhere under it, across branches too. The insert methods
// ask this first, because a cycle would keep the upward walks from ending.
bool HostNodes::Below(const GeListNode* node, const GeListNode* root) {
    const GeListNode* cur = node;
    while (cur) {
        if (cur == root) return true;
        // A child climbs to its parent and a top node to its list head. A head has neither link,
        // as Insertable keeps it out of lists, so it goes on through parent_.
        if (cur->up_)
            cur = cur->up_;
        else if (cur->head_)
            cur = cur->head_;
        else if (cur->GetType() == Tgelisthead)
            cur = static_cast<const GeListHead*>(cur)->parent_;
        else
            cur = nullptr;
    }
    return false;
}
