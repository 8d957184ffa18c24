// The files of `qhost render` as an independent reader (OpenImageIO's oiiotool) sees them: the
// picture in each format of the render settings' cycle, each OpenEXR compression, the metadata
// that every file carries, and one multi-layer OpenEXR file per frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qhost_run.h"

namespace {

namespace fs = std::filesystem;
using scenario::Qhost;
using scenario::Result;

// A sphere in the middle of a 32 x 24 picture that glows in the linear colour (0.36, 1.0, 1.8)
// through a multipass shader, which feeds object buffer 1 and post-effect layer 1. Two entries
// share the name "Glow". @DATA@ stands for the render settings under test.
constexpr const char* kScene = R"({
  "version": 1,
  "materials": [
    {"type": "Mmaterial", "name": "Glow", "key": "glow",
     "data": {"MATERIAL_USE_COLOR": false, "MATERIAL_USE_LUMINANCE": true,
              "MATERIAL_LUMINANCE_SHADER": {"link": "mp"}},
     "shaders": [
       {"type": "Xcolor", "name": "Flat", "key": "flat",
        "data": {"COLORSHADER_COLOR": [0.18, 0.5, 0.9], "COLORSHADER_BRIGHTNESS": 2.0}},
       {"type": "xmultipass", "name": "Multipass", "key": "mp",
        "data": {"XMULTIPASS_SHADER": {"link": "flat"}, "XMULTIPASS_POSTMODE": 0,
                 "XMULTIPASS_OBJECTMODE": 1, "2005": true, "3005": true}}]}
  ],
  "objects": [
    {"type": "Osphere", "name": "Ball", "data": {"SPHERE_MATERIAL": {"link": "glow"}}},
    {"type": "Ocamera", "name": "Camera",
     "data": {"CAMERA_POSITION": [0.0, 0.0, -5.0], "CAMERA_TARGET": [0.0, 0.0, 0.0]}}
  ],
  "render_settings": [
    {"type": "Rbase", "name": "Shot", "active": true,
     "data": {"RENDER_WIDTH": 32, "RENDER_HEIGHT": 24, "RENDER_MULTIPASS_PATH": "shot",
              "RENDER_FRAME_START": 7, "RENDER_FRAME_END": 7, @DATA@},
     "multipass": [
       {"type": "Tmultipass", "name": "Object Buffer_1",
        "data": {"MULTIPASSOBJECT_TYPE": 110, "MULTIPASSOBJECT_OBJECTBUFFER": 1}},
       {"type": "Tmultipass", "name": "Glow",
        "data": {"MULTIPASSOBJECT_TYPE": 999, "MULTIPASSOBJECT_OBJECTBUFFER": 1}},
       {"type": "Tmultipass", "name": "Glow", "data": {"MULTIPASSOBJECT_TYPE": 103}}],
     "video_posts": [{"type": "QuivaMultipassVp", "name": "Multipass"}]}
  ]
})";

std::string Output(const std::string& command) {
    std::string text;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe.get())) > 0;)
        text.append(buffer, n);
    return text;
}

// Renders the scene with the settings' data and answers the output folder; env as for Qhost.
fs::path Render(const test::TempDir& dir, const std::string& data,
                const std::vector<std::string>& env = {}) {
    std::string text = kScene;
    text.replace(text.find("@DATA@"), 6, data);
    test::WriteFile(dir / "shot.scene.json", text);
    const Result r = Qhost({"render", "shot.scene.json", "-o", "out"}, dir.Path(), {}, env);
    EXPECT_EQ(r.code, 0) << r.err;
    return dir.Path() / "out";
}

// What `oiiotool --info -v` says of a file.
std::string Info(const fs::path& file) {
    const std::string info = Output("oiiotool --info -v '" + file.string() + "' 2>&1");
    EXPECT_NE(info.find("channel list"), std::string::npos)
        << "oiiotool cannot read " << file << " (is it installed?): " << info;
    return info;
}

// The values of pixel (x, y) as oiiotool prints them (floats for float files, 0 to 1 scaled in
// parentheses for integer ones).
std::string Pixel(const fs::path& file, int x, int y) {
    const std::string dump = Output("oiiotool --dumpdata '" + file.string() + "' 2>&1");
    const std::string key = "Pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): ";
    const auto at = dump.find(key);
    return at == std::string::npos
               ? dump
               : dump.substr(at + key.size(), dump.find('\n', at) - at - key.size());
}

// The numbers of a pixel's line, the scaled ones of an integer file.
std::vector<double> Values(std::string line) {
    if (const auto open = line.find('('); open != std::string::npos)
        line = line.substr(open + 1, line.find(')') - open - 1);
    std::vector<double> values;
    std::istringstream in(line);
    for (double v; in >> v;) values.push_back(v);
    return values;
}

void ExpectValues(const std::vector<double>& seen, const std::vector<double>& wanted,
                  double tolerance) {
    ASSERT_EQ(seen.size(), wanted.size());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], wanted[i], tolerance) << i;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().front() != '.')
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct FormatCase {
    int format;  // RENDER_FORMAT
    const char* file;
    const char* type;    // as oiiotool names it
    const char* colour;  // a line that says the colour space
};

const FormatCase kFormats[] = {
    {0, "shot_0007.png", "uint8 png", "oiio:ColorSpace: \"sRGB\""},
    {1, "shot_0007.tif", "uint8 tiff", "Software: \"qhost 1.0"},
    {2, "shot_0007.png", "uint16 png", "oiio:ColorSpace: \"sRGB\""},
    {3, "shot_0007.tif", "uint16 tiff", "Software: \"qhost 1.0"},
    {4, "shot_0007.exr", "half openexr",
     "chromaticities: 0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329"},
    {5, "shot_0007.exr", "float openexr",
     "chromaticities: 0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329"},
};

// Each format of the cycle writes the picture as it says, with the frame, qhost and the plug-in,
// the render time, the date and the colour space in the file.
TEST(QhostRenderFiles, EachPictureFormatCarriesItsMetadata) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.format);
        test::TempDir dir;
        const fs::path out =
            Render(dir, "\"RENDER_FORMAT\": " + std::to_string(c.format), {"SOURCE_DATE_EPOCH="});
        EXPECT_EQ(Names(out), std::vector<std::string>{c.file});
        const std::string info = Info(out / c.file);
        EXPECT_NE(info.find(c.type), std::string::npos) << info;
        EXPECT_NE(info.find(c.colour), std::string::npos) << info;
        EXPECT_NE(info.find("qhost 1.0; Brandvik Quiva Shaders v"), std::string::npos) << info;
        const bool exr = c.format >= 4;
        EXPECT_NE(info.find(exr ? "frame: 7" : "frame 7, render time "), std::string::npos) << info;
        EXPECT_NE(info.find(exr ? "renderTime: " : " s\""), std::string::npos) << info;
        EXPECT_TRUE(info.find("DateTime: \"2") != std::string::npos ||
                    info.find("Creation Time: \"2") != std::string::npos)
            << info;
        // The sphere's middle: sRGB codes in integer files, the linear values in float ones.
        const std::vector<double> centre = Values(Pixel(out / c.file, 16, 12));
        if (exr)
            ExpectValues(centre, {0.36, 1.0, 1.8}, c.format == 4 ? 1e-3 : 1e-6);
        else
            ExpectValues(centre, {c.format < 2 ? 162 / 255.0 : 41566 / 65535.0, 1, 1}, 1e-6);
    }
}

// Every compression of the cycle is what the file says it is; the lossless ones give back the
// float values exactly.
TEST(QhostRenderFiles, EachOpenExrCompressionIsWrittenAsChosen) {
    const char* names[] = {"none",  "rle", "zips", "zip",  "piz",
                           "pxr24", "b44", "b44a", "dwaa", "dwab"};
    std::string uncompressed;
    for (int compression = 0; compression < 10; ++compression) {
        SCOPED_TRACE(names[compression]);
        test::TempDir dir;
        const fs::path out = Render(dir, "\"RENDER_FORMAT\": 5, \"RENDER_EXR_COMPRESSION\": " +
                                             std::to_string(compression));
        const std::string info = Info(out / "shot_0007.exr");
        EXPECT_NE(info.find(std::string("compression: \"") + names[compression]), std::string::npos)
            << info;
        // The edge of the sphere, where the values are not round.
        const std::string edge = Pixel(out / "shot_0007.exr", 12, 9);
        if (compression == 0) uncompressed = edge;
        if (compression <= 4) {
            EXPECT_EQ(edge, uncompressed);
        }
    }
}

// With the multi-layer choice, a frame's picture and passes go into one OpenEXR file named after
// the multipass image and the name format: the picture as R, G, B, each layer after its entry,
// a shared name made distinct; no pass file of its own, and the video post renames nothing.
TEST(QhostRenderFiles, OneMultiLayerFileHoldsThePictureAndEveryPass) {
    test::TempDir dir;
    const fs::path out = Render(dir,
                                "\"RENDER_MULTIPASS_ENABLE\": true, \"RENDER_NAME_FORMAT\": 6, "
                                "\"RENDER_MULTIPASS_SAVEFORMAT\": 4, "
                                "\"RENDER_MULTIPASS_MULTILAYER\": true, "
                                "\"RENDER_EXR_COMPRESSION\": 2");
    EXPECT_EQ(Names(out), (std::vector<std::string>{"shot.0007.exr", "shot_0007.png"}));
    const std::string info = Info(out / "shot.0007.exr");
    EXPECT_NE(info.find("channel list: R, G, B, Glow.R, Glow.G, Glow.B, Glow_2.R, Glow_2.G, "
                        "Glow_2.B, Object Buffer_1.Y\n"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("half openexr"), std::string::npos) << info;
    EXPECT_NE(info.find("compression: \"zips\""), std::string::npos) << info;
    EXPECT_NE(info.find("frame: 7"), std::string::npos) << info;
    // Under SOURCE_DATE_EPOCH (the tests' default) no render time.
    EXPECT_EQ(info.find("renderTime"), std::string::npos) << info;
    // The picture keeps its linear values, as does the post effect; the sphere is lit by no
    // light, so its diffuse layer is 0; the object buffer is 1 on it.
    ExpectValues(Values(Pixel(out / "shot.0007.exr", 16, 12)),
                 {0.36, 1, 1.8, 0.36, 1, 1.8, 0, 0, 0, 1}, 1e-3);

    // Float layers under the other name format; the name ends as the format says.
    test::TempDir other;
    const fs::path float_out = Render(other,
                                      "\"RENDER_MULTIPASS_ENABLE\": true, "
                                      "\"RENDER_NAME_FORMAT\": 4, "
                                      "\"RENDER_MULTIPASS_SAVEFORMAT\": 3, "
                                      "\"RENDER_MULTIPASS_MULTILAYER\": true");
    EXPECT_EQ(Names(float_out), (std::vector<std::string>{"shot007", "shot_0007.png"}));
    EXPECT_NE(Info(float_out / "shot007").find("float openexr"), std::string::npos);
}

// Under SOURCE_DATE_EPOCH, two renders of the same frame write the same bytes.
TEST(QhostRenderFiles, ReproducibleRunsWriteTheSameBytes) {
    for (const char* data : {"\"RENDER_FORMAT\": 1", "\"RENDER_FORMAT\": 4"}) {
        test::TempDir a, b;
        const fs::path one = Render(a, data, {"SOURCE_DATE_EPOCH=1700000000"});
        const fs::path two = Render(b, data, {"SOURCE_DATE_EPOCH=1700000000"});
        const std::string name = Names(one).front();
        EXPECT_EQ(test::ReadFile(one / name), test::ReadFile(two / name)) << name;
        EXPECT_NE(Info(one / name).find("DateTime: \"2023:11:14 22:13:20\""), std::string::npos)
            << Info(one / name);
    }
}

}  // namespace
