// The frame loop of a render (see kit_render.h for what it draws and in which order it calls the
// shaders): the settings, then for every frame the document executed at its time, its picture,
// its files and its record, between the video posts' stages.
#include "render/kit_render.h"

#include <unistd.h>

#include <chrono>
#include <new>
#include <optional>

#include "core/kit_world.h"
#include "render/kit_frame_files.h"
#include "render/kit_multipass_render.h"
#include "render/kit_render_files.h"
#include "render/kit_render_picture.h"
#include "render/kit_render_pool.h"
#include "render/kit_render_progress.h"

namespace kit {
namespace {

bool SameTime(const BaseTime& a, const BaseTime& b) {
    // Wide enough that no product of two times overflows.
    __extension__ using Wide = __int128;
    return Wide{a.numerator} * b.denominator == Wide{b.numerator} * a.denominator;
}

// One frame under way.
struct FrameStep {
    Int32 index = 0;  // counted from the range's first frame
    Int32 frame = 0;
    FrameRecordCheck check;  // what its record said
    std::size_t failures_before = 0;
    std::size_t files_before = 0;
    std::chrono::steady_clock::time_point start;
    bool failed = false;  // a shader could not prepare or layers are lost: not right
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the frames of one render share, and the steps of a frame.
class FrameRun {
public:
    FrameRun(BaseDocument* doc, const RenderOptions& options) : doc_(doc), options_(options) {}

    RenderReport report;
    Settings s;
    BaseTime last_time;  // the document's time as last set

    // The settings, the folders of the files, and the multipass image with the video posts'
    // layers; false: the report says why.
    bool Prepare();
    // The progress line on a terminal, for total frames.
    void ShowProgress(Int32 total);
    // The video posts' Execute for a stage; false when one failed (the report says so).
    bool Stage(Int32 vp, bool open, Int32 frame, Int32 subframe = 0);

    FrameStep Begin(Int32 index);
    // A frame whose record says that a render like this one made it counts without rendering.
    void Skip(const FrameStep& f);
    // false: the render stops before the frame (asked to, or the layers are lost).
    bool MayRender(const FrameStep& f);
    // The document at the frame's time and the frame's picture(s); false: the render stops.
    bool RenderPictures(FrameStep* f);
    bool WriteFiles(const FrameStep& f);
    // The frame's callback and its console line.
    void ReportFrame(const FrameStep& f);
    // Settles what is left, gives the document its time back and answers the report.
    RenderReport Finish(const BaseTime& original);

private:
    bool Fails(Int32 result, std::string why) {
        Fail(&report, result, std::move(why));
        return false;
    }

    BaseDocument* doc_;
    const RenderOptions& options_;
    SceneParams params_;
    FrameFileTargets targets_;
    MultipassRender mp_;
    std::string layers_lost_;  // empty when every layer was made
    std::optional<ProgressMeter> meter_;
};

bool FrameRun::Prepare() {
    std::string why;
    if (!LoadSceneParams(&params_, &why)) return Fails(RENDERRESULT_INVALIDPARAMETERS, why);
    if (!ResolveSettings(doc_, options_, params_, &s, &report)) return false;
    if (!options_.write_files) s.folder = Filename();
    if (s.folder.Content() && !MakeFolder(s.folder, &why))
        return Fails(RENDERRESULT_SAVINGFAILED, why);
    BeginRenderFiles();
    Filename video_post_path;
    PassFileTarget(doc_, options_, s, &targets_.pass_folder, &targets_.pass_stem, &video_post_path);
    if (!options_.write_files) targets_.pass_folder = Filename();
    if (!mp_.Prepare(doc_, s.width, s.height, s.alpha, (s.flags & RENDERFLAGS_FINAL) != 0, &why,
                     video_post_path))
        return Fails(RENDERRESULT_OUTOFMEMORY, why);
    // The pass files' folder is made as the pictures' is, before anything is written.
    if (mp_.Active() && targets_.pass_folder.Content() && !MakeFolder(targets_.pass_folder, &why))
        return Fails(RENDERRESULT_SAVINGFAILED, why);
    targets_.record_folder = s.folder.Content() ? s.folder : targets_.pass_folder;
    targets_.key = RecordKey(options_, s, targets_.pass_stem);
    // Layers that could not be made leave every frame without some of its passes.
    if (mp_.LostLayers() > 0)
        layers_lost_ = std::to_string(mp_.LostLayers()) +
                       (mp_.LostLayers() == 1 ? " layer" : " layers") +
                       " that video posts asked for could not be made";
    return true;
}

void FrameRun::ShowProgress(Int32 total) {
    if (!options_.progress || isatty(STDERR_FILENO) == 0) return;
    meter_.emplace(stderr, total, Int64{s.height} * s.subframes);
    s.rows_done = meter_->Rows();
}

bool FrameRun::Stage(Int32 vp, bool open, Int32 frame, Int32 subframe) {
    const Int32 code = mp_.Execute(vp, open, frame, subframe);
    if (code != RENDERRESULT_OK && report.result == RENDERRESULT_OK)
        Fail(&report, code, "a video post failed (" + RenderResultName(code) + ")");
    return code == RENDERRESULT_OK;
}

FrameStep FrameRun::Begin(Int32 index) {
    FrameStep f;
    f.index = index;
    f.frame = static_cast<Int32>(s.first + Int64{index} * s.step);
    if (options_.skip_existing && targets_.record_folder.Content())
        f.check = CheckFrameRecord(FrameRecordName(targets_.record_folder, s.name, f.frame),
                                   targets_.key);
    return f;
}

void FrameRun::Skip(const FrameStep& f) {
    report.skipped.push_back(f.frame);
    report.complete.push_back(f.frame);
    GePrint(String("frame " + std::to_string(f.frame) + " skipped: its files exist"));
}

bool FrameRun::MayRender(const FrameStep& f) {
    if (Stopped(s)) {
        report.stopped_at = f.frame;
        return Fails(RENDERRESULT_USERBREAK, "stopped");
    }
    if (!layers_lost_.empty() && !options_.write_failed_frames)
        return Fails(RENDERRESULT_OUTOFMEMORY,
                     "frame " + std::to_string(f.frame) + " failed: " + layers_lost_);
    return true;
}

bool FrameRun::RenderPictures(FrameStep* f) {
    f->failures_before = report.failures.size();
    f->start = std::chrono::steady_clock::now();
    f->files_before = report.files.size();
    if (meter_) meter_->StartFrame(f->index, f->frame);
    // A frame of one picture calls up its render threads before the document executes, so that
    // they are awake when the rows begin.
    std::optional<RenderCrew> crew;
    if (s.subframes == 1) crew.emplace(RowHelpers(s.height, s.threads));
    last_time = BaseTime{f->frame, kFramesPerSecond};
    doc_->SetTime(last_time);
    doc_->ExecutePasses(nullptr, true, true, true, 0);
    if (!Stage(VIDEOPOSTCALL_FRAME, true, f->frame)) return false;
    if (crew) {
        RenderFrame(doc_, params_, s, f->frame, mp_.Image(), &mp_, *crew, &report);
    } else {
        const VideoPostStage stage = [this](Int32 vp, bool open, Int32 frame, Int32 subframe) {
            return Stage(vp, open, frame, subframe);
        };
        if (!RenderSubFrames(doc_, params_, s, f->frame, &mp_, stage, &last_time, &report))
            return false;
    }
    if (report.result > RENDERRESULT_OK) return false;  // the picture itself failed
    if (Stopped(s)) {
        // The frame's rows are not all there: it writes nothing.
        report.stopped_at = f->frame;
        return Fails(RENDERRESULT_USERBREAK, "stopped");
    }
    // A shader that could not prepare left its channels black: the frame is not right.
    f->failed = report.failures.size() > f->failures_before || !layers_lost_.empty();
    if (f->failed && !options_.write_failed_frames) return false;
    ++report.frames;
    if (options_.frame_image) options_.frame_image(f->frame, *mp_.Image());
    return true;
}

bool FrameRun::WriteFiles(const FrameStep& f) {
    const auto close_frame = [&] { return Stage(VIDEOPOSTCALL_FRAME, false, f.frame); };
    if (!WriteFrameFiles(&mp_, s, targets_, f.frame, f.failed, SecondsSince(f.start), close_frame,
                         &report))
        return false;
    if (f.failed)
        report.unrecorded.push_back(f.frame);
    else
        report.complete.push_back(f.frame);
    return true;
}

void FrameRun::ReportFrame(const FrameStep& f) {
    const std::vector<Filename> frame_files(
        report.files.begin() + static_cast<std::ptrdiff_t>(f.files_before), report.files.end());
    const double seconds = SecondsSince(f.start);
    // A console that is no terminal (a file, a pipe, a farm's log), or one that the progress line
    // does not share, gets one line per finished frame as it finishes.
    const bool frame_line = options_.progress && !(meter_ && ConsoleEchoesToTerminal());
    const std::string again = f.check.why.empty() ? "" : "rendered again: " + f.check.why;
    const auto report_frame = [&] {
        if (options_.frame_done) options_.frame_done(f.frame, frame_files);
        std::string line = FrameDoneLine(f.frame, seconds, frame_files.size());
        if (frame_line && !again.empty()) line += " (" + again + ")";
        if (frame_line)
            GePrint(String(line));
        else if (options_.progress && !again.empty())
            GePrint(String("frame " + std::to_string(f.frame) + " " + again));
    };
    if (meter_)
        meter_->PrintAbove(report_frame);
    else
        report_frame();
}

RenderReport FrameRun::Finish(const BaseTime& original) {
    // A frame that failed while saving leaves the files it wrote under their names, not hidden.
    std::string why;
    if (!SettleFilesInFlight(&why) && report.result == RENDERRESULT_OK)
        Fail(&report, RENDERRESULT_SAVINGFAILED, why);
    if (!layers_lost_.empty() && report.result == RENDERRESULT_OK)
        Fail(&report, RENDERRESULT_OUTOFMEMORY, layers_lost_);
    meter_.reset();
    // The document gets back its time as it was written: the same moment in other numbers would
    // still change what is saved.
    doc_->SetTime(original);
    if (!SameTime(last_time, original)) doc_->ExecutePasses(nullptr, true, true, true, 0);
    return report;
}

// A render as the README tells it: the settings and folders first; then, between the video
// posts' opening and closing of the sequence, every frame of the range in turn: skipped when its
// record says it is done, else the document executed at its time, its picture rendered, its
// files written and named, its record left, its line printed. The first frame that fails stops
// the render.
RenderReport RenderDocumentFrames(BaseDocument* doc, const RenderOptions& options) {
    if (!doc) return Failed(RENDERRESULT_INVALIDPARAMETERS, "no document");
    FrameRun run(doc, options);
    if (!run.Prepare()) return run.report;
    const Settings& s = run.s;
    const BaseTime original = doc->GetTime();
    run.last_time = original;
    const Int32 total = static_cast<Int32>((Int64{s.last} - s.first) / s.step + 1);
    run.ShowProgress(total);
    if (run.Stage(VIDEOPOSTCALL_FRAMESEQUENCE, true, s.first)) {
        // Counted rather than compared with the last frame, which may be the largest Int32.
        for (Int32 i = 0; i < total; ++i) {
            FrameStep frame = run.Begin(i);
            if (frame.check.complete) {
                run.Skip(frame);
                continue;
            }
            if (!run.MayRender(frame) || !run.RenderPictures(&frame) || !run.WriteFiles(frame))
                break;
            run.ReportFrame(frame);
        }
        run.Stage(VIDEOPOSTCALL_FRAMESEQUENCE, false,
                  static_cast<Int32>(s.first + Int64{total - 1} * s.step));
    }
    return run.Finish(original);
}

}  // namespace

// --- Entry points ------------------------------------------------------------------------------

RenderReport RenderDocument(BaseDocument* doc, const RenderOptions& options) {
    try {
        return RenderDocumentFrames(doc, options);
    } catch (const std::bad_alloc&) {
        return Failed(RENDERRESULT_OUTOFMEMORY, "out of memory");
    }
}

RenderReport RenderPicture(BaseDocument* doc, const RenderOptions& options, BaseBitmap* bmp) {
    RenderReport report;
    try {
        SceneParams params;
        Settings s;
        std::string why;
        if (!doc || !bmp) {
            Fail(&report, RENDERRESULT_INVALIDPARAMETERS, "no document or no bitmap");
        } else if (!LoadSceneParams(&params, &why)) {
            Fail(&report, RENDERRESULT_INVALIDPARAMETERS, why);
        } else if (ResolveSettings(doc, options, params, &s, &report)) {
            Int32 frame = 0;
            if (CurrentFrame(doc, &frame)) {
                RenderCrew crew(RowHelpers(s.height, s.threads));
                RenderFrame(doc, params, s, frame, bmp, nullptr, crew, &report);
                if (report.result <= RENDERRESULT_OK) ++report.frames;
            } else
                Fail(&report, RENDERRESULT_INVALIDPARAMETERS, TimeBeyondFrames(doc));
        }
    } catch (const std::bad_alloc&) {
        Fail(&report, RENDERRESULT_OUTOFMEMORY, "out of memory");
    }
    return report;
}

bool ParseFrameRange(std::string_view text, FrameRange* range, std::string* why) {
    const auto number = [](std::string_view part, bool sign, Int32* out) {
        const bool negative = sign && part.starts_with('-');
        if (negative) part.remove_prefix(1);
        if (part.empty() || part.size() > 9) return false;
        Int32 value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        *out = negative ? -value : value;
        return true;
    };
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t colon = text.find(':', from);
        parts.push_back(text.substr(from, colon - from));
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    FrameRange r;
    const bool ok = parts.size() <= 3 && number(parts[0], true, &r.first) &&
                    number(parts.size() > 1 ? parts[1] : parts[0], true, &r.last) &&
                    (parts.size() < 3 || number(parts[2], false, &r.step)) && r.step >= 1 &&
                    r.first <= r.last;
    if (!ok) {
        if (why)
            *why = "\"" + std::string(text) +
                   "\" is no frame range (FIRST:LAST, FIRST:LAST:STEP or FRAME, FIRST <= LAST, "
                   "STEP >= 1)";
        return false;
    }
    *range = r;
    return true;
}

std::string RenderResultName(Int32 code) {
    switch (code) {
        case RENDERRESULT_OK:
            return "RENDERRESULT_OK";
        case RENDERRESULT_OUTOFMEMORY:
            return "RENDERRESULT_OUTOFMEMORY";
        case RENDERRESULT_SAVINGFAILED:
            return "RENDERRESULT_SAVINGFAILED";
        case RENDERRESULT_USERBREAK:
            return "RENDERRESULT_USERBREAK";
        case RENDERRESULT_INVALIDPARAMETERS:
            return "RENDERRESULT_INVALIDPARAMETERS";
        case INITRENDERRESULT_OUTOFMEMORY:
            return "INITRENDERRESULT_OUTOFMEMORY";
        case INITRENDERRESULT_ASSETMISSING:
            return "INITRENDERRESULT_ASSETMISSING";
        case INITRENDERRESULT_UNKNOWNERROR:
            return "INITRENDERRESULT_UNKNOWNERROR";
        case INITRENDERRESULT_THREADEDLOCK:
            return "INITRENDERRESULT_THREADEDLOCK";
        default:
            return "render result " + std::to_string(code);
    }
}

}  // namespace kit
