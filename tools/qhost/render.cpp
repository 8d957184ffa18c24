/*
 * Takes a render from option text to the one line that says how it ended. RenderSession announces
 * new nodes, settles where pictures go, takes the scene's digest and renders, printing and logging
 * files as frames finish; it then turns the report into true or a reason. ShadersPrepare renders a
 * tiny picture just to learn whether shaders fail. Two handlers compete for SIGINT and SIGTERM:
 * one ends the process, the other only sets a flag that the render is handed, so it has to be
 * installed before a render that should stop in order.
 */
#include "render.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "core/kit_file_moves.h"
#include "core/kit_resource.h"
#include "core/kit_temp_file.h"
#include "core/kit_text.h"
#include "render/kit_frame_record.h"

namespace qhost {

namespace {

// The whole text must be the number: "12a" stops short of the end, and a blank, a plus sign or a
// value too large for Int32 fails too. *out may be overwritten even when the answer is false, as
// with "0".
bool ParsePositive(std::string_view text, Int32* out) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *out);
    return ec == std::errc() && ptr == end && *out > 0;
}

// Handed to the render as options.stop unless the caller brings its own flag. Relaxed order is
// enough because no other data is read on the strength of it.
std::atomic<bool> stop_requested{false};
volatile std::sig_atomic_t stop_signal = 0;

// The signal's own ending follows once the temporary files are gone (the handler was reset).
extern "C" void OnEndSignal(int signal) {
    kit::RemoveTemporaryFilesNow();
    // The signal is blocked while its handler runs, so this one stays pending and takes effect
    // when the handler returns.
    std::raise(signal);
}

extern "C" void OnStopSignal(int signal) {
    stop_signal = signal;
    stop_requested.store(true, std::memory_order_relaxed);
}

// A folder as the user named it, and where it is.
struct GivenFolder {
    std::filesystem::path given;
    // Empty when the folder could not be resolved.
    std::filesystem::path absolute;
};

GivenFolder Given(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path absolute =
        std::filesystem::absolute(folder.empty() ? std::filesystem::path(".") : folder, ec);
    // An empty folder is resolved as "." but stays empty in given, so that a file in it is shown
    // as "a.png" and not "./a.png".
    return {folder, ec ? std::filesystem::path() : std::filesystem::weakly_canonical(absolute, ec)};
}

// A file under its final name (a plug-in may have renamed it, naming it by an absolute path), in
// the form the user gave its folder: a file inside a folder given as relative stays relative.
std::string Shown(const Filename& file, const std::vector<GivenFolder>& folders) {
    const std::filesystem::path is(kit::CurrentFileName(file).GetString().GetStd());
    if (!is.is_absolute()) return is.string();
    std::error_code ec;
    // Both sides are compared with symbolic links resolved; otherwise a folder reached through a
    // link would not match its own files.
    const std::filesystem::path where = std::filesystem::weakly_canonical(is, ec);
    for (const GivenFolder& folder : folders) {
        if (ec || folder.absolute.empty()) break;
        // For the folder "out" at /w/out, /w/out/a.png becomes "a.png" and is shown as
        // "out/a.png". /w/b.png becomes "../b.png", which starts with ".." and so lies outside.
        const std::filesystem::path inside = where.lexically_relative(folder.absolute);
        if (!inside.empty() && *inside.begin() != "..")
            return (folder.given / inside).lexically_normal().string();
    }
    return is.string();
}

// Whether the active render settings name an output file.
bool HasOutputFile(const BaseDocument* doc) {
    const RenderData* rd = doc->GetActiveRenderData();
    // Missing settings or an unknown parameter count as no output file, which sends RenderSession
    // to the current folder.
    const kit::ResParameter* path = kit::FindParameter(Trenderdata, "RENDER_PATH");
    return rd && path && rd->GetDataInstance()->GetFilename(path->id).Content();
}

}  // namespace

std::string FailureLine(const kit::ShaderFailure& f) {
    return "the shader " + kit::Quoted(f.shader.GetStd()) + " of the material " +
           kit::Quoted(f.material.GetStd()) + " could not prepare for frame " +
           std::to_string(f.frame) + " (" + kit::RenderResultName(f.code) + ")" +
           (f.texture.empty() ? std::string() : ": " + f.texture);
}

bool ParseSize(const std::string& text, Int32* width, Int32* height, std::string* why) {
    // Splits at the first x, so "320x240x2" fails: its second part, "240x2", is not wholly a
    // number.
    const std::size_t x = text.find('x');
    if (x == std::string::npos || !ParsePositive(std::string_view(text).substr(0, x), width) ||
        !ParsePositive(std::string_view(text).substr(x + 1), height)) {
        *why = "\"" + text + "\" is no picture size such as 320x240";
        return false;
    }
    return true;
}

// Options apply in the order given, so a repeated one keeps its last value. On false, *options may
// already hold the values that came before the bad one.
bool ParseRenderOptions(const Arguments& args, kit::RenderOptions* options, std::string* why) {
    for (const Argument& a : args.all) {
        if (a.option == "--preview") {
            options->flags = RENDERFLAGS_PREVIEWRENDER;
        } else if (a.option == "--skip-existing") {
            options->skip_existing = true;
        } else if (a.option == "--write-failed-frames") {
            options->write_failed_frames = true;
        } else if (a.option == "-o") {
            if (a.value.empty()) {
                *why = "-o needs a folder";
                return false;
            }
            options->output = Filename(String(a.value));
        } else if (a.option == "--frames") {
            // Parsed into a local range, so a bad value leaves the frames in *options as they
            // were.
            kit::FrameRange range;
            if (!kit::ParseFrameRange(a.value, &range, why)) return false;
            options->first_frame = range.first;
            options->last_frame = range.last;
            options->frame_step = range.step;
            options->has_frames = true;
        } else if (a.option == "--size") {
            if (!ParseSize(a.value, &options->width, &options->height, why)) return false;
            if (options->width > kit::kMaxPictureSide || options->height > kit::kMaxPictureSide) {
                *why = "--size " + kit::OneLine(a.value) +
                       " is larger than a render can be (at most " +
                       std::to_string(kit::kMaxPictureSide) + " on a side)";
                return false;
            }
        } else if (a.option == "--threads") {
            char* end = nullptr;
            const long threads = std::strtol(a.value.c_str(), &end, 10);
            // An empty text would read as 0, hence its own test. A number too large for long comes
            // back as the largest long and fails the upper limit.
            if (a.value.empty() || *end || threads < 0 || threads > 1024) {
                *why = "--threads needs a number from 0 (every core) to 1024, not " +
                       kit::Quoted(a.value);
                return false;
            }
            options->threads = static_cast<Int32>(threads);
        }
    }
    return true;
}

bool RenderSession(Session& session, kit::RenderOptions options, std::string* why, RenderLog* log) {
    if (!session.doc) {
        *why = "no document is loaded";
        return false;
    }
    session.AnnounceNew();
    if (!HasOutputFile(session.doc)) {
        options.picture_folder = Filename(".");
        // Pictures of "stone.scene.json" are "stone_0000.png", not "stone.scene_0000.png".
        std::string name = session.doc->GetDocumentName().GetString().GetStd();
        // A name chosen by the caller wins. The 11 is the length of ".scene.json".
        if (!options.name.Content() && name.ends_with(".scene.json"))
            options.name = String(name.substr(0, name.size() - 11));
    }
    kit::ForgetFileMoves();
    // Files that a plug-in renamed during the render are listed under their final names.
    std::vector<GivenFolder> folders;
    // Shown takes the first folder that holds the file, so the output folder comes before the
    // scene's. With output /w/shots/out and scene folder "shots", a picture is shown as
    // /w/shots/out/a.png, the way -o named it.
    if (options.output.Content()) folders.push_back(Given(options.output.GetString().GetStd()));
    folders.push_back(Given(session.scene_dir));
    auto since = std::chrono::steady_clock::now();
    // The callback refers to folders and since, which live in this call, so it must not be kept
    // beyond it. The caller's own frame_done is copied into also before being replaced, and runs
    // last.
    options.frame_done = [&folders, &since, log, also = options.frame_done](
                             Int32 frame, const std::vector<Filename>& files) {
        RenderLog::Frame done{frame, {}, 0.0};
        for (const Filename& file : files) {
            done.files.push_back(kit::OneLine(Shown(file, folders)));
            GePrint(String("Wrote " + done.files.back()));
        }
        const auto now = std::chrono::steady_clock::now();
        // Time since the previous finished frame: frames done 3 and 5 seconds after the start get
        // 3 and 2. The first also carries the time taken to write the scene as text below.
        done.seconds = std::chrono::duration<double>(now - since).count();
        since = now;
        if (log) log->frames.push_back(std::move(done));
        if (also) also(frame, files);
    };
    if (!options.stop) options.stop = &stop_requested;
    // A frame's record carries what made it: the scene as it renders.
    std::string error;
    // Taken after AnnounceNew, so that changes nodes make on being announced are part of the
    // digest.
    const std::string text = kit::SaveSceneToString(session.doc, &error);
    if (!error.empty()) {
        *why = error;
        return false;
    }
    options.scene_digest = kit::RecordDigest(text);
    const kit::RenderReport report = kit::RenderDocument(session.doc, options);
    // Stored before the result is judged, so RenderJson has the report of failed and interrupted
    // renders too.
    if (log) log->report = report;
    if (report.result == RENDERRESULT_USERBREAK) {
        // On an empty list both iterators are the end and must not be read; the test for empty
        // below comes first. Complete frames 3, 4 and 5 with a stop at 6 give "interrupted at
        // frame 6; files of frames 3..5 are complete".
        const auto [first, last] =
            std::minmax_element(report.complete.begin(), report.complete.end());
        const std::string frames = report.complete.empty() ? std::string()
                                   : *first == *last ? "frame " + std::to_string(*first) + " are"
                                                     : "frames " + std::to_string(*first) + ".." +
                                                           std::to_string(*last) + " are";
        *why = "interrupted at frame " + std::to_string(report.stopped_at) + "; " +
               (report.complete.empty() ? std::string("no frame's files are complete")
                                        : "files of " + frames + " complete");
        return false;
    }
    const std::string unrecorded = report.unrecorded.empty()
                                       ? std::string()
                                       : "; its frames were written but are not recorded as done";
    // Tested before the result, so a shader failure fails the render whatever the result says.
    // Only the first is named here; the log's report holds them all.
    if (!report.failures.empty()) {
        *why = FailureLine(report.failures.front()) + unrecorded;
        return false;
    }
    if (report.result != RENDERRESULT_OK) {
        *why = (report.error.empty() ? kit::RenderResultName(report.result) : report.error) +
               unrecorded;
        return false;
    }
    return true;
}

// Needs a loaded document: unlike RenderSession, it does not test session.doc.
bool ShadersPrepare(Session& session, std::string* why) {
    session.AnnounceNew();
    BaseBitmap* bmp = BaseBitmap::Alloc();
    if (!bmp) {
        *why = "out of memory";
        return false;
    }
    // One pixel on one thread: only the shaders' preparation matters.
    kit::RenderOptions options;
    options.width = 1;
    options.height = 1;
    options.threads = 1;
    const kit::RenderReport report = kit::RenderPicture(session.doc, options, bmp);
    BaseBitmap::Free(bmp);
    if (!report.failures.empty()) {
        *why = FailureLine(report.failures.front());
        return false;
    }
    return true;
}

void RemoveTemporaryFilesOnSignals() {
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    // Puts the default action back as the handler starts. Without it, the signal raised in
    // OnEndSignal would call the handler again instead of ending the process.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Replaces the handlers of RemoveTemporaryFilesOnSignals, as both set the same two signals: the
// later call holds.
void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Writes that a signal meets go on: no file is left half-written.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Stays 0 when a caller's own stop flag ended the render, since only OnStopSignal sets it.
int StopSignal() { return stop_signal; }

}  // namespace qhost
