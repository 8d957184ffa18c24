// The PNG writer's bands of rows (filtered and deflated apart, one stream in the file) and the
// multi-layer OpenEXR writer, read back by libpng and OpenEXR; the sRGB codes' table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../fixtures/test_files.h"
#include "api_render.h"
#include "render/kit_colour.h"
#include "render/kit_image_encode.h"
#include "render/kit_image_io.h"

namespace {

// Values that exercise every filter: smooth ramps, steps and noise.
std::vector<float> Pattern(Int32 width, Int32 height, Int32 channels) {
    // Values are interleaved by channel, row after row, all within 0 to 1, so a code written from
    // them is never clipped.
    std::vector<float> values(static_cast<size_t>(width) * height * channels);
    unsigned seed = 12345;
    for (size_t i = 0; i < values.size(); ++i) {
        // A fixed seed and unsigned arithmetic, which wraps by definition, give the same noise in
        // every run. The seed advances for ramp values too.
        seed = seed * 1103515245u + 12345u;
        const size_t pixel = i / channels;
        const float ramp = static_cast<float>(pixel % width) / width;
        // Rows 3, 10, 17 and so on are noise in steps of 1/255; the others ramp from left to
        // right, each channel 0.1 above the one before, and fmod wraps the sum back below 1.
        // Pictures of three rows or fewer hold no noise.
        values[i] = (pixel / width) % 7 == 3 ? static_cast<float>((seed >> 16) & 0xff) / 255.0f
                                             : std::fmod(ramp + 0.1f * (i % channels), 1.0f);
    }
    return values;
}

// 600 x 301 x 3 is 541800 values. If the pool's threshold rose above that, the build would stop
// here instead of the case below no longer reaching the pool.
static_assert(600 * 301 * 3 >= kit::image::kPoolValues);

TEST(PngWriter, BandsOfRowsReadBackAsEveryCodeWasWritten) {
    test::TempDir dir;
    const struct {
        Int32 width, height, channels, bits;
    } cases[] = {{1, 1, 3, 8},
                 {5, 3, 1, 8},
                 {97, 131, 3, 8},
                 {64, 200, 4, 8},
                 {33, 47, 3, 16},
                 {40, 70, 4, 16},
                 {700, 17, 1, 16},
                 // Large enough to go to the pool in bands of rows.
                 {600, 301, 3, 8},
                 {512, 260, 4, 16},
                 {1100, 500, 1, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                     std::to_string(c.channels) + "@" + std::to_string(c.bits));
        const std::vector<float> values = Pattern(c.width, c.height, c.channels);
        const kit::ImageView view{c.width, c.height, c.channels, c.bits, values.data()};
        // Each case uses the same name, so from the second on the writer must replace an existing
        // file.
        const Filename file(String(dir / "p.png"));
        std::string why;
        ASSERT_EQ(kit::WritePng(view, file, &why), IMAGERESULT_OK) << why;
        kit::Image back;
        ASSERT_EQ(kit::ReadImage(file, &back, &why), IMAGERESULT_OK) << why;
        ASSERT_EQ(back.width, c.width);
        ASSERT_EQ(back.height, c.height);
        EXPECT_EQ(back.bits, c.bits);
        const float max = c.bits == 8 ? 255.0f : 65535.0f;
        const Int32 stored = back.channels;  // grey comes back as RGB
        // Mismatches are counted and checked once, so a broken filter gives one failure per case,
        // not thousands.
        size_t wrong = 0;
        for (size_t p = 0; p < static_cast<size_t>(c.width) * c.height; ++p)
            for (Int32 k = 0; k < stored; ++k) {
                // All channels read back from a grey file are compared with its single source
                // channel.
                const Int32 from = c.channels == 1 ? 0 : k;
                // std::round takes halves away from zero: column 32 of the 64 wide case holds 0.5
                // in its first channel, 127.5 at 8 bits, so code 128 is expected.
                const float want = std::round(values[p * c.channels + from] * max);
                if (std::round(back.pixels[p * stored + k] * max) != want) ++wrong;
            }
        EXPECT_EQ(wrong, 0u);
    }
}

// The codes' table narrows the search but finds what a search among all codes finds: at each
// code's first value, just below it, and across the floats from 0 to 1.
TEST(Colour, TheCodeTableAnswersAsASearchOfAllCodes) {
    for (const UInt32 max : {255u, 65535u}) {
        std::vector<float> starts;
        // Code k begins where the encoded value reaches k - 0.5, the rounding point between two
        // codes. Its start is kept at index k - 1; code 0 has none.
        for (UInt32 k = 1; k <= max; ++k)
            starts.push_back(static_cast<float>(kit::LinearFromSrgb((k - 0.5) / max)));
        const kit::SrgbCodes& codes = kit::SrgbCodes::Of(max == 255 ? 8 : 16);
        const auto reference = [&](float v) {
            // The number of starts at or below v is the code itself: 0 below the first start, k
            // exactly at the start of k, max from the last one on. This needs the starts in
            // ascending order.
            return static_cast<UInt32>(std::upper_bound(starts.begin(), starts.end(), v) -
                                       starts.begin());
        };
        std::vector<float> values;
        // The next float towards 0 must still give the code below, so an error of one float step
        // in the table shows.
        for (const float s : starts) values.insert(values.end(), {s, std::nextafter(s, 0.0f)});
        // Positive floats sort like their bit patterns, and 0x3f800000 is 1.0f. Stepping through
        // the patterns gives about a million samples over all magnitudes, far denser near 0 than
        // even steps would be.
        for (std::uint32_t bits = 1; bits < 0x3f800000u; bits += 1009) {
            float v;
            std::memcpy(&v, &bits, sizeof(v));
            values.push_back(v);
        }
        size_t wrong = 0;
        for (const float v : values)
            if (codes(v) != reference(v)) ++wrong;
        EXPECT_EQ(wrong, 0u) << max;
        EXPECT_EQ(codes(1.0f), max);
        // The loop above stops short of 1, so the top end is checked apart: values beyond the
        // range must stay at the last code.
        EXPECT_EQ(codes(std::numeric_limits<float>::infinity()), max);
    }
}

TEST(ExrWriter, LayersGoIntoOneFileAndTheirNamesMustDiffer) {
    test::TempDir dir;
    const std::vector<float> picture = Pattern(8, 6, 3);
    const std::vector<float> mask = Pattern(8, 6, 1);
    const Filename file(String(dir / "l.exr"));
    std::vector<kit::ExrLayer> layers{{"", {8, 6, 3, 32, picture.data()}},
                                      {"Mask", {8, 6, 1, 32, mask.data()}}};
    std::string why;
    ASSERT_EQ(kit::WriteLayeredExr(layers, false, file, &why), IMAGERESULT_OK) << why;
    kit::Image back;
    ASSERT_EQ(kit::ReadImage(file, &back, &why), IMAGERESULT_OK) << why;
    // The reader takes the picture's R, G and B; the mask is a layer beside them.
    ASSERT_EQ(back.pixels.size(), picture.size());
    // Exact equality is meant: 32-bit float channels lose nothing, so no tolerance is needed.
    EXPECT_EQ(back.pixels, picture);

    // From here each call has a single fault, taken out again before the next. All three return
    // the same result code, so only the message shows which check refused.
    layers.push_back({"Mask", {8, 6, 1, 32, mask.data()}});
    EXPECT_EQ(kit::WriteLayeredExr(layers, false, Filename(String(dir / "d.exr")), &why),
              IMAGERESULT_PARAMERROR);
    EXPECT_EQ(why, "two layers are named \"Mask\"");
    layers.pop_back();
    // Only the width differs; the mask's 48 values are more than the 24 this view covers.
    layers.push_back({"Small", {4, 6, 1, 32, mask.data()}});
    EXPECT_EQ(kit::WriteLayeredExr(layers, true, Filename(String(dir / "s.exr")), &why),
              IMAGERESULT_PARAMERROR);
    EXPECT_EQ(why, "the layers differ in size");
    layers.pop_back();
    // This changes a layer that stays in the list, so it comes last.
    layers.front().view.exr_compression = 42;
    EXPECT_EQ(kit::WriteLayeredExr(layers, true, Filename(String(dir / "c.exr")), &why),
              IMAGERESULT_PARAMERROR);
    EXPECT_EQ(why, "unknown OpenEXR compression 42");
    // A refused call must not leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "d.exr"));
}

}  // namespace
