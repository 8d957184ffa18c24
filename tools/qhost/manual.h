// qhost's manual page and bash completion, made from the same tables of commands and options that
// --help prints, so that the three never tell different stories.
#pragma once

#include <string>

#include "command_line.h"

namespace qhost {

// The manual page qhost.1 in roff (man(7)).
std::string ManPage(const Program& program);

// A bash script that completes qhost's commands, each command's options, folders after options
// that take one, the commands after `help` and the node types after `describe` (asked of qhost
// itself, so the types of the plug-ins that qhost loads are offered).
std::string BashCompletion(const Program& program);

}  // namespace qhost
