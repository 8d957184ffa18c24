// `qhost describe [TYPE]`: the node types that scene files can name, and what each parameter of a
// type takes.
#pragma once

#include "command_line.h"

namespace qhost {

// `qhost describe [TYPE] [--json]`; its run answers the exit code, errors are one line on stderr.
const Command& DescribeCommand();

}  // namespace qhost
