// The lists of a document and of its nodes as scene files and node paths name them, shared by
// the reader, the writer and the look-ups of nodes by path (kit_scene.h).
#pragma once

#include <string>
#include <vector>

#include "api_document.h"
#include "core/kit_nodes.h"
#include "core/kit_registry.h"

namespace kit::scene {

// The document's lists, as files and paths name them.
inline constexpr const char* kMaterials = "materials";
inline constexpr const char* kObjects = "objects";
inline constexpr const char* kRenderSettings = "render_settings";
inline constexpr const char* kSceneHooks = "scene_hooks";
inline constexpr const char* kChildren = "children";
inline constexpr const char* kDocumentLists[] = {kMaterials, kObjects, kRenderSettings,
                                                 kSceneHooks};
// The render settings' lists, as files name them.
inline constexpr const char* kMultipassList = "multipass";
inline constexpr const char* kVideoPostList = "video_posts";

// The family of nodes that a list of a file holds.
enum class Family { Shader, Material, Object, RenderData, SceneHook, VideoPost, Multipass, Other };
// The family of a kind of node.
Family FamilyOf(NodeKind kind);
// The family in words: "a shader", "render settings".
const char* FamilyName(Family family);

// The branches of a node that have a list head.
std::vector<BranchInfo> Branches(const GeListNode* node);
// The document's scene hook nodes, in the order their types were registered.
std::vector<BaseSceneHook*> SceneHooks(const BaseDocument* doc);
// The nodes of a list, from its first.
std::vector<BaseList2D*> ListNodes(GeListNode* first);
// The nodes of one of the document's lists.
std::vector<BaseList2D*> DocumentList(const BaseDocument* doc, const std::string& list);

// Calls fn for every node of the document, each before what hangs below it.
template <class Fn>
void ForEachNode(const BaseDocument* doc, Fn&& fn) {
    for (const char* list : kDocumentLists)
        for (BaseList2D* node : DocumentList(doc, list))
            HostNodes::ForEachAtom(node, [&](GeAtom* atom) {
                if (atom->IsInstanceOf(Tbaselist2d)) fn(static_cast<BaseList2D*>(atom));
            });
}

}  // namespace kit::scene
