#include "scene/kit_scene_parse.h"

#include <utility>
#include <vector>

#include "core/kit_text.h"
#include "scene/kit_json_scan.h"

namespace kit::scene {

namespace {

// Builds the file's tree from the parser's events, with a check for keys that appear twice in one
// object (the parser would keep one of them silently). The elements of a list that the sink
// streams are built one at a time and handed over instead of joining the tree.
class TreeBuilder {
public:
    TreeBuilder(Json* out, ElementSink* sink) : root_(*out), sink_(sink) {}

    const Fault& fault() const { return fault_; }

    bool null() { return Value(nullptr); }
    bool boolean(bool v) { return Value(v); }
    bool number_integer(Json::number_integer_t v) { return Value(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return Value(v); }
    bool number_float(Json::number_float_t v, const std::string&) { return Value(v); }
    bool string(std::string& v) { return Value(std::move(v)); }
    bool binary(Json::binary_t& v) { return Value(Json::binary(std::move(v))); }
    bool start_object(std::size_t) { return Open(Json::object(), false); }
    bool start_array(std::size_t) { return Open(Json::array(), true); }
    bool key(std::string& k) {
        auto& members = stack_.back().value->get_ref<Json::object_t&>();
        const auto [it, added] = members.emplace(k, nullptr);
        if (!added && fault_.why.empty())
            fault_ = {Where() + At("", k), "the key " + Quoted(k) + " appears twice"};
        member_ = &it->second;
        return true;
    }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        throw ex;
    }

private:
    struct Frame {
        Json* value;
        std::size_t index = 0;  // of an array: the values completed so far
        bool streamed = false;  // a list whose elements go to the sink
    };

    // The place of the value being read; an object's current member is its last one.
    std::string Where() const {
        std::string where;
        for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
            const Frame& f = stack_[i];
            where += f.value->is_array() ? At("", f.index)
                                         : At("", f.value->get_ref<Json::object_t&>().back().first);
        }
        return where;
    }

    // Where a new value goes: the root, the end of the open array, the open object's member, or
    // the element of a streamed list.
    Json* Put(Json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Frame& top = stack_.back();
        if (top.streamed) {
            element_ = std::move(v);
            return &element_;
        }
        if (top.value->is_array()) {
            auto& elements = top.value->get_ref<Json::array_t&>();
            elements.push_back(std::move(v));
            return &elements.back();
        }
        *member_ = std::move(v);
        return member_;
    }

    bool Value(Json&& v) {
        Put(std::move(v));
        Completed();
        return true;
    }

    bool Open(Json&& v, bool array) {
        // A list of the root object is offered to the sink as it starts (not after a key twice:
        // the list would not be the root's last member).
        const bool streamed = array && sink_ && fault_.why.empty() && stack_.size() == 1 &&
                              root_.is_object() &&
                              sink_->Streams(root_.get_ref<Json::object_t&>().back().first, root_);
        Json* value = Put(std::move(v));
        // An object of a streamed element lives only until the element is handed over: room for
        // a node's usual members at once saves growing it member by member.
        if (!array && stack_.size() >= 2 && stack_[1].streamed)
            value->get_ref<Json::object_t&>().reserve(kElementMembers);
        stack_.push_back({value, 0, streamed});
        return true;
    }

    bool Close() {
        stack_.pop_back();
        Completed();
        return true;
    }

    // A value has been read whole: an element of a streamed list goes to the sink and is freed.
    void Completed() {
        if (stack_.empty()) return;
        Frame& top = stack_.back();
        if (top.streamed) {
            sink_->Element(top.index, element_);
            element_ = Json();
        }
        if (top.value->is_array()) ++top.index;
    }

    // A node's type, name, key, bits, data and a list or two.
    static constexpr std::size_t kElementMembers = 8;

    Json& root_;
    ElementSink* sink_;
    std::vector<Frame> stack_;
    Json* member_ = nullptr;
    Json element_;
    Fault fault_;
};

}  // namespace

bool ParseText(const std::string& text, Json* out, ElementSink* sink, Fault* fault) {
    if (!ScanJson(text, &fault->where, &fault->why)) return false;
    TreeBuilder builder(out, sink);
    try {
        Json::sax_parse(text, &builder);
    } catch (const Json::parse_error& e) {
        std::string why = e.what();
        const std::size_t colon = why.find(": ", why.find("column"));
        if (colon != std::string::npos) why = why.substr(colon + 2);
        *fault = {LineColumn(text, e.byte > 0 ? e.byte - 1 : 0), why};
        return false;
    }
    if (!builder.fault().why.empty()) {
        *fault = builder.fault();
        return false;
    }
    return true;
}

bool Dictionary::Read() const {
    for (const auto& [key, value] : object_.items()) {
        const Place at = At(where_, key);
        if (const auto it = readers_.find(key); it != readers_.end()) {
            if (!it->second(value, at)) return false;
        } else if (other_) {
            if (!other_(key, value, at)) return false;
        } else {
            *fault_ = {at, "unknown member " + Quoted(key)};
            return false;
        }
    }
    return true;
}

}  // namespace kit::scene
