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
bool Register_xmultipass();
bool RegisterQuivaMultipassVp();
// Frees the multipass file manager at the plug-in's end.
void FreeQuivaMultipassVp();

// Guards the render preparation of the plug-in's shaders, which prepare their inputs in turn (a
// link shader the clone of its target, a channel shader its source). A cycle among the shaders
// that a preparation reaches would clone or prepare without end, so before the outermost
// preparation on a thread every shader reachable from it is walked once. Nested preparations
// only reach clones of shaders that walk covered and are not walked again. Their depth is
// bounded, so that a chain too long for the stack renders black instead of crashing.
class Preparation {
public:
    static constexpr int kMaxDepth = 1024;
    enum Verdict { kGo, kCycle, kTooDeep };
    // kGo: node may prepare its inputs, and calls Leave afterwards. kCycle: a cycle is reachable
    // from node. kTooDeep: the chain of preparations is full; one console line says so.
    static Verdict Enter(BaseList2D* node, BaseDocument* doc);
    static void Leave();
};

// The render preparation of a link shader's clone on this thread. The clone is the linked
// shader's copy for one render, parked beside the link shader: neither it nor a shader below it
// changes the document (a channel shader's clone fills no channel of the link shader's material).
class ClonePreparation {
public:
    explicit ClonePreparation(const GeListNode* clone);
    ~ClonePreparation();
    ClonePreparation(const ClonePreparation&) = delete;
    ClonePreparation& operator=(const ClonePreparation&) = delete;
    // Whether node is a clone being prepared on this thread, or lies below one.
    static bool Covers(const GeListNode* node);

private:
    const GeListNode* clone_;
    ClonePreparation* outer_;
};

// The source of a channel or multipass shader as prepared for a render. A shader prepared again
// in the same render shares that preparation; only the FreeRender that matches the first
// InitRender frees it.
struct PreparedSource {
    BaseShader* shader = nullptr;
    Int32 preparations = 0;  // InitRender calls of this render not yet matched by FreeRender

    PreparedSource() = default;
    PreparedSource(const PreparedSource&) = delete;
    PreparedSource& operator=(const PreparedSource&) = delete;
    ~PreparedSource() {
        if (shader) shader->FreeRender();
    }
    // The owning shader's FreeRender.
    void Release();
};

// The render preparation of a shader's source (a channel or multipass shader's): source's
// InitRender inside node's Preparation. Answers source when it prepared; null when there is none,
// when a cycle or a chain too long stopped it, or when its InitRender failed (then freed again,
// and *code holds the failure; otherwise *code is 0).
BaseShader* PrepareSource(BaseShader* node, BaseShader* source, const InitRenderStruct& irs,
                          Int32* code);

// Whether target is reachable from start through the inputs of shaders (children, shader links,
// a layer shader's layers): linking start into target would close a cycle.
bool LeadsTo(BaseList2D* start, const GeListNode* target, BaseDocument* doc);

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
