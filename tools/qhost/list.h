// `qhost list`: opens the shader list on a scene as its command does and prints its rows.
#pragma once

#include "command_line.h"

namespace qhost {

// `qhost list SCENE [options]`; its run answers the exit code, errors are one line on stderr.
const Command& ListCommand();

}  // namespace qhost
