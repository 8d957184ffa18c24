// The host kit's node plumbing: the live-atom table, the concrete node classes of each node kind,
// and node creation, destruction, cloning and list linking.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "api_material.h"
#include "core/kit_registry.h"

// Maps serials to living atoms. An atom is entered when it is made and leaves when it is
// destroyed. Hidden atoms (nodes parked in an undo step) keep their serial but do not resolve.
// Safe to use from several threads.
class HostAtoms {
public:
    // The visible atom with that serial; null when none lives or it is hidden.
    static GeAtom* Find(UInt64 serial);
    // Asks the processor to load the table's slot of the serial; reads and changes nothing.
    static void Prefetch(UInt64 serial);
    // True while any atom, hidden or not, carries the serial.
    static bool InUse(UInt64 serial);
    static void SetHidden(const GeAtom* atom, bool hidden);
    // Gives the atom another serial (one that no atom carries); false when the serial is taken.
    static bool Rebind(GeAtom* atom, UInt64 serial);
    static std::size_t LiveCount();

    // What the kit made the atom as, kept in the atom so that type checks need no dynamic_cast.
    // The kind is 0 for atoms that are no node (heads, documents), else NodeKind + 1.
    static void SetKind(GeAtom* atom, kit::NodeKind kind) {
        atom->kind_ = static_cast<std::uint8_t>(static_cast<int>(kind) + 1);
    }
    static std::uint8_t KindByte(const GeAtom* atom) { return atom->kind_; }
    static void SetNamed(GeAtom* atom) { atom->named_ = true; }
    static bool Named(const GeAtom* atom) { return atom->named_; }

private:
    friend class GeAtom;
    friend class HostNodes;
    static void Enter(GeAtom* atom);
    static void Leave(const GeAtom* atom);
};

namespace kit {

// A new T, or null when memory runs out: the kit's allocations answer null instead of throwing.
template <class T>
T* NewOrNull() {
    try {
        return new T;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Frees what NewOrNull made and clears the caller's pointer.
template <class T>
void DeleteAndClear(T*& object) {
    delete object;
    object = nullptr;
}

// The concrete class of a node: the interface class of its kind, which the atom then records.
template <class Base>
class Node final : public Base {
public:
    Node(Int32 type, NodeKind kind) : Base(type) { HostAtoms::SetKind(this, kind); }
    ~Node() override = default;
};

// The kind of a node that the kit made; false for heads, documents and other atoms.
inline bool KindOf(const GeAtom* atom, NodeKind* kind) {
    const std::uint8_t byte = HostAtoms::KindByte(atom);
    if (byte == 0) return false;
    *kind = static_cast<NodeKind>(byte - 1);
    return true;
}

// The atom as a named node (every BaseList2D); null for heads and for null.
inline BaseList2D* AsNamed(GeAtom* atom) {
    return atom && HostAtoms::Named(atom) ? static_cast<BaseList2D*>(atom) : nullptr;
}
inline const BaseList2D* AsNamed(const GeAtom* atom) {
    return atom && HostAtoms::Named(atom) ? static_cast<const BaseList2D*>(atom) : nullptr;
}

}  // namespace kit

// Creation, destruction, cloning and list plumbing of nodes.
class HostNodes {
public:
    // Original serial -> copy, for every atom that a clone made (nodes and branch heads).
    using CopyPairs = std::vector<std::pair<UInt64, GeAtom*>>;

    // Makes a node of the class of kind; when type is registered with an allocator, attaches
    // that NodeData and runs its Init. Null on failure (nothing is left behind).
    static BaseList2D* Make(Int32 type, kit::NodeKind kind);
    // Takes the node out of its list and frees it with its children and its node data (which
    // frees its branches).
    static void Destroy(GeListNode* node);
    // The copy that GetClone makes; pairs, when given, collects every original/copy pair.
    static BaseList2D* Clone(const BaseList2D& src, Int32 flags, AliasTrans* trn, CopyPairs* pairs);

    // The head that node sits in directly; null for children and free nodes.
    static GeListHead* DirectHead(const GeListNode* node) { return node->head_; }

    // Ask the processor for what walking from a node to its document reads of it: its type, its
    // parent and its head; of a head, its parent. They read and change nothing.
    static void PrefetchPlaces(const GeListNode* node) {
        __builtin_prefetch(node);
        __builtin_prefetch(&node->up_);
        __builtin_prefetch(&node->head_);
    }
    static void PrefetchParent(const GeListHead* head) { __builtin_prefetch(&head->parent_); }
    // The same for what is read of a named node once it is found: its container and its change
    // counter.
    static void PrefetchData(const BaseList2D* node) {
        __builtin_prefetch(&node->data_);
        __builtin_prefetch(&node->dirty_data_);
    }

    // Calls fn for node, its branch heads and every node below it (children and branches),
    // parents before what hangs below them.
    template <class Fn>
    static void ForEachAtom(GeListNode* node, Fn&& fn) {
        fn(static_cast<GeAtom*>(node));
        for (GeListNode* child = node->GetDown(); child; child = child->GetNext())
            ForEachAtom(child, fn);
        BranchInfo branches[kMaxBranches];
        const Int32 count = node->GetBranchInfo(branches, kMaxBranches, 0);
        for (Int32 i = 0; i < count; ++i) {
            if (!branches[i].head) continue;
            fn(static_cast<GeAtom*>(branches[i].head));
            for (GeListNode* n = branches[i].head->GetFirst(); n; n = n->GetNext())
                ForEachAtom(n, fn);
        }
    }

    static constexpr Int32 kMaxBranches = 8;

private:
    friend class GeListNode;
    friend class GeListHead;
    // Links node into a list between prev and next, below parent or in head.
    static void Link(GeListNode* node, GeListNode* parent, GeListHead* head, GeListNode* prev,
                     GeListNode* next);
    static void Unlink(GeListNode* node);
    // True when node is root or hangs below it (through parents and branch heads).
    static bool Below(const GeListNode* node, const GeListNode* root);
    // Every original/copy pair of a clone in progress.
    using MadePairs = std::vector<std::pair<const GeAtom*, GeAtom*>>;
    static BaseList2D* CloneNode(const BaseList2D& src, Int32 flags, AliasTrans* trn,
                                 MadePairs& made);
    static bool CopyBranches(const BaseList2D& src, BaseList2D& dst, Int32 flags, AliasTrans* trn,
                             MadePairs& made);
};
