// The scene operand of qhost's commands (a file, or `-` for standard input) and the texture
// folders of their command line.
#pragma once

#include <string>
#include <vector>

#include "api_atoms.h"

namespace qhost {

// The operand that reads the scene from standard input.
constexpr const char* kStandardInput = "-";
// What a scene read from standard input is called: a file of this name in the current folder,
// so that its relative paths resolve against the current folder and its pictures are
// "stdin_0000.png".
constexpr const char* kStandardInputName = "stdin.scene.json";

// Loads and activates the scene that operand names (kit::LoadScene); `-` reads it from standard
// input. Null with *error (one line) when it does not load.
BaseDocument* LoadSceneOperand(const std::string& operand, std::string* error);

// Puts the folders of --texture-path before the texture folders of the run ($QHOST_TEXTURE_PATH's):
// they hold for this run only, never saved.
void AddTextureFolders(const std::vector<std::string>& folders);

// The folder that the scene's relative paths are given against, as the user typed it.
std::string SceneFolder(const std::string& operand);

}  // namespace qhost
