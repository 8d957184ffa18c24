// Where a scene file's reader is and what went wrong there: a place in the file, spelled as a JSON
// pointer only when a message needs it, the file's fault at a place, and where a file lies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "api_data.h"

namespace kit::scene {

// A fault of the file: where (a JSON pointer) and why.
struct Fault {
    std::string where;
    std::string why;
};

// "FILE: where: why" on one line; "<scene>" stands for a file without a name.
std::string Located(const Filename& path, const Fault& fault);

// The absolute form of a file's path: the document of a file lives in the file's folder, wherever
// the process goes later.
Filename Absolute(const Filename& path);

// "/key" with the pointer's escapes ("~0" for "~", "~1" for "/").
std::string PointerPart(std::string_view key);

inline std::string At(const std::string& where, const std::string& key) {
    return where + PointerPart(key);
}
inline std::string At(const std::string& where, std::size_t index) {
    return where + "/" + std::to_string(index);
}

// A place in a file being read: a chain of keys and indices up to the root, spelled out as a JSON
// pointer only when a message needs it, so that reading a deep file costs no more than its size.
// A place points at its parent, which must outlive it; a copy is never kept (see Loader::Keep).
class Place {
public:
    Place() = default;  // the root
    Place(const Place& parent, std::string_view key) : parent_(&parent), key_(key) {}
    Place(const Place& parent, std::size_t index)
        : parent_(&parent), index_(index), is_index_(true) {}
    Place(const Place& other)
        : parent_(other.parent_),
          key_(other.key_),
          index_(other.index_),
          is_index_(other.is_index_) {}
    Place& operator=(const Place&) = delete;

    // The JSON pointer; it converts implicitly so that a fault can be made from a place.
    operator std::string() const;

    const Place* Parent() const { return parent_; }
    std::string_view Key() const { return key_; }
    bool Kept() const { return kept_; }
    // Makes this a lasting place below a lasting parent, its key a text that lasts as long.
    void SetKept(const Place* parent, std::string_view key) {
        parent_ = parent;
        key_ = key;
        kept_ = true;
    }

private:
    const Place* parent_ = nullptr;
    std::string_view key_;
    std::size_t index_ = 0;
    bool is_index_ = false;
    bool kept_ = false;
};

inline Place At(const Place& where, const std::string& key) { return Place(where, key); }
inline Place At(const Place& where, const char* key) { return Place(where, key); }
inline Place At(const Place& where, std::size_t index) { return Place(where, index); }

}  // namespace kit::scene
