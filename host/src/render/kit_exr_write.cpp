// OpenEXR writers: one picture, or several layers in one file. OpenEXR reports errors by
// exceptions, which stop here; it compresses the file's blocks of rows on its thread pool.
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <set>
#include <stdexcept>
#include <vector>

#include "api_render.h"
#include "core/kit_temp_file.h"
#include "render/kit_image_encode.h"

namespace kit {
namespace {

using image::Failure;

// In the order in which a pixel's values lie in memory; AddLayer indexes it by channel number.
constexpr const char* kChannels[] = {"R", "G", "B", "A"};

// OpenEXR's output through a stream that is open already.
class ExrStream final : public Imf::OStream {
public:
    // The stream is borrowed and not closed here. The path only gives OpenEXR a name for the file.
    ExrStream(FILE* file, const std::string& path) : Imf::OStream(path.c_str()), file_(file) {}
    void write(const char c[], int n) override {
        // A short write counts as a failure, and throwing is the way to report it to OpenEXR;
        // Write turns the exception into a result code.
        if (std::fwrite(c, 1, static_cast<size_t>(n), file_) != static_cast<size_t>(n))
            throw std::runtime_error(std::string("cannot write: ") + std::strerror(errno));
    }
    uint64_t tellp() override { return static_cast<uint64_t>(std::ftell(file_)); }
    // OpenEXR goes back to fill in its table of block offsets after the pixels, so the stream must
    // be seekable.
    void seekp(uint64_t pos) override {
        if (std::fseek(file_, static_cast<long>(pos), SEEK_SET) != 0)
            throw std::runtime_error(std::string("cannot seek: ") + std::strerror(errno));
    }

private:
    FILE* file_;
};

bool KnownCompression(Int32 compression) {
    // Relies on these two being the ends of the range. Describe casts the number straight to
    // OpenEXR's type, so Write has to ask here first.
    return compression >= EXR_COMPRESSION_NONE && compression <= EXR_COMPRESSION_DWAB;
}

// The metadata of the file: its colour space, and what ImageInfo says.
void Describe(const ImageView& view, bool colour, Imf::Header* header) {
    header->compression() = static_cast<Imf::Compression>(view.exr_compression);
    // Linear colour of the renderer: the primaries and white point of Rec.709 and sRGB.
    if (colour) Imf::addChromaticities(*header, Imf::Chromaticities());
    Imf::addCapDate(*header, image::DateTimeNow());
    // The picture's info is optional, and so is each item in it: a negative render time, for one,
    // means that none is written.
    if (!view.info) return;
    const ImageInfo& info = *view.info;
    if (!info.software.empty()) header->insert("software", Imf::StringAttribute(info.software));
    if (info.has_frame) header->insert("frame", Imf::IntAttribute(info.frame));
    if (info.render_seconds >= 0.0)
        header->insert("renderTime", Imf::FloatAttribute(static_cast<float>(info.render_seconds)));
}

// A layer's values as half floats, converted in bands of rows on the pool.
std::vector<half> Halves(const ImageView& view) {
    std::vector<half> values(image::RowValues(view) * static_cast<size_t>(view.height));
    constexpr Int32 kRows = 32;
    // 1080 rows make 34 bands, the last one of 24 rows, which is why the end is capped below.
    // Bands never overlap, so the threads fill the shared vector without a lock.
    image::RunOnPool((view.height + kRows - 1) / kRows, values.size(), [&](int band) {
        const size_t from = static_cast<size_t>(band) * kRows * image::RowValues(view);
        const size_t to = std::min(values.size(), from + kRows * image::RowValues(view));
        // A half holds finite values up to 65504; much larger ones turn into infinity.
        for (size_t i = from; i < to; ++i) values[i] = half(view.pixels[i]);
    });
    return values;
}

// Adds the channels of a layer to the header and its pixels (floats, or halves when given) to
// the frame buffer; the prefix is "" for the picture, "<name>." for a named layer.
void AddLayer(const ImageView& view, const std::vector<half>* halves, const std::string& prefix,
              Imf::Header* header, Imf::FrameBuffer* frame) {
    const Imf::PixelType type = halves ? Imf::HALF : Imf::FLOAT;
    const size_t size = halves ? sizeof(half) : sizeof(float);
    // The channels of a pixel lie side by side: with 4 halves and 1920 pixels a row, a step right
    // is 8 bytes and a step down 15360.
    const size_t xstride = size * static_cast<size_t>(view.channels);
    const size_t ystride = xstride * static_cast<size_t>(view.width);
    // OpenEXR's frame buffer takes writable pointers but only reads them when writing.
    char* base = halves ? reinterpret_cast<char*>(const_cast<half*>(halves->data()))
                        : reinterpret_cast<char*>(const_cast<float*>(view.pixels));
    for (Int32 c = 0; c < view.channels; ++c) {
        // A single channel is called Y, so a one-channel layer named "depth" becomes "depth.Y",
        // while the unnamed picture has plain "R", "G", "B".
        const std::string channel = prefix + (view.channels == 1 ? "Y" : kChannels[c]);
        header->channels().insert(channel, Imf::Channel(type));
        // The slice keeps a bare pointer into the layer's values, which must stay alive and in
        // place until the pixels are written.
        frame->insert(channel, Imf::Slice(type, base + c * size, xstride, ystride));
    }
}

Int32 Write(const std::vector<ExrLayer>& layers, Imf::PixelType type, const Filename& name,
            std::string* why) {
    // Both callers make sure that there is a layer. The first one also supplies the size, the
    // compression and the info for the whole file.
    const ImageView& first = layers.front().view;
    if (!KnownCompression(first.exr_compression))
        return Failure(IMAGERESULT_PARAMERROR, why,
                       "unknown OpenEXR compression " + std::to_string(first.exr_compression));
    std::set<std::string> names;
    bool colour = false;
    size_t values = 0;
    for (const ExrLayer& layer : layers) {
        if (!image::ValidView(layer.view, why)) return IMAGERESULT_PARAMERROR;
        // All layers share one header, and so one width and height.
        if (layer.view.width != first.width || layer.view.height != first.height)
            return Failure(IMAGERESULT_PARAMERROR, why, "the layers differ in size");
        // Layers of the same name would give channels of the same name, and one would replace the
        // other in the header.
        if (!names.insert(layer.name).second)
            return Failure(IMAGERESULT_PARAMERROR, why,
                           "two layers are named \"" + layer.name + "\"");
        // One layer of linear colour is enough for the file to carry the chromaticities.
        colour = colour || layer.view.linear_colour;
        values += image::RowValues(layer.view) * static_cast<size_t>(layer.view.height);
    }
    if (values >= image::kPoolValues) image::StartPool();
    // The picture is built under a temporary name, and each failure below returns before Commit.
    TemporaryFile temp(name, ".part");
    FILE* stream = temp.Stream();
    if (!stream) return Failure(IMAGERESULT_FILEERROR, why, temp.Error());
    try {
        Imf::Header header(first.width, first.height);
        Describe(first, colour, &header);
        Imf::FrameBuffer frame;
        // Declared outside the loops because the frame buffer points into these vectors until
        // writePixels is done.
        std::vector<std::vector<half>> halves;
        if (type == Imf::HALF)
            for (const ExrLayer& layer : layers) halves.push_back(Halves(layer.view));
        for (size_t i = 0; i < layers.size(); ++i)
            AddLayer(layers[i].view, halves.empty() ? nullptr : &halves[i],
                     layers[i].name.empty() ? "" : layers[i].name + ".", &header, &frame);
        ExrStream out(stream, temp.Path());
        // Declared after the stream so that it is destroyed before it: its destructor still writes
        // the block offsets through the stream. It also ends with the try block, ahead of Commit.
        Imf::OutputFile file(out, header);
        file.setFrameBuffer(frame);
        file.writePixels(first.height);
    } catch (const std::bad_alloc&) {
        // Must come before the handler below, which would otherwise catch it too and report a file
        // error.
        return Failure(IMAGERESULT_OUTOFMEMORY, why, "out of memory");
    } catch (const std::exception& e) {
        return Failure(IMAGERESULT_FILEERROR, why,
                       std::string("cannot write OpenEXR: ") + e.what());
    }
    return temp.Commit(why) ? IMAGERESULT_OK : IMAGERESULT_FILEERROR;
}

}  // namespace

Int32 WriteExr(const ImageView& image, const Filename& name, std::string* why) {
    if (!image::ValidView(image, why)) return IMAGERESULT_PARAMERROR;
    // The empty layer name leaves the channels without a prefix. Only 16 bits selects halves;
    // other widths, 8 included, are written as floats.
    return Write({ExrLayer{"", image}}, image.bits == 16 ? Imf::HALF : Imf::FLOAT, name, why);
}

Int32 WriteLayeredExr(const std::vector<ExrLayer>& layers, bool half, const Filename& name,
                      std::string* why) {
    // Write reads the first layer without asking, so an empty list has to stop here.
    if (layers.empty()) return Failure(IMAGERESULT_PARAMERROR, why, "no layers to write");
    return Write(layers, half ? Imf::HALF : Imf::FLOAT, name, why);
}

}  // namespace kit
