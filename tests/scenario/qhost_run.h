// What the scenario tests share: running build/qhost as a user does, action files, the scene of
// the plug-in's shaders, and reading the pictures that a run wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "../fixtures/test_files.h"
#include "render/kit_image_io.h"

namespace scenario {

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs build/qhost with args in the folder cwd, its preferences in config (a fresh folder when
// empty, so that runs leave the user's preferences alone), with the environment variables that
// env assigns ("PATH=/x") on top of the test's own. SOURCE_DATE_EPOCH is 0 unless env sets it, so
// that the files of two runs are the same byte for byte.
Result Qhost(const std::vector<std::string>& args, const std::filesystem::path& cwd,
             const std::filesystem::path& config = {}, const std::vector<std::string>& env = {});

// A stream's text without the plug-in's banner, which the console prints first (to standard error
// when standard output carries data).
std::string WithoutBanner(const std::string& text);

// Writes an action file into dir; answers its path.
std::string WriteActions(const test::TempDir& dir, const std::string& name,
                         const std::string& steps);

// tests/scenes/link-render.scene.json, and a run of steps on it in dir.
std::filesystem::path LinkScene();
Result RunLinkScene(const test::TempDir& dir, const std::string& steps,
                    const std::filesystem::path& config = {});

kit::Image Picture(const test::TempDir& dir, const std::string& name);

// 8-bit value of channel c of pixel (x, y).
int Channel(const kit::Image& image, int x, int y, int c);

}  // namespace scenario
