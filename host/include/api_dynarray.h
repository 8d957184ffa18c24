// The host's dynamic arrays of pointers: they hold elements without owning them, answer false
// instead of throwing when memory runs out, and search sorted contents by binary search.
#pragma once

#include <algorithm>
#include <new>
#include <vector>

#include "api_types.h"

template <class T>
class GeToolDynArray {
public:
    using Compare = Int32 (*)(T** a, T** b);
    using KeyCompare = Int32 (*)(void* key, T** e);

    Int32 GetCount() const { return static_cast<Int32>(items_.size()); }
    T* operator[](Int32 i) const { return GetIndex(i); }
    // null outside the array.
    T* GetIndex(Int32 i) const {
        return i >= 0 && i < GetCount() ? items_[static_cast<size_t>(i)] : nullptr;
    }
    void SetIndex(Int32 i, T* e) {
        if (i >= 0 && i < GetCount()) items_[static_cast<size_t>(i)] = e;
    }
    // false when memory runs out (the array is unchanged).
    bool Append(T* e) {
        try {
            items_.push_back(e);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // Removes the element at i; the rest keep their order.
    bool Remove(Int32 i) {
        if (i < 0 || i >= GetCount()) return false;
        items_.erase(items_.begin() + i);
        return true;
    }
    // Empties the array; the elements are not destroyed.
    void Flush() { items_.clear(); }
    bool CopyFrom(const GeToolDynArray& other) {
        try {
            items_ = other.items_;
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    void Sort(Compare cmp) {
        std::sort(items_.begin(), items_.end(), [cmp](T* a, T* b) { return cmp(&a, &b) < 0; });
    }
    // Binary search of an array sorted to agree with cmp: the index of the first element equal to
    // key, or -1.
    Int32 Search(void* key, KeyCompare cmp) const {
        const auto it = std::lower_bound(items_.begin(), items_.end(), key,
                                         [cmp](T* e, void* k) { return cmp(k, &e) > 0; });
        if (it == items_.end()) return -1;
        T* e = *it;
        return cmp(key, &e) == 0 ? static_cast<Int32>(it - items_.begin()) : -1;
    }

private:
    std::vector<T*> items_;
};

// The same array, meant for the duration of one operation or one window.
template <class T>
class GeTempDynArray : public GeToolDynArray<T> {};
