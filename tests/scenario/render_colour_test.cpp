// How `qhost render` stores colour and data, read back by an independent reader (OpenImageIO's
// oiiotool): the renderer shades in linear light; 8 and 16-bit files hold colour through the sRGB
// curve, float files the linear values; object buffers and the values that the multipass shader
// puts into its post-effect layers are stored as they are; an object buffer is one channel; the
// picture and the RGB pass carry alpha when the render settings ask for it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api_render.h"
#include "qhost_run.h"

namespace {

namespace fs = std::filesystem;
using scenario::Qhost;
using scenario::Result;

// A sphere that fills the middle of a 32 x 24 picture and glows in the linear colour
// (0.36, 1.0, 1.8): its luminance channel holds a multipass shader whose source is a colour
// shader. The shader feeds object buffer 1 ("Mask", white where the sphere is) and post-effect
// layer 1 ("Albedo", the source's colour). @FORMAT@ and @ALPHA@ stand for the settings under test.
constexpr const char* kScene = R"({
  "version": 1,
  "materials": [
    {"type": "Mmaterial", "name": "Glow", "key": "glow",
     "data": {"MATERIAL_USE_COLOR": false, "MATERIAL_USE_LUMINANCE": true,
              "MATERIAL_LUMINANCE_COLOR": [1.0, 1.0, 1.0], "MATERIAL_LUMINANCE_BRIGHTNESS": 1.0,
              "MATERIAL_LUMINANCE_SHADER": {"link": "mp"}},
     "shaders": [
       {"type": "Xcolor", "name": "Flat", "key": "flat",
        "data": {"COLORSHADER_COLOR": [0.18, 0.5, 0.9], "COLORSHADER_BRIGHTNESS": 2.0}},
       {"type": "xmultipass", "name": "Multipass", "key": "mp",
        "data": {"XMULTIPASS_SHADER": {"link": "flat"}, "XMULTIPASS_POSTMODE": 0,
                 "XMULTIPASS_OBJECTMODE": 1, "2005": true, "3005": true}}]}
  ],
  "objects": [
    {"type": "Osphere", "name": "Ball",
     "data": {"SPHERE_POSITION": [0.0, 0.0, 0.0], "SPHERE_RADIUS": 1.0,
              "SPHERE_MATERIAL": {"link": "glow"}}},
    {"type": "Ocamera", "name": "Camera",
     "data": {"CAMERA_POSITION": [0.0, 0.0, -5.0], "CAMERA_TARGET": [0.0, 0.0, 0.0],
              "CAMERA_FOV": 45.0}}
  ],
  "render_settings": [
    {"type": "Rbase", "name": "Shot", "active": true,
     "data": {"RENDER_WIDTH": 32, "RENDER_HEIGHT": 24, "RENDER_MULTIPASS_ENABLE": true,
              "RENDER_MULTIPASS_PATH": "shot", "RENDER_MULTIPASS_SAVEFORMAT": @FORMAT@,
              "RENDER_ALPHA": @ALPHA@},
     "multipass": [
       {"type": "Tmultipass", "name": "Mask",
        "data": {"MULTIPASSOBJECT_TYPE": 110, "MULTIPASSOBJECT_OBJECTBUFFER": 1}},
       {"type": "Tmultipass", "name": "Albedo",
        "data": {"MULTIPASSOBJECT_TYPE": 999, "MULTIPASSOBJECT_OBJECTBUFFER": 1}}],
     "video_posts": [{"type": "QuivaMultipassVp", "name": "Multipass"}]}
  ]
})";

std::string SceneText(int format, bool alpha) {
    std::string text = kScene;
    text.replace(text.find("@FORMAT@"), 8, std::to_string(format));
    text.replace(text.find("@ALPHA@"), 7, alpha ? "true" : "false");
    return text;
}

// What oiiotool says of a file: its channel names, its type and every pixel's values.
struct Seen {
    std::string channels;  // "R,G,B", "Y", ...
    std::string type;      // "uint8", "uint16", "float"
    std::string dump;

    // The values of pixel (x, y): 0 to 1 for integer files (as the reader scales them), as stored
    // for float files. The dump reads "Pixel (x, y): 162 255 255 (0.635 1.0 1.0)" for integer
    // files, "Pixel (x, y): 0.36 1.0 1.8" for float ones.
    std::vector<double> Pixel(int x, int y) const {
        std::vector<double> pixel;
        const std::string key = "Pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): ";
        const auto at = dump.find(key);
        if (at == std::string::npos) return pixel;
        std::string values = dump.substr(at + key.size(), dump.find('\n', at) - at - key.size());
        if (const auto open = values.find('('); open != std::string::npos)
            values = values.substr(open + 1, values.find(')') - open - 1);
        std::istringstream in(values);
        for (double v; in >> v;) pixel.push_back(v);
        return pixel;
    }
};

Seen Read(const fs::path& file) {
    Seen seen;
    const std::string quoted = "'" + file.string() + "'";
    const std::string info = test::CommandOutput("oiiotool --info -v " + quoted + " 2>&1");
    if (const auto at = info.find("channel list: "); at != std::string::npos) {
        const auto end = info.find('\n', at);
        for (const char c : info.substr(at + 14, end - at - 14))
            if (c != ' ') seen.channels += c;
    }
    for (const char* type : {"uint8", "uint16", "float"})
        if (info.find(std::string(type) + " ") != std::string::npos) seen.type = type;
    seen.dump = test::CommandOutput("oiiotool --dumpdata:empty=1 " + quoted + " 2>&1");
    return seen;
}

// The one file in folder whose name contains part (hidden frame records aside).
fs::path FileWith(const fs::path& folder, const std::string& part) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.front() != '.' && name.find(part) != std::string::npos)
            found.push_back(entry.path());
    }
    EXPECT_EQ(found.size(), 1u) << part;
    return found.empty() ? fs::path() : found.front();
}

// sRGB codes of the sphere's linear 0.36 (1.8 and 1.0 take the top code).
constexpr double kSrgb8 = 162 / 255.0;
constexpr double kSrgb16 = 41566 / 65535.0;

struct FileCase {
    const char* name;
    int format;  // RENDER_MULTIPASS_SAVEFORMAT: 0 PNG, 1 TIFF 8, 2 TIFF 16, 3 OpenEXR
    bool alpha;
    const char* part;      // a part of the file's name
    const char* channels;  // and its type: uint8, uint16 or float
    const char* type;
    std::vector<double> centre;  // the pixel in the middle of the sphere
    std::vector<double> corner;  // pixel (0, 0), where no ray hits anything
};

const FileCase kCases[] = {
    // The picture is an 8-bit PNG whatever the passes' format: colour through the curve.
    {"picture", 3, false, "shot_0000", "R,G,B", "uint8", {kSrgb8, 1, 1}, {0, 0, 0}},
    {"picture, alpha", 0, true, "shot_0000", "R,G,B,A", "uint8", {kSrgb8, 1, 1, 1}, {0, 0, 0, 0}},
    // Float passes keep the linear values, above 1 too; alpha stays premultiplied.
    {"RGB, OpenEXR", 3, false, "RGB", "R,G,B", "float", {0.36, 1.0, 1.8}, {0, 0, 0}},
    {"RGB, OpenEXR, alpha", 3, true, "RGB", "R,G,B,A", "float", {0.36, 1, 1.8, 1}, {0, 0, 0, 0}},
    {"RGB, PNG", 0, false, "RGB", "R,G,B", "uint8", {kSrgb8, 1, 1}, {0, 0, 0}},
    {"RGB, TIFF 16", 2, false, "RGB", "R,G,B", "uint16", {kSrgb16, 1, 1}, {0, 0, 0}},
    // Data is stored as it is, never curved; an object buffer is one grey channel.
    {"object buffer, OpenEXR", 3, false, "Mask", "Y", "float", {1}, {0}},
    {"object buffer, PNG", 0, true, "Mask", "Y", "uint8", {1}, {0}},
    {"object buffer, TIFF 8", 1, false, "Mask", "Y", "uint8", {1}, {0}},
    {"post effect, OpenEXR", 3, false, "Albedo", "R,G,B", "float", {0.36, 1.0, 1.8}, {0, 0, 0}},
    {"post effect, PNG", 0, true, "Albedo", "R,G,B", "uint8", {92 / 255.0, 1, 1}, {0, 0, 0}},
};

// Half a step of the file's type; a float file keeps the value to float precision.
double Tolerance(const std::string& type) {
    return type == "uint8" ? 0.5 / 255 : type == "uint16" ? 0.5 / 65535 : 1e-6;
}

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class QhostColour : public testing::TestWithParam<FileCase> {};

TEST_P(QhostColour, FilesStoreColourAndDataAsTheFieldReadsThem) {
    const FileCase& c = GetParam();
    test::TempDir dir;
    test::WriteFile(dir / "shot.scene.json", SceneText(c.format, c.alpha));
    const Result r = Qhost({"render", "shot.scene.json", "-o", "out"}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    const Seen seen = Read(FileWith(dir.Path() / "out", c.part));
    ASSERT_FALSE(seen.channels.empty()) << "oiiotool cannot read the file (is it installed?)";
    EXPECT_EQ(seen.channels, c.channels);
    EXPECT_EQ(seen.type, c.type);
    const std::vector<double> centre = seen.Pixel(16, 12);
    const std::vector<double> corner = seen.Pixel(0, 0);
    ASSERT_EQ(centre.size(), c.centre.size());
    ASSERT_EQ(corner.size(), c.corner.size());
    for (size_t i = 0; i < c.centre.size(); ++i) {
        EXPECT_NEAR(centre[i], c.centre[i], Tolerance(c.type)) << "channel " << i;
        EXPECT_NEAR(corner[i], c.corner[i], Tolerance(c.type)) << "channel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QhostColour, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FileCase>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// An 8-bit texture holds its colour through the sRGB curve: the bitmap shader undoes the curve,
// so a texture that a surface shows unlit comes out of the picture as it went in.
TEST(QhostColourTexture, AnUnlitTextureComesOutAsItWentIn) {
    test::TempDir dir;
    std::vector<float> texels;
    for (int i = 0; i < 4; ++i) texels.insert(texels.end(), {100 / 255.0f, 30 / 255.0f, 1.0f});
    const kit::ImageView texture{2, 2, 3, 8, texels.data()};
    ASSERT_EQ(kit::WritePng(texture, Filename(String(dir / "texture.png"))), IMAGERESULT_OK);
    test::WriteFile(dir / "unlit.scene.json", R"({
      "version": 1,
      "materials": [
        {"type": "Mmaterial", "name": "Unlit", "key": "unlit",
         "data": {"MATERIAL_USE_COLOR": false, "MATERIAL_USE_LUMINANCE": true,
                  "MATERIAL_LUMINANCE_SHADER": {"link": "texture"}},
         "shaders": [{"type": "Xbitmap", "name": "Texture", "key": "texture",
                      "data": {"BITMAPSHADER_FILENAME": "texture.png"}}]}
      ],
      "objects": [
        {"type": "Osphere", "name": "Ball",
         "data": {"SPHERE_RADIUS": 1.0, "SPHERE_MATERIAL": {"link": "unlit"}}},
        {"type": "Ocamera", "name": "Camera",
         "data": {"CAMERA_POSITION": [0.0, 0.0, -5.0], "CAMERA_TARGET": [0.0, 0.0, 0.0]}}
      ],
      "render_settings": [
        {"type": "Rbase", "name": "Shot", "active": true,
         "data": {"RENDER_WIDTH": 32, "RENDER_HEIGHT": 24}}
      ]
    })");
    const Result r = Qhost({"render", "unlit.scene.json", "-o", "out"}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    const kit::Image picture = scenario::Picture(dir, "out/unlit_0000.png");
    EXPECT_EQ(scenario::Channel(picture, 16, 12, 0), 100);
    EXPECT_EQ(scenario::Channel(picture, 16, 12, 1), 30);
    EXPECT_EQ(scenario::Channel(picture, 16, 12, 2), 255);
}

// Sub-frames average the picture's alpha with its colour: a still scene with alpha gives the same
// files with two sub-frames as with one.
TEST(QhostColourSubFrames, AStillSceneWithAlphaKeepsItsFiles) {
    test::TempDir dir;
    std::string scene = SceneText(3, true);
    fs::create_directories(dir.Path() / "one");
    fs::create_directories(dir.Path() / "two");
    test::WriteFile(dir / "one/shot.scene.json", scene);
    scene.replace(scene.find("\"RENDER_ALPHA\": true"), 20,
                  "\"RENDER_ALPHA\": true, \"RENDER_SUBFRAMES\": 2");
    test::WriteFile(dir / "two/shot.scene.json", scene);
    for (const char* folder : {"one", "two"}) {
        const Result r = Qhost({"render", "shot.scene.json", "-o", "out"}, dir.Path() / folder);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    for (const char* file :
         {"shot_0000.png", "shot_RGB_0000.exr", "shot_Mask0000.exr", "shot_Albedo0000.exr"}) {
        const std::string one = test::ReadFile(dir / (std::string("one/out/") + file));
        EXPECT_FALSE(one.empty()) << file;
        EXPECT_EQ(one, test::ReadFile(dir / (std::string("two/out/") + file))) << file;
    }
}

}  // namespace
