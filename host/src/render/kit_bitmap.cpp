// BaseBitmap and AutoBitmap.
#include <dlfcn.h>

#include <new>

#include "api_render.h"
#include "core/kit_registry.h"
#include "render/kit_image_io.h"

namespace {

// The depth counts the bits of a whole pixel, so 48 is 3 channels of 16 and 128 is 4 channels of
// 32. 0 marks a depth that cannot be stored, and Init refuses it.
Int32 ChannelsOfDepth(Int32 depth) {
    switch (depth) {
        case 24:
        case 48:
        case 96:
            return 3;
        case 32:
        case 64:
        case 128:
            return 4;
        default:
            return 0;
    }
}

// Goes the other way from ChannelsOfDepth: 4 channels of 16 bits give 64. BitmapView divides the
// depth by the channels to get the bits back.
Int32 DepthOf(Int32 channels, Int32 bits) { return channels * (bits == 32 ? 32 : bits); }

float ChannelFromByte(Int32 v) {
    return static_cast<float>(v < 0 ? 0 : v > 255 ? 255 : v) / 255.0f;
}

// Adding 0.5 before the cast rounds to the nearest byte: 0.5 becomes 127.5, then 128. Values above
// 1 read as 255, so a bright float pixel loses its excess here.
Int32 ByteFromChannel(float v) {
    const float c = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
    return static_cast<Int32>(c * 255.0f + 0.5f);
}

// The res/ folder of the library that holds the code at address: the plug-in's folder holds the
// library and its res/.
Filename ResFolderOfCode(const void* address) {
    Dl_info info{};
    // An empty name tells the constructor below that no library holds the address.
    if (!dladdr(address, &info) || !info.dli_fname) return Filename();
    return Filename(info.dli_fname).GetDirectory() + Filename("res");
}

}  // namespace

BaseBitmap::BaseBitmap() = default;
BaseBitmap::~BaseBitmap() = default;

BaseBitmap* BaseBitmap::Alloc() { return new (std::nothrow) BaseBitmap(); }

void BaseBitmap::Free(BaseBitmap*& bmp) {
    delete bmp;
    bmp = nullptr;
}

Int32 BaseBitmap::Init(Int32 w, Int32 h, Int32 depth, Int32 flags) {
    const Int32 channels = ChannelsOfDepth(depth);
    // The product is taken in 64 bits because two large Int32 sizes would overflow. The limit is
    // 2^28 pixels, so 16384 x 16384 still passes.
    if (w <= 0 || h <= 0 || channels == 0 || flags != 0 ||
        static_cast<Int64>(w) * h > (Int64{1} << 28))
        return IMAGERESULT_PARAMERROR;
    // Filled aside and moved in last, so that a failed Init leaves the old picture and its size as
    // they were.
    std::vector<float> pixels;
    try {
        pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * channels, 0.0f);
    } catch (const std::bad_alloc&) {
        return IMAGERESULT_OUTOFMEMORY;
    }
    // A new picture is black but opaque: alpha is every fourth value, at 3, 7, 11 and so on.
    if (channels == 4)
        for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 1.0f;
    width_ = w;
    height_ = h;
    depth_ = depth;
    channels_ = channels;
    pixels_ = std::move(pixels);
    return IMAGERESULT_OK;
}

Int32 BaseBitmap::Init(const Filename& name) {
    kit::Image image;
    Int32 result;
    try {
        result = kit::ReadImage(name, &image);
    } catch (const std::bad_alloc&) {
        return IMAGERESULT_OUTOFMEMORY;
    }
    if (result != IMAGERESULT_OK) return result;
    width_ = image.width;
    height_ = image.height;
    channels_ = image.channels;
    depth_ = DepthOf(image.channels, image.bits);
    pixels_ = std::move(image.pixels);
    return IMAGERESULT_OK;
}

BaseBitmap* BaseBitmap::GetClone() const {
    BaseBitmap* copy = Alloc();
    if (!copy) return nullptr;
    // The two copies that can run out of memory come first; the half-made clone is then freed, as
    // a raw pointer would leak it.
    try {
        copy->pixels_ = pixels_;
        copy->data_ = data_;
    } catch (const std::bad_alloc&) {
        Free(copy);
        return nullptr;
    }
    copy->width_ = width_;
    copy->height_ = height_;
    copy->depth_ = depth_;
    copy->channels_ = channels_;
    return copy;
}

void BaseBitmap::SetPixel(Int32 x, Int32 y, Int32 r, Int32 g, Int32 b) {
    SetPixelColor(x, y, Vector(ChannelFromByte(r), ChannelFromByte(g), ChannelFromByte(b)));
}

void BaseBitmap::GetPixel(Int32 x, Int32 y, Int32* r, Int32* g, Int32* b) const {
    const Vector c = GetPixelColor(x, y);
    if (r) *r = ByteFromChannel(static_cast<float>(c.x));
    if (g) *g = ByteFromChannel(static_cast<float>(c.y));
    if (b) *b = ByteFromChannel(static_cast<float>(c.z));
}

void BaseBitmap::SetAlpha(Int32 x, Int32 y, Float alpha) {
    if (channels_ == 4 && Inside(x, y)) pixels_[Offset(x, y) + 3] = static_cast<float>(alpha);
}

Float BaseBitmap::GetAlpha(Int32 x, Int32 y) const {
    // A picture without alpha is opaque everywhere, even outside its edges; one with alpha reads 0
    // outside.
    if (channels_ != 4) return 1.0;
    return Inside(x, y) ? pixels_[Offset(x, y) + 3] : 0.0;
}

bool BaseBitmap::SetData(Int32 id, const GeData& data) {
    return data_.SetData(id, data) != nullptr;
}

GeData BaseBitmap::GetData(Int32 id, const GeData& def) const {
    const GeData* data = data_.GetDataPointer(id);
    return data ? *data : def;
}

Int32 BaseBitmap::Save(const Filename& name, Int32 format, Int32 savebits) const {
    return kit::SaveBitmap(*this, name, format, savebits, nullptr);
}

kit::ImageView kit::BitmapView(const BaseBitmap& bmp, Int32 savebits) {
    // The widest flag wins when several are set. With none, the bitmap's own width is used (96 / 3
    // = 32), which needs channels_ above 0; SaveBitmap turns away a bitmap whose GetBt() is 0
    // first.
    const Int32 bits = (savebits & SAVEBIT_32BITCHANNELS)   ? 32
                       : (savebits & SAVEBIT_16BITCHANNELS) ? 16
                       : (savebits & SAVEBIT_8BITCHANNELS)  ? 8
                                                            : bmp.depth_ / bmp.channels_;
    // The view borrows the pixels, so it must not be used after the bitmap is freed or initialised
    // again.
    ImageView view{bmp.width_, bmp.height_, bmp.channels_, bits, bmp.pixels_.data()};
    view.linear_colour = bmp.data_.GetBool(BITMAPDATA_KIT_LINEAR_COLOR);
    return view;
}

Int32 kit::SaveBitmap(const BaseBitmap& bmp, const Filename& name, Int32 format, Int32 savebits,
                      std::string* why) {
    if (bmp.GetBt() == 0) return IMAGERESULT_PARAMERROR;
    try {
        return WriteImage(BitmapView(bmp, savebits), name, format, why);
    } catch (const std::bad_alloc&) {
        if (why) *why = "out of memory";
        return IMAGERESULT_OUTOFMEMORY;
    }
}

// Not inlined, so that the return address lies in the code that makes the AutoBitmap.
__attribute__((noinline)) AutoBitmap::AutoBitmap(const String& name) {
    Filename folder = kit::LoadingPluginResDir();
    // The address has to be taken in this constructor: inside a helper it would point back into
    // this file's own library.
    if (!folder.Content()) folder = ResFolderOfCode(__builtin_return_address(0));
    if (!folder.Content() || !name.Content()) return;
    bmp_ = BaseBitmap::Alloc();
    // A picture that cannot be read leaves bmp_ null, as Free clears the pointer.
    if (bmp_ && bmp_->Init(folder + Filename(name)) != IMAGERESULT_OK) BaseBitmap::Free(bmp_);
}

AutoBitmap::~AutoBitmap() { BaseBitmap::Free(bmp_); }
