// `qhost list --png` as a user reads the picture: one row looks selected, a list that the window
// cuts shows a scroll bar at its right edge (and an uncut one does not), and the columns'
// headers read as the text listing's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qhost_run.h"

namespace {

namespace fs = std::filesystem;
using scenario::Channel;
using scenario::Qhost;
using scenario::Result;

std::string Demo() {
    return (fs::path(test::SourceDir()) / "docs/examples/demo.scene.json").string();
}

bool Is(const kit::Image& image, int x, int y, int r, int g, int b) {
    return Channel(image, x, y, 0) == r && Channel(image, x, y, 1) == g &&
           Channel(image, x, y, 2) == b;
}

// The rows of the picture across which a line of the selection's frame (white) runs wide.
int FramedLines(const kit::Image& image) {
    int framed = 0;
    for (int y = 0; y < image.height; ++y) {
        int run = 0, longest = 0;
        for (int x = 0; x < image.width; ++x) {
            run = Is(image, x, y, 255, 255, 255) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest > image.width / 2) ++framed;
    }
    return framed;
}

// Pixels in the column x that are the scroll bar's thumb (light grey).
int ThumbPixels(const kit::Image& image, int x) {
    int n = 0;
    for (int y = 0; y < image.height; ++y) n += Is(image, x, y, 153, 153, 153);
    return n;
}

TEST(QhostListPicture, OneRowIsSelectedAndACutListShowsAScrollBar) {
    test::TempDir dir;
    // The channel shader's blue row and the selected "Materials" row in one picture.
    const Result whole = Qhost({"list", Demo(), "--png", "whole.png"}, dir.Path());
    ASSERT_EQ(whole.code, 0) << whole.err;
    const kit::Image all = scenario::Picture(dir, "whole.png");
    EXPECT_EQ(FramedLines(all), 2) << "the top and bottom of the selected row only";
    // Every row fits: no scroll bar.
    for (int x = all.width - 14; x < all.width; ++x) EXPECT_EQ(ThumbPixels(all, x), 0) << x;

    const Result cut = Qhost({"list", Demo(), "--png", "cut.png", "--size", "400x160"}, dir.Path());
    ASSERT_EQ(cut.code, 0) << cut.err;
    const kit::Image part = scenario::Picture(dir, "cut.png");
    int thumb = 0;
    for (int x = part.width - 14; x < part.width; ++x)
        thumb = std::max(thumb, ThumbPixels(part, x));
    EXPECT_GT(thumb, 5) << "a thumb at the right edge";
    EXPECT_LT(thumb, 100) << "shorter than the track: only part of the rows is in view";
}

// A list far longer than the window shows a thumb of its least length: the bar tells how little
// of the list is in view however long it is.
TEST(QhostListPicture, ALongListShowsAShortThumb) {
    test::TempDir dir;
    std::string materials;
    for (int n = 0; n < 300; ++n)
        materials += std::string(n ? ", " : "") + R"({"type": "Mmaterial", "name": "M)" +
                     std::to_string(n) + R"(", "shaders": [{"type": "Xnoise", "name": "Noise"}]})";
    test::WriteFile(dir / "long.scene.json", R"({"version": 1, "materials": [)" + materials + "]}");
    const Result r =
        Qhost({"list", "long.scene.json", "--png", "long.png", "--size", "400x160"}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    const kit::Image image = scenario::Picture(dir, "long.png");
    int thumb = 0;
    for (int x = image.width - 14; x < image.width; ++x)
        thumb = std::max(thumb, ThumbPixels(image, x));
    EXPECT_GT(thumb, 0) << "a thumb at the right edge";
    EXPECT_LT(thumb, 10) << "the least length: a few rows of hundreds are in view";
}

// The text listing's header names the columns as the window's header does; the channel shader's
// channels sit under the header that says it holds them.
TEST(QhostListPicture, HeadersNameWhatTheColumnsHold) {
    test::TempDir dir;
    const Result r = Qhost({"list", Demo()}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("  Name             Channel  Link, file or channels\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("      Channel      Color    Luminance  Bump\n"), std::string::npos)
        << r.out;
}

}  // namespace
