// GeData, BaseContainer and BrowseContainer.
//
// Nothing here throws to the caller. Running out of memory makes an operation that answers a
// pointer or a Boolean answer null or false, and leaves a copy or an assignment target empty or
// unchanged. Inside the kit a failed copy must not pass for a good one, so the copies used here
// check their result and throw std::bad_alloc, which the public operations catch.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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
// The ID index of large containers: an open-addressing hash table (linear probing) whose slots hold
// the position of an ID's first entry plus one (0: a free slot). The ID is read from the entry
// itself, so a slot takes two bytes (four in a container of more than 65 535 entries), and table
// and header are one allocation: a material's 35 IDs take 64 slots of two bytes. It is changed only
// by the container's mutating operations, so any number of threads may read a container at once.

struct BaseContainer::Index {
    // Answers null when memory runs out; the container then scans.
    static std::unique_ptr<Index> Make(const std::vector<Entry>& entries) {
        int bits = 5;
        while (3 * (std::size_t{1} << bits) < 4 * (entries.size() + 1)) ++bits;
        const bool wide = entries.size() > 0xFFFF;
        std::unique_ptr<Index> index(new (Room{bits, wide}) Index(bits, wide));
        if (!index) return nullptr;
        for (std::size_t i = 0; i < entries.size(); ++i) index->Add(entries, i);
        return index;
    }

    std::unique_ptr<Index> Clone() const {
        std::unique_ptr<Index> copy(new (Room{bits_, wide_}) Index(bits_, wide_));
        if (copy) {
            copy->used_ = used_;
            std::memcpy(copy->Slots(), Slots(), SlotBytes(bits_, wide_));
        }
        return copy;
    }

    Int32 Find(const std::vector<Entry>& entries, Int32 id) const {
        for (std::size_t i = Home(id);; i = (i + 1) & Mask()) {
            const UInt32 s = Slot(i);
            if (s == 0) return -1;
            if (entries[s - 1].id == id) return static_cast<Int32>(s - 1);
        }
    }

    // Takes in the last of the entries; false when the table has no room for it and must be made
    // again.
    bool Appended(const std::vector<Entry>& entries) {
        const std::size_t pos = entries.size() - 1;
        if (4 * (static_cast<std::size_t>(used_) + 1) > 3 * (Mask() + 1)) return false;
        if (!wide_ && pos + 1 > 0xFFFF) return false;
        Add(entries, pos);
        return true;
    }

    static void operator delete(void* p) noexcept { ::operator delete(p); }

private:
    struct Room {
        int bits;
        bool wide;
    };
    static std::size_t SlotBytes(int bits, bool wide) {
        return (std::size_t{1} << bits) * (wide ? sizeof(UInt32) : sizeof(std::uint16_t));
    }
    static void* operator new(std::size_t size, Room room) noexcept {
        void* p = ::operator new(size + SlotBytes(room.bits, room.wide), std::nothrow);
        if (p) std::memset(static_cast<char*>(p) + size, 0, SlotBytes(room.bits, room.wide));
        return p;
    }
    Index(int bits, bool wide) noexcept : bits_(bits), wide_(wide) {}

    void* Slots() { return this + 1; }
    const void* Slots() const { return this + 1; }
    UInt32 Slot(std::size_t i) const {
        return wide_ ? static_cast<const UInt32*>(Slots())[i]
                     : static_cast<const std::uint16_t*>(Slots())[i];
    }
    void SetSlot(std::size_t i, std::size_t pos_plus_one) {
        if (wide_)
            static_cast<UInt32*>(Slots())[i] = static_cast<UInt32>(pos_plus_one);
        else
            static_cast<std::uint16_t*>(Slots())[i] = static_cast<std::uint16_t>(pos_plus_one);
    }

    std::size_t Mask() const { return (std::size_t{1} << bits_) - 1; }
    std::size_t Home(Int32 id) const {
        // Fibonacci hashing spreads runs of neighbouring IDs over the whole table.
        return static_cast<std::size_t>(
            (static_cast<UInt64>(static_cast<UInt32>(id)) * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }

    // Places entry pos unless an earlier entry has its ID; there must be room.
    void Add(const std::vector<Entry>& entries, std::size_t pos) {
        const Int32 id = entries[pos].id;
        std::size_t i = Home(id);
        for (; Slot(i) != 0; i = (i + 1) & Mask())
            if (entries[Slot(i) - 1].id == id) return;
        SetSlot(i, pos + 1);
        ++used_;
    }

    Int32 used_ = 0;
    int bits_;
    bool wide_;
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
        if (entries_[i].id == id) return static_cast<Int32>(i);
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
    // Every later position moves: the index is made again.
    index_.reset();
    Reindex();
    return &entries_[static_cast<std::size_t>(pos)].data;
}

bool BaseContainer::RemoveData(Int32 id) {
    const Int32 pos = FindIndex(id);
    if (pos < 0) return false;
    entries_.erase(entries_.begin() + pos);
    index_.reset();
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
