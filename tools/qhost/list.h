// `qhost list`: opens the shader list on a scene as its command does and prints its rows.
#pragma once

#include <vector>

#include "command_line.h"
#include "scene/kit_scene.h"
#include "ui/kit_treeview.h"

namespace qhost {

// `qhost list SCENE [options]`; its run answers the exit code, errors are one line on stderr.
const Command& ListCommand();

// The rows as `list --json` prints them: depth, name, channel, link, missing, found, selected.
kit::Json ShaderListRowsJson(const std::vector<kit::DrawnRow>& rows);

}  // namespace qhost
