// A first pass over a JSON text before it is parsed, for what the parser would answer badly:
// nesting so deep that the readers after it would run out of stack, and numbers beyond the range of
// a real number, which the parser reports without a place. It reads the text once, without
// recursion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kit {

// The deepest nesting of arrays and objects that a scene file or an action file may have. Nodes
// and containers nest two levels per level of theirs, and the readers, writers and walks of
// nested nodes and containers recurse once per level: the deepest file that this allows (nodes
// stop at 480 levels) is loaded, saved and rendered in 0.7 MB of stack by a plain build and in
// 4 MB with AddressSanitizer, so 1 MB and the usual 8 MB hold it.
inline constexpr int kMaxJsonNesting = 1000;

// "line L, column C" of the byte at offset in text (lines and columns count from 1).
std::string LineColumn(std::string_view text, std::size_t offset);

// false with *where (a line and column) and *why at the first such fault of text; a text that is
// no JSON at all passes, for the parser to say why.
bool ScanJson(std::string_view text, std::string* where, std::string* why);

}  // namespace kit
