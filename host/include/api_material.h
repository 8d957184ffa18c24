// Materials and shaders: BaseShader, BaseMaterial, BaseChannel, the render protocol's records,
// ShaderData, the layer shader, and the host's helpers for shader messages.
#pragma once

#include "api_document.h"

class VolumeData;  // the renderer's record of a hit (rendering family)

struct InitRenderStruct {
    BaseDocument* doc = nullptr;  // the document being rendered
    Int32 flags = 0;              // RENDERFLAGS_*
    Int32 thread_count = 1;
    Filename docpath;
    BaseTime time;
};

// What a shader samples: the texture point (the hit's UV in x, y), normal, ray direction,
// texture flags and, in renders, the volume data.
struct ChannelData {
    Vector p;
    Vector n;
    Vector d;
    Float t = 0.0;
    Int32 texflag = 0;
    VolumeData* vd = nullptr;
    Float off = 0.0;
    Float scale = 0.0;
};

// Texture flags of ChannelData::texflag.
enum : Int32 {
    TEX_ALPHA = 4,  // the caller asks for the alpha
};

class BaseShader : public BaseList2D {
public:
    static BaseShader* Alloc(Int32 type);  // null for a type that is not a shader
    static void Free(BaseShader*& shader);

    BaseShader* GetNext() const { return static_cast<BaseShader*>(GeListNode::GetNext()); }
    BaseShader* GetDown() const { return static_cast<BaseShader*>(GeListNode::GetDown()); }

    // The render protocol: InitRender once (0 is success), Sample from any thread, FreeRender.
    Int32 InitRender(const InitRenderStruct& irs);
    void FreeRender();
    Vector Sample(ChannelData* cd);

protected:
    using BaseList2D::BaseList2D;
};

class BaseChannel {
public:
    Int32 GetId() const { return id_; }
    BaseShader* GetShader() const;  // the shader linked in the channel's field
    String GetName() const { return GetChannelName(id_); }
    // The host's name of a channel ID ("Color", "Bump", ...); empty for an unknown ID.
    static String GetChannelName(Int32 channel_id);

    BaseChannel(BaseMaterial* mat, Int32 id) : mat_(mat), id_(id) {}

private:
    BaseMaterial* mat_;
    Int32 id_;
};

// Channel IDs of the host's material, and the link parameter that holds each channel's shader.
enum : Int32 {
    CHANNEL_COLOR = 0,
    CHANNEL_LUMINANCE = 1,
    CHANNEL_TRANSPARENCY = 2,
    CHANNEL_REFLECTION = 3,
    CHANNEL_ENVIRONMENT = 4,
    CHANNEL_FOG = 5,
    CHANNEL_BUMP = 6,
    CHANNEL_ALPHA = 7,
    CHANNEL_SPECULAR = 8,
    CHANNEL_SPECULARCOLOR = 9,
    CHANNEL_GLOW = 10,
    CHANNEL_DISPLACEMENT = 11,
    CHANNEL_DIFFUSION = 12,
    CHANNEL_NORMAL = 13,
};

class BaseMaterial : public BaseList2D {
public:
    static BaseMaterial* Alloc(Int32 type);
    static void Free(BaseMaterial*& mat);

    BaseMaterial* GetNext() const { return static_cast<BaseMaterial*>(GeListNode::GetNext()); }
    // The material's shader list (its branch).
    BaseShader* GetFirstShader() const;
    // Inserts shader after pred, or first when pred is null.
    void InsertShader(BaseShader* shader, BaseShader* pred = nullptr);
    // The channel object of a channel ID; null when the material has no such channel.
    BaseChannel* GetChannel(Int32 channel_id);

protected:
    using BaseList2D::BaseList2D;
};

// The callbacks of a shader type. Output runs on several render threads at once.
class ShaderData : public NodeData {
public:
    virtual Int32 InitRender(BaseShader* sh, const InitRenderStruct& irs);
    virtual void FreeRender(BaseShader* sh);
    virtual Vector Output(BaseShader* sh, ChannelData* cd);
};

// The host's layer shader (Xlayer): a stack of layers; shader layers hold a shader link.
class LayerShaderLayer {
public:
    virtual ~LayerShaderLayer() = default;
    virtual Int32 GetType() const = 0;  // TypeShader for a shader layer
    virtual LayerShaderLayer* GetNext() const = 0;
    // LAYER_PARAM_SHADERLINK answers CUSTOMDATA_SHADERLINK data.
    virtual bool GetParameter(Int32 id, GeData& data) const = 0;
    virtual bool SetParameter(Int32 id, const GeData& data) = 0;

    enum : Int32 { TypeImage = 1, TypeShader = 2, TypeFolder = 3 };
};

enum : Int32 {
    LAYER_PARAM_SHADERLINK = 2002,
};

class LayerShader : public BaseShader {
public:
    LayerShaderLayer* GetFirstLayer() const;

protected:
    using BaseShader::BaseShader;
};

// The data of MSG_INITIALCHANNEL: a shader handed to a node whose shader field was empty.
struct InitialChannelData {
    BaseShader* shader = nullptr;
};

// For MSG_INITIALCHANNEL carrying a shader: inserts it under node and links it under id.
bool HandleInitialChannel(GeListNode* node, Int32 id, Int32 type, void* data);
// Hands a message on to a shader's sub-shader (ps, may be null) the way the host's own shaders
// with one sub-shader do.
bool HandleShaderMessage(GeListNode* node, BaseShader* ps, Int32 type, void* data);
