#include "plugin_folders.h"

#include "core/kit_plugins.h"

namespace qhost {

std::filesystem::path ExecutableDir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

void LoadPluginFolders(const std::filesystem::path& home,
                       std::vector<std::filesystem::path> folders) {
    const std::filesystem::path own = home / "plugins";
    if (std::filesystem::is_directory(own)) folders.insert(folders.begin(), own);
    for (const std::filesystem::path& folder : folders)
        kit::LoadPlugins(Filename(String(folder.string())));
}

}  // namespace qhost
