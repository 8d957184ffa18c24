// The table of node types and commands. The host's own types are registered once, the first time
// the table is used. Each entry is allocated on its own so that FindNodeType's answers stay valid
// while other types register; the vectors that NodeTypes() and CommandTypes() answer mirror them.
#include "core/kit_registry.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "api_render.h"
#include "core/kit_plugins.h"

namespace kit {

// Defined with the host's own node types.
void RegisterHostNodeTypes();

namespace {

template <class T>
struct Table {
    std::vector<std::unique_ptr<T>> items;  // the entries themselves never move
    std::vector<T> mirror;
    std::unordered_map<Int32, const T*> index;

    const T* Find(Int32 id) const {
        const auto it = index.find(id);
        return it == index.end() ? nullptr : it->second;
    }
    bool Add(const T& item) {
        try {
            // Everything that may fail comes first; the pushes after the reserves cannot.
            auto owned = std::make_unique<T>(item);
            T copy = item;
            items.reserve(items.size() + 1);
            mirror.reserve(mirror.size() + 1);
            index.emplace(item.id, owned.get());
            items.push_back(std::move(owned));
            mirror.push_back(std::move(copy));
        } catch (...) {
            return false;
        }
        return true;
    }
    // Forgets the entries for which forget() is true; the others keep their order and place.
    template <class Forget>
    void Drop(Forget forget) {
        std::erase_if(items, [&](const std::unique_ptr<T>& t) {
            if (!forget(*t)) return false;
            index.erase(t->id);
            return true;
        });
        mirror.clear();
        for (const auto& t : items) mirror.push_back(*t);
    }
};

struct Registry {
    Table<NodeType> types;
    Table<CommandType> commands;
    Filename loading_res_dir;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// True on the thread that is registering the host's own types, so that their registrations do
// not wait for themselves.
thread_local bool registering_host_types = false;

Registry& Reg() {
    static std::once_flag once;
    if (!registering_host_types) {
        std::call_once(once, [] {
            registering_host_types = true;
            RegisterHostNodeTypes();
            registering_host_types = false;
        });
    }
    return TheRegistry();
}

bool IdTaken(const Registry& r, Int32 id) { return r.types.Find(id) || r.commands.Find(id); }

}  // namespace

bool RegisterNodeType(const NodeType& type) {
    Registry& r = Reg();
    if (type.id <= 0 || !type.name.Content() || IdTaken(r, type.id)) return false;
    return r.types.Add(type);
}

const NodeType* FindNodeType(Int32 id) { return Reg().types.Find(id); }

bool KindIsInstanceOf(NodeKind kind, Int32 family) {
    switch (family) {
        case Xbase:
            return kind == NodeKind::Shader || kind == NodeKind::Layer;
        case Mbase:
            return kind == NodeKind::Material;
        case Tscenehook:
            return kind == NodeKind::SceneHook;
        case Tvideopost:
            return kind == NodeKind::VideoPost;
        case Obase:
            return kind == NodeKind::Object;
        default:
            return false;
    }
}

bool TypeIsInstanceOf(Int32 type, Int32 type_or_family) {
    const NodeType* nt = FindNodeType(type);
    if (!nt) return false;
    return type == type_or_family || type_or_family == Tbaselist2d ||
           KindIsInstanceOf(nt->kind, type_or_family);
}

const std::vector<NodeType>& NodeTypes() { return Reg().types.mirror; }

const std::vector<CommandType>& CommandTypes() { return Reg().commands.mirror; }

const CommandType* FindCommandType(Int32 id) { return Reg().commands.Find(id); }

// Registered by RegisterCommandPlugin; kept here beside the node types so that one ID is never
// both a node type and a command.
bool RegisterCommandType(const CommandType& command) {
    Registry& r = Reg();
    if (command.id <= 0 || !command.data || !command.name.Content() || IdTaken(r, command.id))
        return false;
    return r.commands.Add(command);
}

void ForgetPluginTypes() {
    Reg().types.Drop([](const NodeType& t) { return t.from_plugin; });
    ForgetPluginCommands();
}

void ForgetPluginCommands() {
    // The host releases each command's data, which the plug-in handed over at registration.
    Reg().commands.Drop([](const CommandType& c) {
        BaseBitmap* icon = c.icon;
        BaseBitmap::Free(icon);
        delete c.data;
        return true;
    });
}

void SetLoadingPluginResDir(const Filename& dir) { TheRegistry().loading_res_dir = dir; }

const Filename& LoadingPluginResDir() { return TheRegistry().loading_res_dir; }

}  // namespace kit
