// The host kit's table of node types: the host's own types and those that plug-ins register.
#pragma once

#include <vector>

#include "api_plugin.h"

class CommandData;

namespace kit {

// Which C++ node class the host makes for a type.
enum class NodeKind {
    Generic,    // a plain BaseList2D
    Shader,     // BaseShader
    Layer,      // LayerShader
    Material,   // BaseMaterial
    SceneHook,  // BaseSceneHook
    VideoPost,
    RenderData,
    Multipass,
    Object,  // a scene object of the renderer (sphere, plane, camera, light)
};

struct NodeType {
    Int32 id = 0;
    NodeKind kind = NodeKind::Generic;
    String name;
    Int32 info = 0;
    DataAllocator alloc = nullptr;  // null: the node has no NodeData of its own
    String description_name;        // the description resource; empty when none
    Filename res_dir;               // the res/ folder the description and icon come from
    Int32 priority = 0;             // scene hooks and video posts
    Int32 disklevel = 0;
    bool from_plugin = false;
};

struct CommandType {
    Int32 id = 0;
    String name;
    String help;
    Int32 info = 0;
    CommandData* data = nullptr;  // owned by the plug-in
    BaseBitmap* icon = nullptr;   // owned by the registry
};

// Whether a node of a kind belongs to a family (Xbase, Mbase, Obase, Tscenehook, Tvideopost).
bool KindIsInstanceOf(NodeKind kind, Int32 family);
// Whether a node of a registered type is an instance of type_or_family: its own type, a family
// it belongs to, or Tbaselist2d (every node).
bool TypeIsInstanceOf(Int32 type, Int32 type_or_family);

// Adds a type; false when the ID is taken or the entry is incomplete.
bool RegisterNodeType(const NodeType& type);
// null when the ID is not registered.
const NodeType* FindNodeType(Int32 id);
// All types in registration order.
const std::vector<NodeType>& NodeTypes();
const std::vector<CommandType>& CommandTypes();
const CommandType* FindCommandType(Int32 id);
// Forgets every plug-in's types and commands (the host's own stay): used when plug-ins unload
// and between tests.
void ForgetPluginTypes();
// Forgets the commands only, releasing their data and icons: what ending the plug-ins leaves.
void ForgetPluginCommands();

// The res/ folder of the plug-in being loaded; registrations made meanwhile take their
// descriptions from it. Empty outside plug-in loading.
void SetLoadingPluginResDir(const Filename& dir);
const Filename& LoadingPluginResDir();

}  // namespace kit
