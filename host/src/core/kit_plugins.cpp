// The plug-in loader: dlopen, the three entry points, and the listing of registered objects.
#include "core/kit_plugins.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

#include "core/kit_world.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

using MessageFn = bool (*)(Int32, void*);
using StartFn = bool (*)();
using EndFn = void (*)();

// One entry per plug-in whose PluginStart answered true. The dlopen handle is not kept: a started
// library stays loaded, so end remains callable until EndPlugins.
struct Plugin {
    std::string path;
    std::string banner;
    EndFn end = nullptr;
};

std::vector<Plugin>& Started() {
    static std::vector<Plugin> started;
    return started;
}

// Answers false whatever the reason, so that a failing step can print and give up in one
// statement.
bool Report(const std::string& library, const std::string& reason) {
    GePrintWarning(String(library + ": " + reason));
    return false;
}

// The loading res dir is set only while the plug-in's entry points run.
class LoadingResDir {
public:
    explicit LoadingResDir(const Filename& dir) { SetLoadingPluginResDir(dir); }
    // Runs on every way out of StartPlugin, so a GeResource::Init() made later finds no folder and
    // fails instead of loading the last plug-in's.
    ~LoadingResDir() { SetLoadingPluginResDir(Filename()); }
    LoadingResDir(const LoadingResDir&) = delete;
    LoadingResDir& operator=(const LoadingResDir&) = delete;
};

template <class Fn>
Fn Symbol(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

// Resolves links and ".." as far as the path exists, so that two spellings of one library compare
// equal in StartPlugin. A path that cannot be resolved gives an empty string.
std::string AbsolutePath(const Filename& f) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(f.GetString().GetStd(), ec), ec);
    return p.string();
}

bool StartPlugin(const std::string& path, const Filename& res_dir) {
    if (std::any_of(Started().begin(), Started().end(),
                    [&](const Plugin& p) { return p.path == path; }))
        return Report(path, "already loaded");
    // Clears an error left by an earlier call, so that the text read after a failed dlopen belongs
    // to this library.
    dlerror();
    // RTLD_NOW makes an unresolved function fail here, where it can be reported, and not in the
    // middle of an entry point. RTLD_LOCAL keeps the equal entry point names of the libraries
    // apart.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return Report(path, why ? why : "cannot be loaded");
    }
    const auto message = Symbol<MessageFn>(handle, "PluginMessage");
    const auto start = Symbol<StartFn>(handle, "PluginStart");
    const auto end = Symbol<EndFn>(handle, "PluginEnd");
    // All missing names go into one report: a library that exports just PluginStart gives
    // "PluginMessage, PluginEnd".
    if (!message || !start || !end) {
        std::string missing;
        for (const auto& [fn, name] :
             {std::pair{message != nullptr, "PluginMessage"},
              std::pair{start != nullptr, "PluginStart"}, std::pair{end != nullptr, "PluginEnd"}})
            if (!fn) missing += std::string(missing.empty() ? "" : ", ") + name;
        // Nothing of the library ran, so it can go again.
        dlclose(handle);
        return Report(path, "not a plug-in: missing entry point " + missing);
    }
    // Has to be set before PluginMessage, which may already load the plug-in's resources, and
    // lasts through PluginStart.
    const LoadingResDir loading(res_dir);
    bool ok = false;
    try {
        ok = message(PLUGINMSG_INIT_SYS, nullptr);
    } catch (...) {
        // From this step on a failure leaves the library open, since its code has run and may have
        // registered pointers into itself.
        return Report(path, "PluginMessage threw an exception; skipped");
    }
    if (!ok)
        return Report(path, "PluginMessage(PLUGINMSG_INIT_SYS) answered false (its resource in " +
                                res_dir.GetString().GetStd() + " did not load); skipped");
    // Counted after PluginMessage, so that lines printed there are not taken for the banner. With
    // 5 lines here and 7 after start(), the banner is lines[5]; with 5 still, it is empty.
    const std::size_t printed = ConsoleLines().size();
    try {
        ok = start();
    } catch (...) {
        return Report(path, "PluginStart threw an exception; skipped");
    }
    if (!ok) return Report(path, "PluginStart answered false; skipped");
    const std::vector<std::string> lines = ConsoleLines();
    Started().push_back({path, lines.size() > printed ? lines[printed] : std::string(), end});
    return true;
}

}  // namespace

bool LoadPlugin(const Filename& library, const Filename& res_dir) {
    try {
        return StartPlugin(AbsolutePath(library), res_dir);
    } catch (const std::exception& e) {
        return Report(library.GetString().GetStd(), e.what());
    }
}

Int32 LoadPlugins(const Filename& folder) {
    const std::string root = AbsolutePath(folder);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        Report(root, "no such plug-ins folder");
        return 0;
    }
    // Gathered and sorted before the first load, because a directory iterator promises no order
    // and the load order decides the registration order.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    Int32 count = 0;
    for (const fs::path& entry : entries) {
        if (fs::is_directory(entry, ec)) {
            // In a folder /p, the entry /p/foo leads to /p/foo/foo.so with /p/foo/res, while
            // /p/bar.so gets /p/res. A subfolder without a library of its own name is passed over
            // without a report.
            const fs::path library = entry / (entry.filename().string() + ".so");
            if (fs::is_regular_file(library, ec) &&
                LoadPlugin(Filename(String(library.string())),
                           Filename(String((entry / "res").string()))))
                ++count;
        } else if (entry.extension() == ".so" &&
                   LoadPlugin(Filename(String(entry.string())),
                              Filename(String((fs::path(root) / "res").string())))) {
            ++count;
        }
    }
    return count;
}

void EndPlugins() {
    std::vector<Plugin> started;
    // Empties the shared list before any PluginEnd runs, so that no plug-in is ended twice and a
    // later load is not refused as "already loaded".
    started.swap(Started());
    for (auto it = started.rbegin(); it != started.rend(); ++it) {
        try {
            it->end();
        } catch (...) {
            Report(it->path, "PluginEnd threw an exception");
        }
    }
    // Comes after the last PluginEnd, because it deletes the command data that the plug-ins may
    // still use while they end.
    ForgetPluginCommands();
}

std::vector<StartedPlugin> StartedPlugins() {
    std::vector<StartedPlugin> plugins;
    for (const Plugin& p : Started()) plugins.push_back({p.path, p.banner});
    return plugins;
}

std::string NodeKindName(NodeKind kind) {
    switch (kind) {
        case NodeKind::Generic:
            return "node";
        case NodeKind::Shader:
            return "shader";
        case NodeKind::Layer:
            return "layer shader";
        case NodeKind::Material:
            return "material";
        case NodeKind::SceneHook:
            return "scene hook";
        case NodeKind::VideoPost:
            return "video post";
        case NodeKind::RenderData:
            return "render settings";
        case NodeKind::Multipass:
            return "multipass";
        case NodeKind::Object:
            return "object";
    }
    // Reached just for a value outside the enumeration.
    return "node";
}

std::vector<PluginObject> PluginObjects() {
    std::vector<PluginObject> objects;
    for (const NodeType& t : NodeTypes())
        if (t.from_plugin)
            objects.push_back(
                {t.id, NodeKindName(t.kind), t.name.GetStd(), t.description_name.GetStd()});
    // A CommandType carries no from_plugin mark, so every registered command is listed as a
    // plug-in's.
    for (const CommandType& c : CommandTypes())
        objects.push_back({c.id, "command", c.name.GetStd(), ""});
    return objects;
}

}  // namespace kit
