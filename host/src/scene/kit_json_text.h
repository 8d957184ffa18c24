// A JSON text written as it is made, in the layout of scene files: two-space indentation, an
// object of one member whose value is plain (such as {"link": "Noise"}) and an array of plain
// values on one line. Numbers and texts are spelled as the JSON library spells them, so a text
// written here reads back and writes again to the same bytes; nothing is allocated per value
// unless a text needs escaping.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "api_types.h"

namespace kit {

// Whether text is valid UTF-8, the only texts that JSON carries.
bool ValidUtf8(std::string_view text);
// text with every byte that is not part of valid UTF-8 written \xFF, for messages.
std::string ShownBytes(std::string_view text);
// The one line that refuses a text JSON cannot carry: the text "f\xFF\xFE/wood.png" is not UTF-8.
std::string NotUtf8(std::string_view text);

// value as JSON text (indented by indent spaces, -1: on one line); false with *why naming the first
// text that is not UTF-8, where the library would throw.
bool DumpJson(const nlohmann::ordered_json& value, int indent, std::string* out, std::string* why);

class JsonText {
public:
    // Appends to *out, which must outlive the writer. With a sink, *out is a block that goes to
    // the sink whenever it holds kBlock bytes, between two members, and at Flush: a text of
    // hundreds of megabytes never exists at once.
    explicit JsonText(std::string* out, std::FILE* sink = nullptr);

    static constexpr std::size_t kBlock = std::size_t{1} << 20;

    void Null() { out_ += "null"; }
    void Boolean(bool v) { out_ += v ? "true" : "false"; }
    void Integer(Int64 v);
    void Real(double v);
    // An array of numbers on one line: [1, 2].
    template <class Number>
    void Numbers(std::initializer_list<Number> values) {
        out_ += '[';
        for (const Number* v = values.begin(); v != values.end(); ++v) {
            if (v != values.begin()) out_ += ", ";
            if constexpr (std::is_floating_point_v<Number>)
                Real(*v);
            else
                Integer(*v);
        }
        out_ += ']';
    }
    // A text that is no valid UTF-8 is not written: the first such fault is kept (Fault, NotUtf8's
    // line) and the writing goes on, as the library would throw only when the whole file is
    // spelled out.
    void Text(std::string_view text);
    // Any value of the library, on one line.
    void Value(const nlohmann::ordered_json& value);

    // An object or an array over several lines: Open, then Key (objects) or Next (arrays) before
    // each member, then Close. An empty one reads {} or [].
    void Open(char bracket);
    void Key(std::string_view key);
    // A key that needs no escaping (parameter symbols, numbers): written without looking.
    void PlainKey(std::string_view key);
    void Next();
    void Close(char bracket);
    // An object of one member on one line: OpenLine, the member's value, CloseLine.
    void OpenLine(std::string_view key);
    void CloseLine() { out_ += '}'; }

    // Empty unless a text could not be written.
    const std::string& Fault() const { return fault_; }

    // Writes what the block holds to the sink; false when this or an earlier write failed, with
    // the system's reason in WriteFault.
    bool Flush();
    const std::string& WriteFault() const { return write_fault_; }

private:
    std::string& out_;
    std::FILE* sink_;
    std::string write_fault_;
    nlohmann::detail::serializer<nlohmann::ordered_json> library_;
    std::vector<Int64> members_;  // per open object or array: members written so far
    std::string fault_;
};

}  // namespace kit
