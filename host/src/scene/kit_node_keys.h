// The keys of a document's nodes while it is written to a scene file: the file's own keys, and
// keys made for the nodes that links point at.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "api_document.h"

namespace kit::scene {

// The keys of a document's nodes while it is written: looked up for every node and every link.
// Nodes are known by serial, which a link holds, so naming a link's target needs no look-up of the
// target itself. A loaded document's nodes have serials of one dense run, made in the order the
// file lists them and written in that order again: those keys sit in an array indexed by serial,
// which the writer walks nearly in order; the rest in an open-addressing table.
class NodeKeys {
public:
    // The keys that the document's file gave its nodes stay; the nodes that links point at and
    // that have none get one from their names, unique in the file. Counts the document's nodes
    // and their container entries on the way.
    void Assign(const BaseDocument* doc, std::size_t* nodes, std::size_t* entries);

    const std::string* Find(UInt64 serial) const {
        if (serial - base_ < dense_.size()) return dense_[serial - base_];
        return slots_.empty() || serial == 0 ? nullptr : slots_[Probe(serial)].key;
    }
    const std::string* Find(const GeAtom* node) const { return Find(node->GetSerial()); }

private:
    // Gives the serials from first to last (a run at most a few times longer than the nodes in it)
    // array places; before any Add.
    void Cover(UInt64 first, UInt64 last) {
        dense_.assign(last - first + 1, nullptr);
        base_ = first;
    }
    // The first key of a node stays.
    void Add(const GeAtom* node, const std::string* key) {
        if (const std::string** place = Dense(node->GetSerial())) {
            if (!*place) *place = key;
            return;
        }
        Reserve(used_ + 1);
        Slot& slot = slots_[Probe(node->GetSerial())];
        if (slot.serial != 0) return;
        slot = {node->GetSerial(), key};
        ++used_;
    }
    // Keys for those of the nodes without one that links point at.
    void MakeKeys(const BaseDocument* doc, const std::vector<const BaseList2D*>& keyless);

    struct Slot {
        UInt64 serial = 0;  // 0: the slot is free
        const std::string* key = nullptr;
    };
    const std::string** Dense(UInt64 serial) {
        return serial - base_ < dense_.size() ? &dense_[serial - base_] : nullptr;
    }
    void Reserve(std::size_t n) {
        std::size_t size = 16;
        while (size < 2 * n) size *= 2;
        if (size > slots_.size()) Rehash(size);
    }
    // The slot of a serial, or the free slot where it would go.
    std::size_t Probe(UInt64 serial) const {
        const std::size_t mask = slots_.size() - 1;
        // Fibonacci hashing spreads runs of serials over the table.
        std::size_t i = (serial * 0x9E3779B97F4A7C15ull) >> 20;
        for (i &= mask; slots_[i].serial != 0 && slots_[i].serial != serial; i = (i + 1) & mask) {
        }
        return i;
    }
    void Rehash(std::size_t size) {
        std::vector<Slot> old(size);
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.serial != 0) slots_[Probe(s.serial)] = s;
    }

    UInt64 base_ = 0;
    std::deque<std::string> made_;  // keys made for nodes that had none
    std::vector<const std::string*> dense_;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace kit::scene
