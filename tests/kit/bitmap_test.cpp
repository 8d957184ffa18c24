// Bitmaps: sizes and depths, pixels and data, PNG and TIFF files written and read back, bad
// files, and AutoBitmap's res/ folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "api_multipass.h"
#include "api_render.h"
#include "core/kit_registry.h"
#include "render/kit_colour.h"
#include "render/kit_image_io.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class BitmapFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name go into the path, so test programs running side by
        // side do not delete each other's files.
        dir_ = fs::temp_directory_path() /
               ("bitmap_test_" + std::to_string(getpid()) + "_" + info->name());
        // A process id can come round again, so a folder left by a run that was cut short is
        // cleared first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    Filename File(const std::string& name) const { return Filename((dir_ / name).string()); }
    void WriteBytes(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file on return. Binary mode keeps them unchanged.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

    fs::path dir_;
};

// Free may set the pointer it is given to null. Here that is the parameter, a copy, and the
// unique_ptr gives up its own pointer by itself.
struct BitmapDeleter {
    void operator()(BaseBitmap* bmp) const { BaseBitmap::Free(bmp); }
};
using BitmapPtr = std::unique_ptr<BaseBitmap, BitmapDeleter>;

BitmapPtr NewBitmap() { return BitmapPtr(BaseBitmap::Alloc()); }

// A picture whose pixels and channels differ, all within 0..1 for the 8x6 pictures below.
Vector Ramp(Int32 x, Int32 y) { return Vector(x / 7.0, y / 5.0, (x + y) / 12.0); }

TEST(Bitmap, InitAcceptsTheDepthsAndRefusesBadSizes) {
    struct Case {
        Int32 w, h, depth, flags, result;
    };
    // Besides bad sizes the table holds an unsupported depth and a flag that is refused. The last
    // row asks for 2^40 pixels, a product that does not fit into 32 bits.
    const Case cases[] = {
        {4, 3, 24, 0, IMAGERESULT_OK},
        {4, 3, 32, 0, IMAGERESULT_OK},
        {4, 3, 48, 0, IMAGERESULT_OK},
        {4, 3, 64, 0, IMAGERESULT_OK},
        {4, 3, 96, 0, IMAGERESULT_OK},
        {4, 3, 128, 0, IMAGERESULT_OK},
        {0, 3, 24, 0, IMAGERESULT_PARAMERROR},
        {4, -1, 24, 0, IMAGERESULT_PARAMERROR},
        {4, 3, 8, 0, IMAGERESULT_PARAMERROR},
        {4, 3, 24, 1, IMAGERESULT_PARAMERROR},
        {1 << 20, 1 << 20, 24, 0, IMAGERESULT_PARAMERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " depth " +
                     std::to_string(c.depth));
        BitmapPtr bmp = NewBitmap();
        // Every row starts from a bitmap that already has a size and one coloured pixel, so both
        // outcomes can be told apart: replaced by a new picture or left as it was.
        ASSERT_EQ(bmp->Init(2, 2, 24), IMAGERESULT_OK);
        bmp->SetPixel(1, 1, 10, 20, 30);
        EXPECT_EQ(bmp->Init(c.w, c.h, c.depth, c.flags), c.result);
        if (c.result == IMAGERESULT_OK) {
            EXPECT_EQ(bmp->GetBw(), c.w);
            EXPECT_EQ(bmp->GetBh(), c.h);
            EXPECT_EQ(bmp->GetBt(), c.depth);
            // The depths come in pairs, each without and with alpha: 24 and 32, 48 and 64, 96 and
            // 128.
            EXPECT_EQ(bmp->HasAlpha(), c.depth == 32 || c.depth == 64 || c.depth == 128);
            EXPECT_EQ(bmp->GetPixelColor(c.w - 1, c.h - 1), Vector());
            // A new picture is opaque, and a depth without alpha answers 1 as well.
            EXPECT_EQ(bmp->GetAlpha(0, 0), 1.0);
        } else {  // a refused Init leaves the bitmap alone
            EXPECT_EQ(bmp->GetBw(), 2);
            Int32 r = 0, g = 0, b = 0;
            bmp->GetPixel(1, 1, &r, &g, &b);
            // The three values set above add up to 10 + 20 + 30.
            EXPECT_EQ(r + g + b, 60);
        }
    }
}

TEST(Bitmap, PixelsAlphaAndDataStayWhereTheyWereSet) {
    BitmapPtr bmp = NewBitmap();
    ASSERT_EQ(bmp->Init(3, 2, 32), IMAGERESULT_OK);
    bmp->SetPixel(2, 1, 255, 128, -7);  // out-of-range values are clamped
    Int32 r = 0, g = 0, b = 0;
    bmp->GetPixel(2, 1, &r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 128);
    EXPECT_EQ(b, 0);
    bmp->SetPixelColor(0, 1, Vector(0.25, 2.0, -1.0));  // colours are kept unclamped
    EXPECT_EQ(bmp->GetPixelColor(0, 1), Vector(0.25, 2.0, -1.0));
    bmp->SetAlpha(0, 1, 0.5);
    EXPECT_EQ(bmp->GetAlpha(0, 1), 0.5);
    // Setting alpha at one pixel leaves its neighbours opaque.
    EXPECT_EQ(bmp->GetAlpha(1, 1), 1.0);

    // Outside the picture: writes vanish, reads are black.
    bmp->SetPixel(3, 0, 1, 2, 3);
    bmp->SetPixelColor(-1, 0, Vector(1, 1, 1));
    bmp->GetPixel(3, 0, &r, &g, &b);
    EXPECT_EQ(r + g + b, 0);
    EXPECT_EQ(bmp->GetPixelColor(0, 2), Vector());

    // The second argument is what comes back while nothing is stored under the id. Without it the
    // answer is of type DA_NIL, as the check on id 7 shows.
    EXPECT_EQ(bmp->GetData(1050, GeData(Int32{0})).GetLong(), 0);
    EXPECT_TRUE(bmp->SetData(1050, GeData(Int32{1029255})));
    EXPECT_TRUE(bmp->SetData(1003, GeData(String("Glow"))));
    EXPECT_EQ(bmp->GetData(1050, GeData(Int32{0})).GetLong(), 1029255);
    EXPECT_EQ(bmp->GetData(1003).GetString(), String("Glow"));
    EXPECT_EQ(bmp->GetData(7).GetType(), DA_NIL);

    BitmapPtr copy(bmp->GetClone());
    ASSERT_NE(copy, nullptr);
    // The original is changed after the copy was made. If the two shared pixels or data, the
    // checks below would find the new values.
    bmp->SetPixelColor(0, 1, Vector());
    bmp->SetData(1003, GeData(String("Other")));
    EXPECT_EQ(copy->GetBt(), 32);
    EXPECT_EQ(copy->GetPixelColor(0, 1), Vector(0.25, 2.0, -1.0));
    EXPECT_EQ(copy->GetAlpha(0, 1), 0.5);
    EXPECT_EQ(copy->GetData(1003).GetString(), String("Glow"));
}

TEST_F(BitmapFiles, SavedPicturesReadBackWithTheirPrecision) {
    struct Case {
        Int32 format;
        Int32 depth;
        Int32 read_depth;  // PNG keeps float pictures with 16 bits
        double tolerance;
    };
    // The tolerance is half a step of the stored code: 8 bits have 255 steps between 0 and 1, so
    // rounding moves a value by at most 0.5 / 255. Float TIFF files keep the value itself.
    const Case cases[] = {
        {FILTER_PNG, 24, 24, 0.5 / 255},   {FILTER_PNG, 32, 32, 0.5 / 255},
        {FILTER_PNG, 48, 48, 0.5 / 65535}, {FILTER_PNG, 64, 64, 0.5 / 65535},
        {FILTER_PNG, 96, 48, 0.5 / 65535}, {FILTER_TIF, 24, 24, 0.5 / 255},
        {FILTER_TIF, 32, 32, 0.5 / 255},   {FILTER_TIF, 48, 48, 0.5 / 65535},
        {FILTER_TIF, 96, 96, 1e-7},        {FILTER_TIF, 128, 128, 1e-7},
    };
    constexpr Int32 kW = 8, kH = 6;
    for (const Case& c : cases) {
        const std::string name =
            "pic_" + std::to_string(c.depth) + "." + kit::FormatSuffix(c.format);
        SCOPED_TRACE(name);
        BitmapPtr out = NewBitmap();
        ASSERT_EQ(out->Init(kW, kH, c.depth), IMAGERESULT_OK);
        for (Int32 y = 0; y < kH; ++y)
            for (Int32 x = 0; x < kW; ++x) {
                out->SetPixelColor(x, y, Ramp(x, y));
                // This gives a different alpha at each pixel, from 0 at the first to 47/48 at (7,
                // 5), so swapped rows or columns would show.
                out->SetAlpha(x, y, (x * kH + y) / 48.0);
            }
        ASSERT_EQ(out->Save(File(name), c.format), IMAGERESULT_OK);
        // Saving goes through a file with the suffix .part, which must be gone once the picture
        // has its final name.
        EXPECT_FALSE(fs::exists(dir_ / (name + ".part")));

        // A new bitmap reads the file, so nothing can be left over from the one that was saved.
        BitmapPtr in = NewBitmap();
        ASSERT_EQ(in->Init(File(name)), IMAGERESULT_OK);
        ASSERT_EQ(in->GetBw(), kW);
        ASSERT_EQ(in->GetBh(), kH);
        EXPECT_EQ(in->GetBt(), c.read_depth);
        for (Int32 y = 0; y < kH; ++y)
            for (Int32 x = 0; x < kW; ++x) {
                const Vector want = Ramp(x, y);
                const Vector got = in->GetPixelColor(x, y);
                // The small extra allows for float rounding on top of the step of the file's
                // codes.
                EXPECT_NEAR(got.x, want.x, c.tolerance + 1e-6) << x << "," << y;
                EXPECT_NEAR(got.y, want.y, c.tolerance + 1e-6) << x << "," << y;
                EXPECT_NEAR(got.z, want.z, c.tolerance + 1e-6) << x << "," << y;
                // Depths without alpha do not store what SetAlpha was given, so there is nothing
                // to compare.
                if (in->HasAlpha()) {
                    EXPECT_NEAR(in->GetAlpha(x, y), (x * kH + y) / 48.0, c.tolerance + 1e-6);
                }
            }
    }
}

TEST_F(BitmapFiles, BadFilesAreRefusedAndLeaveTheBitmapAlone) {
    BitmapPtr good = NewBitmap();
    ASSERT_EQ(good->Init(4, 4, 24), IMAGERESULT_OK);
    ASSERT_EQ(good->Save(File("good.png"), FILTER_PNG), IMAGERESULT_OK);
    ASSERT_EQ(good->Save(File("good.tif"), FILTER_TIF), IMAGERESULT_OK);
    std::string png_bytes, tif_bytes;
    {
        std::ifstream png(dir_ / "good.png", std::ios::binary);
        // This iterator reads raw characters without skipping white space, and the empty braces
        // stand for the end of the file.
        png_bytes.assign(std::istreambuf_iterator<char>(png), {});
        std::ifstream tif(dir_ / "good.tif", std::ios::binary);
        tif_bytes.assign(std::istreambuf_iterator<char>(tif), {});
    }
    WriteBytes("text.png", "this is not a picture");
    // The first half still starts with PNG's signature, so the file is recognised and then found
    // broken. That makes it FILESTRUCTURE, where plain text is WRONGTYPE.
    WriteBytes("cut.png", png_bytes.substr(0, png_bytes.size() / 2));
    // Sixteen bytes hold the TIFF header but not the picture, so this one too counts as the right
    // type with a bad structure.
    WriteBytes("cut.tif", tif_bytes.substr(0, 16));
    WriteBytes("empty.tif", "");

    struct Case {
        const char* file;
        Int32 result;
    };
    const Case cases[] = {
        {"missing.png", IMAGERESULT_NOTEXISTING}, {"text.png", IMAGERESULT_WRONGTYPE},
        {"empty.tif", IMAGERESULT_WRONGTYPE},     {"cut.png", IMAGERESULT_FILESTRUCTURE},
        {"cut.tif", IMAGERESULT_FILESTRUCTURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        BitmapPtr bmp = NewBitmap();
        ASSERT_EQ(bmp->Init(2, 3, 24), IMAGERESULT_OK);
        // A marked pixel in a bitmap of 2 by 3, a size that the good files do not have, shows
        // whether a failed Init touched anything.
        bmp->SetPixel(1, 2, 9, 9, 9);
        kit::Image image;
        std::string why;
        // The reader is called directly first, because it also gives a reason in words. Init must
        // then return the same code.
        EXPECT_EQ(kit::ReadImage(File(c.file), &image, &why), c.result);
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(bmp->Init(File(c.file)), c.result);
        EXPECT_EQ(bmp->GetBw(), 2);
        EXPECT_EQ(bmp->GetBh(), 3);
        Int32 r = 0;
        // Null stands for a channel that the caller does not want.
        bmp->GetPixel(1, 2, &r, nullptr, nullptr);
        EXPECT_EQ(r, 9);
    }
}

TEST_F(BitmapFiles, FailedSavesKeepTheOldFileAndLeaveNoPart) {
    BitmapPtr bmp = NewBitmap();
    EXPECT_EQ(bmp->Save(File("never.png"), FILTER_PNG), IMAGERESULT_PARAMERROR);  // no Init
    ASSERT_EQ(bmp->Init(5, 5, 24), IMAGERESULT_OK);
    // The number names no picture format, so the save is refused whatever the suffix of the file
    // says.
    EXPECT_EQ(bmp->Save(File("pic.jpg"), 4711), IMAGERESULT_WRONGTYPE);
    // Saving does not create missing folders, for either format.
    EXPECT_EQ(bmp->Save(File("no/such/folder/pic.png"), FILTER_PNG), IMAGERESULT_FILEERROR);
    EXPECT_EQ(bmp->Save(File("no/such/folder/pic.tif"), FILTER_TIF), IMAGERESULT_FILEERROR);

    // A folder in the way of the rename: the write fails, the temporary file goes.
    fs::create_directories(dir_ / "taken.png" / "inside");
    EXPECT_EQ(bmp->Save(File("taken.png"), FILTER_PNG), IMAGERESULT_FILEERROR);
    EXPECT_TRUE(fs::is_directory(dir_ / "taken.png"));
    EXPECT_FALSE(fs::exists(dir_ / "taken.png.part"));
    // The one entry is the folder taken.png: none of the failed saves above left a file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(BitmapFiles, AutoBitmapLoadsFromThePluginsResFolder) {
    BitmapPtr icon = NewBitmap();
    ASSERT_EQ(icon->Init(3, 2, 24), IMAGERESULT_OK);
    icon->SetPixel(2, 1, 200, 100, 50);
    ASSERT_EQ(icon->Save(File("icon.tif"), FILTER_TIF), IMAGERESULT_OK);

    // This setting is global. While it is set, AutoBitmap looks for its pictures here, as it would
    // while a plug-in is being loaded.
    kit::SetLoadingPluginResDir(Filename(dir_.string()));
    {
        AutoBitmap found("icon.tif");
        AutoBitmap missing("absent.tif");
        ASSERT_NE(found.Get(), nullptr);
        // AutoBitmap converts to a plain pointer by itself, the way plug-ins pass it on. The
        // object keeps the bitmap, so the pointer is used only inside this block.
        BaseBitmap* bmp = found;
        EXPECT_EQ(bmp->GetBw(), 3);
        Int32 r = 0, g = 0, b = 0;
        bmp->GetPixel(2, 1, &r, &g, &b);
        EXPECT_EQ(r, 200);
        EXPECT_EQ(g, 100);
        EXPECT_EQ(b, 50);
        // A picture that is not found gives null and no error.
        EXPECT_EQ(missing.Get(), nullptr);
    }
    // Taking the folder back matters for the check below and for whatever runs later in this
    // process.
    kit::SetLoadingPluginResDir(Filename());

    // Outside plug-in loading the folder is the res/ beside the calling library (this test
    // program), which holds no such picture.
    AutoBitmap elsewhere("icon.tif");
    EXPECT_EQ(elsewhere.Get(), nullptr);
}

}  // namespace

// The codes that 8 and 16-bit files store for linear colour are the nearest codes of the sRGB
// curve, computed here in double precision (values within a float step of a boundary between two
// codes aside).
TEST(Colour, SrgbCodesAreTheNearestCodesOfTheCurve) {
    // The sRGB curve is a straight line near black and a power above it. For example 0.5 becomes
    // about 0.7354, which times 255 is 187.5 and a little, so its 8-bit code is 188.
    const auto curve = [](double v) {
        return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    };
    for (const Int32 bits : {8, 16}) {
        const double max = bits == 8 ? 255.0 : 65535.0;
        const kit::SrgbCodes& codes = kit::SrgbCodes::Of(bits);
        Int32 mismatches = 0;
        // The samples run from 0 to 1 with both ends. That is about three for each of the 65536
        // codes of 16 bits.
        for (Int32 i = 0; i <= 200000; ++i) {
            // The value is rounded to float before the exact curve is computed, so both sides
            // start from the same number.
            const float v = static_cast<float>(i / 200000.0);
            const double exact = curve(v) * max;
            // An exact result such as 117.503 lies so near the middle between two codes that float
            // rounding may pick either one, so it is not counted.
            if (std::fabs(exact - std::floor(exact) - 0.5) < 0.01) continue;
            if (codes(v) != static_cast<UInt32>(std::lround(exact))) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0) << bits << " bits";
        // Input outside the range ends at the nearest end, and a value that is not a number
        // becomes 0 and not some arbitrary code.
        EXPECT_EQ(codes(-1.0f), 0u);
        EXPECT_EQ(codes(std::nanf("")), 0u);
        EXPECT_EQ(codes(2.0f), static_cast<UInt32>(max));
    }
}

// A picture that the renderer marks as linear colour (alpha premultiplied) goes into 8 and 16-bit
// files through the curve with straight alpha, into float files as it is; a grey layer is written
// as one channel, which reads back into all three.
TEST_F(BitmapFiles, LinearColourAndGreyPicturesAreStoredAsTheirFilesWantThem) {
    BitmapPtr bmp = NewBitmap();
    ASSERT_EQ(bmp->Init(2, 1, 32), IMAGERESULT_OK);
    ASSERT_TRUE(bmp->SetData(kit::BITMAPDATA_KIT_LINEAR_COLOR, GeData(Int32{1})));
    // Alpha is 0.5, so dividing by it doubles the colour. The blue of 1.5 is above one on purpose,
    // to tell clamped files from float files.
    bmp->SetPixelColor(0, 0, Vector(0.25, 0.09, 1.5));  // half covered: 0.5, 0.18, 3 straight
    bmp->SetAlpha(0, 0, 0.5);
    // With alpha 0 there is nothing to divide by. The pixel must read back as black and fully
    // transparent, in all the files.
    bmp->SetPixelColor(1, 0, Vector(0.0, 0.0, 0.0));
    bmp->SetAlpha(1, 0, 0.0);
    struct Case {
        Int32 format;
        Int32 savebits;
        Vector colour;
        double alpha;
    };
    // Worked through for 8 bits: 0.09 / 0.5 = 0.18, which the curve takes to about 0.4614, and
    // times 255 that rounds to 118. Blue is clamped to 1. Alpha does not go through the curve: 0.5
    // * 255 = 127.5 is stored as 128.
    const Case cases[] = {
        {FILTER_PNG, SAVEBIT_8BITCHANNELS, Vector(188 / 255.0, 118 / 255.0, 1.0), 128 / 255.0},
        {FILTER_TIF, SAVEBIT_16BITCHANNELS, Vector(48192 / 65535.0, 30235 / 65535.0, 1.0),
         32768 / 65535.0},
        {FILTER_EXR, SAVEBIT_32BITCHANNELS, Vector(0.25, 0.09, 1.5), 0.5},
        {FILTER_TIF, SAVEBIT_32BITCHANNELS, Vector(0.25, 0.09, 1.5), 0.5},
    };
    for (const Case& c : cases) {
        const std::string name =
            "linear_" + std::to_string(c.savebits) + "." + kit::FormatSuffix(c.format);
        SCOPED_TRACE(name);
        ASSERT_EQ(bmp->Save(File(name), c.format, c.savebits), IMAGERESULT_OK);
        BitmapPtr in = NewBitmap();
        ASSERT_EQ(in->Init(File(name)), IMAGERESULT_OK);
        const Vector got = in->GetPixelColor(0, 0);
        EXPECT_NEAR(got.x, c.colour.x, 1e-6);
        EXPECT_NEAR(got.y, c.colour.y, 1e-6);
        EXPECT_NEAR(got.z, c.colour.z, 1e-6);
        EXPECT_NEAR(in->GetAlpha(0, 0), c.alpha, 1e-6);
        EXPECT_EQ(in->GetPixelColor(1, 0), Vector());
        EXPECT_EQ(in->GetAlpha(1, 0), 0.0);
    }

    MultipassBitmap* image = MultipassBitmap::Alloc(2, 1, COLORMODE_RGB);
    ASSERT_NE(image, nullptr);
    // The layer belongs to the image and goes when the image is freed, so it has no owner of its
    // own here.
    MultipassBitmap* grey = image->AddLayer(nullptr, COLORMODE_GRAY);
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(grey->GetBt(), 32);
    grey->SetPixelColor(0, 0, Vector(0.75, 0.5, 0.25));  // a grey layer keeps the first component
    grey->SetPixelColor(1, 0, Vector(2.5, 2.5, 2.5));
    EXPECT_EQ(grey->GetPixelColor(0, 0), Vector(0.75, 0.75, 0.75));
    // The layer is not marked as linear colour, so the curve is not used: 0.75 * 255 = 191.25 is
    // stored as 191.
    for (const Int32 format : {FILTER_PNG, FILTER_TIF, FILTER_EXR}) {
        const std::string name = std::string("grey.") + kit::FormatSuffix(format);
        SCOPED_TRACE(name);
        // Eight bits are asked for each time, but EXR stores floats all the same, so its values
        // come back unrounded.
        ASSERT_EQ(grey->Save(File(name), format, SAVEBIT_8BITCHANNELS), IMAGERESULT_OK);
        BitmapPtr in = NewBitmap();
        ASSERT_EQ(in->Init(File(name)), IMAGERESULT_OK);
        EXPECT_NEAR(in->GetPixelColor(0, 0).y, format == FILTER_EXR ? 0.75 : 191 / 255.0, 1e-6);
        // The 2.5 is above what an integer file can hold and becomes 1 there, while EXR keeps it.
        EXPECT_EQ(in->GetPixelColor(1, 0).z, format == FILTER_EXR ? 2.5 : 1.0);
    }
    MultipassBitmap::Free(image);
    // PNG's colour type (the byte after the 13th of its header chunk) says grey: 0.
    std::ifstream png(File("grey.png").GetString().GetStd(), std::ios::binary);
    // Eight bytes of signature, four of length, four of chunk name, eight of width and height and
    // one of bit depth come first. That is 25 bytes, so the colour type is at index 25.
    std::string header(26, '\0');
    png.read(header.data(), 26);
    EXPECT_EQ(header[25], 0);
}
