#include "render.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <filesystem>

#include "core/kit_file_moves.h"
#include "core/kit_resource.h"

namespace qhost {

namespace {

bool ParsePositive(std::string_view text, Int32* out) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *out);
    return ec == std::errc() && ptr == end && *out > 0;
}

std::atomic<bool> stop_requested{false};
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void OnStopSignal(int signal) {
    stop_signal = signal;
    stop_requested.store(true, std::memory_order_relaxed);
}

// A folder as the user named it, and where it is.
struct GivenFolder {
    std::filesystem::path given;
    std::filesystem::path absolute;
};

GivenFolder Given(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path absolute =
        std::filesystem::absolute(folder.empty() ? std::filesystem::path(".") : folder, ec);
    return {folder, ec ? std::filesystem::path() : std::filesystem::weakly_canonical(absolute, ec)};
}

// A file under its final name (a plug-in may have renamed it, naming it by an absolute path), in
// the form the user gave its folder: a file inside a folder given as relative stays relative.
std::string Shown(const Filename& file, const std::vector<GivenFolder>& folders) {
    const std::filesystem::path is(kit::CurrentFileName(file).GetString().GetStd());
    if (!is.is_absolute()) return is.string();
    std::error_code ec;
    const std::filesystem::path where = std::filesystem::weakly_canonical(is, ec);
    for (const GivenFolder& folder : folders) {
        if (ec || folder.absolute.empty()) break;
        const std::filesystem::path inside = where.lexically_relative(folder.absolute);
        if (!inside.empty() && *inside.begin() != "..")
            return (folder.given / inside).lexically_normal().string();
    }
    return is.string();
}

// Whether the active render settings name an output file.
bool HasOutputFile(const BaseDocument* doc) {
    const RenderData* rd = doc->GetActiveRenderData();
    const kit::ResParameter* path = kit::FindParameter(Trenderdata, "RENDER_PATH");
    return rd && path && rd->GetDataInstance()->GetFilename(path->id).Content();
}

}  // namespace

bool ParseSize(const std::string& text, Int32* width, Int32* height, std::string* why) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos || !ParsePositive(std::string_view(text).substr(0, x), width) ||
        !ParsePositive(std::string_view(text).substr(x + 1), height)) {
        *why = "\"" + text + "\" is no picture size such as 320x240";
        return false;
    }
    return true;
}

bool RenderSession(Session& session, kit::RenderOptions options, std::string* why) {
    if (!session.doc) {
        *why = "no document is loaded";
        return false;
    }
    session.AnnounceNew();
    if (!HasOutputFile(session.doc)) {
        options.picture_folder = Filename(".");
        // Pictures of "stone.scene.json" are "stone_0000.png", not "stone.scene_0000.png".
        std::string name = session.doc->GetDocumentName().GetString().GetStd();
        if (!options.name.Content() && name.ends_with(".scene.json"))
            options.name = String(name.substr(0, name.size() - 11));
    }
    kit::ForgetFileMoves();
    // Files that a plug-in renamed during the render are listed under their final names.
    std::vector<GivenFolder> folders;
    if (options.output.Content()) folders.push_back(Given(options.output.GetString().GetStd()));
    folders.push_back(Given(session.scene_dir));
    options.frame_done = [&folders, also = options.frame_done](
                             Int32 frame, const std::vector<Filename>& files) {
        for (const Filename& file : files) GePrint(String("Wrote " + Shown(file, folders)));
        if (also) also(frame, files);
    };
    if (!options.stop) options.stop = &stop_requested;
    const kit::RenderReport report = kit::RenderDocument(session.doc, options);
    if (report.result == RENDERRESULT_USERBREAK) {
        const auto [first, last] =
            std::minmax_element(report.complete.begin(), report.complete.end());
        *why = "interrupted at frame " + std::to_string(report.stopped_at) + "; " +
               (report.complete.empty() ? std::string("no frame's files are complete")
                                        : "files of frames " + std::to_string(*first) + ".." +
                                              std::to_string(*last) + " are complete");
        return false;
    }
    if (!report.failures.empty()) {
        const kit::ShaderFailure& f = report.failures.front();
        *why = "the shader \"" + f.shader.GetStd() + "\" of the material \"" + f.material.GetStd() +
               "\" could not prepare for frame " + std::to_string(f.frame) + " (" +
               kit::RenderResultName(f.code) + ")";
        return false;
    }
    if (report.result != RENDERRESULT_OK) {
        *why = report.error.empty() ? kit::RenderResultName(report.result) : report.error;
        return false;
    }
    return true;
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Writes that a signal meets go on: no file is left half-written.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int StopSignal() { return stop_signal; }

}  // namespace qhost
