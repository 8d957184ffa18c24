// Links between atoms: BaseLink resolves serials through the live-atom table; AliasTrans re-points
// links inside clones to the clones of their targets.
#include <algorithm>
#include <cstdint>
#include <new>
#include <unordered_map>

#include "core/kit_nodes.h"

// ---- BaseLink -----------------------------------------------------------------------------------

BaseLink* BaseLink::Alloc() { return kit::NewOrNull<BaseLink>(); }

void BaseLink::Free(BaseLink*& link) { kit::DeleteAndClear(link); }

void BaseLink::SetLink(const GeAtom* atom) { serial_ = atom ? atom->GetSerial() : 0; }

GeAtom* BaseLink::GetLinkAtom(const BaseDocument* doc, Int32 instance_of) const {
    GeAtom* atom = HostAtoms::Find(serial_);
    if (!atom) return nullptr;
    if (instance_of != 0 && !atom->IsInstanceOf(instance_of)) return nullptr;
    // Every atom is a GeListNode (see kit_atoms.cpp).
    if (doc && static_cast<GeListNode*>(atom)->GetDocument() != doc) return nullptr;
    return atom;
}

BaseList2D* BaseLink::GetLink(const BaseDocument* doc, Int32 instance_of) const {
    return kit::AsNamed(GetLinkAtom(doc, instance_of));
}

// ---- Many links at once ------------------------------------------------------------------------
//
// Each link's resolution is a chain of dependent reads (table slot, atom, then the lists up to the
// document), and in a large document nearly every read misses the caches. A batch of links is
// therefore taken through the chain in rounds: each round makes one read for every link still
// under way and asks the processor for what that link reads next, so the misses of the batch
// overlap. The answers are GetLink's: the walk to the document is GeListNode::GetDocument's, one
// node per round.

namespace {

constexpr Int32 kLinkBatch = 64;

// Where one link's walk to its document stands.
struct Walk {
    enum class Step : std::uint8_t {
        kNode,  // node: a document, a head, or a node whose list leads on
        kUp,    // node: walking up through parents to the topmost one
        kHead,  // node: the head that holds the topmost node
        kDone,
    };
    const GeListNode* node = nullptr;
    Step step = Step::kDone;
    const BaseDocument* found = nullptr;
};

// From the topmost node to the head that holds it; the walk ends without a head.
void ToHead(Walk& walk) {
    const GeListHead* head = HostNodes::DirectHead(walk.node);
    walk.node = head;
    walk.step = head ? Walk::Step::kHead : Walk::Step::kDone;
    if (head) HostNodes::PrefetchParent(head);
}

// One read of the walk: the node at hand, then a request for the next.
void Advance(Walk& walk) {
    const GeListNode* node = walk.node;
    switch (walk.step) {
        case Walk::Step::kNode:
            if (node->GetType() == Tbasedocument) {
                walk.found = static_cast<const BaseDocument*>(node);
                walk.step = Walk::Step::kDone;
                return;
            }
            if (node->GetType() == Tgelisthead) {
                walk.step = Walk::Step::kHead;
                Advance(walk);
                return;
            }
            [[fallthrough]];
        case Walk::Step::kUp:
            if (GeListNode* up = node->GetUp()) {
                walk.node = up;
                walk.step = Walk::Step::kUp;
                HostNodes::PrefetchPlaces(up);
            } else {
                ToHead(walk);
            }
            return;
        case Walk::Step::kHead:
            walk.node = static_cast<const GeListHead*>(node)->GetParent();
            walk.step = walk.node ? Walk::Step::kNode : Walk::Step::kDone;
            if (walk.node) HostNodes::PrefetchPlaces(walk.node);
            return;
        case Walk::Step::kDone:
            return;
    }
}

void ResolveBatch(const BaseLink* const* links, Int32 count, const BaseDocument* doc,
                  Int32 instance_of, BaseList2D** out) {
    for (Int32 i = 0; i < count; ++i)
        if (links[i]) HostAtoms::Prefetch(links[i]->GetSerial());
    GeAtom* atoms[kLinkBatch];
    for (Int32 i = 0; i < count; ++i) {
        atoms[i] = links[i] ? HostAtoms::Find(links[i]->GetSerial()) : nullptr;
        // Every atom is a GeListNode (see kit_atoms.cpp).
        if (atoms[i]) HostNodes::PrefetchPlaces(static_cast<const GeListNode*>(atoms[i]));
    }
    Walk walks[kLinkBatch];
    Int32 under_way[kLinkBatch];
    Int32 open = 0;
    for (Int32 i = 0; i < count; ++i) {
        GeAtom* atom = atoms[i];
        if (atom && instance_of != 0 && !atom->IsInstanceOf(instance_of)) atom = nullptr;
        out[i] = kit::AsNamed(atom);
        if (!out[i]) continue;
        HostNodes::PrefetchData(out[i]);
        if (!doc) continue;
        walks[i] = Walk{static_cast<const GeListNode*>(atom), Walk::Step::kNode, nullptr};
        under_way[open++] = i;
    }
    while (open > 0) {
        Int32 still = 0;
        for (Int32 k = 0; k < open; ++k) {
            Walk& walk = walks[under_way[k]];
            Advance(walk);
            if (walk.step != Walk::Step::kDone) under_way[still++] = under_way[k];
        }
        open = still;
    }
    for (Int32 i = 0; i < count; ++i)
        if (out[i] && doc && walks[i].found != doc) out[i] = nullptr;
}

}  // namespace

void BaseLink::GetLinks(const BaseLink* const* links, Int32 count, const BaseDocument* doc,
                        Int32 instance_of, BaseList2D** out) {
    for (Int32 start = 0; start < count; start += kLinkBatch)
        ResolveBatch(links + start, std::min(kLinkBatch, count - start), doc, instance_of,
                     out + start);
}

// ---- AliasTrans ---------------------------------------------------------------------------------

struct AliasTrans::Impl {
    // Serials rather than addresses: a copy freed before Translate is simply skipped.
    std::unordered_map<UInt64, UInt64> copy_of;  // original -> copy
    std::vector<UInt64> copies;
};

AliasTrans::AliasTrans() : impl_(std::make_unique<Impl>()) {}

AliasTrans::~AliasTrans() = default;

AliasTrans* AliasTrans::Alloc() { return kit::NewOrNull<AliasTrans>(); }

void AliasTrans::Free(AliasTrans*& trn) { kit::DeleteAndClear(trn); }

// Links resolve by serial whatever document their target is in, so the table needs nothing from
// the document.
bool AliasTrans::Init(const BaseDocument*) { return true; }

void AliasTrans::Add(const GeAtom* original, GeAtom* copy) {
    if (!original || !copy) return;
    try {
        impl_->copy_of[original->GetSerial()] = copy->GetSerial();
        impl_->copies.push_back(copy->GetSerial());
    } catch (const std::bad_alloc&) {
        // A pair that cannot be kept leaves that link pointing at the original.
    }
}

namespace {

using CopyMap = std::unordered_map<UInt64, UInt64>;

// The serial a link should carry after translation.
UInt64 Translated(const CopyMap& copy_of, UInt64 serial, bool connect_old_goals) {
    if (serial == 0) return 0;
    auto it = copy_of.find(serial);
    if (it != copy_of.end()) return it->second;
    return connect_old_goals ? serial : 0;
}

void TranslateContainer(BaseContainer& bc, const CopyMap& copy_of, bool connect_old_goals) {
    for (Int32 i = 0; i < bc.GetCount(); ++i) {
        GeData* data = bc.GetIndexData(i);
        switch (data->GetType()) {
            case DA_ALIASLINK: {
                BaseLink link = *data->GetBaseLink();
                link.SetSerial(Translated(copy_of, link.GetSerial(), connect_old_goals));
                *data = GeData(link);
                break;
            }
            case CUSTOMDATA_SHADERLINK: {
                auto* custom =
                    static_cast<ShaderLinkData*>(data->GetCustomDataType(CUSTOMDATA_SHADERLINK));
                if (custom)
                    custom->link.SetSerial(
                        Translated(copy_of, custom->link.GetSerial(), connect_old_goals));
                break;
            }
            case DA_CONTAINER:
                if (BaseContainer* inner = data->GetContainer())
                    TranslateContainer(*inner, copy_of, connect_old_goals);
                break;
            default:
                break;
        }
    }
}

}  // namespace

void AliasTrans::Translate(bool connect_old_goals) {
    for (UInt64 serial : impl_->copies) {
        auto* copy = kit::AsNamed(HostAtoms::Find(serial));
        if (copy) TranslateContainer(*copy->GetDataInstance(), impl_->copy_of, connect_old_goals);
    }
}
