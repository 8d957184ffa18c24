// Where qhost finds its plug-ins, shared by the qhost program and the Python module so that both
// load the same ones.
#pragma once

#include <filesystem>
#include <vector>

namespace qhost {

// The folder that holds the running executable.
std::filesystem::path ExecutableDir();

// Loads the plug-ins of <home>/plugins (when it exists), then those of each of folders in order.
void LoadPluginFolders(const std::filesystem::path& home,
                       std::vector<std::filesystem::path> folders);

}  // namespace qhost
