// What the fuzz targets share: the plug-ins of the build loaded as qhost loads them, and a sandbox
// folder that the process works in and that every render writes into.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "api_document.h"
#include "api_multipass.h"
#include "core/kit_plugins.h"
#include "core/kit_world.h"
#include "render/kit_render.h"

namespace fuzz {

inline void Require(bool ok) {
    if (!ok) std::abort();
}

// Loads the plug-ins beside the executable, makes a sandbox folder and works in it, then calls
// warm_up. Answers the sandbox. At exit the plug-ins end, as qhost ends them, and the sandbox goes:
// whatever warm_up set up lives on until then (the host's window records, which a window that the
// plug-ins still hold open writes to as they end).
template <class WarmUp>
std::filesystem::path EnterSandbox(const char* name, const WarmUp& warm_up) {
    kit::SetConsoleEcho(nullptr, nullptr);
    const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    Require(kit::LoadPlugins(Filename(String((own / "plugins").string()))) > 0);
    std::string pattern = "/tmp/" + std::string(name) + "_XXXXXX";
    Require(mkdtemp(pattern.data()) != nullptr);
    std::filesystem::current_path(pattern);
    std::filesystem::create_directories(std::filesystem::path(pattern) / "passes");
    warm_up(std::filesystem::path(pattern));
    static std::filesystem::path sandbox;
    sandbox = pattern;
    std::atexit([] {
        kit::EndPlugins();
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(sandbox, ec);
    });
    return pattern;
}

// Empties the sandbox but for the pass folder, so that inputs do not add up.
inline void ClearSandbox(const std::filesystem::path& sandbox) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox, ec))
        if (entry.path().filename() != "passes") std::filesystem::remove_all(entry.path(), ec);
    for (const auto& entry : std::filesystem::directory_iterator(sandbox / "passes", ec))
        std::filesystem::remove_all(entry.path(), ec);
}

// Whether a path given by the input stays inside the folder it is relative to.
inline bool StaysInside(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    for (const auto& part : std::filesystem::path(path))
        if (part == "..") return false;
    return true;
}

// Renders frame 0 of doc, 4 x 3 on one thread, into the sandbox: the pictures into out/, the pass
// files where the render settings' multipass image path leads inside the sandbox (passes/shot when
// it would lead out of it).
inline void RenderInSandbox(BaseDocument* doc, const std::filesystem::path& sandbox) {
    doc->SetDocumentPath(Filename(String(sandbox.string())));
    if (RenderData* rd = doc->GetActiveRenderData()) {
        BaseContainer* settings = rd->GetDataInstance();
        if (!StaysInside(settings->GetFilename(RDATA_MULTIPASS_FILENAME).GetString().GetStd()))
            settings->SetFilename(RDATA_MULTIPASS_FILENAME, Filename("passes/shot"));
    }
    kit::RenderOptions options;
    options.width = 4;
    options.height = 3;
    options.threads = 1;
    options.progress = false;
    options.has_frames = true;
    options.output = Filename(String((sandbox / "out").string()));
    kit::RenderDocument(doc, options);
}

}  // namespace fuzz
