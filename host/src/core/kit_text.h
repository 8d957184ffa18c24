// Texts in messages: a name in quotes and a message kept on one line, whatever bytes a file gave.
#pragma once

#include <string>
#include <vector>

namespace kit {

// text with its control bytes written as \n, \r, \t or \u00XX, so that it fits on one line.
std::string OneLine(const std::string& text);

// "name", with its control bytes escaped as OneLine does.
std::string Quoted(const std::string& name);

// The name of names closest to word, for a "did you mean" hint: the one fewest letter edits
// away (letter case ignored; the first of equals), if that is at most a third of word's length
// (at least 1, at most 3) edits; empty otherwise.
std::string ClosestName(const std::string& word, const std::vector<std::string>& names);

// " (did you mean \"NAME\"?)" for the closest name, empty when none is close.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& names);

}  // namespace kit
