/*
 * Each run becomes one shell command line whose two output streams go to files in a temporary
 * folder, which are read back with the exit code into a Result. The scene and action-file helpers
 * feed that path, and the picture helpers read what a run left in the test's folder.
 */
#include "qhost_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>

#include "api_render.h"

namespace scenario {

namespace fs = std::filesystem;

namespace {

// A single quote in arg closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

Result Qhost(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& config,
             const std::vector<std::string>& env) {
    test::TempDir io;
    const fs::path prefs = config.empty() ? io.Path() / "config" : config;
    std::string command =
        "cd " + Quote(cwd.string()) + " && env " + Quote("XDG_CONFIG_HOME=" + prefs.string());
    // Files that the same render writes are the same byte for byte, unless a test asks for the
    // date and render time ("SOURCE_DATE_EPOCH=").
    command += " SOURCE_DATE_EPOCH=0";
    // env applies assignments from left to right and the last one wins, so these must follow the
    // defaults to override them.
    for (const std::string& assignment : env) command += " " + Quote(assignment);
    command += " " + Quote((fs::path(test::BuildDir()) / "qhost").string());
    for (const std::string& arg : args) command += " " + Quote(arg);
    command += " >" + Quote(io / "out") + " 2>" + Quote(io / "err");
    const int status = std::system(command.c_str());
    Result r;
    // The code is the shell's, so a failed cd also gives a nonzero code; -1 means the shell did
    // not exit normally.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = test::ReadFile(io / "out");
    r.err = test::ReadFile(io / "err");
    return r;
}

std::string WithoutBanner(const std::string& text) {
    const std::string banner = "Brandvik Quiva Shaders v1.55\n";
    // Searching back from position 0 matches only at the start, so a later banner stays.
    return text.rfind(banner, 0) == 0 ? text.substr(banner.size()) : text;
}

std::string WriteActions(const test::TempDir& dir, const std::string& name,
                         const std::string& steps) {
    const std::string path = dir / name;
    test::WriteFile(path, steps);
    return path;
}

fs::path LinkScene() {
    return fs::path(test::SourceDir()) / "tests" / "scenes" / "link-render.scene.json";
}

Result RunLinkScene(const test::TempDir& dir, const std::string& steps, const fs::path& config) {
    const std::string actions = WriteActions(dir, "steps.actions.json", steps);
    return Qhost({"run", LinkScene().string(), actions}, dir.Path(), config);
}

kit::Image Picture(const test::TempDir& dir, const std::string& name) {
    kit::Image image;
    std::string why;
    EXPECT_EQ(kit::ReadImage(Filename(String(dir / name)), &image, &why), IMAGERESULT_OK) << why;
    return image;
}

int Channel(const kit::Image& image, int x, int y, int c) {
    // Rows of interleaved channels: with width 8 and 3 channels, x 2, y 1, c 1 gives (8 + 2) * 3 +
    // 1 = 31.
    const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * image.channels + c;
    return static_cast<int>(std::lround(image.pixels[at] * 255.0f));
}

}  // namespace scenario
