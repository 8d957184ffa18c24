// `qhost describe [TYPE]`: the node types that scene files can name, and what each parameter of a
// type takes.
#pragma once

#include <string>

#include "command_line.h"
#include "scene/kit_scene.h"

namespace qhost {

// `qhost describe [TYPE] [--json]`; its run answers the exit code, errors are one line on stderr.
const Command& DescribeCommand();

// What `describe --json` prints: every node type (id, type, name, kind, registered_by),
kit::Json NodeTypesJson();
// or one type with its parameters; false with *why (one line) when no type has the symbol.
bool DescribeTypeJson(const std::string& symbol, kit::Json* out, std::string* why);

}  // namespace qhost
