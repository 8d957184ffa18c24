// Multipass renders: the render settings' multipass entries, the multipass image with its
// layers, a sample's multipass record, the running render as video posts see it, video posts,
// the save callback of the render settings and the host's colour transformation.
#pragma once

#include "api_render.h"

// An entry of the render settings' multipass list (type Tmultipass). Entries may hold child
// lists of further entries.
class MultipassObject : public BaseList2D {
public:
    static MultipassObject* Alloc();  // null when memory runs out
    MultipassObject* GetNext() const {
        return static_cast<MultipassObject*>(GeListNode::GetNext());
    }
    MultipassObject* GetDown() const {
        return static_cast<MultipassObject*>(GeListNode::GetDown());
    }

protected:
    using BaseList2D::BaseList2D;
};

// Keys of a multipass entry's container.
enum : Int32 {
    MULTIPASSOBJECT_TYPE = 1000,          // which buffer the entry asks for (VPBUFFER_*)
    MULTIPASSOBJECT_OBJECTBUFFER = 1002,  // the number of an object buffer
};

// Buffer types: what a multipass entry asks for and what Render::GetBuffer answers.
enum : Int32 {
    VPBUFFER_RGBA = 1,            // the main picture (sub -1)
    VPBUFFER_DIFFUSE = 103,       // the light arriving without shadows times the surface colour
    VPBUFFER_SHADOW = 105,        // the light that objects block
    VPBUFFER_OBJECTBUFFER = 110,  // an object buffer; sub is its number
};

// Render-settings keys of multipass renders (the others are parameters of the description).
enum : Int32 {
    RDATA_MULTIPASS_ENABLE = 5202,
    RDATA_MULTIPASS_FILENAME = 5206,
    RDATA_NAMEFORMAT = 5035,
    RDATA_MULTIPASS_PREFIX = 5210,
    RDATA_MULTIPASS_SAVEFORMAT = 5212,
    RDATA_SAVECALLBACK_FUNC = 5700,      // a SaveCallbackFunc, stored with SetPointer
    RDATA_SAVECALLBACK_USERDATA = 5701,  // handed to the callback unchanged
};

// Save formats of pass files (RDATA_MULTIPASS_SAVEFORMAT).
enum : Int32 {
    MULTIPASS_SAVEFORMAT_PNG = 0,
    MULTIPASS_SAVEFORMAT_TIFF8 = 1,
    MULTIPASS_SAVEFORMAT_TIFF16 = 2,
    MULTIPASS_SAVEFORMAT_EXR = 3,  // 32-bit float: values above 1 survive
};

// The render-settings node's bit that says its multipass list is switched on; the host sets and
// clears it together with RDATA_MULTIPASS_ENABLE.
enum : Int32 {
    BIT_MULTIPASS_ON = 0x20,
};

// Commands of the save callback: once before a frame's files, once per file, once after them.
enum : Int32 {
    RDATA_SAVECALLBACK_CMD_OPEN = 1,
    RDATA_SAVECALLBACK_CMD_FILE = 2,
    RDATA_SAVECALLBACK_CMD_CLOSE = 3,
};

// Called by the host's saving thread. bmp and fn are the picture and the file just written
// (null and empty for the open and close commands); frame is the frame number. The answer is
// not looked at.
using SaveCallbackFunc = bool (*)(Int32 cmd, void* userdata, BaseDocument* doc, Int32 frame,
                                  BaseBitmap* bmp, Filename& fn);

// Colour modes of multipass layers.
enum : Int32 {
    COLORMODE_GRAY = 1,
    COLORMODE_RGB = 4,
};

// Layer parameters of MultipassBitmap::SetParameter / GetParameter.
enum : Int32 {
    MPBTYPE_SHOW = 1000,    // 1: the layer is shown
    MPBTYPE_SAVE = 1001,    // 1: the layer is written as a pass file
    MPBTYPE_NAME = 1006,    // the layer's name (a String)
    MPBTYPE_USERID = 1008,  // IDs that whoever made the layer gives it
    MPBTYPE_USERSUBID = 1009,
};

// A picture with layers: the main picture of a multipass render, and each of its layers. A layer
// has the size of its image, a float value per channel (unclamped; one channel for a grey layer,
// three for a colour one), and parameters. Layers belong to their image.
class MultipassBitmap : public BaseBitmap {
public:
    // A main image of w x h pixels; null when memory runs out or the size is out of range.
    static MultipassBitmap* Alloc(Int32 w, Int32 h, Int32 colormode);
    static void Free(MultipassBitmap*& bmp);
    ~MultipassBitmap() override;

    Int32 GetLayerCount() const { return static_cast<Int32>(layers_.size()); }
    MultipassBitmap* GetLayerNum(Int32 num) const;
    // A new layer after insertafter (first when null or not a layer of this image); null when
    // memory runs out or this is a layer itself.
    MultipassBitmap* AddLayer(MultipassBitmap* insertafter, Int32 colormode, bool hidden = false);
    // Removes and frees a layer; false when it is not one of this image's.
    bool DeleteLayer(MultipassBitmap* layer);

    // Layer parameters (MPBTYPE_*). Unknown IDs are kept and answered too.
    bool SetParameter(Int32 id, const GeData& data);
    GeData GetParameter(Int32 id) const;
    // The paint bitmap node of a layer (type Tpaintbitmap, owned by the layer): the layer as the
    // host's painting tools see it, with its name and its parameter 1006 (PAINTBITMAP_NAME).
    // Null for the main image, and for a layer whose node could not be made.
    BaseList2D* GetPaintBitmap() const { return paint_; }

private:
    friend class kit::PixelPool;
    MultipassBitmap() = default;
    std::vector<MultipassBitmap*> layers_;
    BaseContainer parameters_;
    BaseList2D* paint_ = nullptr;
    bool is_layer_ = false;
    bool pooled_ = false;  // its pixels, and its layers', come from the renderer's pool
};

// One layer slot of a sample's record: the layer (may be null) and where its first component
// lies in the record's values.
struct MultipassLayerSlot {
    MultipassBitmap* layer = nullptr;
    Int32 index = 0;
};

// One object-buffer slot: the buffer's number and the double that the sample's value goes into.
struct MultipassBufferSlot {
    Int32 number = 0;
    Float* value = nullptr;
};

// A sample's multipass buffers (VolumeData::multipass). It belongs to the sample being shaded:
// shaders write into values (through the slots) without locking. The host clears the values
// before the sample and puts them into the layers' pixels after it.
struct MultipassRecord {
    const MultipassLayerSlot* layers = nullptr;
    Int32 layer_count = 0;
    const MultipassBufferSlot* buffers = nullptr;
    Int32 buffer_count = 0;
    Float* values = nullptr;
};

// The running render as video posts see it.
class Render {
public:
    virtual ~Render() = default;
    // The main image for (VPBUFFER_RGBA, -1); the layer of an object buffer for
    // (VPBUFFER_OBJECTBUFFER, number); the host's pass layers for their types (sub ignored).
    // Null when the render has no such buffer.
    virtual MultipassBitmap* GetBuffer(Int32 type, Int32 sub) = 0;
    // A copy of the render's settings; SetRenderData replaces them for the rest of the render
    // (the document's render settings stay as they are).
    virtual BaseContainer GetRenderData() const = 0;
    virtual void SetRenderData(const BaseContainer& bc) = 0;
};

// A video post node of the render settings.
class BaseVideoPost : public BaseList2D {
public:
    BaseVideoPost* GetNext() const { return static_cast<BaseVideoPost*>(GeListNode::GetNext()); }

protected:
    using BaseList2D::BaseList2D;
};

// Stages of VideoPostData::Execute.
enum : Int32 {
    VIDEOPOSTCALL_FRAMESEQUENCE = 0,  // the whole render
    VIDEOPOSTCALL_FRAME = 1,
    VIDEOPOSTCALL_SUBFRAME = 2,
};

struct VideoPostStruct {
    Int32 vp = VIDEOPOSTCALL_FRAMESEQUENCE;  // the stage
    bool open = false;                       // the stage opens (true) or closes
    BaseDocument* doc = nullptr;
    Render* render = nullptr;
    Int32 frame = 0;     // the frame of stages 1 and 2
    Int32 subframe = 0;  // the sub-frame of stage 2
};

// The callbacks of a video post type, called on a render thread in the order of the types'
// priorities (highest first).
class VideoPostData : public NodeData {
public:
    // Before rendering, once the host's own layers exist.
    virtual void AllocateBuffers(BaseVideoPost* node, Render* render, BaseDocument* doc);
    // Requests to the renderer; 0: none.
    virtual Int32 GetRenderInfo(BaseVideoPost* node);
    // At the opening and closing of each stage; RENDERRESULT_OK or a failure that ends the render.
    virtual Int32 Execute(BaseVideoPost* node, VideoPostStruct* vps);
};

// The host's colour transformations.
enum : Int32 {
    COLORSPACETRANSFORMATION_LINEAR_TO_VIEW = 10,
};

// Converts a colour. Code 10, linear to view: each component c becomes 12.92 c for c <= 0.0031308
// and 1.055 c^(1/2.4) - 0.055 above (the usual display curve); negative components become 0.
// Any other code answers the colour unchanged.
Vector TransformColor(const Vector& color, Int32 transformation);
