// Undo and redo of a document: changes of a node's container, name and bits, and the insertion and
// deletion of nodes at their places.
#include "core/kit_undo.h"

#include <new>
#include <utility>

#include "core/kit_nodes.h"

namespace kit {

class UndoRecord {
public:
    virtual ~UndoRecord() = default;
    virtual void Undo() = 0;
    virtual void Redo() = 0;
};

namespace {

BaseList2D* FindNode(UInt64 serial) { return kit::AsNamed(HostAtoms::Find(serial)); }

bool InList(const GeListNode* node) {
    return node->GetUp() != nullptr || HostNodes::DirectHead(node) != nullptr;
}

void SetHiddenTree(BaseList2D* node, bool hidden) {
    HostNodes::ForEachAtom(node, [hidden](GeAtom* atom) { HostAtoms::SetHidden(atom, hidden); });
}

// Where a node sat: after its predecessor, below its parent or first in its list head.
struct Place {
    UInt64 pred = 0;
    UInt64 parent = 0;
    UInt64 head = 0;  // only when there is no parent

    bool operator==(const Place& o) const {
        return pred == o.pred && parent == o.parent && head == o.head;
    }

    static Place Of(const GeListNode& node) {
        Place place;
        if (const GeListNode* pred = node.GetPred()) place.pred = pred->GetSerial();
        if (const GeListNode* parent = node.GetUp())
            place.parent = parent->GetSerial();
        else if (const GeListHead* head = HostNodes::DirectHead(&node))
            place.head = head->GetSerial();
        return place;
    }

    // Whether the place can be had again exactly: its predecessor is still in the same list, or
    // it was first in a list that still exists.
    bool Exact() const {
        if (pred) {
            auto* p = static_cast<GeListNode*>(HostAtoms::Find(pred));
            return p && InList(p) && Of(*p).parent == parent && Of(*p).head == head;
        }
        if (parent) return HostAtoms::Find(parent) != nullptr;
        const GeAtom* list = HostAtoms::Find(head);
        return list && list->GetType() == Tgelisthead;
    }

    // Puts node after its old predecessor when that is still in the same list, else first in the
    // old list; false when neither exists any more.
    bool Restore(GeListNode& node) const {
        auto* pred = static_cast<GeListNode*>(HostAtoms::Find(this->pred));
        if (pred && InList(pred) && Of(*pred).parent == parent && Of(*pred).head == head) {
            node.InsertAfter(pred);
        } else if (auto* up = static_cast<GeListNode*>(HostAtoms::Find(parent))) {
            node.InsertUnder(up);
        } else if (GeAtom* list = HostAtoms::Find(head); list && list->GetType() == Tgelisthead) {
            static_cast<GeListHead*>(list)->InsertFirst(&node);
        }
        return InList(&node);
    }
};

// The state that a change record swaps in and out. A full change (UNDOTYPE_CHANGE) also keeps
// the node's place, so that a node moved to another place goes back to it.
class ChangeRecord final : public UndoRecord {
public:
    ChangeRecord(const BaseList2D& node, bool with_place)
        : serial_(node.GetSerial()),
          data_(*node.GetDataInstance()),
          name_(node.GetName()),
          bits_(node.GetAllBits()),
          with_place_(with_place && InList(&node)),
          place_(with_place_ ? Place::Of(node) : Place()) {}

    void Undo() override { Swap(); }
    void Redo() override { Swap(); }

private:
    void Swap() {
        BaseList2D* node = FindNode(serial_);
        if (!node) return;
        std::swap(*node->GetDataInstance(), data_);
        String name = node->GetName();
        node->SetName(name_);
        name_ = std::move(name);
        const Int32 bits = node->GetAllBits();
        node->SetAllBits(bits_);
        bits_ = bits;
        if (with_place_ && InList(node)) SwapPlace(*node);
        node->SetDirty(DIRTYFLAGS_DATA);
    }

    // A place that cannot be had again exactly leaves the node where it is.
    void SwapPlace(BaseList2D& node) {
        const Place now = Place::Of(node);
        if (now == place_ || !place_.Exact()) return;
        node.Remove();
        // An insertion below the node itself is refused: the node then stays where it was.
        if (!place_.Restore(node)) {
            now.Restore(node);
            return;
        }
        place_ = now;
    }

    UInt64 serial_;
    BaseContainer data_;
    String name_;
    Int32 bits_;
    bool with_place_;
    Place place_;
};

// A node that a step put into the document (UNDOTYPE_NEW) or took out of it (UNDOTYPE_DELETE).
// While it is out, the record owns it.
class PresenceRecord final : public UndoRecord {
public:
    // A node just inserted.
    explicit PresenceRecord(const BaseList2D& node) : serial_(node.GetSerial()), in_after_(true) {}

    // A node about to be removed and freed by the caller: the record keeps a full copy, which
    // an undo puts back under the original's serials.
    PresenceRecord(const BaseList2D& node, BaseList2D* copy, HostNodes::CopyPairs pairs)
        : serial_(node.GetSerial()),
          in_after_(false),
          place_(Place::Of(node)),
          parked_(copy),
          serials_(std::move(pairs)) {
        SetHiddenTree(parked_, true);
    }

    ~PresenceRecord() override {
        if (parked_) HostNodes::Destroy(parked_);
    }

    void Undo() override { in_after_ ? TakeOut() : PutIn(); }
    void Redo() override { in_after_ ? PutIn() : TakeOut(); }

private:
    void TakeOut() {
        BaseList2D* node = FindNode(serial_);
        if (!node || parked_ || !InList(node)) return;
        place_ = Place::Of(*node);
        node->Remove();
        SetHiddenTree(node, true);
        parked_ = node;
    }

    void PutIn() {
        if (!parked_) return;
        // Links to the deleted nodes resolve again once their copies carry the old serials; an
        // original that still lives keeps its serial and the copy keeps its own.
        for (const auto& [original, copy] : serials_) HostAtoms::Rebind(copy, original);
        serials_.clear();
        serial_ = parked_->GetSerial();
        SetHiddenTree(parked_, false);
        if (!place_.Restore(*parked_)) {
            SetHiddenTree(parked_, true);
            return;
        }
        parked_ = nullptr;
    }

    UInt64 serial_;
    bool in_after_;  // whether the node is in the document after the step
    Place place_;
    BaseList2D* parked_ = nullptr;
    HostNodes::CopyPairs serials_;  // original serial -> copy, until the first undo
};

std::unique_ptr<UndoRecord> MakeRecord(Int32 type, BaseList2D& node) {
    switch (type) {
        case UNDOTYPE_CHANGE:
            return std::make_unique<ChangeRecord>(node, true);
        case UNDOTYPE_CHANGE_NOCHILDREN:
        case UNDOTYPE_CHANGE_SMALL:
            return std::make_unique<ChangeRecord>(node, false);
        case UNDOTYPE_NEW:
            if (!InList(&node)) return nullptr;
            return std::make_unique<PresenceRecord>(node);
        case UNDOTYPE_DELETE: {
            if (!InList(&node)) return nullptr;
            HostNodes::CopyPairs pairs;
            BaseList2D* copy = HostNodes::Clone(node, 0, nullptr, &pairs);
            if (!copy) return nullptr;
            return std::make_unique<PresenceRecord>(node, copy, std::move(pairs));
        }
        default:
            return nullptr;
    }
}

}  // namespace

UndoStack::UndoStack(BaseDocument& doc) : doc_(doc) {}

UndoStack::~UndoStack() = default;

bool UndoStack::Start() {
    if (depth_++ == 0) {
        undone_.clear();
        open_.clear();
    }
    return true;
}

bool UndoStack::Add(Int32 type, BaseList2D* node) {
    if (!node || node->GetDocument() != &doc_) return false;
    Step* step = depth_ > 0 ? &open_ : follow_ups_ > 0 && !done_.empty() ? &done_.back() : nullptr;
    if (!step) return false;
    try {
        std::unique_ptr<UndoRecord> record = MakeRecord(type, *node);
        if (!record) return false;
        step->push_back(std::move(record));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool UndoStack::End() {
    if (depth_ == 0) return false;
    if (--depth_ > 0 || open_.empty()) return true;
    try {
        done_.push_back(std::move(open_));
    } catch (const std::bad_alloc&) {
        open_.clear();
        return false;
    }
    open_.clear();
    if (done_.size() > kMaxSteps) done_.pop_front();
    return true;
}

bool UndoStack::Undo() {
    if (depth_ > 0 || done_.empty()) return false;
    Step step = std::move(done_.back());
    done_.pop_back();
    for (auto it = step.rbegin(); it != step.rend(); ++it) (*it)->Undo();
    try {
        undone_.push_back(std::move(step));
    } catch (const std::bad_alloc&) {
        // The step cannot be kept for redo; it is dropped, the undo itself stands.
    }
    return true;
}

bool UndoStack::Redo() {
    if (depth_ > 0 || undone_.empty()) return false;
    Step step = std::move(undone_.back());
    undone_.pop_back();
    for (auto& record : step) record->Redo();
    try {
        done_.push_back(std::move(step));
    } catch (const std::bad_alloc&) {
        // As in Undo: the redo stands, the step is dropped.
    }
    return true;
}

}  // namespace kit
