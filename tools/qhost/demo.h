// `qhost demo`: the plug-in's shaders at work in a small built-in scene, rendered and saved.
#pragma once

#include <filesystem>
#include <string>

namespace qhost {

// Builds the demo scene, renders its pictures into dir (making it) and saves the scene there as
// demo.scene.json: one noise serves three materials through link shaders (one loaded with the
// scene, one with an override of the noise's scale, the ground's pasted through the pop-up menu),
// a channel shader feeds one gradient into a material's colour, luminance and bump channels.
// Pictures: demo_0000.png (final), demo-preview_0000.png (preview, a close look at the
// marker of the ground's link shader) and demo-replaced_0000.png (after the noise was replaced by a
// gradient, which the link shaders follow). Progress lines go to the console. false with *error.
bool RunDemo(const std::filesystem::path& dir, std::string* error);

}  // namespace qhost
