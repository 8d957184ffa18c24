// Materials and shaders of the plug-in interface: allocation, the render protocol, channels, the
// layer shader's layers, and the helpers for shader messages.
#include <algorithm>
#include <array>
#include <iterator>

#include "api_material.h"
#include "core/kit_registry.h"
#include "node_layer.h"
#include "node_material.h"

namespace {

bool HasKind(Int32 type, std::initializer_list<kit::NodeKind> kinds) {
    const kit::NodeType* t = kit::FindNodeType(type);
    return t && std::find(kinds.begin(), kinds.end(), t->kind) != kinds.end();
}

template <class T>
void FreeAs(T*& node) {
    BaseList2D* base = node;
    BaseList2D::Free(base);
    node = nullptr;
}

}  // namespace

// --- Shaders -------------------------------------------------------------------------------------

BaseShader* BaseShader::Alloc(Int32 type) {
    if (!HasKind(type, {kit::NodeKind::Shader, kit::NodeKind::Layer})) return nullptr;
    return static_cast<BaseShader*>(BaseList2D::Alloc(type));
}

void BaseShader::Free(BaseShader*& shader) { FreeAs(shader); }

Int32 BaseShader::InitRender(const InitRenderStruct& irs) {
    auto* data = GetNodeData<ShaderData>();
    return data ? data->InitRender(this, irs) : INITRENDERRESULT_OK;
}

void BaseShader::FreeRender() {
    if (auto* data = GetNodeData<ShaderData>()) data->FreeRender(this);
}

// Called once per sample: straight to the shader's Output, nothing else.
Vector BaseShader::Sample(ChannelData* cd) {
    auto* data = GetNodeData<ShaderData>();
    return data ? data->Output(this, cd) : Vector();
}

Int32 ShaderData::InitRender(BaseShader*, const InitRenderStruct&) { return INITRENDERRESULT_OK; }

void ShaderData::FreeRender(BaseShader*) {}

Vector ShaderData::Output(BaseShader*, ChannelData*) { return {}; }

LayerShaderLayer* LayerShader::GetFirstLayer() const {
    const auto* data = dynamic_cast<const kit::LayerShaderData*>(GetNodeData());
    return data ? data->FirstLayer() : nullptr;
}

// --- Materials and channels ----------------------------------------------------------------------

BaseMaterial* BaseMaterial::Alloc(Int32 type) {
    if (!HasKind(type, {kit::NodeKind::Material})) return nullptr;
    return static_cast<BaseMaterial*>(BaseList2D::Alloc(type));
}

void BaseMaterial::Free(BaseMaterial*& mat) { FreeAs(mat); }

namespace {

// The head of a material's shader list: its branch kit::kShaderBranchId.
GeListHead* ShaderHead(const BaseMaterial* mat) {
    std::array<BranchInfo, 4> branches;
    const Int32 count = mat->GetBranchInfo(branches.data(), static_cast<Int32>(branches.size()), 0);
    for (Int32 i = 0; i < count; ++i)
        if (branches[i].id == kit::kShaderBranchId) return branches[i].head;
    return nullptr;
}

}  // namespace

BaseShader* BaseMaterial::GetFirstShader() const {
    GeListHead* head = ShaderHead(this);
    return head ? static_cast<BaseShader*>(head->GetFirst()) : nullptr;
}

void BaseMaterial::InsertShader(BaseShader* shader, BaseShader* pred) {
    GeListHead* head = ShaderHead(this);
    if (!shader || !head || shader == pred) return;
    // A predecessor from another list would move the shader out of this material.
    if (pred && pred->GetListHead() == head && !pred->GetUp())
        shader->InsertAfter(pred);
    else
        head->InsertFirst(shader);
}

BaseChannel* BaseMaterial::GetChannel(Int32 channel_id) {
    auto* data = dynamic_cast<kit::MaterialData*>(GetNodeData());
    return data ? data->Channel(channel_id) : nullptr;
}

BaseShader* BaseChannel::GetShader() const {
    if (!mat_) return nullptr;
    for (const kit::MaterialChannel& ch : kit::kMaterialChannels) {
        if (ch.channel_id != id_) continue;
        return static_cast<BaseShader*>(
            mat_->GetDataInstance()->GetLink(ch.link_id, mat_->GetDocument(), Xbase));
    }
    return nullptr;
}

String BaseChannel::GetChannelName(Int32 channel_id) {
    static constexpr const char* kNames[] = {
        "Color", "Luminance", "Transparency",   "Reflection", "Environment",  "Fog",       "Bump",
        "Alpha", "Specular",  "Specular Color", "Glow",       "Displacement", "Diffusion", "Normal",
    };
    if (channel_id < 0 || channel_id >= static_cast<Int32>(std::size(kNames))) return {};
    return kNames[channel_id];
}

// --- Shader messages -----------------------------------------------------------------------------

bool HandleInitialChannel(GeListNode* node, Int32 id, Int32 type, void* data) {
    if (type != MSG_INITIALCHANNEL || !node || !data || !node->IsInstanceOf(Tbaselist2d))
        return false;
    BaseShader* shader = static_cast<InitialChannelData*>(data)->shader;
    if (!shader || shader == node) return false;
    auto* owner = static_cast<BaseList2D*>(node);
    shader->InsertUnder(owner);
    owner->GetDataInstance()->SetLink(id, shader);
    owner->SetDirty(DIRTYFLAGS_DATA);
    return true;
}

namespace {

// Messages about the node itself rather than the document it lives in: its description, its
// own empty shader field, and the change notice, which says that this node changed and not its
// sub-shader. These stay with the node.
bool StaysWithNode(Int32 type) {
    switch (type) {
        case MSG_UPDATE:
        case MSG_DESCRIPTION_COMMAND:
        case MSG_DESCRIPTION_POSTSETPARAMETER:
        case MSG_DESCRIPTION_REMOVE_ENTRY:
        case MSG_DESCRIPTION_CHECKDRAGANDDROP:
        case MSG_DESCRIPTION_INITUNDO:
        case MSG_INITIALCHANNEL:
            return true;
        default:
            return false;
    }
}

// The shaders whose messages are being handed on by this thread, outermost first. Link shaders
// can link each other in a ring; a message that comes round to a shader already on the way
// stops there instead of recursing without end.
struct ForwardChain {
    static constexpr std::size_t kMaxDepth = 64;
    std::array<const GeListNode*, kMaxDepth> nodes{};
    std::size_t depth = 0;
    bool Holds(const GeListNode* n) const {
        return std::find(nodes.begin(), nodes.begin() + depth, n) != nodes.begin() + depth;
    }
};
thread_local ForwardChain forward_chain;

}  // namespace

// A shader with one sub-shader passes the document's messages (imports, texture questions,
// anything that is not about the shader's own description) on to that sub-shader, so that it
// sees them even when it does not hang below the shader. The answer is true: the message was
// dealt with, whatever the sub-shader answered.
bool HandleShaderMessage(GeListNode* node, BaseShader* ps, Int32 type, void* data) {
    if (!ps || ps == node || StaysWithNode(type)) return true;
    ForwardChain& chain = forward_chain;
    if (chain.Holds(ps) || chain.depth == ForwardChain::kMaxDepth) return true;
    chain.nodes[chain.depth++] = node;
    ps->Message(type, data);
    --chain.depth;
    return true;
}
