// GeData, BaseContainer and BrowseContainer.
//
// Nothing here throws to the caller. Running out of memory makes an operation that answers a
// pointer or a Boolean answer null or false, and leaves a copy or an assignment target empty or
// unchanged. Inside the kit a failed copy must not pass for a good one, so the copies used here
// check their result and throw std::bad_alloc, which the public operations catch.
#include <algorithm>
#include <array>
#include <new>
#include <type_traits>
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

// The host's type number of each kind of value that a GeData holds.
constexpr Int32 TypeNumber(std::type_identity<std::monostate>) { return DA_NIL; }
constexpr Int32 TypeNumber(std::type_identity<Int32>) { return DA_LONG; }
constexpr Int32 TypeNumber(std::type_identity<Float>) { return DA_REAL; }
constexpr Int32 TypeNumber(std::type_identity<Vector>) { return DA_VECTOR; }
constexpr Int32 TypeNumber(std::type_identity<String>) { return DA_STRING; }
constexpr Int32 TypeNumber(std::type_identity<Filename>) { return DA_FILENAME; }
constexpr Int32 TypeNumber(std::type_identity<std::unique_ptr<BaseContainer>>) {
    return DA_CONTAINER;
}
constexpr Int32 TypeNumber(std::type_identity<BaseLink>) { return DA_ALIASLINK; }
constexpr Int32 TypeNumber(std::type_identity<std::unique_ptr<ShaderLinkData>>) {
    return CUSTOMDATA_SHADERLINK;
}
constexpr Int32 TypeNumber(std::type_identity<void*>) { return DA_POINTER; }

// The type numbers in the order of the variant's alternatives.
template <class Variant, std::size_t... I>
constexpr std::array<Int32, sizeof...(I)> TypeNumbers(std::index_sequence<I...>) {
    return {TypeNumber(std::type_identity<std::variant_alternative_t<I, Variant>>())...};
}

std::unique_ptr<BaseContainer> CopyOrThrow(const BaseContainer& bc) {
    auto copy = std::make_unique<BaseContainer>(bc);
    if (copy->GetCount() != bc.GetCount()) throw std::bad_alloc();
    return copy;
}

GeData CopyOrThrow(const GeData& data) {
    GeData copy(data);
    if (copy.GetType() != data.GetType()) throw std::bad_alloc();
    return copy;
}

// A deep copy of a GeData's value; throws std::bad_alloc.
template <class Value>
Value CopyValue(const Value& value) {
    return std::visit(
        [](const auto& v) -> Value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::unique_ptr<BaseContainer>>) {
                return Value(std::in_place_type<T>, v ? CopyOrThrow(*v) : nullptr);
            } else if constexpr (std::is_same_v<T, std::unique_ptr<ShaderLinkData>>) {
                return Value(std::in_place_type<T>,
                             v ? std::make_unique<ShaderLinkData>(*v) : nullptr);
            } else {
                return Value(std::in_place_type<T>, v);
            }
        },
        value);
}

// Makes a value of type T into v; when memory runs out, v holds nothing.
template <class T, class Value, class Make>
void Store(Value& v, Make make) {
    try {
        v.template emplace<T>(make());
    } catch (const std::bad_alloc&) {
        v.template emplace<std::monostate>();
    }
}

// Applies a change to a container's index. An index that cannot follow for want of memory is
// dropped; reads then scan until the index is built again.
template <class IndexT, class Change>
void Follow(std::unique_ptr<IndexT>& index, Change change) {
    if (!index) return;
    try {
        change(*index);
    } catch (const std::bad_alloc&) {
        index.reset();
    }
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// GeData

GeData::GeData(Int32 v) : v_(std::in_place_type<Int32>, v) {}
GeData::GeData(Float v) : v_(std::in_place_type<Float>, v) {}
GeData::GeData(const Vector& v) : v_(std::in_place_type<Vector>, v) {}
GeData::GeData(const BaseLink& v) : v_(std::in_place_type<BaseLink>, v) {}

GeData::GeData(const String& v) {
    Store<String>(v_, [&v] { return v; });
}
GeData::GeData(const char* v) {
    Store<String>(v_, [v] { return String(v); });
}
GeData::GeData(const Filename& v) {
    Store<Filename>(v_, [&v] { return v; });
}

GeData::GeData(const BaseContainer& v) {
    Store<std::unique_ptr<BaseContainer>>(v_, [&v] { return CopyOrThrow(v); });
}

GeData::GeData(const ShaderLinkData& v) {
    Store<std::unique_ptr<ShaderLinkData>>(v_,
                                           [&v] { return std::make_unique<ShaderLinkData>(v); });
}

GeData GeData::FromPointer(void* p) {
    GeData d;
    d.v_.emplace<void*>(p);
    return d;
}

GeData::GeData(const GeData& other) {
    try {
        v_ = CopyValue(other.v_);
    } catch (const std::bad_alloc&) {
        v_.emplace<std::monostate>();
    }
}

GeData::GeData(GeData&& other) noexcept : v_(std::move(other.v_)) {
    other.v_.emplace<std::monostate>();
}

GeData& GeData::operator=(const GeData& other) {
    if (this == &other) return *this;
    GeData copy(other);
    // Out of memory: the old value stays rather than being lost.
    if (copy.GetType() == other.GetType()) *this = std::move(copy);
    return *this;
}

GeData& GeData::operator=(GeData&& other) noexcept {
    if (this == &other) return *this;
    v_ = std::move(other.v_);
    other.v_.emplace<std::monostate>();
    return *this;
}

GeData::~GeData() = default;

// A look-up by the alternative's index: saving asks every value for its type, some twice.
Int32 GeData::GetType() const {
    using Value = decltype(v_);
    static constexpr auto kTypes =
        TypeNumbers<Value>(std::make_index_sequence<std::variant_size_v<Value>>());
    return v_.valueless_by_exception() ? DA_NIL : kTypes[v_.index()];
}

Int32 GeData::GetLong() const {
    const auto* v = std::get_if<Int32>(&v_);
    return v ? *v : 0;
}

Float GeData::GetReal() const {
    const auto* v = std::get_if<Float>(&v_);
    return v ? *v : 0.0;
}

Vector GeData::GetVector() const {
    const auto* v = std::get_if<Vector>(&v_);
    return v ? *v : Vector();
}

const String& GeData::GetString() const {
    const auto* v = std::get_if<String>(&v_);
    return v ? *v : EmptyString();
}

const Filename& GeData::GetFilename() const {
    const auto* v = std::get_if<Filename>(&v_);
    return v ? *v : EmptyFilename();
}

BaseContainer* GeData::GetContainer() const {
    const auto* v = std::get_if<std::unique_ptr<BaseContainer>>(&v_);
    return v ? v->get() : nullptr;
}

const BaseLink* GeData::GetBaseLink() const { return std::get_if<BaseLink>(&v_); }

BaseList2D* GeData::GetLink(const BaseDocument* doc, Int32 instance_of) const {
    const BaseLink* link = GetBaseLink();
    return link ? link->GetLink(doc, instance_of) : nullptr;
}

void* GeData::GetPointer() const {
    const auto* v = std::get_if<void*>(&v_);
    return v ? *v : nullptr;
}

CustomDataType* GeData::GetCustomDataType(Int32 type) const {
    if (type != CUSTOMDATA_SHADERLINK) return nullptr;
    const auto* v = std::get_if<std::unique_ptr<ShaderLinkData>>(&v_);
    return v ? v->get() : nullptr;
}

bool operator==(const GeData& a, const GeData& b) {
    if (a.v_.index() != b.v_.index()) return false;
    return std::visit(
        [&b](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b.v_);
            if constexpr (std::is_same_v<T, std::monostate>) {
                return true;
            } else if constexpr (std::is_same_v<T, std::unique_ptr<BaseContainer>>) {
                return (x && y) ? *x == *y : x == y;
            } else if constexpr (std::is_same_v<T, std::unique_ptr<ShaderLinkData>>) {
                return (x && y) ? x->link == y->link : x == y;
            } else {
                return x == y;
            }
        },
        a.v_);
}

// ------------------------------------------------------------------------------------------------
// The ID index of large containers: an open-addressing hash table (linear probing) from an ID to
// the position of its first entry. It is changed only by the container's mutating operations, so
// any number of threads may read a container at once.

struct BaseContainer::Index {
    struct Slot {
        Int32 id = 0;
        Int32 pos = -1;  // -1: the slot is free
    };
    std::vector<Slot> slots;
    Int32 used = 0;
    int bits = 0;

    explicit Index(const std::vector<Entry>& entries) {
        Resize(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            Place(entries[i].id, static_cast<Int32>(i), true);
    }

    std::size_t Mask() const { return slots.size() - 1; }
    std::size_t Home(Int32 id) const {
        // Fibonacci hashing spreads runs of neighbouring IDs over the whole table.
        return static_cast<std::size_t>(
            (static_cast<UInt64>(static_cast<UInt32>(id)) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    }

    // The table for n IDs, at most three quarters full: a material's 35 IDs take 64 slots, and a
    // scene holds one table per material. Throws std::bad_alloc.
    void Resize(std::size_t n) {
        int b = 5;
        while (3 * (std::size_t{1} << b) < 4 * (n + 1)) ++b;
        std::vector<Slot> old(std::size_t{1} << b);
        old.swap(slots);
        bits = b;
        used = 0;
        for (const Slot& s : old)
            if (s.pos >= 0) Place(s.id, s.pos);
    }

    Int32 Find(Int32 id) const {
        for (std::size_t i = Home(id);; i = (i + 1) & Mask()) {
            const Slot& s = slots[i];
            if (s.pos < 0) return -1;
            if (s.id == id) return s.pos;
        }
    }

    // Sets the position of id (only adds it when keep_existing); there must be room.
    void Place(Int32 id, Int32 pos, bool keep_existing = false) {
        std::size_t i = Home(id);
        while (slots[i].pos >= 0 && slots[i].id != id) i = (i + 1) & Mask();
        if (slots[i].pos >= 0) {
            if (!keep_existing) slots[i].pos = pos;
            return;
        }
        ++used;
        slots[i] = Slot{id, pos};
    }

    // Throws std::bad_alloc when the table must grow and cannot.
    void Put(Int32 id, Int32 pos, bool keep_existing = false) {
        if (4 * (static_cast<std::size_t>(used) + 1) > 3 * slots.size())
            Resize(static_cast<std::size_t>(used) + 1);
        Place(id, pos, keep_existing);
    }

    void Erase(Int32 id) {
        std::size_t i = Home(id);
        while (slots[i].pos >= 0 && slots[i].id != id) i = (i + 1) & Mask();
        if (slots[i].pos < 0) return;
        slots[i].pos = -1;
        --used;
        // Move later members of the probe run back so that no search stops early at the hole.
        for (std::size_t j = (i + 1) & Mask(); slots[j].pos >= 0; j = (j + 1) & Mask()) {
            const std::size_t home = Home(slots[j].id);
            const bool stays = (i <= j) ? (i < home && home <= j) : (i < home || home <= j);
            if (stays) continue;
            slots[i] = slots[j];
            slots[j].pos = -1;
            i = j;
        }
    }

    // Moves every position at or after from by delta.
    void Shift(Int32 from, Int32 delta) {
        for (Slot& s : slots)
            if (s.pos >= from) s.pos += delta;
    }

    void Appended(Int32 id, Int32 pos) { Put(id, pos, true); }

    void Inserted(Int32 id, Int32 pos) {
        Shift(pos, 1);
        const Int32 first = Find(id);
        if (first < 0 || first > pos) Put(id, pos);
    }

    // The first entry with id was at pos and has been erased from entries.
    void Removed(const std::vector<Entry>& entries, Int32 id, Int32 pos) {
        Erase(id);
        Shift(pos + 1, -1);
        // Every ID has one slot, so more entries than slots means some ID appears twice.
        if (entries.size() == static_cast<std::size_t>(used)) return;
        for (std::size_t i = static_cast<std::size_t>(pos); i < entries.size(); ++i) {
            if (entries[i].id == id) {
                Put(id, static_cast<Int32>(i));
                break;
            }
        }
    }
};

// ------------------------------------------------------------------------------------------------
// BaseContainer

BaseContainer::BaseContainer(Int32 id) : id_(id) {}

BaseContainer::BaseContainer(const BaseContainer& other) : id_(other.id_) {
    try {
        entries_.reserve(other.entries_.size());
        for (const Entry& e : other.entries_) entries_.push_back(Entry{e.id, CopyOrThrow(e.data)});
    } catch (const std::bad_alloc&) {
        entries_.clear();
        return;
    }
    if (other.index_) {
        try {
            index_ = std::make_unique<Index>(*other.index_);
        } catch (const std::bad_alloc&) {
            index_.reset();
        }
    }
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
    if (index_) return index_->Find(id);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].id == id) return static_cast<Int32>(i);
    return -1;
}

// Brings the index in line with the size: built when the container has outgrown scanning and has
// none (or lost it for want of memory), dropped when the container has shrunk.
void BaseContainer::Reindex() {
    if (GetCount() <= kLinearMax) {
        index_.reset();
        return;
    }
    if (index_) return;
    try {
        index_ = std::make_unique<Index>(entries_);
    } catch (const std::bad_alloc&) {
        index_.reset();
    }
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
    const Int32 pos = GetCount() - 1;
    Follow(index_, [&](Index& index) { index.Appended(id, pos); });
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
    Follow(index_, [&](Index& index) { index.Inserted(id, pos); });
    Reindex();
    return &entries_[static_cast<std::size_t>(pos)].data;
}

bool BaseContainer::RemoveData(Int32 id) {
    const Int32 pos = FindIndex(id);
    if (pos < 0) return false;
    entries_.erase(entries_.begin() + pos);
    Follow(index_, [&](Index& index) { index.Removed(entries_, id, pos); });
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
    return (index >= 0 && index < GetCount()) ? entries_[static_cast<std::size_t>(index)].id : 0;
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
        [](const auto& x, const auto& y) { return x.id == y.id && x.data == y.data; });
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
