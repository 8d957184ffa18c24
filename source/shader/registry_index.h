// Which link shaders the scene hook's registry holds, by the serial of each entry's link, so that
// registering a link shader needs no browse of the registry.
#pragma once

#include <unordered_map>

#include "api_atoms.h"
#include "api_data.h"

class RegistryIndex {
public:
    // link_id: the ID of the link inside each registry entry.
    explicit RegistryIndex(Int32 link_id) : link_id_(link_id) {}

    // The number of the first entry whose link carries serial; 0 when there is none. *usable is
    // false when the index could not be read for lack of memory (the answer then means nothing).
    Int32 Find(const BaseContainer& registry, const BaseList2D& hook, UInt64 serial, bool* usable);
    // Records the entry that the plug-in has just appended to the registry.
    void Added(const BaseContainer& registry, const BaseList2D& hook, UInt64 serial, Int32 number);

private:
    // What tells that the registry changed behind the plug-in's back: another container, another
    // entry count or last number, or a change counted on the hook node (as undo makes).
    struct Shape {
        const BaseContainer* registry = nullptr;
        UInt32 dirty = 0;
        Int32 count = -1;
        Int32 last = 0;
        bool operator==(const Shape&) const = default;
    };
    static Shape ShapeOf(const BaseContainer& registry, const BaseList2D& hook);
    // The serial of an entry's link; 0 when the entry is no container holding a link.
    UInt64 SerialOf(const GeData& entry) const;
    bool Read(const BaseContainer& registry);

    Int32 link_id_;
    std::unordered_map<UInt64, Int32> numbers_;  // serial -> entry number
    Shape shape_;
};
