// The host's layer shader (Xlayer): a stack of layers, each a sub-container of the shader's
// LAYERSHADER_LAYERS container, listed bottom first. A shader layer (LayerShaderLayer::TypeShader)
// holds its shader's link as CUSTOMDATA_SHADERLINK data under LAYER_PARAM_SHADERLINK; the
// shaders of the layers are children of the layer shader. Output blends the active shader layers
// from the bottom up; image and folder layers are kept and listed but draw nothing.
//
// Because the layers live in the container, saving, loading, copying and undo treat them like any
// other parameter.
#pragma once

#include <memory>
#include <vector>

// LAYERSHADER_LAYERS, generated from host/res/description/Xlayer.res.
#include "description/Xlayer.h"
#include "node_shaders.h"

namespace kit {

// Keys of a layer's sub-container; LAYER_PARAM_SHADERLINK (2002) is the interface's.
enum : Int32 {
    LAYER_PARAM_TYPE = 1,          // LayerShaderLayer::TypeImage, TypeShader or TypeFolder
    LAYER_PARAM_ACTIVE = 1000,     // Boolean; an inactive layer is skipped by Output
    LAYER_PARAM_BLENDMODE = 2000,  // LAYER_BLEND_*
    LAYER_PARAM_OPACITY = 2001,    // 0 to 1
};

enum : Int32 {
    LAYER_BLEND_NORMAL = 0,
    LAYER_BLEND_MULTIPLY = 1,
    LAYER_BLEND_SCREEN = 2,
    LAYER_BLEND_ADD = 3,
    LAYER_BLEND_SUBTRACT = 4,
};

// Puts a new layer of the given type on top of the stack (active, normal blending, opacity 1);
// null when ls is null. The layer object stays valid while the shader lives.
LayerShaderLayer* AddLayer(LayerShader* ls, Int32 layer_type);
// Puts a new shader layer on top of the stack that links child, and moves child under ls (as its
// last child) unless it already is one. child may be null: the layer then links nothing.
LayerShaderLayer* AddShaderLayer(LayerShader* ls, BaseShader* child);

class LayerShaderData;

// A view of one entry of a layer shader's LAYERSHADER_LAYERS container, by its position.
class ShaderLayer final : public LayerShaderLayer {
public:
    ShaderLayer(const LayerShaderData* owner, Int32 index) : owner_(owner), index_(index) {}
    Int32 GetType() const override;
    LayerShaderLayer* GetNext() const override;
    bool GetParameter(Int32 id, GeData& data) const override;
    bool SetParameter(Int32 id, const GeData& data) override;

private:
    BaseContainer* Data() const;
    const LayerShaderData* owner_;
    Int32 index_;
};

class LayerShaderData final : public DescribedShader {
public:
    static NodeData* Alloc();
    Int32 InitRender(BaseShader* sh, const InitRenderStruct& irs) override;
    void FreeRender(BaseShader* sh) override;
    Vector Output(BaseShader* sh, ChannelData* cd) override;

    // The bottom layer; null when the stack is empty. Brings the layer objects in step with the
    // container first, so the answer reflects loads, undo and edits made meanwhile.
    LayerShaderLayer* FirstLayer() const;

private:
    friend class ShaderLayer;
    BaseContainer* Layers() const;  // null when the container has none

    struct RenderLayer {
        BaseShader* shader;
        Int32 mode;
        Float opacity;
    };
    // Layer objects by position; they only grow, so pointers handed out stay valid.
    mutable std::vector<std::unique_ptr<ShaderLayer>> layers_;
    mutable Int32 layer_count_ = 0;
    std::vector<RenderLayer> render_;       // set by InitRender, read by Output
    std::vector<BaseShader*> initialised_;  // each shader prepared once, freed by FreeRender
};

}  // namespace kit
