// Containers and data: String, Filename, DescLevel/DescID, GeData, BaseContainer, BaseLink.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api_types.h"

class AliasTrans;
class BaseContainer;
class BaseDocument;
class BaseList2D;
class GeAtom;

// A text of the host. UTF-8 inside; positions and lengths count bytes.
class String {
public:
    String() = default;
    String(const char* text) : s_(text ? text : "") {}  // NOLINT: implicit like the host's
    String(std::string text) : s_(std::move(text)) {}   // NOLINT
    String(std::string_view text) : s_(text) {}         // NOLINT

    Int32 GetLength() const { return static_cast<Int32>(s_.size()); }
    bool Content() const { return !s_.empty(); }
    // Inserts str before position pos (clamped to the length).
    void Insert(Int32 pos, const String& str);
    // The part from start with at most count bytes; count < 0 means "to the end".
    String SubStr(Int32 start, Int32 count) const;
    String Left(Int32 count) const { return SubStr(0, count); }
    // 0 when equal, < 0 when this sorts before str, > 0 after.
    Int32 Compare(const String& str) const;
    Int32 LexCompare(const String& str) const;  // case-insensitive Compare
    // Finds str at or after start; answers false and leaves *pos alone when absent.
    bool FindFirst(const String& str, Int32* pos, Int32 start = 0) const;
    String ToUpper() const;
    String ToLower() const;

    static String IntToString(Int64 value);

    const std::string& GetStd() const { return s_; }
    const char* GetCString() const { return s_.c_str(); }

    String& operator+=(const String& other) {
        s_ += other.s_;
        return *this;
    }
    friend String operator+(String a, const String& b) { return a += b; }
    friend bool operator==(const String& a, const String& b) { return a.s_ == b.s_; }
    friend auto operator<=>(const String& a, const String& b) { return a.s_ <=> b.s_; }

private:
    std::string s_;
};

// A file or folder name of the host. '/' separates the parts.
class Filename {
public:
    Filename() = default;
    Filename(const String& path) : path_(path) {}  // NOLINT: implicit like the host's
    Filename(const char* path) : path_(path) {}    // NOLINT

    bool Content() const { return path_.Content(); }
    // The folder part: everything before the last separator (empty when there is none).
    Filename GetDirectory() const;
    // The last part: everything after the last separator.
    Filename GetFile() const;
    String GetString() const { return path_; }
    void SetString(const String& path) { path_ = path; }
    // The suffix without its dot; empty when the file part has none.
    String GetSuffix() const;
    bool CheckSuffix(const String& suffix) const;  // case-insensitive
    void ClearSuffix();
    // Replaces the suffix (or adds one): "a/b.tif" with "png" gives "a/b.png".
    void SetSuffix(const String& suffix);

    // Joins a folder and a name with one separator.
    friend Filename operator+(const Filename& dir, const Filename& file);
    friend bool operator==(const Filename& a, const Filename& b);

private:
    String path_;
};

struct DescLevel {
    Int32 id = 0;
    Int32 dtype = 0;
    Int32 creator = 0;
    constexpr DescLevel() = default;
    constexpr DescLevel(Int32 a_id, Int32 a_dtype = 0, Int32 a_creator = 0)  // NOLINT
        : id(a_id), dtype(a_dtype), creator(a_creator) {}
    // Levels compare by ID; a data type or creator of 0 matches any.
    friend constexpr bool operator==(const DescLevel& a, const DescLevel& b) {
        return a.id == b.id && (a.dtype == 0 || b.dtype == 0 || a.dtype == b.dtype) &&
               (a.creator == 0 || b.creator == 0 || a.creator == b.creator);
    }
};

// The address of a parameter: up to three levels, kept inline (no allocation).
class DescID {
public:
    static constexpr Int32 kMaxDepth = 3;
    constexpr DescID() = default;
    constexpr DescID(const DescLevel& a) : depth_(1), levels_{a, {}, {}} {}  // NOLINT
    constexpr DescID(const DescLevel& a, const DescLevel& b) : depth_(2), levels_{a, b, {}} {}
    constexpr DescID(const DescLevel& a, const DescLevel& b, const DescLevel& c)
        : depth_(3), levels_{a, b, c} {}

    constexpr Int32 GetDepth() const { return depth_; }
    // Level i; a level past the depth answers an empty level.
    constexpr const DescLevel& operator[](Int32 i) const {
        return (i >= 0 && i < depth_) ? levels_[i] : kEmpty;
    }
    constexpr bool PushId(const DescLevel& level) {
        if (depth_ >= kMaxDepth) return false;
        levels_[depth_++] = level;
        return true;
    }
    friend constexpr bool operator==(const DescID& a, const DescID& b) {
        if (a.depth_ != b.depth_) return false;
        for (Int32 i = 0; i < a.depth_; ++i)
            if (!(a.levels_[i] == b.levels_[i])) return false;
        return true;
    }

private:
    static constexpr DescLevel kEmpty{};
    Int32 depth_ = 0;
    DescLevel levels_[kMaxDepth]{};
};

// A link to an atom that never dangles: it stores the atom's serial number, and resolving it asks
// the host's live-atom table, so a link to a freed atom answers null.
class BaseLink {
public:
    BaseLink() = default;
    static BaseLink* Alloc();  // null when memory runs out
    static void Free(BaseLink*& link);

    void SetLink(const GeAtom* atom);
    // The linked node, when it lives, is a named node, belongs to doc (any document when doc is
    // null) and is an instance of instance_of (any type when 0).
    BaseList2D* GetLink(const BaseDocument* doc, Int32 instance_of = 0) const;
    GeAtom* GetLinkAtom(const BaseDocument* doc, Int32 instance_of = 0) const;
    // Resolves count links at once: out[i] is links[i]->GetLink(doc, instance_of), null for a null
    // link. The memory reads of different links overlap, which makes a pass over many links in a
    // large document several times faster than resolving them one after another.
    static void GetLinks(const BaseLink* const* links, Int32 count, const BaseDocument* doc,
                         Int32 instance_of, BaseList2D** out);

    UInt64 GetSerial() const { return serial_; }
    void SetSerial(UInt64 serial) { serial_ = serial; }
    friend bool operator==(const BaseLink& a, const BaseLink& b) { return a.serial_ == b.serial_; }

private:
    UInt64 serial_ = 0;  // 0: links to nothing
};

// Custom data carried by GeData. The only kind the host hands out is a shader link
// (CUSTOMDATA_SHADERLINK), the link of a layer shader's shader layer.
class CustomDataType {
public:
    virtual ~CustomDataType() = default;
};

class ShaderLinkData : public CustomDataType {
public:
    BaseLink link;
    BaseList2D* GetLink(const BaseDocument* doc, Int32 instance_of = 0) const {
        return link.GetLink(doc, instance_of);
    }
};

// One typed value.
class GeData {
public:
    GeData() = default;
    GeData(Int32 v);  // NOLINT: implicit like the host's
    GeData(Float v);  // NOLINT
    GeData(const Vector& v);
    GeData(const String& v);
    GeData(const char* v);
    GeData(const Filename& v);
    GeData(const BaseContainer& v);
    GeData(const BaseLink& v);
    GeData(const ShaderLinkData& v);
    // An untyped address (DA_POINTER), e.g. a callback that the host calls later.
    static GeData FromPointer(void* p);
    static GeData FromBool(bool v) { return GeData(static_cast<Int32>(v ? 1 : 0)); }

    GeData(const GeData& other);
    GeData(GeData&& other) noexcept;
    GeData& operator=(const GeData& other);
    GeData& operator=(GeData&& other) noexcept;
    ~GeData();

    Int32 GetType() const { return type_; }
    // Typed reads answer the type's empty value when the data holds another type.
    bool GetBool() const { return GetLong() != 0; }
    Int32 GetLong() const;
    Float GetReal() const;
    Vector GetVector() const;
    const String& GetString() const;
    const Filename& GetFilename() const;
    BaseContainer* GetContainer() const;  // null unless DA_CONTAINER
    const BaseLink* GetBaseLink() const;  // null unless DA_ALIASLINK
    BaseList2D* GetLink(const BaseDocument* doc, Int32 instance_of = 0) const;
    void* GetPointer() const;
    // The custom data of the given type, null when the data holds something else.
    CustomDataType* GetCustomDataType(Int32 type) const;

    friend bool operator==(const GeData& a, const GeData& b);

private:
    friend class BaseContainer;
    void Clear() noexcept;
    void Take(GeData& other) noexcept;

    // The value, by type_: texts, containers and shader links live on the heap, so that a value
    // takes 32 bytes.
    union Value {
        Int32 l;
        Float r;
        Vector v;
        String* s;
        Filename* f;
        BaseContainer* c;
        BaseLink link;
        ShaderLinkData* sl;
        void* p;
        Value() : l(0) {}
    } u_;
    Int32 type_ = DA_NIL;
    // Free for the holder: a container keeps the ID of the entry here. Copies and assignments of
    // values leave it alone.
    Int32 key_ = 0;
};

// The host's ordered map from IDs to typed values. Entries keep the order in which they were first
// set; the container has an ID of its own. Reads by ID stay fast for large containers.
class BaseContainer {
public:
    explicit BaseContainer(Int32 id = 0);
    BaseContainer(const BaseContainer& other);
    BaseContainer(BaseContainer&& other) noexcept;
    BaseContainer& operator=(const BaseContainer& other);
    BaseContainer& operator=(BaseContainer&& other) noexcept;
    ~BaseContainer();

    Int32 GetId() const { return id_; }
    void SetId(Int32 id) { id_ = id; }
    Int32 GetCount() const { return static_cast<Int32>(entries_.size()); }

    // DA_NIL when there is no entry.
    Int32 GetType(Int32 id) const;
    const GeData* GetDataPointer(Int32 id) const;
    GeData* GetDataPointer(Int32 id);
    // An empty GeData when there is no entry.
    const GeData& GetData(Int32 id) const;
    // Replaces the first entry with that ID, or appends; answers the stored value.
    GeData* SetData(Int32 id, const GeData& data);
    // Appends even when the ID is present (menus hold several separators under ID 0).
    GeData* InsData(Int32 id, const GeData& data);
    // Inserts right after the entry whose value is `after` (appends when after is null or not
    // found).
    GeData* InsDataAfter(Int32 id, const GeData& data, const GeData* after);
    bool RemoveData(Int32 id);  // removes the first entry with that ID
    void FlushAll();            // removes every entry; the ID stays
    // Makes room for count entries in all, so that a container filled with a known number of
    // entries allocates once and holds no room beyond them.
    void Reserve(Int32 count);
    // Makes dest an exact copy (entries and ID). trn, when given, re-points nothing here; links
    // are repaired by the translation table after cloning.
    void CopyTo(BaseContainer* dest, Int32 flags, AliasTrans* trn) const;

    bool GetBool(Int32 id, bool def = false) const;
    Int32 GetLong(Int32 id, Int32 def = 0) const;
    Float GetReal(Int32 id, Float def = 0.0) const;
    Vector GetVector(Int32 id, const Vector& def = Vector()) const;
    String GetString(Int32 id, const String& def = String()) const;
    Filename GetFilename(Int32 id, const Filename& def = Filename()) const;
    BaseContainer GetContainer(Int32 id) const;  // a copy; empty when absent
    BaseContainer* GetContainerInstance(Int32 id);
    const BaseContainer* GetContainerInstance(Int32 id) const;
    BaseList2D* GetLink(Int32 id, const BaseDocument* doc, Int32 instance_of = 0) const;
    void* GetPointer(Int32 id) const;

    void SetBool(Int32 id, bool v) { SetData(id, GeData::FromBool(v)); }
    void SetLong(Int32 id, Int32 v) { SetData(id, GeData(v)); }
    void SetReal(Int32 id, Float v) { SetData(id, GeData(v)); }
    void SetVector(Int32 id, const Vector& v) { SetData(id, GeData(v)); }
    void SetString(Int32 id, const String& v) { SetData(id, GeData(v)); }
    void SetFilename(Int32 id, const Filename& v) { SetData(id, GeData(v)); }
    void SetContainer(Int32 id, const BaseContainer& v) { SetData(id, GeData(v)); }
    void SetLink(Int32 id, const GeAtom* atom);
    void SetPointer(Int32 id, void* p) { SetData(id, GeData::FromPointer(p)); }

    // Entry by position in browse order; ID 0 / null past the end.
    Int32 GetIndexId(Int32 index) const;
    GeData* GetIndexData(Int32 index);
    const GeData* GetIndexData(Int32 index) const;

    friend bool operator==(const BaseContainer& a, const BaseContainer& b);

private:
    // An entry is its value, with the ID in the value's key.
    struct Entry {
        GeData data;
        Entry(Int32 id, GeData&& value) noexcept : data(std::move(value)) { data.key_ = id; }
        Entry(Entry&& other) noexcept : data(std::move(other.data)) { data.key_ = other.id(); }
        Entry& operator=(Entry&& other) noexcept {
            data = std::move(other.data);
            data.key_ = other.id();
            return *this;
        }
        Int32 id() const { return data.key_; }
    };
    struct Index;
    Int32 FindIndex(Int32 id) const;
    void Reindex();

    Int32 id_ = 0;
    std::vector<Entry> entries_;
    std::unique_ptr<Index> index_;  // ID -> first position, kept only for large containers
};

// Walks a container's entries in order.
class BrowseContainer {
public:
    explicit BrowseContainer(const BaseContainer* bc) : bc_(bc) {}
    void Reset() { next_ = 0; }
    // Answers false at the end.
    bool GetNext(Int32* id, GeData** data);

private:
    const BaseContainer* bc_;
    Int32 next_ = 0;
};
