// Texts in messages: a name in quotes and a message kept on one line, whatever bytes a file gave.
#pragma once

#include <string>

namespace kit {

// text with its control bytes written as \n, \r, \t or \u00XX, so that it fits on one line.
std::string OneLine(const std::string& text);

// "name", with its control bytes escaped as OneLine does.
std::string Quoted(const std::string& name);

}  // namespace kit
