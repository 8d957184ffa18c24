// `qhost list`: opens the shader list on a scene as its command does and prints its rows.
#pragma once

#include <string>
#include <vector>

namespace qhost {

// Runs `qhost list SCENE [options]`; answers the exit code. Errors are one line on stderr.
int ListCommand(const std::vector<std::string>& args);

}  // namespace qhost
