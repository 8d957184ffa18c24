// `qhost demo`: a small scene made in code and saved as a scene file.
#pragma once

#include <filesystem>
#include <string>

namespace qhost {

// The demo scene: a material whose colour channel holds a noise shader, and a second material.
// Writes <dir>/demo.scene.json (making dir); answers the file written, empty with *error.
std::filesystem::path WriteDemo(const std::filesystem::path& dir, std::string* error);

}  // namespace qhost
