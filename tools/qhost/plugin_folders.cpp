/*
 * Turns the environment and the program's own place into folders and loads plug-ins from them. A
 * list variable is split at its colons and folders that are not there are dropped with a warning.
 * The loader reads no variable itself: its caller passes the list, and the home's own folder goes
 * in front of it.
 */
#include "plugin_folders.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/kit_plugins.h"
#include "core/kit_text.h"

namespace qhost {

std::filesystem::path ExecutableDir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

std::vector<std::filesystem::path> FolderList(const char* variable) {
    std::vector<std::filesystem::path> folders;
    const char* value = std::getenv(variable);
    if (!value) return folders;
    const std::string list = value;
    // With `<=` the last piece is handled like the others, its end clamped to the size. "a::b"
    // gives "a", then an empty piece at 2 that is dropped, then "b"; from is then 5, past the size
    // of 4.
    for (std::size_t from = 0; from <= list.size();) {
        const std::size_t to = std::min(list.find(':', from), list.size());
        if (to > from) folders.emplace_back(list.substr(from, to - from));
        from = to + 1;
    }
    return folders;
}

std::vector<std::filesystem::path> PluginPathFolders() {
    std::vector<std::filesystem::path> folders;
    for (const std::filesystem::path& folder : FolderList("QHOST_PLUGIN_PATH")) {
        if (std::filesystem::is_directory(folder))
            folders.push_back(folder);
        else
            GePrintWarning(String(
                kit::OneLine(folder.string() +
                             ": no such plug-in folder (in $QHOST_PLUGIN_PATH), passed over")));
    }
    return folders;
}

void LoadPluginFolders(const std::filesystem::path& home,
                       std::vector<std::filesystem::path> folders) {
    const std::filesystem::path own = home / "plugins";
    if (std::filesystem::is_directory(own)) folders.insert(folders.begin(), own);
    for (const std::filesystem::path& folder : folders)
        kit::LoadPlugins(Filename(String(folder.string())));
}

}  // namespace qhost
