/*
 * Checks a JSON text in one pass for excessive nesting and for numbers too large for a double.
 * ScanJson tracks only whether it is inside a string and how deep the brackets go; it does not
 * check the grammar. LineColumn turns the byte offset of a fault into a place for the message.
 */
#include "scene/kit_json_scan.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/kit_text.h"

namespace kit {

namespace {

// The characters that may continue a number.
bool InNumber(char c) { return (c >= '0' && c <= '9') || std::strchr("+-.eE", c) != nullptr; }

}  // namespace

std::string LineColumn(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

bool ScanJson(std::string_view text, std::string* where, std::string* why) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped byte, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonNesting) {
                *where = LineColumn(text, i);
                *why = "arrays and objects nest deeper than " + std::to_string(kMaxJsonNesting) +
                       " levels";
                return false;
            }
        } else if (c == ']' || c == '}') {
            // A stray closing bracket leaves the depth at 0 instead of taking it below.
            depth -= depth > 0;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i + 1;
            while (end < text.size() && InNumber(text[end])) ++end;
            // Copied because strtod needs a terminating null, which a string_view does not
            // promise. "1e999" becomes infinite and is refused.
            const std::string number(text.substr(i, end - i));
            if (std::isinf(std::strtod(number.c_str(), nullptr))) {
                *where = LineColumn(text, i);
                const std::string shown =
                    number.size() > 40 ? number.substr(0, 40) + "..." : number;
                *why = "the number " + OneLine(shown) + " is out of range";
                return false;
            }
            // The loop's ++i then lands on the first byte after the number.
            i = end - 1;
        }
    }
    return true;
}

}  // namespace kit
