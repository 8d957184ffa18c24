#include "demo.h"

#include "actions.h"
#include "scene/kit_scene.h"

namespace qhost {

namespace {

// Four spheres on a ground plane. "Source" holds the noise in its colour channel; "Linked" renders
// it through a link shader, which a multipass shader passes on while it fills an object buffer and
// two post-effect layers (the render settings hold the multipass video post, which names the pass
// files after their entries: "demo" beside the scene, name format 6, `demo_Post
// Effect_1.0000.png`); "Override" and the ground get theirs from the steps below; "Channels" holds
// a channel shader whose gradient the steps tick into the luminance and bump channels. Only the
// ground's link shader keeps its marker, so the preview shows which one it is; the marker sits at
// texture point (0.91, 0.91), which the ground's position puts in front of the spheres, where the
// preview's camera looks at it closely.
constexpr const char* kScene = R"({
  "version": 1,
  "materials": [
    {"type": "Mmaterial", "name": "Source", "key": "source",
     "data": {"MATERIAL_COLOR_SHADER": {"link": "noise"}},
     "shaders": [
       {"type": "Xnoise", "name": "Noise", "key": "noise",
        "data": {"NOISESHADER_COLOR1": [0.89, 0.21, 0.01], "NOISESHADER_COLOR2": [0.01, 0.07, 0.79],
                 "NOISESHADER_SCALE": 6.0, "NOISESHADER_OCTAVES": 3,
                 "NOISESHADER_SPEED": 3.0}}]},
    {"type": "Mmaterial", "name": "Ground", "key": "ground"},
    {"type": "Mmaterial", "name": "Linked", "key": "linked",
     "data": {"MATERIAL_COLOR_SHADER": {"link": "multipass"}},
     "shaders": [
       {"type": "xlink", "name": "Link", "key": "linked-link",
        "data": {"XLINK_SHADER": {"link": "noise"}, "XLINK_LOCATION": {"link": "source"},
                 "XLINK_LOCATION_ID": 8000, "XLINK_MARKER": false}},
       {"type": "xmultipass", "name": "Multipass", "key": "multipass",
        "data": {"XMULTIPASS_SHADER": {"link": "linked-link"}}}]},
    {"type": "Mmaterial", "name": "Override", "key": "override",
     "data": {"MATERIAL_COLOR_SHADER": {"link": "override-link"}},
     "shaders": [
       {"type": "xlink", "name": "Link", "key": "override-link",
        "data": {"XLINK_SHADER": {"link": "noise"}, "XLINK_LOCATION": {"link": "source"},
                 "XLINK_LOCATION_ID": 8000, "XLINK_MARKER": false}}]},
    {"type": "Mmaterial", "name": "Channels", "key": "channels",
     "data": {"MATERIAL_COLOR_SHADER": {"link": "channel"}, "MATERIAL_LUMINANCE_BRIGHTNESS": 0.4},
     "shaders": [
       {"type": "xchannel", "name": "Channel", "key": "channel",
        "data": {"XCHANNEL_SHADER": {"link": "gradient"}},
        "children": [
          {"type": "Xgradient", "name": "Gradient", "key": "gradient",
           "data": {"GRADIENTSHADER_COLOR1": [0.01, 0.32, 0.03],
                    "GRADIENTSHADER_COLOR2": [0.89, 0.79, 0.03]}}]}]}
  ],
  "objects": [
    {"type": "Oplane", "name": "Ground",
     "data": {"PLANE_POSITION": [-3.5, 0.0, -3.5], "PLANE_MATERIAL": {"link": "ground"}}},
    {"type": "Osphere", "name": "Source",
     "data": {"SPHERE_POSITION": [-2.7, 0.8, 0.0], "SPHERE_RADIUS": 0.8,
              "SPHERE_MATERIAL": {"link": "source"}}},
    {"type": "Osphere", "name": "Linked",
     "data": {"SPHERE_POSITION": [-0.9, 0.8, 0.0], "SPHERE_RADIUS": 0.8,
              "SPHERE_MATERIAL": {"link": "linked"}}},
    {"type": "Osphere", "name": "Override",
     "data": {"SPHERE_POSITION": [0.9, 0.8, 0.0], "SPHERE_RADIUS": 0.8,
              "SPHERE_MATERIAL": {"link": "override"}}},
    {"type": "Osphere", "name": "Channels",
     "data": {"SPHERE_POSITION": [2.7, 0.8, 0.0], "SPHERE_RADIUS": 0.8,
              "SPHERE_MATERIAL": {"link": "channels"}}},
    {"type": "Ocamera", "name": "Camera",
     "data": {"CAMERA_POSITION": [0.0, 3.0, -9.0], "CAMERA_TARGET": [0.0, 0.6, 0.0],
              "CAMERA_FOV": 45.0}},
    {"type": "Olight", "name": "Light",
     "data": {"LIGHT_POSITION": [4.0, 7.0, -5.0], "LIGHT_SHADOWS": true, "LIGHT_INTENSITY": 1.5}}
  ],
  "render_settings": [
    {"type": "Rbase", "name": "Demo", "active": true,
     "data": {"RENDER_WIDTH": 320, "RENDER_HEIGHT": 240, "RENDER_MULTIPASS_PATH": "demo",
              "RENDER_NAME_FORMAT": 6, "RENDER_MULTIPASS_SAVEFORMAT": 3},
     "video_posts": [{"type": 1029255, "name": "QuivaMultipassVp"}]}
  ]
})";

// The steps, as a user would take them; OUT stands for the output folder. The ground's link
// shader comes from the pop-up menu (copy the noise, paste it as a link shader); picking its
// link once more records where the noise sits, so that it follows a replacement too. The
// multipass shader's buttons add an object buffer and two post-effect entries for it and switch
// multipass on, so the final render of three frames writes pass files beside the pictures, which
// the video post renames after their entries. The scene is saved before the preview's camera
// moves in. The same three frames then go into one multi-layer OpenEXR file each
// (`demo.0000.exr`: the picture as R, G, B and each pass as a layer named after its entry), which
// the video post leaves as it is. Multipass is switched off for the last render, so that it
// leaves the first frame's pass files as they are.
constexpr const char* kSteps = R"([
  {"action": "choose", "node": "source", "parameter": "MATERIAL_COLOR_SHADER", "entry": 99995},
  {"action": "choose", "node": "ground", "parameter": "MATERIAL_COLOR_SHADER", "entry": 1029209,
   "key": "ground-link"},
  {"action": "set", "node": "ground-link", "parameter": "XLINK_SHADER", "value": {"link": "noise"}},
  {"action": "set", "node": "override-link", "parameter": "XLINK_PARAMETERS", "value": 1002},
  {"action": "set", "node": "override-link", "parameter": "1002", "value": 24.0},
  {"action": "set", "node": "channel", "parameter": "8002", "value": true},
  {"action": "set", "node": "channel", "parameter": "8006", "value": true},
  {"action": "press", "node": "multipass", "parameter": "XMULTIPASS_ADDOBJECTBUFFER"},
  {"action": "press", "node": "multipass", "parameter": "XMULTIPASS_ADDPOSTEFFECT"},
  {"action": "press", "node": "multipass", "parameter": "XMULTIPASS_ADDPOSTEFFECT"},
  {"action": "set", "node": "multipass", "parameter": "XMULTIPASS_POSTMODE", "value": 10},
  {"action": "execute"},
  {"action": "render", "output": "OUT", "name": "demo", "frames": "0:2"},
  {"action": "save", "file": "OUT/demo.scene.json"},
  {"action": "set", "node": "render_settings/Demo", "parameter": "RENDER_MULTIPASS_MULTILAYER",
   "value": true},
  {"action": "render", "output": "OUT", "name": "demo-layers", "frames": "0:2"},
  {"action": "set", "node": "render_settings/Demo", "parameter": "RENDER_MULTIPASS_MULTILAYER",
   "value": false},
  {"action": "set", "node": "objects/Camera", "parameter": "CAMERA_POSITION",
   "value": [-2.59, 1.0, -3.2]},
  {"action": "set", "node": "objects/Camera", "parameter": "CAMERA_TARGET",
   "value": [-2.59, 0.0, -2.59]},
  {"action": "render", "output": "OUT", "name": "demo-preview", "preview": true},
  {"action": "undo"},
  {"action": "undo"},
  {"action": "replace", "node": "source", "parameter": "MATERIAL_COLOR_SHADER",
   "type": "Xgradient", "name": "Replacement",
   "data": {"GRADIENTSHADER_COLOR1": [0.6, 0.01, 0.01], "GRADIENTSHADER_COLOR2": [1.0, 0.69, 0.07]}},
  {"action": "execute"},
  {"action": "set", "node": "render_settings/Demo", "parameter": "RENDER_MULTIPASS_ENABLE",
   "value": false},
  {"action": "render", "output": "OUT", "name": "demo-replaced"}
])";

}  // namespace

bool RunDemo(const std::filesystem::path& dir, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        *error = dir.string() + ": cannot make the folder: " + ec.message();
        return false;
    }
    // The document lies in the output folder, where its relative multipass image path leads.
    const std::filesystem::path scene = std::filesystem::absolute(dir, ec) / "demo.scene.json";
    if (ec) {
        *error = dir.string() + ": " + ec.message();
        return false;
    }
    BaseDocument* doc =
        kit::LoadSceneFromString(kScene, Filename(String(scene.string())), error, nullptr, true);
    if (!doc) return false;
    Session session;
    session.Adopt(doc);
    kit::Json steps = kit::Json::parse(kSteps);
    for (kit::Json& step : steps)
        for (const char* member : {"output", "file"})
            if (step.contains(member)) {
                std::string text = step[member].get<std::string>();
                text.replace(0, 3, dir.string());
                step[member] = text;
            }
    return RunActionText(session, steps.dump(), "demo", error);
}

}  // namespace qhost
