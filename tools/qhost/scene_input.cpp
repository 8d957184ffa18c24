/*
 * Loads a scene from a file or from standard input, which is read whole and then parsed under a
 * made-up file name in the current folder. The texture folders it sets are shared by the whole
 * run.
 */
#include "scene_input.h"

#include <cstdio>
#include <filesystem>

#include "core/kit_world.h"
#include "scene/kit_scene.h"

namespace qhost {

BaseDocument* LoadSceneOperand(const std::string& operand, std::string* error) {
    if (operand != kStandardInput)
        return kit::LoadScene(Filename(String(operand)), error, nullptr, true);
    std::string text;
    char block[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, stdin)) > 0) text.append(block, got);
    // fread returns 0 at the end and on an error alike; without this test a scene cut short would
    // be parsed.
    if (std::ferror(stdin)) {
        *error = "standard input: cannot read the scene";
        return nullptr;
    }
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    return kit::LoadSceneFromString(text, Filename(String((here / kStandardInputName).string())),
                                    error, nullptr, true);
}

void AddTextureFolders(const std::vector<std::string>& folders) {
    // With /a already set, adding /b and /c gives /b, /c, /a.
    std::vector<Filename> all;
    for (const std::string& folder : folders) all.emplace_back(String(folder));
    for (const Filename& folder : kit::RunTextureFolders()) all.push_back(folder);
    kit::SetRunTextureFolders(all);
}

// "shots/a.json" gives "shots"; a bare file name gives an empty path, as standard input does.
std::string SceneFolder(const std::string& operand) {
    return operand == kStandardInput ? std::string()
                                     : std::filesystem::path(operand).parent_path().string();
}

}  // namespace qhost
