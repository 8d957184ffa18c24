// A first pass over a JSON text before it is parsed, for what the parser would answer badly:
// nesting so deep that the readers after it would run out of stack, and numbers beyond the range of
// a real number, which the parser reports without a place. It reads the text once, without
// recursion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kit {

// The deepest nesting of arrays and objects that a scene file or an action file may have.
inline constexpr int kMaxJsonNesting = 5000;

// "line L, column C" of the byte at offset in text (lines and columns count from 1).
std::string LineColumn(std::string_view text, std::size_t offset);

// false with *where (a line and column) and *why at the first such fault of text; a text that is
// no JSON at all passes, for the parser to say why.
bool ScanJson(std::string_view text, std::string* where, std::string* why);

}  // namespace kit
