// Rendering and bitmaps: BaseBitmap, AutoBitmap, the renderer's record of a hit (VolumeData),
// the render result codes and RenderShaderPreview.
#pragma once

#include <string>
#include <vector>

#include "api_material.h"

struct MultipassRecord;  // a sample's multipass buffers (api_multipass.h)

class BaseBitmap;

namespace kit {
class RenderScene;  // the renderer's prepared scene, opaque to plug-ins
class PixelPool;    // the renderer's pixel memory kept between renders
struct ImageView;   // a picture as the host's image writers take it
// The host's writer behind BaseBitmap::Save, with the reason of a failure.
Int32 SaveBitmap(const BaseBitmap& bmp, const Filename& name, Int32 format, Int32 savebits,
                 std::string* why);
// The bitmap's pixels as the image writers take them, with the bits per channel that savebits
// (SAVEBIT_*) or else the bitmap's depth give.
ImageView BitmapView(const BaseBitmap& bmp, Int32 savebits);
}  // namespace kit

// Results of BaseBitmap::Init, BaseBitmap::Save and the image readers and writers.
enum : Int32 {
    IMAGERESULT_OK = 1,
    IMAGERESULT_NOTEXISTING = -1,  // the file is not there
    IMAGERESULT_WRONGTYPE = 2,     // not a picture format the host reads or writes
    IMAGERESULT_OUTOFMEMORY = 3,
    IMAGERESULT_FILEERROR = 4,      // the file cannot be opened, read or written
    IMAGERESULT_FILESTRUCTURE = 5,  // the file is damaged or uses a layout the host cannot read
    IMAGERESULT_PARAMERROR = 6,     // a size or bit depth out of range
};

// Picture formats of BaseBitmap::Save.
enum : Int32 {
    FILTER_TIF = 1100,
    FILTER_PNG = 1101,
    FILTER_EXR = 1102,  // OpenEXR, 32-bit float channels
};

// Bits per channel that BaseBitmap::Save writes instead of what the depth says.
enum : Int32 {
    SAVEBIT_8BITCHANNELS = 1,
    SAVEBIT_16BITCHANNELS = 2,
    SAVEBIT_32BITCHANNELS = 4,  // float: TIFF and OpenEXR
};

// A picture in memory: width x height pixels of three colour channels and, for the depths 32, 64
// and 128, an alpha channel. The depth (bits per pixel) says how a file stores it: 24 and 32 with
// 8 bits per channel, 48 and 64 with 16 bits, 96 and 128 as 32-bit floats (TIFF; PNG stores them
// with 16 bits). In memory every channel is a float, so the renderer's values survive unrounded
// until the picture is saved. A grey multipass layer keeps one channel (depth 32, a float): it
// stores a colour's first component and answers it in all three. Pixel (0, 0) is the top left
// one.
//
// Different threads may write different pixels at the same time; nothing else is thread-safe.
class BaseBitmap {
public:
    static BaseBitmap* Alloc();  // null when memory runs out
    static void Free(BaseBitmap*& bmp);
    virtual ~BaseBitmap();
    BaseBitmap(const BaseBitmap&) = delete;
    BaseBitmap& operator=(const BaseBitmap&) = delete;

    // Makes a black picture (alpha 1) of w x h pixels; depth 24, 32, 48, 64, 96 or 128. Answers
    // IMAGERESULT_OK (1), or IMAGERESULT_PARAMERROR / IMAGERESULT_OUTOFMEMORY and leaves the
    // bitmap as it was. flags are reserved and must be 0.
    Int32 Init(Int32 w, Int32 h, Int32 depth = 24, Int32 flags = 0);
    // Loads a PNG or TIFF file (recognised by its contents, not its suffix). On failure the bitmap
    // is left as it was.
    Int32 Init(const Filename& name);
    // A copy with pixels, depth and data; null when memory runs out.
    BaseBitmap* GetClone() const;

    Int32 GetBw() const { return width_; }
    Int32 GetBh() const { return height_; }
    Int32 GetBt() const { return depth_; }  // 0 before Init
    bool HasAlpha() const { return channels_ == 4; }

    // Channel values 0 to 255. Pixels outside the picture are ignored (set) or read as black.
    void SetPixel(Int32 x, Int32 y, Int32 r, Int32 g, Int32 b);
    void GetPixel(Int32 x, Int32 y, Int32* r, Int32* g, Int32* b) const;
    // Channel values as colours, 0 to 1 for what a file stores at full intensity; unclamped.
    void SetPixelColor(Int32 x, Int32 y, const Vector& color) {
        if (Inside(x, y)) {
            float* px = &pixels_[Offset(x, y)];
            px[0] = static_cast<float>(color.x);
            if (channels_ == 1) return;
            px[1] = static_cast<float>(color.y);
            px[2] = static_cast<float>(color.z);
        }
    }
    Vector GetPixelColor(Int32 x, Int32 y) const {
        if (!Inside(x, y)) return Vector();
        const float* px = &pixels_[Offset(x, y)];
        if (channels_ == 1) return Vector(px[0], px[0], px[0]);
        return Vector(px[0], px[1], px[2]);
    }
    // Alpha 0 to 1; ignored (set) or 1 (read) without an alpha channel.
    void SetAlpha(Int32 x, Int32 y, Float alpha);
    Float GetAlpha(Int32 x, Int32 y) const;

    // Values that travel with the picture (labels of multipass layers, for instance).
    bool SetData(Int32 id, const GeData& data);
    GeData GetData(Int32 id, const GeData& def = GeData()) const;

    // Writes the picture as FILTER_PNG, FILTER_TIF or FILTER_EXR, with the bits per channel of
    // its depth or of savebits (SAVEBIT_*; PNG stores float as 16 bits, OpenEXR always stores
    // float); answers an IMAGERESULT code.
    Int32 Save(const Filename& name, Int32 format, Int32 savebits = 0) const;

protected:
    BaseBitmap();

private:
    friend kit::ImageView kit::BitmapView(const BaseBitmap&, Int32);
    friend class kit::PixelPool;
    bool Inside(Int32 x, Int32 y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
    size_t Offset(Int32 x, Int32 y) const {
        return (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) *
               static_cast<size_t>(channels_);
    }

    Int32 width_ = 0;
    Int32 height_ = 0;
    Int32 depth_ = 0;
    Int32 channels_ = 3;
    std::vector<float> pixels_;
    BaseContainer data_;
};

// A picture from the res/ folder of the plug-in that makes the AutoBitmap (the plug-in being
// loaded while the host loads plug-ins, else the library whose code calls the constructor). The
// bitmap belongs to the AutoBitmap; it is null when the file is missing or unreadable.
class AutoBitmap {
public:
    explicit AutoBitmap(const String& name);
    ~AutoBitmap();
    AutoBitmap(const AutoBitmap&) = delete;
    AutoBitmap& operator=(const AutoBitmap&) = delete;

    operator BaseBitmap*() const { return bmp_; }  // NOLINT: converts like the host's
    BaseBitmap* Get() const { return bmp_; }

private:
    BaseBitmap* bmp_ = nullptr;
};

struct Ray {
    Vector p;  // origin
    Vector v;  // direction, unit length
};

// The renderer's record of the hit that a shader is sampled for (ChannelData::vd). Each render
// thread has its own; shaders read it and may call IlluminanceSurfacePoint.
class VolumeData {
public:
    Vector p;    // the hit, in world space
    Vector n;    // the surface normal at the hit, unit length, facing the ray
    Vector uvw;  // the hit's texture coordinates (u, v, 0)
    Ray ray;     // the ray that found the hit

    Vector light_position;
    Vector light_color;  // colour times brightness

    // The sample's multipass buffers while the renderer fills them; null otherwise.
    MultipassRecord* multipass = nullptr;

    // The diffuse light arriving at the hit: the light's colour times the cosine between n and
    // the direction to the light (0 when the light is behind the surface). With shadows, light
    // that an object blocks does not arrive (when the light casts shadows).
    Vector IlluminanceSurfacePoint(bool shadows) const;

private:
    friend class kit::RenderScene;
    const kit::RenderScene* scene_ = nullptr;  // null: nothing casts shadows
    bool light_shadows_ = false;
};

// Results of renders: RENDERRESULT_OK, one of these, or the failing code of a shader's
// InitRender (INITRENDERRESULT_*), which a render answers unchanged.
enum : Int32 {
    RENDERRESULT_OK = 0,
    RENDERRESULT_OUTOFMEMORY = 1,
    RENDERRESULT_USERBREAK = 3,  // stopped on request (the user pressed Ctrl-C)
    RENDERRESULT_SAVINGFAILED = 5,
    RENDERRESULT_INVALIDPARAMETERS = 7,  // no document, bitmap or shader; bad options
};

// Renders shader onto bmp (already Init'ed) as a preview: pixel (x, y) samples the texture
// point ((x + 0.5) / width, (y + 0.5) / height, 0), so the picture covers the UV square with v
// growing downwards. The shader gets InitRender with the render flags RENDERFLAGS_PREVIEWRENDER
// plus flags, doc and docpath, then Output from several threads (without volume data), then
// FreeRender. hostshader is the node the preview is shown for; the preview does not need it.
// bt may be null. Answers RENDERRESULT_OK, RENDERRESULT_INVALIDPARAMETERS or the failing code
// of the shader's InitRender (the bitmap then stays as it was).
Int32 RenderShaderPreview(const Filename& docpath, BaseShader* shader, BaseShader* hostshader,
                          BaseThread* bt, BaseBitmap* bmp, BaseDocument* doc, Float time,
                          Int32 flags);
