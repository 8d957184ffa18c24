// Renders that read back what the render before left or what a neighbouring sample wrote: the
// picture of a second render in the same run takes its pixels from the pool of the first, and a
// sample's multipass record is reused along its row.
#include <gtest/gtest.h>

#include <string>

#include "qhost_run.h"

namespace {

using scenario::Channel;
using scenario::Picture;
using scenario::Result;

// Two spheres side by side on one row of a 32 x 16 picture with alpha: "Glowing" at x = -1.2
// has a multipass shader in its luminance channel that fills post-effect layer 1 ("Albedo") with
// its source's colour; "Plain" at x = +1.2 has no multipass shader.
constexpr const char* kTwoSpheres = R"({
  "version": 1,
  "materials": [
    {"type": "Mmaterial", "name": "Glowing", "key": "glowing",
     "data": {"MATERIAL_USE_COLOR": false, "MATERIAL_USE_LUMINANCE": true,
              "MATERIAL_LUMINANCE_SHADER": {"link": "mp"}},
     "shaders": [
       {"type": "Xcolor", "name": "Flat", "key": "flat",
        "data": {"COLORSHADER_COLOR": [0.2, 0.6, 1.0]}},
       {"type": "xmultipass", "name": "Multipass", "key": "mp",
        "data": {"XMULTIPASS_SHADER": {"link": "flat"}, "XMULTIPASS_POSTMODE": 0, "3005": true}}]},
    {"type": "Mmaterial", "name": "Plain", "key": "plain",
     "data": {"MATERIAL_USE_COLOR": false, "MATERIAL_USE_LUMINANCE": true,
              "MATERIAL_LUMINANCE_COLOR": [1.0, 1.0, 1.0]}}
  ],
  "objects": [
    {"type": "Osphere", "name": "Glowing",
     "data": {"SPHERE_POSITION": [-1.2, 0.0, 0.0], "SPHERE_RADIUS": 0.9,
              "SPHERE_MATERIAL": {"link": "glowing"}}},
    {"type": "Osphere", "name": "Plain", "key": "plain-sphere",
     "data": {"SPHERE_POSITION": [1.2, 0.0, 0.0], "SPHERE_RADIUS": 0.9,
              "SPHERE_MATERIAL": {"link": "plain"}}},
    {"type": "Ocamera", "name": "Camera",
     "data": {"CAMERA_POSITION": [0.0, 0.0, -5.0], "CAMERA_TARGET": [0.0, 0.0, 0.0],
              "CAMERA_FOV": 60.0}}
  ],
  "render_settings": [
    {"type": "Rbase", "name": "Shot", "active": true,
     "data": {"RENDER_WIDTH": 32, "RENDER_HEIGHT": 16, "RENDER_ALPHA": true,
              "RENDER_MULTIPASS_ENABLE": true, "RENDER_MULTIPASS_PATH": "shot",
              "RENDER_MULTIPASS_SAVEFORMAT": 0},
     "multipass": [
       {"type": "Tmultipass", "name": "Albedo",
        "data": {"MULTIPASSOBJECT_TYPE": 999, "MULTIPASSOBJECT_OBJECTBUFFER": 1}}],
     "video_posts": [{"type": "QuivaMultipassVp", "name": "Multipass"}]}
  ]
})";

// Pixels on the middle row: inside each sphere and between them.
constexpr int kRow = 8, kGlowing = 7, kPlain = 24, kBetween = 16;

TEST(RenderPooledPictures, PassNIsZeroOnAnObjectWithoutAMultipassShaderBesideOneThatWritesIt) {
    test::TempDir dir;
    test::WriteFile(dir / "two.scene.json", kTwoSpheres);
    const Result r = scenario::Qhost({"render", "two.scene.json", "-o", "out"}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    const kit::Image albedo = Picture(dir, "out/shot_Albedo0000.png");
    const kit::Image picture = Picture(dir, "out/two_0000.png");
    ASSERT_EQ(picture.channels, 4);
    EXPECT_EQ(Channel(picture, kPlain, kRow, 3), 255) << "the plain sphere is in the picture";
    EXPECT_GT(Channel(albedo, kGlowing, kRow, 2), 200) << "the glowing sphere writes the pass";
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(Channel(albedo, kPlain, kRow, c), 0) << "channel " << c;
        EXPECT_EQ(Channel(albedo, kBetween, kRow, c), 0) << "channel " << c;
    }
}

// The second render moves the plain sphere out of the picture: where it was, the second picture
// is empty, alpha included.
TEST(RenderPooledPictures, ASecondRenderKeepsNothingOfTheFirstRendersAlpha) {
    test::TempDir dir;
    test::WriteFile(dir / "two.scene.json", kTwoSpheres);
    const std::string steps = scenario::WriteActions(dir, "twice.json", R"([
      {"action": "render", "output": "first", "name": "pic"},
      {"action": "set", "node": "plain-sphere", "parameter": "SPHERE_POSITION",
       "value": [100.0, 0.0, 0.0]},
      {"action": "render", "output": "second", "name": "pic"}])");
    const Result r = scenario::Qhost({"run", "two.scene.json", steps}, dir.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    const kit::Image first = Picture(dir, "first/pic_0000.png");
    const kit::Image second = Picture(dir, "second/pic_0000.png");
    ASSERT_EQ(first.channels, 4);
    ASSERT_EQ(second.channels, 4);
    EXPECT_EQ(Channel(first, kPlain, kRow, 3), 255);
    EXPECT_EQ(Channel(second, kGlowing, kRow, 3), 255);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(Channel(second, kPlain, kRow, c), 0) << "channel " << c;
}

}  // namespace
