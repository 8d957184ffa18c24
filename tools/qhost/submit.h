// `qhost submit`: sends a shot's frames to a Slurm cluster as a job array whose tasks run
// `qhost render` on chunks of the range.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qhost {

// Runs `qhost submit SCENE --frames A:B [options]`; answers the exit code. plugin_folders are the
// extra plug-in folders of this run, which every task loads too. Errors are one line on stderr.
int SubmitCommand(const std::vector<std::string>& args,
                  const std::vector<std::filesystem::path>& plugin_folders);

}  // namespace qhost
