// Where qhost finds its plug-ins (and other folders that the environment names), shared by the
// qhost program and the Python module so that both load the same ones.
#pragma once

#include <filesystem>
#include <vector>

namespace qhost {

// The folder that holds the running executable.
std::filesystem::path ExecutableDir();

// The folders of an environment variable such as $QHOST_PLUGIN_PATH ("a:b"); empty entries are
// left out.
std::vector<std::filesystem::path> FolderList(const char* variable);

// The folders that $QHOST_PLUGIN_PATH lists. One that is not
// there is passed over with a warning, as a shell passes over a missing folder of $PATH.
std::vector<std::filesystem::path> PluginPathFolders();

// Loads the plug-ins of <home>/plugins (when it exists), then those of each of folders in order.
void LoadPluginFolders(const std::filesystem::path& home,
                       std::vector<std::filesystem::path> folders);

}  // namespace qhost
