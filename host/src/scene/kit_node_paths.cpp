// The lists of a document and of nodes, and the paths that name nodes in them.
#include "scene/kit_node_paths.h"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "core/kit_registry.h"
#include "core/kit_text.h"
#include "scene/kit_scene.h"

namespace kit {

namespace scene {

// A layer counts as a shader, so a check by family accepts both kinds in the same list. The return
// after the switch covers a value outside the enumeration.
Family FamilyOf(NodeKind kind) {
    switch (kind) {
        case NodeKind::Shader:
        case NodeKind::Layer:
            return Family::Shader;
        case NodeKind::Material:
            return Family::Material;
        case NodeKind::Object:
            return Family::Object;
        case NodeKind::RenderData:
            return Family::RenderData;
        case NodeKind::SceneHook:
            return Family::SceneHook;
        case NodeKind::VideoPost:
            return Family::VideoPost;
        case NodeKind::Multipass:
            return Family::Multipass;
        case NodeKind::Generic:
            return Family::Other;
    }
    return Family::Other;
}

const char* FamilyName(Family family) {
    switch (family) {
        case Family::Shader:
            return "a shader";
        case Family::Material:
            return "a material";
        case Family::Object:
            return "an object";
        case Family::RenderData:
            return "render settings";
        case Family::SceneHook:
            return "a scene hook";
        case Family::VideoPost:
            return "a video post";
        case Family::Multipass:
            return "a multipass entry";
        case Family::Other:
            return "a plain node";
    }
    return "a node";
}

std::vector<BranchInfo> Branches(const GeListNode* node) {
    BranchInfo info[HostNodes::kMaxBranches];
    const Int32 count = node->GetBranchInfo(info, HostNodes::kMaxBranches, 0);
    std::vector<BranchInfo> out;
    for (Int32 i = 0; i < count; ++i)
        if (info[i].head) out.push_back(info[i]);
    return out;
}

// Asks the document for one hook per registered type. A type whose hook the document lacks is
// skipped, so the result may be shorter than the registry's list of hook types.
std::vector<BaseSceneHook*> SceneHooks(const BaseDocument* doc) {
    std::vector<BaseSceneHook*> out;
    for (const NodeType& type : NodeTypes())
        if (type.kind == NodeKind::SceneHook)
            if (BaseSceneHook* hook = doc->FindSceneHook(type.id)) out.push_back(hook);
    return out;
}

// Follows siblings only and does not go down into children; a null first gives an empty vector.
// The cast is unchecked, so every node of the list has to be a BaseList2D.
std::vector<BaseList2D*> ListNodes(GeListNode* first) {
    std::vector<BaseList2D*> out;
    for (GeListNode* n = first; n; n = n->GetNext()) out.push_back(static_cast<BaseList2D*>(n));
    return out;
}

// An unknown list name gives the same empty vector as a list without nodes. A caller that must
// tell them apart checks the name first, as FindNodeByPath does.
std::vector<BaseList2D*> DocumentList(const BaseDocument* doc, const std::string& list) {
    if (list == kMaterials) return ListNodes(doc->GetFirstMaterial());
    if (list == kObjects) return ListNodes(doc->GetFirstObject());
    if (list == kRenderSettings) return ListNodes(doc->GetFirstRenderData());
    std::vector<BaseList2D*> out;
    if (list == kSceneHooks)
        for (BaseSceneHook* hook : SceneHooks(doc)) out.push_back(hook);
    return out;
}

}  // namespace scene

using namespace scene;

namespace {

// A trailing slash adds no part, but a leading or doubled one gives an empty part: "a/b/" gives
// two parts, "/a/b" three. An empty path gives none.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(path);
    while (std::getline(in, part, '/')) parts.push_back(part);
    return parts;
}

// The nodes of the list `name` below node.
bool NodeList(const BaseList2D* node, const std::string& name, std::vector<BaseList2D*>* out) {
    if (name == kChildren) {
        *out = ListNodes(node->GetDown());
        return true;
    }
    for (const BranchInfo& branch : Branches(node))
        if (BranchKey(branch) == name) {
            *out = ListNodes(branch.head->GetFirst());
            return true;
        }
    return false;
}

}  // namespace

std::vector<BaseList2D*> DocumentNodes(const BaseDocument* doc) {
    std::vector<BaseList2D*> nodes;
    ForEachNode(doc, [&](BaseList2D* node) { nodes.push_back(node); });
    return nodes;
}

// A branch named "Video Posts" gets the key "video_posts"; one without a name and with ID 7 gets
// "branch_7". The cast to unsigned char is needed because std::tolower is undefined for negative
// values other than EOF, which bytes above 127 can be where char is signed.
std::string BranchKey(const BranchInfo& branch) {
    if (!branch.name.Content()) return "branch_" + std::to_string(branch.id);
    std::string key;
    for (char c : branch.name.GetStd()) {
        if (c == ' ')
            key += '_';
        else
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

// Resolves one list and name pair per round. For materials/Mat/shaders/Noise, the first round
// finds Mat among the document's materials, the second finds Noise in Mat's shaders. *why is set
// only when the result is null.
BaseList2D* FindNodeByPath(const BaseDocument* doc, const std::string& path, std::string* why) {
    const std::vector<std::string> parts = SplitPath(path);
    if (parts.size() < 2 || parts.size() % 2 != 0) {
        *why = "a node path alternates lists and names, e.g. materials/Mat/shaders/Noise: " +
               Quoted(path);
        return nullptr;
    }
    BaseList2D* node = nullptr;
    std::string here;
    for (std::size_t i = 0; i < parts.size(); i += 2) {
        const std::string& list = parts[i];
        const std::string& name = parts[i + 1];
        std::vector<BaseList2D*> nodes;
        if (!node) {
            bool known = false;
            for (const char* l : kDocumentLists) known |= list == l;
            if (!known) {
                *why = "the document has no list " + Quoted(list) +
                       " (materials, objects, render_settings, scene_hooks)";
                return nullptr;
            }
            nodes = DocumentList(doc, list);
        } else if (!NodeList(node, list, &nodes)) {
            *why = here + " has no list " + Quoted(list);
            return nullptr;
        }
        // The list joins here before the search and the name only after it, so a message names the
        // list searched: "no node named ... in materials/Mat/shaders".
        here += (here.empty() ? "" : "/") + list;
        BaseList2D* found = nullptr;
        for (BaseList2D* n : nodes) {
            // A scene hook also answers to its type's symbol, which is what NodePath writes for a
            // hook without a name.
            const bool match = n->GetName().GetStd() == name ||
                               (list == kSceneHooks && FindTypeBySymbol(name) == n->GetType());
            if (!match) continue;
            // The loop runs on after a match so that a name shared by two siblings is refused
            // instead of silently picking the first.
            if (found) {
                *why = "two nodes are named " + Quoted(name) + " in " + here;
                return nullptr;
            }
            found = n;
        }
        if (!found) {
            *why = "no node named " + Quoted(name) + " in " + here;
            return nullptr;
        }
        node = found;
        here += "/" + name;
    }
    return node;
}

// Walks depth first with its own stack, so deep nesting takes heap and not call stack. fn gets
// only the last step, such as "shaders/Noise", and a null parent for nodes of the document's own
// lists. The stack holds plain pointers, so fn must not free nodes still to be visited.
void ForEachNodePlace(const BaseDocument* doc, const NodePlaceFn& fn) {
    struct Pending {
        BaseList2D* node;
        BaseList2D* parent;
        std::string list;
    };
    // Filled in reverse so that the nodes come off the stack in the order of their lists.
    std::vector<Pending> stack;
    const auto push_list = [&stack](GeListNode* first, BaseList2D* parent,
                                    const std::string& list) {
        const std::size_t from = stack.size();
        for (GeListNode* n = first; n; n = n->GetNext())
            stack.push_back({static_cast<BaseList2D*>(n), parent, list});
        // Only the new entries are turned round: siblings A, B, C end as C, B, A above those
        // already waiting, and A comes off first.
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(from), stack.end());
    };
    for (auto list = std::rbegin(kDocumentLists); list != std::rend(kDocumentLists); ++list) {
        const std::size_t from = stack.size();
        for (BaseList2D* node : DocumentList(doc, *list)) stack.push_back({node, nullptr, *list});
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(from), stack.end());
    }
    while (!stack.empty()) {
        // Taken out by value, because the pushes below may reallocate the stack.
        const Pending p = std::move(stack.back());
        stack.pop_back();
        std::string name = p.node->GetName().GetStd();
        if (!p.parent && p.list == kSceneHooks && name.empty())
            name = TypeSymbol(p.node->GetType());
        fn(p.node, p.parent, p.list + "/" + name);
        // Children are pushed first and so visited last, after the nodes of every branch.
        push_list(p.node->GetDown(), p.node, kChildren);
        const std::vector<BranchInfo> branches = Branches(p.node);
        for (auto b = branches.rbegin(); b != branches.rend(); ++b)
            push_list(b->head->GetFirst(), p.node, BranchKey(*b));
    }
}

// Builds the path from its end, putting one step in front per round: "/shaders/Noise" for the
// shader, then "materials/Mat" before it. A null node, or one not found in doc's lists, gives an
// empty path.
std::string NodePath(const BaseDocument* doc, const BaseList2D* node) {
    std::string path;
    const GeListNode* n = node;
    while (n) {
        const auto* named = static_cast<const BaseList2D*>(n);
        std::string part = named->GetName().GetStd();
        if (n->GetUp()) {
            path = std::string("/") + kChildren + "/" + part + path;
            n = n->GetUp();
            continue;
        }
        const GeListHead* head = HostNodes::DirectHead(n);
        const GeListNode* owner = head ? head->GetParent() : nullptr;
        // The document itself is excluded as owner, since its lists take their names from
        // kDocumentLists and not from branch keys.
        if (owner && owner != doc && owner->IsInstanceOf(Tbaselist2d)) {
            std::string list;
            for (const BranchInfo& branch : Branches(owner))
                if (branch.head == head) list = BranchKey(branch);
            if (list.empty()) return {};
            path = "/" + list + "/" + part + path;
            n = owner;
            continue;
        }
        for (const char* list : kDocumentLists)
            for (const BaseList2D* top : DocumentList(doc, list))
                if (top == n) {
                    // list is a plain char pointer here; without the std::string, == would compare
                    // addresses and not text.
                    if (list == std::string(kSceneHooks) && part.empty())
                        part = TypeSymbol(top->GetType());
                    return list + ("/" + part) + path;
                }
        return {};
    }
    return {};
}

}  // namespace kit
