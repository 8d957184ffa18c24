// What the plug-in's subsystems share: the frame's globals, the registration functions, and the
// link-shader operations that the pop-up menu and the shader list call.
#pragma once

#include "api_description.h"
#include "api_plugin.h"

// Plug-in IDs.
enum : Int32 {
    ID_XLINK = 1029153,
    ID_SHADERHOOK = 1029154,
    ID_SHADERLIST = 1029163,
    ID_XCHANNEL = 1029198,
    ID_XMULTIPASS = 1029235,
    ID_MULTIPASS_VP = 1029255,
};

// The frame's globals.
extern GeResource resource;
extern BaseLink* copy_buffer;  // the shader clipboard of the pop-up menu; may be null

// Registration, in the order in which PluginStart calls them.
bool Register_xlink();
bool RegisterQuivaShaderList();
bool Register_xchannel();

// The shaders whose InitRender is running on this thread, outermost first. A shader whose input
// is already being prepared closes a cycle (a link shader whose target links back to it, a
// channel shader whose source leads back to it): preparing that input again would never end.
// The depth is bounded, so a chain too deep to follow is treated like a cycle.
class PreparationChain {
public:
    static bool Contains(const GeListNode* node);
    // false when the chain is full; the caller then must not prepare its input.
    static bool Enter(const GeListNode* node);
    static void Leave();
};

// Hands a message on the way the host's shaders with one sub-shader do: an initial-channel
// message fills the field link_id, everything else reaches the shader linked there.
void PassToSubShader(GeListNode* node, Int32 link_id, Int32 type, void* data);

// Channel shaders (quiva_channel.cpp): switches on the material's channel whose shader field
// has this link ID; fields without a switch are left alone.
void ActivateChannel(BaseMaterial* material, Int32 link_id);

// Link shaders (link_shader.cpp).
bool CreateLinked(BaseLink* source, BaseList2D* receiving, const DescID& field);
void Transfer(BaseShader* source, BaseShader* destination, AliasTrans* trn);
Int32 DiscoverId(BaseList2D* owner, BaseShader* shader, BaseDocument* doc);
bool AddShaderToSceneHook(BaseShader* link_shader, BaseDocument* document);
bool ReoveAddShaderFromSceneHook(BaseShader* link_shader, BaseDocument* document);
