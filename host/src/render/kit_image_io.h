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

// What a file says of itself beside its pixels, in every format that can carry it: the frame,
// the program that made it (qhost and each plug-in, with their versions) and the seconds its
// frame took to render. The colour space follows from the picture (ImageView::linear_colour).
struct ImageInfo {
    bool has_frame = false;
    Int32 frame = 0;
    std::string software;
    double render_seconds = -1.0;  // below 0: not said
};

// The program that the files' metadata name before the plug-ins (qhost sets its name and
// version as it starts); "quiva host kit" until then.
void SetProgramName(const std::string& name);
std::string ProgramName();

// OpenEXR compressions, numbered as the file format numbers them (the render settings' cycle
// uses the same numbers). PXR24, B44(A) and DWA lose precision; the others keep every bit.
enum : Int32 {
    EXR_COMPRESSION_NONE = 0,
    EXR_COMPRESSION_RLE = 1,
    EXR_COMPRESSION_ZIPS = 2,
    EXR_COMPRESSION_ZIP = 3,
    EXR_COMPRESSION_PIZ = 4,
    EXR_COMPRESSION_PXR24 = 5,
    EXR_COMPRESSION_B44 = 6,
    EXR_COMPRESSION_B44A = 7,
    EXR_COMPRESSION_DWAA = 8,
    EXR_COMPRESSION_DWAB = 9,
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
    // How OpenEXR files are compressed (EXR_COMPRESSION_*).
    Int32 exr_compression = EXR_COMPRESSION_ZIP;
    // The metadata that the file carries; null: none but the colour space.
    const ImageInfo* info = nullptr;
};

// Writes PNG (8 or 16 bits per channel; 32-bit pictures are stored with 16) or TIFF (8, 16 or
// 32-bit float, deflate-compressed). Values are clamped to 0..1 except in float TIFFs. Answers
// IMAGERESULT_OK or a failure code with a readable reason in *why (when given). The file is
// written under a temporary name and renamed at the end, so a failed write leaves an existing
// file alone and no partial file behind. A PNG's rows are filtered and deflated in bands on
// OpenEXR's thread pool, as libpng would at its default level, into one stream.
Int32 WritePng(const ImageView& image, const Filename& name, std::string* why = nullptr);
Int32 WriteTiff(const ImageView& image, const Filename& name, std::string* why = nullptr);
// OpenEXR: every channel as a 16-bit half float when `bits` is 16, else as a 32-bit float;
// unclamped; one channel is named Y. Compressed on OpenEXR's thread pool.
Int32 WriteExr(const ImageView& image, const Filename& name, std::string* why = nullptr);
// Writes by format (FILTER_PNG, FILTER_TIF, FILTER_EXR); IMAGERESULT_WRONGTYPE for any other.
Int32 WriteImage(const ImageView& image, const Filename& name, Int32 format,
                 std::string* why = nullptr);

// One layer of a multi-layer OpenEXR file: its channels are `<name>.R`, `<name>.G`, `<name>.B`
// (and `.A`), or `<name>.Y` for one channel; a layer without a name is the picture itself, whose
// channels are R, G, B (A). All layers have the size of the first.
struct ExrLayer {
    std::string name;
    ImageView view;
};
// Writes the layers into one OpenEXR file, as half floats when half, else as 32-bit floats,
// compressed and described as the first layer's view says; the file carries the primaries of
// linear Rec.709 when any layer holds linear colour. Names must be distinct.
Int32 WriteLayeredExr(const std::vector<ExrLayer>& layers, bool half, const Filename& name,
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
