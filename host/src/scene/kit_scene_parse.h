// A scene file's text read into the library's tree, with the lists of nodes that a reader takes
// element by element left out of it, and the objects of that tree read member by member.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "scene/kit_file_place.h"
#include "scene/kit_scene.h"

namespace kit::scene {

// Takes the elements of the root's node lists as the parser completes them, so that the nodes of
// a file are built while it is read and the file's tree never holds them all.
class ElementSink {
public:
    virtual ~ElementSink() = default;
    // At the start of the root's list name; root holds the members before it. true when the
    // list's elements go to Element one by one instead of into the tree.
    virtual bool Streams(const std::string& name, const Json& root) = 0;
    // An element of a streamed list; it is freed when this returns.
    virtual void Element(std::size_t index, const Json& element) = 0;
};

// Parses text into *out after the first pass of kit_json_scan.h; the elements of the lists that
// sink streams go to it instead. false with *fault at the first fault: the scan's, the parser's
// (with a line and column), or a key that appears twice in one object.
bool ParseText(const std::string& text, Json* out, ElementSink* sink, Fault* fault);

// Reads one member of an object of the file; at is the member's place.
using MemberReader = std::function<bool(const Json& value, const Place& at)>;
// Reads a member that no reader names.
using OtherReader = std::function<bool(const std::string& key, const Json& value, const Place& at)>;

// An object of the file read as a dictionary: each member goes to the reader of its name, in the
// file's order, and a member that no reader takes is refused with its place.
class Dictionary {
public:
    Dictionary(const Json& object, const Place& where, Fault* fault)
        : object_(object), where_(where), fault_(fault) {}

    Dictionary& On(const std::string& key, MemberReader reader) {
        readers_[key] = std::move(reader);
        return *this;
    }
    // Members that the dictionary takes without reading them here.
    Dictionary& Allow(std::initializer_list<const char*> keys) {
        for (const char* key : keys) On(key, [](const Json&, const Place&) { return true; });
        return *this;
    }
    // Members that no reader names go to other; without it they are unknown.
    Dictionary& Otherwise(OtherReader other) {
        other_ = std::move(other);
        return *this;
    }

    // Reads the members in the file's order; false at the first that fails or is unknown.
    bool Read() const;

private:
    const Json& object_;
    const Place& where_;
    Fault* fault_;
    std::map<std::string, MemberReader> readers_;
    OtherReader other_;
};
}  // namespace kit::scene
