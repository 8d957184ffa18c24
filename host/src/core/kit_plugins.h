// The plug-in loader: finds plug-in libraries in a folder, loads them with dlopen as the host does,
// runs their entry points, and lists what they registered.
#pragma once

#include <string>
#include <vector>

#include "core/kit_registry.h"

namespace kit {

// Loads the plug-ins of a folder, in name order:
//   <folder>/<name>/<name>.so  with its resources in <folder>/<name>/res/
//   <folder>/<name>.so         with its resources in <folder>/res/ (so a plug-in's own folder
//   works)
// For each: dlopen (RTLD_NOW | RTLD_LOCAL), look up PluginMessage, PluginStart and PluginEnd (all
// three required), PluginMessage(PLUGINMSG_INIT_SYS) and PluginStart with the plug-in's res/
// folder as the loading res dir. A plug-in that fails any step is reported on the console as
// "<library>: <reason>" and skipped. Answers how many plug-ins started.
Int32 LoadPlugins(const Filename& folder);
// Loads one library with the given res/ folder; false (reported) when it did not start. A library
// that is started already is not started again.
bool LoadPlugin(const Filename& library, const Filename& res_dir);
// Calls PluginEnd of every started plug-in, the last started first. The libraries stay loaded
// (the function table may point into them); a later LoadPlugins may start them again.
void EndPlugins();
// A started plug-in: its library and the first console line it printed while it started (its
// banner, which names it and its version; empty when it printed none).
struct StartedPlugin {
    std::string path;
    std::string banner;
};
// The libraries that are started now, in start order.
std::vector<StartedPlugin> StartedPlugins();

// One registered plug-in object, for listings (`qhost plugins`).
struct PluginObject {
    Int32 id = 0;
    std::string kind;  // "shader", "scene hook", "video post", "command", ...
    std::string name;
    std::string description;  // the description resource; empty when none
};
// Every object that plug-ins registered, node types first, in registration order.
std::vector<PluginObject> PluginObjects();
std::string NodeKindName(NodeKind kind);

// Adds a command (RegisterCommandPlugin); false when the ID is taken by a command or node type.
bool RegisterCommandType(const CommandType& command);

}  // namespace kit
