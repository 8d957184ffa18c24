/*
 * Keeps a stack of layers in sub-containers of a shader's parameters and blends the active shader
 * layers into one colour per sample. A layer object holds only its owner and a position, so each
 * read or write finds its entry in the container again. FirstLayer must run before GetNext,
 * because it makes the objects and sets the count that GetNext tests. InitRender resolves the
 * links into a flat list that Output walks, and FreeRender empties that list. Mode and opacity
 * edits made after InitRender reach Output only with the next InitRender.
 */
#include "node_layer.h"

#include <algorithm>
#include <new>

namespace kit {

// --- Layers --------------------------------------------------------------------------------------

BaseContainer* ShaderLayer::Data() const {
    BaseContainer* layers = owner_->Layers();
    // Nothing is cached: the object stands for whatever layer now sits at index_. The result is
    // null when the layers container, or a sub-container at that position, is missing, and the
    // callers turn that into type 0 or false.
    GeData* entry = layers ? layers->GetIndexData(index_) : nullptr;
    return entry ? entry->GetContainer() : nullptr;
}

Int32 ShaderLayer::GetType() const {
    const BaseContainer* bc = Data();
    return bc ? bc->GetLong(LAYER_PARAM_TYPE) : 0;
}

LayerShaderLayer* ShaderLayer::GetNext() const {
    // layer_count_ dates from the last FirstLayer call, not from the container as it is now. With
    // a count of 3, index 1 gives layers_[2] and index 2 gives null.
    return index_ + 1 < owner_->layer_count_ ? owner_->layers_[index_ + 1].get() : nullptr;
}

bool ShaderLayer::GetParameter(Int32 id, GeData& data) const {
    const BaseContainer* bc = Data();
    const GeData* value = bc ? bc->GetDataPointer(id) : nullptr;
    if (!value) return false;
    data = *value;
    return true;
}

bool ShaderLayer::SetParameter(Int32 id, const GeData& data) {
    BaseContainer* bc = Data();
    // A layer keeps its type; its link must stay a shader link so that readers find it.
    if (!bc || id == LAYER_PARAM_TYPE) return false;
    if (id == LAYER_PARAM_SHADERLINK && data.GetType() != CUSTOMDATA_SHADERLINK) return false;
    bc->SetData(id, data);
    // The value went straight into the sub-container, so the node has to be marked changed here.
    static_cast<BaseList2D*>(owner_->Get())->SetDirty(DIRTYFLAGS_DATA);
    return true;
}

LayerShaderLayer* AddLayer(LayerShader* ls, Int32 layer_type) {
    auto* data = ls ? dynamic_cast<LayerShaderData*>(ls->GetNodeData()) : nullptr;
    if (!data) return nullptr;
    BaseContainer* bc = ls->GetDataInstance();
    if (!bc->GetContainerInstance(LAYERSHADER_LAYERS))
        bc->SetContainer(LAYERSHADER_LAYERS, BaseContainer());
    BaseContainer* layers = bc->GetContainerInstance(LAYERSHADER_LAYERS);
    if (!layers) return nullptr;
    // A fresh ID, so that no existing layer is replaced.
    Int32 id = 0;
    // One above the highest ID in use: IDs 1, 2 and 5 give 6, and an empty stack gives 1.
    for (Int32 i = 0; i < layers->GetCount(); ++i) id = std::max(id, layers->GetIndexId(i));
    BaseContainer layer(id + 1);
    layer.SetLong(LAYER_PARAM_TYPE, layer_type);
    layer.SetBool(LAYER_PARAM_ACTIVE, true);
    layer.SetLong(LAYER_PARAM_BLENDMODE, LAYER_BLEND_NORMAL);
    layer.SetReal(LAYER_PARAM_OPACITY, 1.0);
    if (layer_type == LayerShaderLayer::TypeShader)
        layer.SetData(LAYER_PARAM_SHADERLINK, GeData(ShaderLinkData()));
    layers->SetContainer(id + 1, layer);
    ls->SetDirty(DIRTYFLAGS_DATA);

    // This call makes the object for the new entry and raises layer_count_; without it the walk
    // would stop at the former top layer.
    LayerShaderLayer* layer_object = data->FirstLayer();
    while (layer_object && layer_object->GetNext()) layer_object = layer_object->GetNext();
    return layer_object;
}

LayerShaderLayer* AddShaderLayer(LayerShader* ls, BaseShader* child) {
    LayerShaderLayer* layer = AddLayer(ls, LayerShaderLayer::TypeShader);
    if (!layer || !child) return layer;
    // Only a direct child keeps its place among its siblings; a shader nested deeper has another
    // parent and is moved.
    if (child->GetUp() != ls) child->InsertUnderLast(ls);
    ShaderLinkData link;
    link.link.SetLink(child);
    layer->SetParameter(LAYER_PARAM_SHADERLINK, GeData(link));
    return layer;
}

// --- The layer shader ----------------------------------------------------------------------------

NodeData* LayerShaderData::Alloc() { return new (std::nothrow) LayerShaderData; }

BaseContainer* LayerShaderData::Layers() const {
    auto* node = static_cast<BaseList2D*>(Get());
    return node ? node->GetDataInstance()->GetContainerInstance(LAYERSHADER_LAYERS) : nullptr;
}

LayerShaderLayer* LayerShaderData::FirstLayer() const {
    const BaseContainer* layers = Layers();
    const Int32 wanted = layers ? layers->GetCount() : 0;
    // Objects are added but not removed. After the stack shrinks from 5 layers to 2, five objects
    // remain and the count hides the upper three.
    while (static_cast<Int32>(layers_.size()) < wanted) {
        auto* layer = new (std::nothrow) ShaderLayer(this, static_cast<Int32>(layers_.size()));
        if (!layer) break;
        layers_.emplace_back(layer);
    }
    // The container can hold fewer entries than there are objects after a removal, or more after a
    // failed allocation. GetNext indexes layers_ by this count, so it takes the smaller.
    layer_count_ = std::min(wanted, static_cast<Int32>(layers_.size()));
    return layer_count_ > 0 ? layers_[0].get() : nullptr;
}

Int32 LayerShaderData::InitRender(BaseShader* sh, const InitRenderStruct& irs) {
    // Releases what an earlier call prepared, so that a repeated InitRender does not list layers
    // twice.
    FreeRender(sh);
    const BaseContainer* layers = Layers();
    if (!layers) return INITRENDERRESULT_OK;
    // Room for every layer now, so that nothing below can fail half-way.
    try {
        render_.reserve(layers->GetCount());
        initialised_.reserve(layers->GetCount());
    } catch (const std::bad_alloc&) {
        return INITRENDERRESULT_OUTOFMEMORY;
    }
    for (Int32 i = 0; i < layers->GetCount(); ++i) {
        const GeData* entry = layers->GetIndexData(i);
        const BaseContainer* layer = entry ? entry->GetContainer() : nullptr;
        if (!layer || layer->GetLong(LAYER_PARAM_TYPE) != LayerShaderLayer::TypeShader ||
            !layer->GetBool(LAYER_PARAM_ACTIVE, true))
            continue;
        const GeData* link_data = layer->GetDataPointer(LAYER_PARAM_SHADERLINK);
        const auto* link = link_data ? static_cast<const ShaderLinkData*>(
                                           link_data->GetCustomDataType(CUSTOMDATA_SHADERLINK))
                                     : nullptr;
        auto* shader = link ? static_cast<BaseShader*>(link->GetLink(irs.doc, Xbase)) : nullptr;
        // A layer that shows the layer shader itself would sample without end.
        if (!shader || shader == sh) continue;
        // Two layers may link the same shader: it is prepared once but gets two entries in
        // render_, each with its own mode and opacity.
        if (std::find(initialised_.begin(), initialised_.end(), shader) == initialised_.end()) {
            const Int32 result = shader->InitRender(irs);
            // One failing shader fails the whole stack. Those prepared before it are released; the
            // failing one is not yet in initialised_, so its FreeRender is not called.
            if (result != INITRENDERRESULT_OK) {
                FreeRender(sh);
                return result;
            }
            initialised_.push_back(shader);
        }
        render_.push_back({shader, layer->GetLong(LAYER_PARAM_BLENDMODE, LAYER_BLEND_NORMAL),
                           std::clamp(layer->GetReal(LAYER_PARAM_OPACITY, 1.0), 0.0, 1.0)});
    }
    return INITRENDERRESULT_OK;
}

// Walks initialised_ rather than render_, so a shader used by two layers is released once. With
// nothing prepared it does nothing.
void LayerShaderData::FreeRender(BaseShader*) {
    for (BaseShader* shader : initialised_) shader->FreeRender();
    initialised_.clear();
    render_.clear();
}

namespace {

// Works on one colour component at full opacity. Results are not clamped: add can pass 1 and
// subtract can fall below 0. Screen of 0.5 over 0.5 gives 1 - 0.5 * 0.5 = 0.75. An unknown mode
// acts as normal.
Float Blend(Float below, Float above, Int32 mode) {
    switch (mode) {
        case LAYER_BLEND_MULTIPLY:
            return below * above;
        case LAYER_BLEND_SCREEN:
            return 1.0 - (1.0 - below) * (1.0 - above);
        case LAYER_BLEND_ADD:
            return below + above;
        case LAYER_BLEND_SUBTRACT:
            return below - above;
        default:
            return above;
    }
}

}  // namespace

Vector LayerShaderData::Output(BaseShader*, ChannelData* cd) {
    Vector result;
    for (const RenderLayer& layer : render_) {
        const Vector c = layer.shader->Sample(cd);
        const Float o = layer.opacity;
        // Opacity moves the result from what lies below towards the blended value: 0.2 below, 0.8
        // above, normal mode and opacity 0.5 give 0.2 + 0.6 * 0.5 = 0.5.
        result = {result.x + (Blend(result.x, c.x, layer.mode) - result.x) * o,
                  result.y + (Blend(result.y, c.y, layer.mode) - result.y) * o,
                  result.z + (Blend(result.z, c.z, layer.mode) - result.z) * o};
    }
    return result;
}

}  // namespace kit
