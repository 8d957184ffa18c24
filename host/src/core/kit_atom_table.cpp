// The live-atom table: serial -> atom, read without a lock.
//
// Serials come from one counter, so the table is an array indexed by serial: a directory of pages,
// each page 2^16 slots of one word (the atom's address, its lowest bit set while the atom is
// hidden). A lookup is two loads. Writers (atoms made, destroyed, hidden, rebound) take a mutex.
// Each 4 KiB block of a page counts its live atoms; a block whose serials are all issued and whose
// atoms are all gone is handed back to the system (a fresh read of it gives zeros, which a reader
// takes for "no atom"), so the table keeps about 8 bytes per live atom plus the blocks that are
// partly in use. Serials beyond the directory (after 2^32 atoms) go to a locked map.
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

#include "core/kit_nodes.h"

namespace {

constexpr UInt64 kPageBits = 16;
constexpr UInt64 kPageSlots = UInt64{1} << kPageBits;
constexpr UInt64 kPages = UInt64{1} << 16;
constexpr UInt64 kBlockSlots = 4096 / sizeof(std::uintptr_t);
constexpr UInt64 kBlocks = kPageSlots / kBlockSlots;
constexpr std::uintptr_t kHiddenBit = 1;

using Slot = std::atomic<std::uintptr_t>;

struct Page {
    Slot* slots = nullptr;             // kPageSlots, mapped anonymous memory
    std::uint16_t live[kBlocks] = {};  // live atoms per block; written under the mutex
};

struct Overflow {
    GeAtom* atom;
    bool hidden;
};

struct AtomTable {
    std::mutex mutex;
    std::atomic<Page*> pages[kPages] = {};
    std::unordered_map<UInt64, Overflow> overflow;  // serials of kPages * kPageSlots and above
    std::size_t live = 0;
};

// Never destroyed: atoms owned by static objects may outlive every other static.
AtomTable& Table() {
    static AtomTable* table = new AtomTable;
    return *table;
}

std::atomic<UInt64> g_next_serial{1};

bool InDirectory(UInt64 serial) { return (serial >> kPageBits) < kPages; }

// The slot of a serial of the directory; null when its page was never made.
Slot* FindSlot(AtomTable& table, UInt64 serial) {
    Page* page = table.pages[serial >> kPageBits].load(std::memory_order_acquire);
    return page ? &page->slots[serial & (kPageSlots - 1)] : nullptr;
}

// The same, making the page; throws std::bad_alloc when memory runs out. Under the mutex.
Slot& MakeSlot(AtomTable& table, UInt64 serial) {
    std::atomic<Page*>& entry = table.pages[serial >> kPageBits];
    Page* page = entry.load(std::memory_order_relaxed);
    if (!page) {
        page = new Page{};
        void* memory = mmap(nullptr, kPageSlots * sizeof(Slot), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            delete page;
            throw std::bad_alloc();
        }
        page->slots = static_cast<Slot*>(memory);
        entry.store(page, std::memory_order_release);
    }
    return page->slots[serial & (kPageSlots - 1)];
}

// Counts an atom into or out of its block; an emptied block whose serials are all issued goes back
// to the system. Under the mutex.
void CountInBlock(AtomTable& table, UInt64 serial, int change) {
    Page* page = table.pages[serial >> kPageBits].load(std::memory_order_relaxed);
    const UInt64 block = (serial & (kPageSlots - 1)) / kBlockSlots;
    page->live[block] = static_cast<std::uint16_t>(page->live[block] + change);
    if (page->live[block] != 0) return;
    const UInt64 block_end = (serial | (kBlockSlots - 1)) + 1;
    if (g_next_serial.load(std::memory_order_relaxed) < block_end) return;
    madvise(&page->slots[block * kBlockSlots], kBlockSlots * sizeof(Slot), MADV_DONTNEED);
}

GeAtom* AtomOf(std::uintptr_t word) { return reinterpret_cast<GeAtom*>(word & ~kHiddenBit); }

// Puts the atom under the serial (which no atom carries). Under the mutex.
void Place(AtomTable& table, GeAtom* atom, UInt64 serial, bool hidden) {
    if (InDirectory(serial)) {
        MakeSlot(table, serial)
            .store(reinterpret_cast<std::uintptr_t>(atom) | (hidden ? kHiddenBit : 0),
                   std::memory_order_release);
        CountInBlock(table, serial, +1);
    } else {
        table.overflow.emplace(serial, Overflow{atom, hidden});
    }
    ++table.live;
}

// Takes the atom's serial out when it is the atom's; answers whether it was hidden. Under the
// mutex.
bool Take(AtomTable& table, const GeAtom* atom, UInt64 serial, bool* hidden) {
    if (InDirectory(serial)) {
        Slot* slot = FindSlot(table, serial);
        const std::uintptr_t word = slot ? slot->load(std::memory_order_relaxed) : 0;
        if (word == 0 || AtomOf(word) != atom) return false;
        *hidden = word & kHiddenBit;
        slot->store(0, std::memory_order_release);
        CountInBlock(table, serial, -1);
    } else {
        const auto it = table.overflow.find(serial);
        if (it == table.overflow.end() || it->second.atom != atom) return false;
        *hidden = it->second.hidden;
        table.overflow.erase(it);
    }
    --table.live;
    return true;
}

// The word of a serial: the atom's address and hidden bit; 0 when no atom carries it.
std::uintptr_t WordOf(AtomTable& table, UInt64 serial) {
    if (serial == 0) return 0;
    if (InDirectory(serial)) {
        const Slot* slot = FindSlot(table, serial);
        return slot ? slot->load(std::memory_order_acquire) : 0;
    }
    std::lock_guard lock(table.mutex);
    const auto it = table.overflow.find(serial);
    if (it == table.overflow.end()) return 0;
    return reinterpret_cast<std::uintptr_t>(it->second.atom) | (it->second.hidden ? kHiddenBit : 0);
}

}  // namespace

void HostAtoms::Enter(GeAtom* atom) {
    AtomTable& table = Table();
    std::lock_guard lock(table.mutex);
    atom->serial_ = g_next_serial.fetch_add(1, std::memory_order_relaxed);
    Place(table, atom, atom->serial_, false);
}

void HostAtoms::Leave(const GeAtom* atom) {
    AtomTable& table = Table();
    std::lock_guard lock(table.mutex);
    bool hidden = false;
    Take(table, atom, atom->serial_, &hidden);
}

GeAtom* HostAtoms::Find(UInt64 serial) {
    const std::uintptr_t word = WordOf(Table(), serial);
    return (word & kHiddenBit) ? nullptr : AtomOf(word);
}

void HostAtoms::Prefetch(UInt64 serial) {
    if (serial == 0 || !InDirectory(serial)) return;
    if (const Slot* slot = FindSlot(Table(), serial)) __builtin_prefetch(slot);
}

bool HostAtoms::InUse(UInt64 serial) { return WordOf(Table(), serial) != 0; }

void HostAtoms::SetHidden(const GeAtom* atom, bool hidden) {
    AtomTable& table = Table();
    std::lock_guard lock(table.mutex);
    const UInt64 serial = atom->serial_;
    if (!InDirectory(serial)) {
        const auto it = table.overflow.find(serial);
        if (it != table.overflow.end() && it->second.atom == atom) it->second.hidden = hidden;
        return;
    }
    Slot* slot = FindSlot(table, serial);
    const std::uintptr_t word = slot ? slot->load(std::memory_order_relaxed) : 0;
    if (word != 0 && AtomOf(word) == atom)
        slot->store((word & ~kHiddenBit) | (hidden ? kHiddenBit : 0), std::memory_order_release);
}

bool HostAtoms::Rebind(GeAtom* atom, UInt64 serial) {
    AtomTable& table = Table();
    std::lock_guard lock(table.mutex);
    if (serial == 0 || serial >= g_next_serial.load(std::memory_order_relaxed)) return false;
    if (InDirectory(serial)) {
        const Slot* slot = FindSlot(table, serial);
        if (slot && slot->load(std::memory_order_relaxed) != 0) return false;
    } else if (table.overflow.contains(serial)) {
        return false;
    }
    bool hidden = false;
    Take(table, atom, atom->serial_, &hidden);
    atom->serial_ = serial;
    Place(table, atom, serial, hidden);
    return true;
}

std::size_t HostAtoms::LiveCount() {
    AtomTable& table = Table();
    std::lock_guard lock(table.mutex);
    return table.live;
}
