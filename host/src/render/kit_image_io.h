// PNG, TIFF and OpenEXR files: the host kit's picture readers and writers (libpng, libtiff,
// OpenEXR).
#pragma once

#include <string>
#include <vector>

#include "api_data.h"

namespace kit {

// A picture as files hold it: rows top first, each pixel `channels` floats (3: RGB, 4: RGBA),
// 0 to 1 for full intensity. `bits` is what a file stores per channel: 8, 16 or 32 (float).
struct Image {
    Int32 width = 0;
    Int32 height = 0;
    Int32 channels = 3;
    Int32 bits = 8;
    std::vector<float> pixels;
};

// A picture to write, borrowed from its owner: `channels` floats a pixel (1: grey, 3: RGB, 4:
// RGBA).
struct ImageView {
    Int32 width = 0;
    Int32 height = 0;
    Int32 channels = 3;
    Int32 bits = 8;
    const float* pixels = nullptr;
    // Linear colour (alpha premultiplied, as the renderer makes it): 8 and 16-bit files store its
    // colour through the sRGB curve, divided by alpha first (their alpha is straight); float files
    // store it as it is. Without it, values are stored as they are.
    bool linear_colour = false;
};

// Writes PNG (8 or 16 bits per channel; 32-bit pictures are stored with 16) or TIFF (8, 16 or
// 32-bit float, deflate-compressed). Values are clamped to 0..1 except in float TIFFs. Answers
// IMAGERESULT_OK or a failure code with a readable reason in *why (when given). The file is
// written under a temporary name and renamed at the end, so a failed write leaves an existing
// file alone and no partial file behind.
Int32 WritePng(const ImageView& image, const Filename& name, std::string* why = nullptr);
Int32 WriteTiff(const ImageView& image, const Filename& name, std::string* why = nullptr);
// OpenEXR: every channel as a 32-bit float, unclamped, whatever `bits` says; one channel is
// named Y.
Int32 WriteExr(const ImageView& image, const Filename& name, std::string* why = nullptr);
// Writes by format (FILTER_PNG, FILTER_TIF, FILTER_EXR); IMAGERESULT_WRONGTYPE for any other.
Int32 WriteImage(const ImageView& image, const Filename& name, Int32 format,
                 std::string* why = nullptr);

// Reads a PNG, TIFF or OpenEXR file, recognised by its first bytes. Grey, palette and alpha
// layouts are turned into RGB(A); 8 and 16-bit channels and 32-bit floats keep their precision
// (OpenEXR answers bits 32). Values come as the file stores them: no transfer curve is undone. A
// header that claims more than the kit reads, or than the file's bytes can hold, is refused
// before anything is made for the pixels (docs/host-kit.md gives the bounds).
Int32 ReadImage(const Filename& name, Image* image, std::string* why = nullptr);

// Bitmap data (BaseBitmap::SetData) by which the renderer says that a picture holds linear colour,
// so that its files store it as the colour rule wants (kit_colour.h). Without it, values are
// stored as they are.
enum : Int32 {
    BITMAPDATA_KIT_LINEAR_COLOR = 1801001,
};

// The file suffix of a format ("png", "tif", "exr"); empty for an unknown format.
const char* FormatSuffix(Int32 format);

}  // namespace kit
