// PNG, TIFF and OpenEXR readers, and the TIFF writer (kit_png_write.cpp and kit_exr_write.cpp
// hold the others). libpng reports errors by longjmp, so the functions that call it keep only
// trivially destructible locals between setjmp and the end of the library's work; OpenEXR reports
// them by exceptions, which stop here.
#include "render/kit_image_io.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfXdr.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "api_render.h"
#include "core/kit_temp_file.h"
#include "render/kit_image_encode.h"

namespace kit {
namespace {

// Pictures larger than this are refused before anything is allocated.
constexpr Int64 kMaxPixels = Int64{1} << 28;
// Longest side a picture may claim, 1,048,576 pixels. With both sides bounded by it, width x
// height stays within 2^40, so the pixel count in ClaimFits cannot overflow an Int64.
constexpr png_uint_32 kMaxSide = 1u << 20;

// What a picture file may claim before anything is made for it: at most kMaxReadPixels pixels
// whose samples, as the file stores them, take at most kMaxReadBytes; and no more samples than its
// bytes can hold (uncompressed one byte each, compressed as far as its codec can expand at most).
constexpr Int64 kMaxReadPixels = Int64{1} << 26;
// 1,073,741,824 bytes, counted in the file's own sample layout. The pixel limit alone would not
// bound this, since one pixel may carry many channels.
constexpr Int64 kMaxReadBytes = Int64{1} << 30;
// How far a codec can expand its data at most: deflate 1032 times, run lengths (PackBits, the
// RLE of OpenEXR) 64, LZW under 4096 (codes of at least 9 bits for strings shorter than 4096).
// 0 for a codec without such a bound; only the bounds above hold then.
constexpr Int64 kDeflateExpansion = 1032;
constexpr Int64 kRunLengthExpansion = 128;
// LZW's smallest code has 9 bits, so this whole-byte bound lies a little above what the codec can
// reach and does not refuse a valid file.
constexpr Int64 kLzwExpansion = 4096;

// Whether a picture of width x height, whose samples the file stores in `bytes`, may be read from
// a file of file_size bytes; else the reason, one line, in why (n bytes). No allocation: libpng
// may jump out of the caller.
bool ClaimFits(const char* format, Int64 width, Int64 height, Int64 bytes, Int64 file_size,
               Int64 expansion, char* why, size_t n) {
    // The sides are tested before they are multiplied; short-circuiting keeps the product from
    // being formed for sides beyond kMaxSide.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        width * height > kMaxReadPixels) {
        std::snprintf(why, n, "%s of %lld x %lld pixels: a picture may have at most %lld", format,
                      static_cast<long long>(width), static_cast<long long>(height),
                      static_cast<long long>(kMaxReadPixels));
        return false;
    }
    if (bytes > kMaxReadBytes) {
        std::snprintf(why, n,
                      "%s of %lld x %lld pixels stores %lld bytes: at most %lld may be read",
                      format, static_cast<long long>(width), static_cast<long long>(height),
                      static_cast<long long>(bytes), static_cast<long long>(kMaxReadBytes));
        return false;
    }
    // A codec with expansion 0 skips this test. Otherwise a deflated file of 1,000 bytes may claim
    // at most 1,000 x 1,032 = 1,032,000 bytes of samples; one byte more is refused.
    if (expansion > 0 && bytes > file_size * expansion) {
        std::snprintf(why, n, "%s of %lld x %lld pixels claims %lld bytes, more than its %lld hold",
                      format, static_cast<long long>(width), static_cast<long long>(height),
                      static_cast<long long>(bytes), static_cast<long long>(file_size));
        return false;
    }
    return true;
}

// Returns false in every case, so a caller can set the reason and leave in one statement. why may
// be null, and the reason is then dropped.
bool Fail(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return false;
}

// The counterpart of Fail for functions that return a result code: it hands back the code it was
// given, and why may be null here too.
Int32 Failure(Int32 code, std::string* why, std::string reason) {
    Fail(why, std::move(reason));
    return code;
}

// --- PNG -------------------------------------------------------------------------------------

struct PngError {
    // A plain array, because a std::string here would not be trivially destructible and could
    // allocate while libpng may still jump. PngReadRows also has ClaimFits write its refusal into
    // it.
    char message[256];
};

// libpng requires that an error handler does not return. This one finds the PngError passed to
// png_create_read_struct, fills it and jumps to the setjmp in PngReadRows, which frees the
// library's structures.
[[noreturn]] void PngErrorFn(png_structp png, png_const_charp msg) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    // The message goes through "%s" so that a percent sign in it is not taken as a format, and it
    // is cut to 255 characters.
    std::snprintf(error->message, sizeof(error->message), "%s", msg ? msg : "libpng error");
    png_longjmp(png, 1);
}

// An empty handler rather than a null pointer: with null, libpng would print its warnings to
// stderr. Reading goes on after a warning.
void PngWarningFn(png_structp, png_const_charp) {}

// Lives in ReadPng's frame, not in the function that calls setjmp, so that the values and pointers
// written before a jump are still valid after it. That is how the caller can free buffers after a
// failure.
struct PngReadState {
    Int64 file_size = 0;
    bool refused = false;  // the claim was refused: error.message says why
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0;
    int bit_depth = 0;
    unsigned char* data = nullptr;  // malloc'ed; the caller frees it
    png_bytep* rows = nullptr;      // malloc'ed; the caller frees it
    PngError error{};
};

// Decodes the whole file into state->data. On false, either refused is set or error.message holds
// libpng's text, which can be empty when the structures could not be made. The buffers may exist
// even then, so the caller frees them whatever the result.
bool PngReadRows(FILE* file, PngReadState* state) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &state->error, PngErrorFn, PngWarningFn);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Every libpng error from here on comes back to this line with a non-zero value. png and info
    // were set before it and are not reassigned afterwards, which keeps their values defined after
    // the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Makes libpng itself raise an error on a header with a longer side, before ClaimFits sees the
    // numbers.
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_init_io(png, file);
    png_read_info(png, info);
    // Each row of the file's data is its filter byte and its samples, all of it deflated.
    const Int64 file_width = png_get_image_width(png, info);
    const Int64 file_height = png_get_image_height(png, info);
    // png_get_rowbytes still describes the file's own layout here, so this must come before the
    // transformations. 1920 x 1080 in 8-bit RGB gives 1080 x (5760 + 1) = 6,221,880 bytes, which a
    // file of under 6,029 bytes cannot hold.
    const Int64 file_bytes = file_height * (static_cast<Int64>(png_get_rowbytes(png, info)) + 1);
    if (!ClaimFits("PNG", file_width, file_height, file_bytes, state->file_size, kDeflateExpansion,
                   state->error.message, sizeof(state->error.message))) {
        state->refused = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Everything becomes 8 or 16-bit RGB(A).
    png_set_expand(png);
    // png_set_expand has turned palettes into RGB, grey of fewer than 8 bits into 8, and a tRNS
    // chunk into alpha. With grey widened too, the channel count ends as 3 or 4.
    png_set_gray_to_rgb(png);
    // An interlaced file arrives in seven passes; this has png_read_image merge them into the full
    // rows. It has to be requested before png_read_update_info.
    png_set_interlace_handling(png);
    // From here info describes the converted rows, which can be far larger than the stored ones: a
    // byte of 1-bit palette indices becomes 24 bytes of RGB. The pixel limit still bounds the
    // result, at 8 bytes per pixel.
    png_read_update_info(png, info);
    state->width = png_get_image_width(png, info);
    state->height = png_get_image_height(png, info);
    state->channels = png_get_channels(png, info);
    state->bit_depth = png_get_bit_depth(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    // Leaves through png_error instead of a plain return, so that the cleanup at setjmp also
    // serves this case.
    if (static_cast<Int64>(state->width) * state->height > kMaxPixels ||
        (state->channels != 3 && state->channels != 4) ||
        (state->bit_depth != 8 && state->bit_depth != 16))
        png_error(png, "unsupported picture layout");
    // malloc rather than a vector, since a jump out of libpng would skip the vector's destructor.
    // The pointers go straight into state, where the caller finds them even if a later call fails.
    state->data = static_cast<unsigned char*>(std::malloc(row_bytes * state->height));
    state->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * state->height));
    if (!state->data || !state->rows) png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < state->height; ++y) state->rows[y] = state->data + y * row_bytes;
    png_read_image(png, state->rows);
    // Reads the chunks after the picture data as well, so a file that breaks off there fails even
    // though its rows were decoded.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Turns the decoded rows into floats from 0 to 1. The image is written only after PngReadRows
// succeeded, so a damaged or refused file leaves it as it was.
Int32 ReadPng(FILE* file, Int64 file_size, Image* image, std::string* why) {
    PngReadState state;
    state.file_size = file_size;
    const bool ok = PngReadRows(file, &state);
    if (ok) {
        image->width = static_cast<Int32>(state.width);
        image->height = static_cast<Int32>(state.height);
        image->channels = state.channels;
        image->bits = state.bit_depth;
        const size_t count = static_cast<size_t>(state.width) * state.height * state.channels;
        image->pixels.resize(count);
        const size_t per_row = static_cast<size_t>(state.width) * state.channels;
        for (png_uint_32 y = 0; y < state.height; ++y) {
            const unsigned char* row = state.rows[y];
            float* out = image->pixels.data() + y * per_row;
            for (size_t i = 0; i < per_row; ++i) {
                // PNG stores 16-bit samples with the high byte first, so they are put together by
                // hand, whatever the machine's byte order. The bytes 0x80 0x00 give 32768 / 65535,
                // about 0.500008.
                out[i] = state.bit_depth == 16
                             ? static_cast<float>((row[2 * i] << 8) | row[2 * i + 1]) / 65535.0f
                             : static_cast<float>(row[i]) / 255.0f;
            }
        }
    }
    // Runs on success and failure alike; free takes the null pointers of a file that failed before
    // its buffers were made.
    std::free(state.rows);
    std::free(state.data);
    // Tested before ok, because a refusal also makes ok false, and its message is already a full
    // sentence that should not be prefixed with "damaged PNG".
    if (state.refused) return Failure(IMAGERESULT_FILESTRUCTURE, why, state.error.message);
    if (!ok) {
        return Failure(IMAGERESULT_FILESTRUCTURE, why,
                       std::string("damaged PNG: ") +
                           (state.error.message[0] ? state.error.message : "cannot be read"));
    }
    return IMAGERESULT_OK;
}

// --- TIFF ------------------------------------------------------------------------------------

int TiffErrorFn(TIFF*, void* user_data, const char* module, const char* fmt, va_list ap) {
    auto* message = static_cast<std::string*>(user_data);
    // Keeps the first error only: later ones are often just consequences of it, and the first
    // names the cause.
    if (message->empty()) {
        char text[256];
        std::vsnprintf(text, sizeof(text), fmt, ap);
        *message = module ? std::string(module) + ": " + text : std::string(text);
    }
    return 1;  // handled: libtiff's global handler stays quiet
}

// A non-zero result tells libtiff that the warning was handled, so nothing reaches its global
// handler.
int TiffWarningFn(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A TIFF handle whose errors land in a string instead of on stderr: a file opened by name, or
// an open descriptor that the handle then owns.
class TiffFile {
public:
    TiffFile(const std::string& path, const char* mode) {
        Open([&](TIFFOpenOptions* options) { return TIFFOpenExt(path.c_str(), mode, options); });
    }
    // Takes over fd whether or not opening succeeds; the caller must not close it in either case.
    TiffFile(int fd, const std::string& path, const char* mode) {
        Open([&](TIFFOpenOptions* options) {
            return TIFFFdOpenExt(fd, path.c_str(), mode, options);
        });
        // A failed TIFFFdOpenExt leaves the descriptor open, so it is closed here. After a
        // success, TIFFClose does that.
        if (!tif_ && fd >= 0) ::close(fd);
    }
    ~TiffFile() { Close(); }
    // A copy would close the same handle twice, and libtiff keeps a pointer to this object's
    // message_, so the object must stay where it is.
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* Get() const { return tif_; }
    // May be called before the destructor, to finish the file at a chosen moment; clearing tif_
    // makes a second call do nothing.
    void Close() {
        if (tif_) TIFFClose(tif_);
        tif_ = nullptr;
    }
    std::string Message(const char* fallback) const {
        return message_.empty() ? std::string(fallback) : message_;
    }

private:
    template <class OpenFn>
    void Open(const OpenFn& open) {
        // The options are needed only during the open call, since libtiff copies the handlers into
        // the handle. If they cannot be allocated, tif_ stays null and Get() reports it like any
        // failed open.
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options) return;
        TIFFOpenOptionsSetErrorHandlerExtR(options, TiffErrorFn, &message_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarningFn, nullptr);
        tif_ = open(options);
        TIFFOpenOptionsFree(options);
    }

    std::string message_;
    TIFF* tif_ = nullptr;
};

// Fills one scanline; row must hold width x channels x bits / 8 bytes. Floats are copied
// unchanged, while 8 and 16-bit files get the codes that EncodeRow makes, curve and straight alpha
// included.
void FillTiffRow(const ImageView& image, Int32 y, unsigned char* row) {
    if (image.bits == 32) {
        std::memcpy(row, image.pixels + static_cast<size_t>(y) * image::RowValues(image),
                    4 * image::RowValues(image));
    } else if (image.bits == 16) {
        image::EncodeRow(image, y, 16, [row](size_t i, UInt32 code) {
            const auto v = static_cast<uint16_t>(code);
            // Written in the machine's own byte order, which is what libtiff expects of 16-bit
            // samples. memcpy avoids treating the byte buffer as an array of uint16_t.
            std::memcpy(row + 2 * i, &v, 2);
        });
    } else {
        image::EncodeRow(image, y, 8, [row](size_t i, UInt32 code) {
            row[i] = static_cast<unsigned char>(code);
        });
    }
}

// Reads the strips of a contiguous 8/16-bit or float grey or RGB TIFF without losing precision.
bool ReadTiffNative(TIFF* tif, Int32 width, Int32 height, Image* image) {
    uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // Photometric has no default value, so a file without it cannot be interpreted here and is
    // left to ReadTiffRgba.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2);
    const bool rgb = photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4);
    const bool known_bits = (format == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16)) ||
                            (format == SAMPLEFORMAT_IEEEFP && bps == 32);
    // A false here is not yet an error: ReadTiff then tries ReadTiffRgba, which covers tiles,
    // separate planes, palettes and other bit depths at 8-bit precision.
    if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || !(grey || rgb) || !known_bits)
        return false;
    const bool alpha = spp == 2 || spp == 4;
    image->width = width;
    image->height = height;
    // Grey is widened to three colour channels, so one sample gives 3 channels and grey with alpha
    // gives 4.
    image->channels = alpha ? 4 : 3;
    image->bits = bps;
    image->pixels.assign(static_cast<size_t>(width) * height * image->channels, 0.0f);
    std::vector<unsigned char> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    const size_t bytes = bps / 8;
    // The loop below computes its offsets from width and samples; a scanline shorter than that
    // would have it read past the end of row.
    if (row.size() < static_cast<size_t>(width) * spp * bytes) return false;
    for (Int32 y = 0; y < height; ++y) {
        // The image may be partly filled when this fails. ReadTiffRgba, tried next, sets every
        // field again if it succeeds.
        if (TIFFReadScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) return false;
        float* out = image->pixels.data() + static_cast<size_t>(y) * width * image->channels;
        for (Int32 x = 0; x < width; ++x) {
            float sample[4] = {0, 0, 0, 1};
            for (int s = 0; s < spp; ++s) {
                // Samples of a pixel lie side by side: in 16-bit RGB, green of pixel 10 starts at
                // byte (10 x 3 + 1) x 2 = 62.
                const unsigned char* in = row.data() + (static_cast<size_t>(x) * spp + s) * bytes;
                if (bps == 32) {
                    std::memcpy(&sample[s], in, 4);
                } else if (bps == 16) {
                    uint16_t v;
                    std::memcpy(&v, in, 2);
                    sample[s] = static_cast<float>(v) / 65535.0f;
                } else {
                    sample[s] = static_cast<float>(*in) / 255.0f;
                }
            }
            float* px = out + static_cast<size_t>(x) * image->channels;
            if (grey) {
                px[0] = px[1] = px[2] = sample[0];
                if (alpha) px[3] = sample[1];
            } else {
                for (int c = 0; c < image->channels; ++c) px[c] = sample[c];
            }
        }
    }
    return true;
}

// Any other layout that libtiff can decode, as 8-bit RGBA.
bool ReadTiffRgba(TIFF* tif, Int32 width, Int32 height, Image* image) {
    uint16_t spp = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
    // Top-left orientation puts the picture's top row first, as in Image; plain TIFFReadRGBAImage
    // would start with the bottom one. The final 0 lets libtiff go on after an error in part of
    // the data.
    if (!TIFFReadRGBAImageOriented(tif, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                   raster.data(), ORIENTATION_TOPLEFT, 0))
        return false;
    image->width = width;
    image->height = height;
    image->channels = (spp == 2 || spp >= 4) ? 4 : 3;
    image->bits = 8;
    image->pixels.resize(raster.size() * image->channels);
    for (size_t i = 0; i < raster.size(); ++i) {
        const uint32_t p = raster[i];
        float* px = image->pixels.data() + i * image->channels;
        px[0] = static_cast<float>(TIFFGetR(p)) / 255.0f;
        px[1] = static_cast<float>(TIFFGetG(p)) / 255.0f;
        px[2] = static_cast<float>(TIFFGetB(p)) / 255.0f;
        if (image->channels == 4) px[3] = static_cast<float>(TIFFGetA(p)) / 255.0f;
    }
    return true;
}

// The expansion bound that ClaimFits needs for a compression tag. JPEG, for example, falls to 0,
// which leaves only the limits on sides, pixels and bytes.
Int64 TiffExpansion(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return 1;
        case COMPRESSION_PACKBITS:
            return kRunLengthExpansion;
        case COMPRESSION_LZW:
            return kLzwExpansion;
        case COMPRESSION_DEFLATE:
        case COMPRESSION_ADOBE_DEFLATE:
            return kDeflateExpansion;
        default:
            return 0;
    }
}

Int32 ReadTiff(const std::string& path, Int64 file_size, Image* image, std::string* why) {
    TiffFile file(path, "r");
    if (!file.Get())
        return Failure(IMAGERESULT_FILESTRUCTURE, why,
                       "damaged TIFF: " + file.Message("cannot be opened"));
    // These starting values matter: a file without its size tags keeps 0 x 0, which ClaimFits
    // refuses.
    uint32_t width = 0, height = 0;
    uint16_t spp = 1, bps = 1, compression = COMPRESSION_NONE;
    TIFFGetField(file.Get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(file.Get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(file.Get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(file.Get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(file.Get(), TIFFTAG_COMPRESSION, &compression);
    // Rows end on whole bytes, so the bits are rounded up: 10 pixels of one 1-bit sample take (10
    // + 7) / 8 = 2 bytes.
    const Int64 row_bytes = (Int64{width} * spp * bps + 7) / 8;
    char refusal[256];
    if (!ClaimFits("TIFF", width, height, row_bytes * height, file_size, TiffExpansion(compression),
                   refusal, sizeof(refusal)))
        return Failure(IMAGERESULT_FILESTRUCTURE, why, refusal);
    // Narrowing is possible because ClaimFits has limited both sides to kMaxSide.
    const auto w = static_cast<Int32>(width);
    const auto h = static_cast<Int32>(height);
    // The order decides the quality: the native reader keeps 16-bit and float samples, while the
    // fallback reduces everything to 8 bits.
    if (!ReadTiffNative(file.Get(), w, h, image) && !ReadTiffRgba(file.Get(), w, h, image))
        return Failure(IMAGERESULT_FILESTRUCTURE, why,
                       "damaged TIFF: " + file.Message("cannot be decoded"));
    return IMAGERESULT_OK;
}

}  // namespace

// Writes into a temporary file beside the final step of Commit: tags first, then rows from top to
// bottom, then flush and close. Any earlier return leaves without committing.
Int32 WriteTiff(const ImageView& image, const Filename& name, std::string* why) {
    if (!image::ValidView(image, why)) return IMAGERESULT_PARAMERROR;
    TemporaryFile temp(name, ".part");
    if (temp.Failed()) return Failure(IMAGERESULT_FILEERROR, why, temp.Error());
    // The descriptor passes from temp to file. As file is declared later it is destroyed first, so
    // on an early return the TIFF handle is closed before temp goes away.
    TiffFile file(temp.Release(), temp.Path(), "w");
    TIFF* tif = file.Get();
    if (!tif)
        return Failure(IMAGERESULT_FILEERROR, why,
                       "cannot write " + temp.Path() + ": " + file.Message(std::strerror(errno)));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(image.channels));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(image.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT,
                 static_cast<uint16_t>(image.bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(
        tif, TIFFTAG_PHOTOMETRIC,
        static_cast<uint16_t>(image.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(ORIENTATION_TOPLEFT));
    // RGB accounts for three samples only; the fourth must be declared as an extra sample,
    // together with whether colour is already multiplied by it.
    if (image.channels == 4) {
        // Float colour keeps its alpha premultiplied; 8 and 16-bit codes carry it straight.
        const uint16_t extra = image.bits == 32 && image.linear_colour ? EXTRASAMPLE_ASSOCALPHA
                                                                       : EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(1), &extra);
    }
    const std::string date = image::DateTimeNow();
    // TIFF's date field is exactly 19 characters and a closing zero. DateTimeNow returns an empty
    // text when the time cannot be converted, and the tag is then left out.
    if (date.size() == 19) TIFFSetField(tif, TIFFTAG_DATETIME, date.c_str());
    if (image.info) {
        if (!image.info->software.empty())
            TIFFSetField(tif, TIFFTAG_SOFTWARE, image.info->software.c_str());
        const std::string description = image::Describe(*image.info);
        if (!description.empty()) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    }
    // libtiff can be built without deflate; the file is then written uncompressed instead of
    // failing at the first row.
    if (TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE))
        TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<uint16_t>(COMPRESSION_ADOBE_DEFLATE));
    // With 0, libtiff chooses the strip height from the scanline size, so the size, sample and
    // compression tags have to be set before this.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<unsigned char> row(static_cast<size_t>(image.width) * image.channels *
                                   (image.bits / 8));
    for (Int32 y = 0; y < image.height; ++y) {
        FillTiffRow(image, y, row.data());
        if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0)
            return Failure(IMAGERESULT_FILEERROR, why,
                           "cannot write TIFF: " + file.Message("libtiff failed"));
    }
    // TIFFClose returns nothing, so the last strip and the directory are written here, where a
    // full disk can still be reported.
    if (!TIFFFlush(tif))
        return Failure(IMAGERESULT_FILEERROR, why,
                       "cannot write TIFF: " + file.Message("libtiff failed"));
    // Closed before Commit, so that the handle has finished with the file by the time it is
    // committed.
    file.Close();
    return temp.Commit(why) ? IMAGERESULT_OK : IMAGERESULT_FILEERROR;
}

// OpenEXR keeps the channels as named planes; a pixel's channels lie `channels` floats apart. A
// single channel is luminance.
constexpr const char* kExrChannels[] = {"R", "G", "B", "A"};

// Bounds for the codecs that have a known one. The others, such as PIZ or DWAA, give 0 and are
// held by the fixed limits alone.
Int64 ExrExpansion(Imf::Compression compression) {
    switch (compression) {
        case Imf::NO_COMPRESSION:
            return 1;
        case Imf::RLE_COMPRESSION:
            return kRunLengthExpansion;
        case Imf::ZIPS_COMPRESSION:
        case Imf::ZIP_COMPRESSION:
            return kDeflateExpansion;
        default:
            return 0;
    }
}

// The header alone, read before the library's file object, which makes its buffers and offset
// tables for the size that the header claims.
bool ExrClaimFits(const std::string& path, Int64 file_size, std::string* why) {
    Imf::StdIFStream stream(path.c_str());
    // Header::readFrom expects the stream behind these two words and needs the version to parse
    // what follows.
    int magic = 0, version = 0;
    Imf::Xdr::read<Imf::StreamIO>(stream, magic);
    Imf::Xdr::read<Imf::StreamIO>(stream, version);
    Imf::Header header;
    header.readFrom(stream, version);
    const Imath::Box2i window = header.dataWindow();
    // Both ends of the data window belong to it, hence the + 1: 0 to 1919 is 1920 pixels. Int64
    // keeps the difference of two extreme ints from overflowing.
    const Int64 width = Int64{window.max.x} - window.min.x + 1;
    const Int64 height = Int64{window.max.y} - window.min.y + 1;
    Int64 bytes = 0;
    // Counts all channels of the file, including those that ReadExr does not read, because the
    // file claims to store them all.
    for (auto c = header.channels().begin(); c != header.channels().end(); ++c) {
        const Imf::Channel& channel = c.channel();
        const Int64 size = channel.type == Imf::HALF ? 2 : 4;
        const Int64 xs = std::max(channel.xSampling, 1), ys = std::max(channel.ySampling, 1);
        // Subsampled channels are rounded up: 1921 pixels at a sampling of 2 count as 961 samples.
        // The max above keeps a sampling of 0 from dividing by zero.
        bytes += size * ((width + xs - 1) / xs) * ((height + ys - 1) / ys);
        // More channels could only raise the sum, and ClaimFits already refuses at this point.
        if (bytes > kMaxReadBytes) break;
    }
    char refusal[256];
    if (ClaimFits("OpenEXR", width, height, bytes, file_size, ExrExpansion(header.compression()),
                  refusal, sizeof(refusal)))
        return true;
    return Fail(why, refusal);
}

// Decodes into a local image and moves it out at the end, so an exception halfway leaves the
// caller's image unchanged. The try covers the header check too, since the stream and header calls
// also throw.
Int32 ReadExr(const std::string& path, Int64 file_size, Image* image, std::string* why) {
    try {
        if (!ExrClaimFits(path, file_size, why)) return IMAGERESULT_FILESTRUCTURE;
        Imf::InputFile file(path.c_str());
        const Imath::Box2i window = file.header().dataWindow();
        const Int64 width = Int64{window.max.x} - window.min.x + 1;
        const Int64 height = Int64{window.max.y} - window.min.y + 1;
        // The library read the header again: it must claim what the first reading allowed.
        char refusal[256];
        // With 0 bytes and expansion 0, only the sides and the pixel count are tested, which are
        // what the allocation below depends on.
        if (!ClaimFits("OpenEXR", width, height, 0, file_size, 0, refusal, sizeof(refusal)))
            return Failure(IMAGERESULT_FILESTRUCTURE, why, refusal);
        const Imf::ChannelList& channels = file.header().channels();
        const bool alpha = channels.findChannel("A") != nullptr;
        // A file of luminance alone gives its value to all three colour channels.
        const bool grey =
            channels.findChannel("Y") != nullptr && channels.findChannel("R") == nullptr &&
            channels.findChannel("G") == nullptr && channels.findChannel("B") == nullptr;
        Image out;
        out.width = static_cast<Int32>(width);
        out.height = static_cast<Int32>(height);
        out.channels = alpha ? 4 : 3;
        out.bits = 32;
        out.pixels.assign(static_cast<size_t>(width * height) * out.channels, 0.0f);
        // Channels are interleaved: with alpha a pixel takes 16 bytes, so a row of 1920 takes
        // 30,720.
        const size_t xstride = sizeof(float) * static_cast<size_t>(out.channels);
        const size_t ystride = xstride * static_cast<size_t>(width);
        // The slices address pixel (0, 0) of the file's data window.
        char* origin = reinterpret_cast<char*>(out.pixels.data()) -
                       static_cast<std::ptrdiff_t>(window.min.x * xstride + window.min.y * ystride);
        Imf::FrameBuffer frame;
        // A channel that the file lacks is filled with 0, or 1 for alpha. For grey the loop starts
        // at alpha, and does not run at all when there is none; Y takes the place of red below.
        for (Int32 c = grey ? 3 : 0; c < out.channels; ++c)
            frame.insert(kExrChannels[c], Imf::Slice(Imf::FLOAT, origin + c * sizeof(float),
                                                     xstride, ystride, 1, 1, c == 3 ? 1.0 : 0.0));
        if (grey) frame.insert("Y", Imf::Slice(Imf::FLOAT, origin, xstride, ystride));
        file.setFrameBuffer(frame);
        file.readPixels(window.min.y, window.max.y);
        // Y was read into the red position only; this copies it to green and blue and leaves alpha
        // alone.
        if (grey)
            for (size_t i = 0; i < out.pixels.size(); i += static_cast<size_t>(out.channels))
                out.pixels[i + 1] = out.pixels[i + 2] = out.pixels[i];
        *image = std::move(out);
        return IMAGERESULT_OK;
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, so that lack of memory keeps its own
        // result code instead of passing for a damaged file.
        return Failure(IMAGERESULT_OUTOFMEMORY, why, path + ": out of memory");
    } catch (const std::exception& e) {
        return Failure(IMAGERESULT_FILESTRUCTURE, why, path + ": " + e.what());
    }
}

Int32 WriteImage(const ImageView& image, const Filename& name, Int32 format, std::string* why) {
    switch (format) {
        case FILTER_PNG:
            return WritePng(image, name, why);
        case FILTER_TIF:
            return WriteTiff(image, name, why);
        case FILTER_EXR:
            return WriteExr(image, name, why);
        default:
            return Failure(IMAGERESULT_WRONGTYPE, why,
                           "unknown picture format " + std::to_string(format));
    }
}

// Chooses the reader by the file's first bytes, not by its suffix, so a misnamed picture still
// opens. Returns one of the IMAGERESULT codes.
Int32 ReadImage(const Filename& name, Image* image, std::string* why) {
    const std::string path = name.GetString().GetStd();
    // Opened without waiting, so that a named pipe or a device is refused instead of blocking.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because building the message may change errno.
        const int err = errno;
        return Failure(err == ENOENT ? IMAGERESULT_NOTEXISTING : IMAGERESULT_FILEERROR, why,
                       "cannot open " + path + ": " + std::strerror(err));
    }
    struct stat st {};
    // Asks about the open descriptor rather than the path, so the answer concerns the very file
    // that was opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Failure(IMAGERESULT_FILEERROR, why, path + " is not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the descriptor belongs to file, and fclose closes both; only a failed fdopen
    // leaves it to be closed by hand.
    FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return Failure(IMAGERESULT_FILEERROR, why, "cannot open " + path);
    }
    unsigned char magic[8] = {};
    const size_t got = std::fread(magic, 1, sizeof(magic), file);
    // libpng checks the signature itself and so has to start at the first byte again.
    std::rewind(file);
    Int32 result;
    if (got == 8 && png_sig_cmp(magic, 0, 8) == 0) {
        result = ReadPng(file, st.st_size, image, why);
        std::fclose(file);
    } else {
        // The TIFF and OpenEXR readers open the path themselves, so this stream is no longer
        // needed.
        std::fclose(file);
        // Matches "II" or "MM" and the zero byte of the version number in that byte order. The
        // other version byte is not tested, so BigTIFF files also go to libtiff.
        const bool tiff = got >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && magic[3] == 0) ||
                                       (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0));
        const bool exr = got >= 4 && magic[0] == 0x76 && magic[1] == 0x2f && magic[2] == 0x31 &&
                         magic[3] == 0x01;
        result = tiff  ? ReadTiff(path, st.st_size, image, why)
                 : exr ? ReadExr(path, st.st_size, image, why)
                       : Failure(IMAGERESULT_WRONGTYPE, why,
                                 path + " is neither PNG nor TIFF nor OpenEXR");
    }
    // Removes a reason left in the caller's string by an earlier attempt.
    if (result == IMAGERESULT_OK && why) why->clear();
    return result;
}

// The suffix comes without its dot; an empty text means that the format is not one of the three
// that WriteImage accepts.
const char* FormatSuffix(Int32 format) {
    switch (format) {
        case FILTER_PNG:
            return "png";
        case FILTER_TIF:
            return "tif";
        case FILTER_EXR:
            return "exr";
        default:
            return "";
    }
}

}  // namespace kit
