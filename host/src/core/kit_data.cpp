// GeData, BaseContainer and BrowseContainer.
//
// Nothing here throws to the caller. Running out of memory makes an operation that answers a
// pointer or a Boolean answer null or false, and leaves a copy or an assignment target empty or
// unchanged. Inside the kit a failed copy must not pass for a good one, so the copies used here
// check their result and throw std::bad_alloc, which the public operations catch.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "api_atoms.h"
#include "api_data.h"

namespace {

// Containers up to this size are searched by scanning; larger ones keep an ID index.
constexpr Int32 kLinearMax = 16;

const GeData& EmptyData() {
    static const GeData empty;
    return empty;
}

const String& EmptyString() {
    static const String empty;
    return empty;
}

const Filename& EmptyFilename() {
    static const Filename empty;
    return empty;
}

GeData CopyOrThrow(const GeData& data) {
    GeData copy(data);
    if (copy.GetType() != data.GetType()) throw std::bad_alloc();
    return copy;
}

// A new T made from value; null when memory runs out.
template <class T, class From>
T* NewOrNull(const From& value) noexcept {
    try {
        return new T(value);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Stores a value made on the heap; when memory ran out (made is null), the data holds nothing.
template <class T>
void Hold(T* made, T*& slot, Int32& type, Int32 kind) {
    slot = made;
    type = made ? kind : DA_NIL;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// GeData

// A scene holds millions of values: an entry of a container is one value, ID included.
static_assert(sizeof(GeData) == 32);

GeData::GeData(Int32 v) : type_(DA_LONG) { u_.l = v; }
GeData::GeData(Float v) : type_(DA_REAL) { u_.r = v; }
GeData::GeData(const Vector& v) : type_(DA_VECTOR) { new (&u_.v) Vector(v); }
GeData::GeData(const BaseLink& v) : type_(DA_ALIASLINK) { new (&u_.link) BaseLink(v); }

GeData::GeData(const String& v) { Hold(NewOrNull<String>(v), u_.s, type_, DA_STRING); }
GeData::GeData(const char* v) { Hold(NewOrNull<String>(v), u_.s, type_, DA_STRING); }
GeData::GeData(const Filename& v) { Hold(NewOrNull<Filename>(v), u_.f, type_, DA_FILENAME); }
GeData::GeData(const ShaderLinkData& v) {
    Hold(NewOrNull<ShaderLinkData>(v), u_.sl, type_, CUSTOMDATA_SHADERLINK);
}

GeData::GeData(const BaseContainer& v) {
    BaseContainer* copy = NewOrNull<BaseContainer>(v);
    // A copy that came out short for want of memory is no copy.
    if (copy && copy->GetCount() != v.GetCount()) {
        delete copy;
        copy = nullptr;
    }
    Hold(copy, u_.c, type_, DA_CONTAINER);
}

GeData GeData::FromPointer(void* p) {
    GeData d;
    d.u_.p = p;
    d.type_ = DA_POINTER;
    return d;
}

GeData::GeData(const GeData& other) {
    switch (other.type_) {
        case DA_STRING:
            *this = GeData(*other.u_.s);
            break;
        case DA_FILENAME:
            *this = GeData(*other.u_.f);
            break;
        case DA_CONTAINER:
            *this = GeData(*other.u_.c);
            break;
        case CUSTOMDATA_SHADERLINK:
            *this = GeData(*other.u_.sl);
            break;
        default:
            // The other kinds are plain values.
            std::memcpy(static_cast<void*>(&u_), &other.u_, sizeof(u_));
            type_ = other.type_;
    }
}

GeData::GeData(GeData&& other) noexcept { Take(other); }

GeData& GeData::operator=(const GeData& other) {
    if (this == &other) return *this;
    GeData copy(other);
    // Out of memory: the old value stays rather than being lost.
    if (copy.GetType() == other.GetType()) *this = std::move(copy);
    return *this;
}

GeData& GeData::operator=(GeData&& other) noexcept {
    if (this == &other) return *this;
    Clear();
    Take(other);
    return *this;
}

GeData::~GeData() { Clear(); }

// Frees what the value holds on the heap; the data then holds nothing.
void GeData::Clear() noexcept {
    switch (type_) {
        case DA_STRING:
            delete u_.s;
            break;
        case DA_FILENAME:
            delete u_.f;
            break;
        case DA_CONTAINER:
            delete u_.c;
            break;
        case CUSTOMDATA_SHADERLINK:
            delete u_.sl;
            break;
        default:
            break;
    }
    type_ = DA_NIL;
}

// Moves other's value (and what it holds on the heap) here; other then holds nothing. The value
// kinds are plain or pointers, so the bytes move as they are. Assumes this holds nothing.
void GeData::Take(GeData& other) noexcept {
    std::memcpy(static_cast<void*>(&u_), &other.u_, sizeof(u_));
    type_ = other.type_;
    other.type_ = DA_NIL;
}

Int32 GeData::GetLong() const { return type_ == DA_LONG ? u_.l : 0; }

Float GeData::GetReal() const { return type_ == DA_REAL ? u_.r : 0.0; }

Vector GeData::GetVector() const { return type_ == DA_VECTOR ? u_.v : Vector(); }

const String& GeData::GetString() const { return type_ == DA_STRING ? *u_.s : EmptyString(); }

const Filename& GeData::GetFilename() const {
    return type_ == DA_FILENAME ? *u_.f : EmptyFilename();
}

BaseContainer* GeData::GetContainer() const { return type_ == DA_CONTAINER ? u_.c : nullptr; }

const BaseLink* GeData::GetBaseLink() const { return type_ == DA_ALIASLINK ? &u_.link : nullptr; }

BaseList2D* GeData::GetLink(const BaseDocument* doc, Int32 instance_of) const {
    const BaseLink* link = GetBaseLink();
    return link ? link->GetLink(doc, instance_of) : nullptr;
}

void* GeData::GetPointer() const { return type_ == DA_POINTER ? u_.p : nullptr; }

CustomDataType* GeData::GetCustomDataType(Int32 type) const {
    if (type != CUSTOMDATA_SHADERLINK) return nullptr;
    return type_ == CUSTOMDATA_SHADERLINK ? u_.sl : nullptr;
}

bool operator==(const GeData& a, const GeData& b) {
    if (a.type_ != b.type_) return false;
    switch (a.type_) {
        case DA_NIL:
            return true;
        case DA_LONG:
            return a.u_.l == b.u_.l;
        case DA_REAL:
            return a.u_.r == b.u_.r;
        case DA_VECTOR:
            return a.u_.v == b.u_.v;
        case DA_STRING:
            return *a.u_.s == *b.u_.s;
        case DA_FILENAME:
            return *a.u_.f == *b.u_.f;
        case DA_CONTAINER:
            return *a.u_.c == *b.u_.c;
        case DA_ALIASLINK:
            return a.u_.link == b.u_.link;
        case CUSTOMDATA_SHADERLINK:
            return a.u_.sl->link == b.u_.sl->link;
        case DA_POINTER:
            return a.u_.p == b.u_.p;
        default:
            return false;
    }
}

// ------------------------------------------------------------------------------------------------
// The ID index of large containers: an open-addressing hash table (linear probing) whose slots hold
// the position of an ID's first entry plus one (0: a free slot). The ID is read from the entry
// itself, so a slot takes one byte in a container of up to 255 entries (two up to 65 535, else
// four), and table and header are one allocation: a material's 35 IDs take 72 bytes. It is changed
// only by the container's mutating operations, so any number of threads may read a container at
// once.

struct BaseContainer::Index {
    // Answers null when memory runs out; the container then scans.
    static std::unique_ptr<Index> Make(const std::vector<Entry>& entries) {
        int bits = 5;
        while (3 * (std::size_t{1} << bits) < 4 * (entries.size() + 1)) ++bits;
        const int width = entries.size() > 0xFFFF ? 4 : entries.size() > 0xFF ? 2 : 1;
        std::unique_ptr<Index> index(new (Room{bits, width}) Index(bits, width));
        if (!index) return nullptr;
        for (std::size_t i = 0; i < entries.size(); ++i) index->Add(entries, i);
        return index;
    }

    std::unique_ptr<Index> Clone() const {
        std::unique_ptr<Index> copy(new (Room{bits_, width_}) Index(bits_, width_));
        if (copy) {
            copy->used_ = used_;
            std::memcpy(copy->Slots(), Slots(), SlotBytes(bits_, width_));
        }
        return copy;
    }

    Int32 Find(const std::vector<Entry>& entries, Int32 id) const {
        for (std::size_t i = Home(id);; i = (i + 1) & Mask()) {
            const UInt32 s = Slot(i);
            if (s == 0) return -1;
            if (entries[s - 1].id() == id) return static_cast<Int32>(s - 1);
        }
    }

    // Takes in the last of the entries; false when the table has no room for it and must be made
    // again.
    bool Appended(const std::vector<Entry>& entries) {
        const std::size_t pos = entries.size() - 1;
        if (!Fits(entries.size())) return false;
        Add(entries, pos);
        return true;
    }

    // Follows the insertion of entry pos (the entries behind it have moved up by one); false when
    // the table must be made again.
    bool Inserted(const std::vector<Entry>& entries, std::size_t pos) {
        if (!Fits(entries.size())) return false;
        Shift(pos, 1);
        Add(entries, pos);
        return true;
    }

    // Follows the removal of entry pos, called while the entries still hold it; erase then takes
    // it out. Another entry of its ID behind it becomes the first.
    template <class Erase>
    void Removing(std::vector<Entry>& entries, std::size_t pos, Erase erase) {
        const Int32 id = entries[pos].id();
        EraseSlot(entries, id);
        erase();
        Shift(pos + 1, -1);
        // Every ID has one slot, so more entries than slots means some ID appears twice.
        if (entries.size() == static_cast<std::size_t>(used_)) return;
        for (std::size_t k = pos; k < entries.size(); ++k) {
            if (entries[k].id() == id) {
                Add(entries, k);
                break;
            }
        }
    }

    static void operator delete(void* p) noexcept { ::operator delete(p); }

private:
    struct Room {
        int bits;
        int width;  // bytes a slot
    };
    static std::size_t SlotBytes(int bits, int width) {
        return (std::size_t{1} << bits) * static_cast<std::size_t>(width);
    }
    static void* operator new(std::size_t size, Room room) noexcept {
        void* p = ::operator new(size + SlotBytes(room.bits, room.width), std::nothrow);
        if (p) std::memset(static_cast<char*>(p) + size, 0, SlotBytes(room.bits, room.width));
        return p;
    }
    Index(int bits, int width) noexcept
        : bits_(static_cast<std::uint8_t>(bits)), width_(static_cast<std::uint8_t>(width)) {}

    void* Slots() { return this + 1; }
    const void* Slots() const { return this + 1; }
    UInt32 Slot(std::size_t i) const {
        switch (width_) {
            case 1:
                return static_cast<const std::uint8_t*>(Slots())[i];
            case 2:
                return static_cast<const std::uint16_t*>(Slots())[i];
            default:
                return static_cast<const UInt32*>(Slots())[i];
        }
    }
    void SetSlot(std::size_t i, std::size_t pos_plus_one) {
        switch (width_) {
            case 1:
                static_cast<std::uint8_t*>(Slots())[i] = static_cast<std::uint8_t>(pos_plus_one);
                break;
            case 2:
                static_cast<std::uint16_t*>(Slots())[i] = static_cast<std::uint16_t>(pos_plus_one);
                break;
            default:
                static_cast<UInt32*>(Slots())[i] = static_cast<UInt32>(pos_plus_one);
        }
    }

    std::size_t Mask() const { return (std::size_t{1} << bits_) - 1; }
    std::size_t Home(Int32 id) const {
        // Fibonacci hashing spreads runs of neighbouring IDs over the whole table.
        return static_cast<std::size_t>(
            (static_cast<UInt64>(static_cast<UInt32>(id)) * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }

    // Whether the table has room for one more ID and its slots can hold the positions of count
    // entries.
    bool Fits(std::size_t count) const {
        if (4 * (static_cast<std::size_t>(used_) + 1) > 3 * (Mask() + 1)) return false;
        return width_ == 4 || count < (std::size_t{1} << (8 * width_));
    }

    // Moves every position at or after from by delta.
    void Shift(std::size_t from, int delta) {
        for (std::size_t i = 0; i <= Mask(); ++i) {
            const UInt32 s = Slot(i);
            if (s != 0 && s - 1 >= from) SetSlot(i, static_cast<std::size_t>(s + delta));
        }
    }

    // Frees the slot of id, moving later members of its probe run back so that no search stops
    // early at the hole. The entries must still hold every position that the slots name.
    void EraseSlot(const std::vector<Entry>& entries, Int32 id) {
        std::size_t i = Home(id);
        while (Slot(i) != 0 && entries[Slot(i) - 1].id() != id) i = (i + 1) & Mask();
        if (Slot(i) == 0) return;
        SetSlot(i, 0);
        --used_;
        for (std::size_t j = (i + 1) & Mask(); Slot(j) != 0; j = (j + 1) & Mask()) {
            const std::size_t home = Home(entries[Slot(j) - 1].id());
            const bool stays = (i <= j) ? (i < home && home <= j) : (i < home || home <= j);
            if (stays) continue;
            SetSlot(i, Slot(j));
            SetSlot(j, 0);
            i = j;
        }
    }

    // Places entry pos, which becomes the first of its ID unless an earlier entry has the ID;
    // there must be room.
    void Add(const std::vector<Entry>& entries, std::size_t pos) {
        const Int32 id = entries[pos].id();
        std::size_t i = Home(id);
        for (; Slot(i) != 0; i = (i + 1) & Mask()) {
            if (entries[Slot(i) - 1].id() != id) continue;
            if (Slot(i) - 1 > pos) SetSlot(i, pos + 1);
            return;
        }
        SetSlot(i, pos + 1);
        ++used_;
    }

    Int32 used_ = 0;
    std::uint8_t bits_;
    std::uint8_t width_;
};

// ------------------------------------------------------------------------------------------------
// BaseContainer

BaseContainer::BaseContainer(Int32 id) : id_(id) {}

BaseContainer::BaseContainer(const BaseContainer& other) : id_(other.id_) {
    try {
        entries_.reserve(other.entries_.size());
        for (const Entry& e : other.entries_)
            entries_.push_back(Entry{e.id(), CopyOrThrow(e.data)});
    } catch (const std::bad_alloc&) {
        entries_.clear();
        return;
    }
    if (other.index_) index_ = other.index_->Clone();
    Reindex();
}

BaseContainer::BaseContainer(BaseContainer&& other) noexcept
    : id_(other.id_), entries_(std::move(other.entries_)), index_(std::move(other.index_)) {
    other.entries_.clear();
}

BaseContainer& BaseContainer::operator=(const BaseContainer& other) {
    if (this == &other) return *this;
    BaseContainer copy(other);
    // Out of memory: the old contents stay rather than being lost.
    if (copy.GetCount() == other.GetCount()) *this = std::move(copy);
    return *this;
}

BaseContainer& BaseContainer::operator=(BaseContainer&& other) noexcept {
    if (this == &other) return *this;
    id_ = other.id_;
    entries_ = std::move(other.entries_);
    index_ = std::move(other.index_);
    other.entries_.clear();
    return *this;
}

BaseContainer::~BaseContainer() = default;

Int32 BaseContainer::FindIndex(Int32 id) const {
    if (index_) return index_->Find(entries_, id);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].id() == id) return static_cast<Int32>(i);
    return -1;
}

// Brings the index in line with the entries: built when the container has outgrown scanning and
// has none (or lost it for want of memory), dropped when the container has shrunk. An index that
// cannot follow a change in place is dropped by the change and built again here.
void BaseContainer::Reindex() {
    if (GetCount() <= kLinearMax) {
        index_.reset();
        return;
    }
    if (!index_) index_ = Index::Make(entries_);
}

Int32 BaseContainer::GetType(Int32 id) const {
    const GeData* d = GetDataPointer(id);
    return d ? d->GetType() : DA_NIL;
}

const GeData* BaseContainer::GetDataPointer(Int32 id) const {
    const Int32 pos = FindIndex(id);
    return pos < 0 ? nullptr : &entries_[static_cast<std::size_t>(pos)].data;
}

GeData* BaseContainer::GetDataPointer(Int32 id) {
    const Int32 pos = FindIndex(id);
    return pos < 0 ? nullptr : &entries_[static_cast<std::size_t>(pos)].data;
}

const GeData& BaseContainer::GetData(Int32 id) const {
    const GeData* d = GetDataPointer(id);
    return d ? *d : EmptyData();
}

GeData* BaseContainer::SetData(Int32 id, const GeData& data) {
    GeData* existing = GetDataPointer(id);
    if (!existing) return InsData(id, data);
    try {
        // Copy first: data may live inside the value being replaced.
        *existing = CopyOrThrow(data);
        return existing;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

GeData* BaseContainer::InsData(Int32 id, const GeData& data) {
    try {
        GeData copy = CopyOrThrow(data);
        entries_.push_back(Entry{id, std::move(copy)});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (index_ && !index_->Appended(entries_)) index_.reset();
    Reindex();
    return &entries_.back().data;
}

void BaseContainer::Reserve(Int32 count) {
    try {
        entries_.reserve(static_cast<std::size_t>(std::max(count, 0)));
    } catch (const std::bad_alloc&) {
        // Without the room the container still grows entry by entry.
    }
}

GeData* BaseContainer::InsDataAfter(Int32 id, const GeData& data, const GeData* after) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [after](const Entry& e) { return &e.data == after; });
    if (!after || it == entries_.end()) return InsData(id, data);
    const auto pos = static_cast<Int32>(it - entries_.begin()) + 1;
    try {
        GeData copy = CopyOrThrow(data);
        entries_.insert(entries_.begin() + pos, Entry{id, std::move(copy)});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (index_ && !index_->Inserted(entries_, static_cast<std::size_t>(pos))) index_.reset();
    Reindex();
    return &entries_[static_cast<std::size_t>(pos)].data;
}

bool BaseContainer::RemoveData(Int32 id) {
    const Int32 pos = FindIndex(id);
    if (pos < 0) return false;
    const auto erase = [&] { entries_.erase(entries_.begin() + pos); };
    if (index_)
        index_->Removing(entries_, static_cast<std::size_t>(pos), erase);
    else
        erase();
    Reindex();
    return true;
}

void BaseContainer::FlushAll() {
    entries_.clear();
    index_.reset();
}

void BaseContainer::CopyTo(BaseContainer* dest, Int32 /*flags*/, AliasTrans* /*trn*/) const {
    if (dest) *dest = *this;
}

namespace {

// The value of an entry of the given type, def when the entry is absent or of another type.
template <class T, class Read>
T ReadTyped(const GeData* d, Int32 type, const T& def, Read read) {
    return (d && d->GetType() == type) ? T(read(*d)) : def;
}

}  // namespace

bool BaseContainer::GetBool(Int32 id, bool def) const {
    return ReadTyped(GetDataPointer(id), DA_LONG, def, [](const GeData& d) { return d.GetBool(); });
}

Int32 BaseContainer::GetLong(Int32 id, Int32 def) const {
    return ReadTyped(GetDataPointer(id), DA_LONG, def, [](const GeData& d) { return d.GetLong(); });
}

Float BaseContainer::GetReal(Int32 id, Float def) const {
    return ReadTyped(GetDataPointer(id), DA_REAL, def, [](const GeData& d) { return d.GetReal(); });
}

Vector BaseContainer::GetVector(Int32 id, const Vector& def) const {
    return ReadTyped(GetDataPointer(id), DA_VECTOR, def,
                     [](const GeData& d) { return d.GetVector(); });
}

String BaseContainer::GetString(Int32 id, const String& def) const {
    try {
        return ReadTyped(GetDataPointer(id), DA_STRING, def,
                         [](const GeData& d) -> const String& { return d.GetString(); });
    } catch (const std::bad_alloc&) {
        return String();
    }
}

Filename BaseContainer::GetFilename(Int32 id, const Filename& def) const {
    try {
        return ReadTyped(GetDataPointer(id), DA_FILENAME, def,
                         [](const GeData& d) -> const Filename& { return d.GetFilename(); });
    } catch (const std::bad_alloc&) {
        return Filename();
    }
}

BaseContainer BaseContainer::GetContainer(Int32 id) const {
    const BaseContainer* bc = GetContainerInstance(id);
    return bc ? BaseContainer(*bc) : BaseContainer();
}

BaseContainer* BaseContainer::GetContainerInstance(Int32 id) {
    const GeData* d = GetDataPointer(id);
    return d ? d->GetContainer() : nullptr;
}

const BaseContainer* BaseContainer::GetContainerInstance(Int32 id) const {
    const GeData* d = GetDataPointer(id);
    return d ? d->GetContainer() : nullptr;
}

BaseList2D* BaseContainer::GetLink(Int32 id, const BaseDocument* doc, Int32 instance_of) const {
    const GeData* d = GetDataPointer(id);
    return d ? d->GetLink(doc, instance_of) : nullptr;
}

void* BaseContainer::GetPointer(Int32 id) const {
    const GeData* d = GetDataPointer(id);
    return d ? d->GetPointer() : nullptr;
}

void BaseContainer::SetLink(Int32 id, const GeAtom* atom) {
    BaseLink link;
    link.SetSerial(atom ? atom->GetSerial() : 0);
    SetData(id, GeData(link));
}

Int32 BaseContainer::GetIndexId(Int32 index) const {
    return (index >= 0 && index < GetCount()) ? entries_[static_cast<std::size_t>(index)].id() : 0;
}

GeData* BaseContainer::GetIndexData(Int32 index) {
    return (index >= 0 && index < GetCount()) ? &entries_[static_cast<std::size_t>(index)].data
                                              : nullptr;
}

const GeData* BaseContainer::GetIndexData(Int32 index) const {
    return (index >= 0 && index < GetCount()) ? &entries_[static_cast<std::size_t>(index)].data
                                              : nullptr;
}

bool operator==(const BaseContainer& a, const BaseContainer& b) {
    if (a.id_ != b.id_ || a.entries_.size() != b.entries_.size()) return false;
    return std::equal(
        a.entries_.begin(), a.entries_.end(), b.entries_.begin(),
        [](const auto& x, const auto& y) { return x.id() == y.id() && x.data == y.data; });
}

// ------------------------------------------------------------------------------------------------
// BrowseContainer

bool BrowseContainer::GetNext(Int32* id, GeData** data) {
    if (!bc_ || next_ >= bc_->GetCount()) return false;
    if (id) *id = bc_->GetIndexId(next_);
    // The host hands out writable values while browsing, as it does from GetDataPointer.
    if (data) *data = const_cast<GeData*>(bc_->GetIndexData(next_));
    ++next_;
    return true;
}
