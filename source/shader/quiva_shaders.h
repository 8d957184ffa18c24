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

// Link shaders (link_shader.cpp).
bool CreateLinked(BaseLink* source, BaseList2D* receiving, const DescID& field);
void Transfer(BaseShader* source, BaseShader* destination, AliasTrans* trn);
Int32 DiscoverId(BaseList2D* owner, BaseShader* shader, BaseDocument* doc);
bool AddShaderToSceneHook(BaseShader* link_shader, BaseDocument* document);
bool ReoveAddShaderFromSceneHook(BaseShader* link_shader, BaseDocument* document);
