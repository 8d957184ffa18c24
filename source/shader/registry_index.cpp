// The scene hook registry's index: read once from the registry, then kept up to date by the
// additions the plug-in makes itself; read again whenever the registry changed otherwise.
#include "registry_index.h"

#include <new>

RegistryIndex::Shape RegistryIndex::ShapeOf(const BaseContainer& registry, const BaseList2D& hook) {
    const Int32 count = registry.GetCount();
    return Shape{&registry, hook.GetDirty(DIRTYFLAGS_DATA), count,
                 count > 0 ? registry.GetIndexId(count - 1) : 0};
}

UInt64 RegistryIndex::SerialOf(const GeData& entry) const {
    const BaseContainer* bc = entry.GetContainer();
    const GeData* link = bc ? bc->GetDataPointer(link_id_) : nullptr;
    const BaseLink* base_link = link ? link->GetBaseLink() : nullptr;
    return base_link ? base_link->GetSerial() : 0;
}

bool RegistryIndex::Read(const BaseContainer& registry) {
    numbers_.clear();
    shape_ = Shape();
    try {
        numbers_.reserve(static_cast<std::size_t>(registry.GetCount()));
        for (Int32 i = 0; i < registry.GetCount(); ++i)
            if (const UInt64 serial = SerialOf(*registry.GetIndexData(i)))
                numbers_.emplace(serial, registry.GetIndexId(i));
    } catch (const std::bad_alloc&) {
        numbers_.clear();
        return false;
    }
    return true;
}

Int32 RegistryIndex::Find(const BaseContainer& registry, const BaseList2D& hook, UInt64 serial,
                          bool* usable) {
    *usable = true;
    const Shape now = ShapeOf(registry, hook);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!(shape_ == now)) {
            if (!Read(registry)) {
                *usable = false;
                return 0;
            }
            shape_ = now;
        }
        const auto it = numbers_.find(serial);
        if (it == numbers_.end()) return 0;
        // An entry rewritten in place without any sign: read again once.
        const GeData* entry = registry.GetDataPointer(it->second);
        if (entry && SerialOf(*entry) == serial) return it->second;
        shape_ = Shape();
    }
    return 0;
}

void RegistryIndex::Added(const BaseContainer& registry, const BaseList2D& hook, UInt64 serial,
                          Int32 number) {
    const Shape before = shape_;
    try {
        numbers_.emplace(serial, number);
    } catch (const std::bad_alloc&) {
        shape_ = Shape();
        return;
    }
    // Still in step only when the index knew the registry as it was before this entry.
    const Shape now = ShapeOf(registry, hook);
    shape_ = before.registry == now.registry && before.dirty == now.dirty &&
                     before.count + 1 == now.count
                 ? now
                 : Shape();
}
