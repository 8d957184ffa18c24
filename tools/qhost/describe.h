// `qhost describe [TYPE]`: the node types that scene files can name, and what each parameter of a
// type takes.
#pragma once

#include <string>
#include <vector>

namespace qhost {

// Runs `qhost describe [TYPE] [--json]`; answers the exit code. Errors are one line on stderr.
int DescribeCommand(const std::vector<std::string>& args);

}  // namespace qhost
