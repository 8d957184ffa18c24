// The keys of a file being read, each with what the reader knows of its node: looked up for every
// keyed node and every link of the file, so kept in one table of open addressing over entries that
// stay where they are (no allocation per key beyond a long key's text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit::scene {

template <class Value>
class KeyTable {
public:
    // The entry of key, made with value when there is none; true when it was made. Entries stay
    // where they are while the table grows.
    std::pair<Value*, bool> Add(std::string_view key, const Value& value) {
        if (2 * (entries_.size() + 1) > slots_.size()) Grow();
        const std::uint32_t hash = Hash(key);
        std::size_t i = hash & (slots_.size() - 1);
        for (; slots_[i].index != 0; i = (i + 1) & (slots_.size() - 1)) {
            Entry& e = entries_[slots_[i].index - 1];
            if (slots_[i].hash == hash && e.key == key) return {&e.value, false};
        }
        entries_.push_back({std::string(key), value});
        slots_[i] = {hash, static_cast<std::uint32_t>(entries_.size())};
        return {&entries_.back().value, true};
    }

    Value* Find(std::string_view key) {
        if (slots_.empty()) return nullptr;
        const std::uint32_t hash = Hash(key);
        for (std::size_t i = hash & (slots_.size() - 1); slots_[i].index != 0;
             i = (i + 1) & (slots_.size() - 1)) {
            Entry& e = entries_[slots_[i].index - 1];
            if (slots_[i].hash == hash && e.key == key) return &e.value;
        }
        return nullptr;
    }

    std::size_t Size() const { return entries_.size(); }

    // Hands every key (moved out) with its value to fn, in the order they were added, and empties
    // the table as it goes, so that what fn fills and the table are never both whole.
    template <class Fn>
    void Drain(Fn&& fn) {
        std::vector<Slot>().swap(slots_);
        while (!entries_.empty()) {
            fn(std::move(entries_.front().key), entries_.front().value);
            entries_.pop_front();
        }
    }

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t index = 0;  // of the entry, from 1; 0: free
    };
    struct Entry {
        std::string key;
        Value value;
    };

    static std::uint32_t Hash(std::string_view key) {
        const std::size_t h = std::hash<std::string_view>{}(key);
        return static_cast<std::uint32_t>(h ^ (h >> 32));
    }

    void Grow() {
        std::vector<Slot> old(slots_.empty() ? 64 : 2 * slots_.size());
        old.swap(slots_);
        for (const Slot& s : old) {
            if (s.index == 0) continue;
            std::size_t i = s.hash & (slots_.size() - 1);
            while (slots_[i].index != 0) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = s;
        }
    }

    std::deque<Entry> entries_;
    std::vector<Slot> slots_;
};

}  // namespace kit::scene
