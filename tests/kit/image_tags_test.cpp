// What other programs read from the kit's files: an RGBA TIFF of 8 or 16 bits says its alpha is
// straight (unassociated), a float one that it is premultiplied, as OpenImageIO's oiiotool reads
// the tags; a PNG of linear colour carries the sRGB chunk, one of data does not (oiiotool takes
// every PNG for sRGB, so the chunks are read from the file itself).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../fixtures/test_files.h"
#include "api_render.h"
#include "render/kit_image_io.h"

namespace {

// A 2 x 2 RGBA picture, half covered.
const std::vector<float> kPixels = {0.2f, 0.1f, 0.05f, 0.5f, 0.2f, 0.1f, 0.05f, 0.5f,
                                    0.4f, 0.2f, 0.1f,  1.0f, 0.0f, 0.0f, 0.0f,  0.0f};

TEST(ImageTags, TiffAlphaIsStraightInIntegerFilesAndPremultipliedInFloatOnes) {
    const struct {
        Int32 bits;
        const char* type;
        bool unassociated;
    } cases[] = {{8, "uint8", true}, {16, "uint16", true}, {32, "float", false}};
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        kit::ImageView view{2, 2, 4, c.bits, kPixels.data()};
        view.linear_colour = true;
        const std::string file = dir / ("a" + std::to_string(c.bits) + ".tif");
        ASSERT_EQ(kit::WriteTiff(view, Filename(String(file))), IMAGERESULT_OK);
        const std::string info = test::CommandOutput("oiiotool --info -v '" + file + "' 2>&1");
        ASSERT_NE(info.find("4 channel, " + std::string(c.type) + " tiff"), std::string::npos)
            << "oiiotool cannot read the file (is it installed?)\n"
            << info;
        EXPECT_NE(info.find("channel list: R, G, B, A\n"), std::string::npos) << info;
        EXPECT_EQ(info.find("tiff:UnassociatedAlpha: 1\n") != std::string::npos, c.unassociated)
            << info;
    }
}

// The chunk types of a PNG file in order; empty when it is not one.
std::vector<std::string> PngChunks(const std::string& bytes) {
    std::vector<std::string> chunks;
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return chunks;
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const auto byte = [&](size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
        };
        const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        chunks.push_back(bytes.substr(at + 4, 4));
        at += 12 + static_cast<size_t>(length);
    }
    return chunks;
}

TEST(ImageTags, APngOfColourCarriesTheSrgbChunkBeforeItsPixels) {
    test::TempDir dir;
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "data");
        kit::ImageView view{2, 2, 4, 8, kPixels.data()};
        view.linear_colour = colour;
        const std::string file = dir / (colour ? "colour.png" : "data.png");
        ASSERT_EQ(kit::WritePng(view, Filename(String(file))), IMAGERESULT_OK);
        const std::vector<std::string> chunks = PngChunks(test::ReadFile(file));
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks.front(), "IHDR");
        EXPECT_EQ(chunks.back(), "IEND");
        const auto srgb = std::find(chunks.begin(), chunks.end(), "sRGB");
        const auto pixels = std::find(chunks.begin(), chunks.end(), "IDAT");
        EXPECT_EQ(srgb != chunks.end(), colour);
        if (colour) {
            EXPECT_LT(srgb, pixels);
        }
        // oiiotool reads both.
        const std::string info = test::CommandOutput("oiiotool --info -v '" + file + "' 2>&1");
        EXPECT_NE(info.find("4 channel, uint8 png"), std::string::npos) << info;
    }
}

}  // namespace
