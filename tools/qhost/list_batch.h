// `qhost list SCENE --do COMMAND ...`: the shader list's context-menu commands run on a scene file
// without a user, through the open window's tree view, as a batch.
#pragma once

#include <string>
#include <vector>

#include "api_dialog.h"

namespace qhost {

struct BatchStep {
    std::string command;  // bake, bake-all, replace-channel-shader, ...
    std::string row;      // the row to right-click; empty: the command's default row
    bool has_row = false;
};

struct BatchOptions {
    std::vector<BatchStep> steps;
    bool dry_run = false;
    std::string out;    // the file to write the scene to; empty: nothing is written
    bool json = false;  // the report as one JSON object instead of lines
};

// Whether a command name is known; false with *why listing the commands.
bool KnownBatchCommand(const std::string& command, std::string* why);

// Runs the steps in order on the active document through the shader list window dlg, prints
// what changed (nodes added and removed, parameters changed, rows folded, files revealed) and
// writes the scene to options.out. A dry run undoes every step with the host's undo afterwards
// and checks that the document is as it was. *changed tells whether the steps changed the
// document (before a dry run's undo). false with *why (one line) at the first fault; nothing is
// written then.
bool RunBatch(GeDialog* dlg, const BatchOptions& options, bool* changed, std::string* why);

}  // namespace qhost
