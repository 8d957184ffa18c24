// Documents: their lists, scene hooks and render settings, execution, the active document and the
// queue of core messages.
#include "core/kit_document.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <unordered_set>

#include "core/kit_nodes.h"
#include "core/kit_undo.h"

// Keeps a document's nodes in four lists and drives them: nodes enter through the Insert methods,
// scene hook nodes are made from the registered types, and ExecutePasses runs those hooks in
// priority order. The active material and render settings are held as links that are checked
// against the document on reading, so a node that died or left the document no longer counts. Undo
// calls go to the document's own undo stack, which stays in follow-up mode while hooks run. The
// active document pointer and the core message queue belong to the whole process; the pointer is
// atomic and the queue is guarded by a mutex.
struct BaseDocument::Impl {
    // Runs before the document's impl_ is set, so nothing here may call a document method that
    // reads impl_.
    explicit Impl(BaseDocument& doc) : undo(doc) {
        // A node finds its document by going up to its topmost parent, then to the head and the
        // head's parent. Without this parent, links read with a document would not resolve.
        for (GeListHead* head : {&materials, &objects, &render_data, &hooks}) head->SetParent(&doc);
    }

    GeListHead materials;
    GeListHead objects;
    GeListHead render_data;
    GeListHead hooks;
    BaseLink active_material;
    BaseLink active_render_data;
    Filename name;
    Filename path;
    BaseTime time;
    // A serial stays with its node, whereas the address of a freed node can be reused by a later
    // one.
    std::unordered_set<UInt64> initialised_hooks;  // serials of hook nodes
    kit::KeyList file_keys;
    kit::UndoStack undo;
};

namespace {

std::atomic<BaseDocument*> g_active_document{nullptr};

struct CoreQueue {
    std::mutex mutex;
    std::vector<Int32> messages;
};

// Built on first use, so a message can be posted even during static initialisation.
CoreQueue& Queue() {
    static CoreQueue queue;
    return queue;
}

// Inserts node after pred when pred is in head's list, else first.
void InsertInto(GeListHead& head, GeListNode* node, GeListNode* pred) {
    if (!node) return;
    // Only a direct member of the list counts: a child node has no direct head, so passing one as
    // pred puts node first.
    if (pred && HostNodes::DirectHead(pred) == &head)
        node->InsertAfter(pred);
    else
        head.InsertFirst(node);
}

BaseSceneHook* FindHook(const GeListHead& hooks, Int32 id) {
    for (GeListNode* n = hooks.GetFirst(); n; n = n->GetNext())
        if (n->GetType() == id) return static_cast<BaseSceneHook*>(n);
    return nullptr;
}

// Makes the hook nodes of scene-hook types registered since the document was made.
void AddMissingHooks(GeListHead& hooks) {
    for (const kit::NodeType& type : kit::NodeTypes()) {
        // Looking the type up first keeps one node per hook type, so repeated calls add nothing.
        if (type.kind != kit::NodeKind::SceneHook || FindHook(hooks, type.id)) continue;
        // A type whose node cannot be made is passed over and tried again on the next call.
        if (BaseList2D* node = HostNodes::Make(type.id, kit::NodeKind::SceneHook))
            hooks.InsertLast(node);
    }
}

}  // namespace

// ---- BaseDocument -------------------------------------------------------------------------------

BaseDocument::BaseDocument() : BaseList2D(Tbasedocument), impl_(std::make_unique<Impl>(*this)) {
    AddMissingHooks(impl_->hooks);
    if (RenderData* rd = RenderData::Alloc()) {
        InsertRenderData(rd);
        SetActiveRenderData(rd);
    }
}

BaseDocument::~BaseDocument() {
    BaseDocument* self = this;
    // Clears the pointer only if this document is the active one; another active document stays. A
    // failed exchange overwrites self, hence the local copy.
    g_active_document.compare_exchange_strong(self, nullptr);
    // The hooks are told before any list is flushed, so they can still reach the document's nodes.
    for (GeListNode* n = impl_->hooks.GetFirst(); n; n = n->GetNext())
        if (auto* data = dynamic_cast<SceneHookData*>(n->GetNodeData()))
            data->FreeSceneHook(static_cast<BaseSceneHook*>(n), this);
    // The lists are emptied while impl_ and its undo stack still exist.
    impl_->materials.FlushAll();
    impl_->objects.FlushAll();
    impl_->render_data.FlushAll();
    impl_->hooks.FlushAll();
}

// A bad_alloc thrown inside the constructor also ends as null here.
BaseDocument* BaseDocument::Alloc() { return kit::NewOrNull<BaseDocument>(); }

void BaseDocument::Free(BaseDocument*& doc) { kit::DeleteAndClear(doc); }

BaseMaterial* BaseDocument::GetFirstMaterial() const {
    return static_cast<BaseMaterial*>(impl_->materials.GetFirst());
}

void BaseDocument::InsertMaterial(BaseMaterial* mat, BaseMaterial* pred) {
    InsertInto(impl_->materials, mat, pred);
}

BaseMaterial* BaseDocument::GetActiveMaterial() const {
    return static_cast<BaseMaterial*>(impl_->active_material.GetLink(this, Mbase));
}

// The active material is the one whose bit BIT_ACTIVE is set, as the interface shows it.
void BaseDocument::SetActiveMaterial(BaseMaterial* mat) {
    // With null the link is emptied and the loop takes the bit from every top-level material.
    impl_->active_material.SetLink(mat);
    for (BaseMaterial* m = GetFirstMaterial(); m; m = m->GetNext()) {
        if (m == mat)
            m->SetBit(BIT_ACTIVE);
        else
            m->DelBit(BIT_ACTIVE);
    }
}

Filename BaseDocument::GetDocumentName() const { return impl_->name; }

void BaseDocument::SetDocumentName(const Filename& name) { impl_->name = name; }

Filename BaseDocument::GetDocumentPath() const { return impl_->path; }

void BaseDocument::SetDocumentPath(const Filename& path) { impl_->path = path; }

BaseTime BaseDocument::GetTime() const { return impl_->time; }

void BaseDocument::SetTime(const BaseTime& t) { impl_->time = t; }

BaseSceneHook* BaseDocument::FindSceneHook(Int32 id) const {
    try {
        // The method is const, but the lists sit behind impl_, so nodes can still be added here.
        AddMissingHooks(impl_->hooks);
    } catch (const std::bad_alloc&) {
        // The hooks that exist are still found.
    }
    return FindHook(impl_->hooks, id);
}

// animation, expressions and cache select passes of the host's own objects, which this host does
// not have; every execution runs the scene hooks.
bool BaseDocument::ExecutePasses(BaseThread* bt, bool, bool, bool, Int32 flags) {
    struct Pass {
        BaseSceneHook* node;
        Int32 priority;
    };
    // The list is captured before any hook runs; a hook node added during execution waits for the
    // next call.
    std::vector<Pass> passes;
    try {
        AddMissingHooks(impl_->hooks);
        for (GeListNode* n = impl_->hooks.GetFirst(); n; n = n->GetNext()) {
            const kit::NodeType* type = kit::FindNodeType(n->GetType());
            passes.push_back({static_cast<BaseSceneHook*>(n), type ? type->priority : 0});
        }
    } catch (const std::bad_alloc&) {
        // No hook has run yet at this point.
        return false;
    }
    // Higher priorities run first and equal ones keep list order: 0, 10, 0 becomes 10, then the
    // two zeros as they stood.
    std::stable_sort(passes.begin(), passes.end(),
                     [](const Pass& a, const Pass& b) { return a.priority > b.priority; });
    // The hooks answer the last edit: what they record joins its undo step.
    kit::UndoFollowUp follow_up(*this);
    bool ok = true;
    for (const Pass& pass : passes) {
        auto* data = dynamic_cast<SceneHookData*>(pass.node->GetNodeData());
        // A node without scene hook data is skipped and does not count as a failure.
        if (!data) continue;
        const UInt64 serial = pass.node->GetSerial();
        if (!impl_->initialised_hooks.contains(serial)) {
            // A failed initialisation is not recorded, so this hook is not executed now and is
            // initialised again on the next call. The remaining hooks still run.
            if (data->InitSceneHook(pass.node, this, bt) != EXECUTIONRESULT_OK) {
                ok = false;
                continue;
            }
            try {
                impl_->initialised_hooks.insert(serial);
            } catch (const std::bad_alloc&) {
                // The hook is initialised again before its next execution.
            }
        }
        // A failure here only turns the result false; later hooks run all the same.
        if (data->Execute(pass.node, this, bt, pass.priority, flags) != EXECUTIONRESULT_OK)
            ok = false;
    }
    return ok;
}

BaseList2D* BaseDocument::GetFirstObject() const {
    return static_cast<BaseList2D*>(impl_->objects.GetFirst());
}

void BaseDocument::InsertObject(BaseList2D* op, BaseList2D* pred) {
    InsertInto(impl_->objects, op, pred);
}

RenderData* BaseDocument::GetActiveRenderData() const {
    if (auto* rd = static_cast<RenderData*>(impl_->active_render_data.GetLink(this, Trenderdata)))
        return rd;
    // Reached when no active settings were set, or when their node is gone or in another document.
    // Null if the list is empty.
    return GetFirstRenderData();
}

RenderData* BaseDocument::GetFirstRenderData() const {
    return static_cast<RenderData*>(impl_->render_data.GetFirst());
}

void BaseDocument::InsertRenderData(RenderData* rd, RenderData* pred) {
    // Without pred the node becomes first, and so the fallback of GetActiveRenderData.
    InsertInto(impl_->render_data, rd, pred);
}

void BaseDocument::SetActiveRenderData(RenderData* rd) { impl_->active_render_data.SetLink(rd); }

bool BaseDocument::StartUndo() { return impl_->undo.Start(); }

bool BaseDocument::AddUndo(Int32 type, BaseList2D* node) { return impl_->undo.Add(type, node); }

bool BaseDocument::EndUndo() { return impl_->undo.End(); }

bool BaseDocument::DoUndo() { return impl_->undo.Undo(); }

bool BaseDocument::DoRedo() { return impl_->undo.Redo(); }

Int32 BaseDocument::GetUndoCount() const { return impl_->undo.Count(); }

kit::KeyList& HostDocuments::FileKeys(BaseDocument& doc) { return doc.impl_->file_keys; }

const kit::KeyList& HostDocuments::FileKeys(const BaseDocument& doc) {
    return doc.impl_->file_keys;
}

kit::UndoStack& HostDocuments::Undo(BaseDocument& doc) { return doc.impl_->undo; }

// Holds a reference to the document's stack, so it must not outlive the document.
kit::UndoFollowUp::UndoFollowUp(BaseDocument& doc) : undo_(HostDocuments::Undo(doc)) {
    undo_.OpenFollowUp();
}

kit::UndoFollowUp::~UndoFollowUp() { undo_.CloseFollowUp(); }

Int32 HostDocuments::GetBranchInfo(const BaseDocument& doc, BranchInfo* info, Int32 max) {
    const BaseDocument::Impl& impl = *doc.impl_;
    const BranchInfo branches[] = {
        {const_cast<GeListHead*>(&impl.materials), "Materials", kit::DOCUMENT_BRANCH_MATERIALS},
        {const_cast<GeListHead*>(&impl.objects), "Objects", kit::DOCUMENT_BRANCH_OBJECTS},
        {const_cast<GeListHead*>(&impl.render_data), "Render Settings",
         kit::DOCUMENT_BRANCH_RENDERDATA},
        {const_cast<GeListHead*>(&impl.hooks), "Scene Hooks", kit::DOCUMENT_BRANCH_SCENEHOOKS},
    };
    // Fills no more than max entries: a max of 2 yields materials and objects only.
    const Int32 count = std::min<Int32>(max, static_cast<Int32>(std::size(branches)));
    for (Int32 i = 0; i < count; ++i) info[i] = branches[i];
    return count;
}

// ---- RenderData ---------------------------------------------------------------------------------

// The kind is fixed rather than read from the registry, so a document always gets its render
// settings node; the type's NodeData is attached when the type is registered.
RenderData* RenderData::Alloc() {
    return static_cast<RenderData*>(HostNodes::Make(Trenderdata, kit::NodeKind::RenderData));
}

void RenderData::Free(RenderData*& rd) {
    // Free takes a reference to a BaseList2D pointer, which rd cannot bind to, so a local is
    // passed and rd is cleared separately.
    BaseList2D* node = rd;
    BaseList2D::Free(node);
    rd = nullptr;
}

// ---- Active document and core messages ----------------------------------------------------------

BaseDocument* GetActiveDocument() { return g_active_document.load(); }

// Only the pointer is stored; the previous document is not freed.
void SetActiveDocument(BaseDocument* doc) { g_active_document.store(doc); }

void EventAdd(Int32) { kit::PostCoreMessage(EVMSG_CHANGE); }

void kit::PostCoreMessage(Int32 id) {
    CoreQueue& queue = Queue();
    std::lock_guard lock(queue.mutex);
    // Posting A, B, A leaves A, B: a repeated message keeps its first place. Once taken, it can be
    // queued again.
    if (std::find(queue.messages.begin(), queue.messages.end(), id) != queue.messages.end()) return;
    try {
        queue.messages.push_back(id);
    } catch (const std::bad_alloc&) {
        // A message that cannot be queued is lost; the next change queues it again.
    }
}

std::vector<Int32> kit::TakeCoreMessages() {
    CoreQueue& queue = Queue();
    std::lock_guard lock(queue.mutex);
    // The swap happens under the lock, so a message posted meanwhile lands in the next batch
    // rather than getting lost.
    return std::exchange(queue.messages, {});
}

// The binary search relies on keys being sorted. With keys a and c, a search for b stops at c, and
// the equality test turns that into null. The result points into keys and is valid only until the
// list changes.
const BaseLink* kit::FindKey(const KeyList& keys, std::string_view key) {
    const auto it =
        std::lower_bound(keys.begin(), keys.end(), key,
                         [](const auto& entry, std::string_view k) { return entry.first < k; });
    return it != keys.end() && it->first == key ? &it->second : nullptr;
}
