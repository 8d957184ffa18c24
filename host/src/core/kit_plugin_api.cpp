// Registration of plug-in objects, CallCommand, and the defaults of the plug-in data classes.
#include <string>

#include "api_render.h"
#include "core/kit_plugins.h"
#include "core/kit_resource.h"

namespace {

// Prints the refusal as a warning and always returns false, so a caller can report and fail in one
// return statement. A call with ID 1001 and no name prints "RegisterShaderPlugin 1001: no name".
bool Refuse(const char* call, Int32 id, const std::string& reason) {
    GePrintWarning(String(std::string(call) + " " + std::to_string(id) + ": " + reason));
    return false;
}

// What every registration needs; empty when it is all there.
std::string Fault(Int32 id, const String& name, bool has_data) {
    // The first fault found is the one reported, so a call that lacks both allocator and name
    // hears only about the allocator.
    if (!has_data) return "no allocator or command data";
    if (!name.Content()) return "no name";
    // Nodes and commands share one ID space here: an ID held by a command is refused for a node,
    // and the reverse.
    if (kit::FindNodeType(id) || kit::FindCommandType(id)) return "the ID is registered already";
    return {};
}

// The description is looked up where the registration comes from: the res/ folder of the plug-in
// being loaded (loaded now if the plug-in did not load it itself), else every loaded folder.
const kit::DescriptionResource* FindDescription(const Filename& res_dir, const String& name) {
    if (!res_dir.Content()) return kit::FindDescriptionResource(name.GetStd());
    if (!kit::FindLoadedResource(res_dir)) {
        std::vector<std::string> errors;
        kit::LoadResourceFolder(res_dir, errors);
        // Load errors are only printed; whether the registration fails depends on the lookup
        // below.
        for (const std::string& e : errors) GePrintWarning(String(e));
    }
    // Searches this folder alone, so a description of the same name in another loaded folder is
    // not picked up.
    return kit::FindDescriptionResource(res_dir, name.GetStd());
}

// The shared path of the node registrations. Nothing enters the registry before RegisterNodeType
// at the end, so an earlier refusal leaves it as it was. The call argument only names the public
// function in warnings.
bool RegisterNode(const char* call, kit::NodeKind kind, Int32 id, const String& name, Int32 info,
                  DataAllocator alloc, const String& description, Int32 priority, Int32 disklevel) {
    try {
        kit::NodeType t{.id = id,
                        .kind = kind,
                        .name = name,
                        .info = info,
                        .alloc = alloc,
                        .description_name = {},
                        .res_dir = {},
                        .priority = priority,
                        .disklevel = disklevel,
                        .from_plugin = true};
        if (const std::string why = Fault(id, name, alloc != nullptr); !why.empty())
            return Refuse(call, id, why);
        if (description.Content()) {
            const Filename& loading = kit::LoadingPluginResDir();
            const kit::DescriptionResource* res = FindDescription(loading, description);
            if (!res)
                return Refuse(call, id,
                              "description resource \"" + description.GetStd() + "\" not found" +
                                  (loading.Content() ? " in " + loading.GetString().GetStd() : ""));
            // The description must be written for this very ID: registering 1001 with a
            // description of type 1000 is refused with "describes type 1000".
            if (res->type != id)
                return Refuse(call, id,
                              "description resource \"" + description.GetStd() +
                                  "\" describes type " + std::to_string(res->type));
            t.description_name = description;
            // Taken from the description found, since with no plug-in loading the search covers
            // every loaded folder.
            t.res_dir = res->res_dir;
        } else {
            // Without a description there is nothing to look up, so the folder being loaded is
            // recorded, which may be empty.
            t.res_dir = kit::LoadingPluginResDir();
        }
        if (!kit::RegisterNodeType(t)) return Refuse(call, id, "cannot be registered");
        return true;
    } catch (...) {
        // Any exception type lands here and is reported as lack of memory.
        return Refuse(call, id, "out of memory");
    }
}

}  // namespace

bool RegisterShaderPlugin(Int32 id, const String& name, Int32 info, DataAllocator alloc,
                          const String& description, Int32 disklevel) {
    return RegisterNode("RegisterShaderPlugin", kit::NodeKind::Shader, id, name, info, alloc,
                        description, 0, disklevel);
}

// Passes an empty description, so RegisterNode skips the resource lookup for scene hooks.
bool RegisterSceneHookPlugin(Int32 id, const String& name, Int32 info, DataAllocator alloc,
                             Int32 priority, Int32 disklevel) {
    return RegisterNode("RegisterSceneHookPlugin", kit::NodeKind::SceneHook, id, name, info, alloc,
                        String(), priority, disklevel);
}

// Here disklevel comes before priority, while RegisterNode takes priority first. Both are Int32,
// so the compiler would not notice a swap.
bool RegisterVideoPostPlugin(Int32 id, const String& name, Int32 info, DataAllocator alloc,
                             const String& description, Int32 disklevel, Int32 priority) {
    return RegisterNode("RegisterVideoPostPlugin", kit::NodeKind::VideoPost, id, name, info, alloc,
                        description, priority, disklevel);
}

// Stores dat as the bare pointer given, and CallCommand later calls through it, so the object must
// outlive its registration. A refusal does not free it.
bool RegisterCommandPlugin(Int32 id, const String& name, Int32 info, BaseBitmap* icon,
                           const String& help, CommandData* dat) {
    static constexpr const char* kCall = "RegisterCommandPlugin";
    try {
        // Checked before the icon is cloned, so this refusal has no copy to release.
        if (const std::string why = Fault(id, name, dat != nullptr); !why.empty())
            return Refuse(kCall, id, why);
        // The registry keeps its own copy: the caller's bitmap is usually an AutoBitmap's.
        const kit::CommandType c{.id = id,
                                 .name = name,
                                 .help = help,
                                 .info = info,
                                 .data = dat,
                                 .icon = icon ? icon->GetClone() : nullptr};
        if (kit::RegisterCommandType(c)) return true;
        // A refused registration leaves the cloned icon with this function. The struct is const,
        // so its pointer goes into a local variable for Free.
        BaseBitmap* copy = c.icon;
        BaseBitmap::Free(copy);
        return Refuse(kCall, id, "cannot be registered");
    } catch (...) {
        return Refuse(kCall, id, "out of memory");
    }
}

// False can mean an unknown ID, an exception or a command that itself returned false; only the
// unknown ID prints a warning.
bool CallCommand(Int32 id, Int32 subid) {
    (void)subid;  // no registered command has sub-commands
    try {
        const kit::CommandType* c = kit::FindCommandType(id);
        if (!c) {
            GePrintWarning(String("unknown command " + std::to_string(id)));
            return false;
        }
        return c->data->Execute(GetActiveDocument());
    } catch (...) {
        return false;
    }
}

// A scene hook that overrides none of these defaults reports success and does no work.
Int32 SceneHookData::InitSceneHook(BaseSceneHook*, BaseDocument*, BaseThread*) {
    return EXECUTIONRESULT_OK;
}

void SceneHookData::FreeSceneHook(BaseSceneHook*, BaseDocument*) {}

Int32 SceneHookData::Execute(BaseSceneHook*, BaseDocument*, BaseThread*, Int32, Int32) {
    return EXECUTIONRESULT_OK;
}

// Succeeds without doing anything, so CallCommand returns true for a command that does not
// override it.
bool CommandData::Execute(BaseDocument*) { return true; }

Int32 CommandData::GetState(BaseDocument*) { return CMD_ENABLED; }

bool CommandData::RestoreLayout(void*) { return false; }
