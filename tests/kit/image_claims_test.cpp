// Picture files that claim more than they hold: the readers refuse them in one line from the size
// that the header claims, before they make room for the pixels.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "../fixtures/test_files.h"
#include "api_render.h"
#include "render/kit_image_io.h"

namespace {

void Put32(std::string& bytes, std::size_t at, std::uint32_t v, bool big_endian) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] =
            static_cast<char>(v >> (big_endian ? 24 - 8 * i : 8 * i));
}

std::uint32_t Get(const std::string& bytes, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

std::uint32_t Crc32(const std::string& bytes, std::size_t at, std::size_t n) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = at; i < at + n; ++i) {
        crc ^= static_cast<unsigned char>(bytes[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small picture written by the kit, whose header is then made to claim width x height.
std::string SmallPicture(const std::string& file, Int32 format, Int32 channels, Int32 bits) {
    const float pixels[4 * 4 * 4] = {};
    kit::ImageView view;
    view.width = 4;
    view.height = 4;
    view.channels = channels;
    view.bits = bits;
    view.pixels = pixels;
    EXPECT_EQ(kit::WriteImage(view, Filename(file), format), IMAGERESULT_OK);
    return test::ReadFile(file);
}

// PNG: IHDR is the first chunk, its data at 16, its CRC over type and data at 29.
std::string PngClaiming(std::string png, std::uint32_t width, std::uint32_t height) {
    Put32(png, 16, width, true);
    Put32(png, 20, height, true);
    Put32(png, 29, Crc32(png, 12, 17), true);
    return png;
}

// TIFF (little-endian, as the kit writes it): the first directory's width and length entries.
std::string TiffClaiming(std::string tif, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t ifd = Get(tif, 4, 4);
    for (std::uint32_t i = 0; i < Get(tif, ifd, 2); ++i) {
        const std::size_t entry = ifd + 2 + 12 * i;
        const std::uint32_t tag = Get(tif, entry, 2);
        if (tag != 256 && tag != 257) continue;
        tif[entry + 2] = 4;  // type LONG, one value
        tif[entry + 3] = 0;
        Put32(tif, entry + 4, 1, false);
        Put32(tif, entry + 8, tag == 256 ? width : height, false);
    }
    return tif;
}

// OpenEXR: the data window's box after its attribute's name, type and size.
std::string ExrClaiming(std::string exr, std::uint32_t width, std::uint32_t height) {
    const std::string name("dataWindow\0box2i\0", 17);
    const std::size_t at = exr.find(name);
    EXPECT_NE(at, std::string::npos);
    const std::size_t box = at + name.size() + 4;
    Put32(exr, box, 0, false);
    Put32(exr, box + 4, 0, false);
    Put32(exr, box + 8, width - 1, false);
    Put32(exr, box + 12, height - 1, false);
    return exr;
}

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(ImageClaims, PicturesThatClaimMoreThanTheyHoldAreRefusedInOneLine) {
    test::TempDir dir;
    const std::string png = SmallPicture(dir / "small.png", FILTER_PNG, 4, 8);
    const std::string tif = SmallPicture(dir / "small.tif", FILTER_TIF, 4, 32);
    const std::string exr = SmallPicture(dir / "small.exr", FILTER_EXR, 4, 32);
    const struct {
        const char* what;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"a TIFF of 16384 x 16384 RGBA floats in a few hundred bytes",
         TiffClaiming(tif, 16384, 16384), "TIFF of 16384 x 16384 pixels"},
        {"an OpenEXR of 16384 x 16384 RGBA", ExrClaiming(exr, 16384, 16384),
         "OpenEXR of 16384 x 16384 pixels"},
        {"a PNG of 1048576 x 256", PngClaiming(png, 1048576, 256), "PNG of 1048576 x 256 pixels"},
        {"a PNG below the bound whose deflated data cannot hold it", PngClaiming(png, 4096, 4096),
         "more than its"},
        {"a TIFF below the bound whose deflated data cannot hold it", TiffClaiming(tif, 2048, 2048),
         "more than its"},
        {"an OpenEXR below the bound whose data cannot hold it", ExrClaiming(exr, 2048, 2048),
         "more than its"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFile(dir / "claiming", c.bytes);
        const long before = PeakKilobytes();
        kit::Image image;
        std::string why;
        EXPECT_EQ(kit::ReadImage(Filename(dir / "claiming"), &image, &why),
                  IMAGERESULT_FILESTRUCTURE);
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        EXPECT_EQ(image.pixels.size(), 0u);
        EXPECT_LT(PeakKilobytes() - before, 64 * 1024) << "made room for the claimed pixels";
    }
}

// A picture that its codec packs tightly is no claim beyond its bytes.
TEST(ImageClaims, TightlyPackedPicturesStillRead) {
    test::TempDir dir;
    std::vector<float> flat(1024 * 1024 * 3, 0.5f);
    kit::ImageView view;
    view.width = 1024;
    view.height = 1024;
    view.channels = 3;
    view.pixels = flat.data();
    for (Int32 format : {FILTER_PNG, FILTER_TIF, FILTER_EXR}) {
        SCOPED_TRACE(format);
        const Filename file(dir / (std::string("flat.") + kit::FormatSuffix(format)));
        ASSERT_EQ(kit::WriteImage(view, file, format), IMAGERESULT_OK);
        kit::Image image;
        std::string why;
        EXPECT_EQ(kit::ReadImage(file, &image, &why), IMAGERESULT_OK) << why;
        EXPECT_EQ(image.width, 1024);
        EXPECT_EQ(image.height, 1024);
    }
}

}  // namespace
