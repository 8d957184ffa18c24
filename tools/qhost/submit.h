// `qhost submit`: sends a shot's frames to a Slurm cluster as a job array whose tasks run
// `qhost render` on chunks of the range.
#pragma once

#include "command_line.h"

namespace qhost {

// `qhost submit SCENE --frames A:B [options]`; its run answers the exit code. The extra plug-in
// folders of the run (--plugins) are loaded by every task too. Errors are one line on stderr.
const Command& SubmitCommand();

}  // namespace qhost
