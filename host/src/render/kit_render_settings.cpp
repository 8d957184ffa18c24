// The settings of one render: options first, then the active render settings, then the defaults.
#include "render/kit_render_settings.h"

#include <cmath>
#include <limits>

#include "render/kit_image_io.h"
#include "render/kit_render_pool.h"

namespace kit {
namespace {

// Gathers what one render needs into a Settings and refuses values that it could not work with.
// ResolveSettings settles size, threads and formats, then hands over to ResolveFrames and
// ResolveOutput. Every refusal goes through Invalid, which fills the report, and the first one
// ends the work. Settings is then only partly filled, so a caller may use it only after true.
constexpr Int32 kMaxSide = kMaxPictureSide;

// Returns false in every case, so that a check can record its reason and leave in one statement.
bool Invalid(RenderReport* report, std::string why) {
    report->result = RENDERRESULT_INVALIDPARAMETERS;
    report->error = std::move(why);
    return false;
}

}  // namespace

// The frame at the document's time; false when that lies beyond the frames a render can number.
bool CurrentFrame(const BaseDocument* doc, Int32* frame) {
    // Rounds to the nearest frame rather than down, so a time a hair below a frame still lands on
    // it.
    const Float frames = std::round(doc->GetTime().Get() * kFramesPerSecond);
    // Tested before the cast, which is undefined for a value outside Int32. The negated form
    // refuses NaN as well, and *frame stays untouched on failure.
    if (!(std::fabs(frames) <= std::numeric_limits<Int32>::max())) return false;
    *frame = static_cast<Int32>(frames);
    return true;
}

std::string TimeBeyondFrames(const BaseDocument* doc) {
    const BaseTime t = doc->GetTime();
    // Quotes the time as its fraction, since there is no frame number to name.
    return "the document's time " + std::to_string(t.numerator) + "/" +
           std::to_string(t.denominator) + " lies beyond every frame";
}

// The name becomes part of a file's path, so separators and the two directory names are refused;
// otherwise it could lead out of the folder.
bool ValidName(const String& name) {
    const std::string& s = name.GetStd();
    if (s.empty() || s == "." || s == "..") return false;
    for (const char c : s)
        if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

// Drops the folders and then the suffix: shots/take.png gives take.
String StemOf(const Filename& file) {
    Filename f = file.GetFile();
    f.ClearSuffix();
    return f.GetString();
}

namespace {

// The frames to render and the sub-frames of each.
bool ResolveFrames(BaseDocument* doc, const RenderOptions& options, const SceneParams& params,
                   const RenderData* rd, Settings* s, RenderReport* report) {
    // The range comes whole from one source, never mixed. Only the options carry a step; in the
    // other cases s->step keeps the value it came with.
    if (options.has_frames) {
        s->first = options.first_frame;
        s->last = options.last_frame;
        s->step = options.frame_step;
    } else if (rd) {
        s->first = GetLong(rd, params.frame_start);
        s->last = GetLong(rd, params.frame_end);
    } else if (!CurrentFrame(doc, &s->first)) {
        return Invalid(report, TimeBeyondFrames(doc));
    } else {
        s->last = s->first;
    }
    if (s->first > s->last)
        return Invalid(report, "frame range " + std::to_string(s->first) + ":" +
                                   std::to_string(s->last) + " runs backwards");
    // Must come before the division by step below.
    if (s->step < 1)
        return Invalid(report, "frame step " + std::to_string(s->step) + " is below 1");
    // The range holds (last - first) / step + 1 frames, hence >= for "more than": 1 to 10 in steps
    // of 3 gives 9 / 3 = 3, so 4 frames. Int64 is needed because the difference of two Int32
    // values can overflow.
    if ((Int64{s->last} - s->first) / s->step >= kMaxFrames)
        return Invalid(report, "frame range " + std::to_string(s->first) + ":" +
                                   std::to_string(s->last) + " has more than " +
                                   std::to_string(kMaxFrames) + " frames");

    // Sub-frames come from the render settings alone; without any there is one per frame.
    s->subframes = rd ? GetLong(rd, params.subframes) : 1;
    if (s->subframes < 1 || s->subframes > kMaxSubFrames)
        return Invalid(report, std::to_string(s->subframes) + " sub-frames are outside 1 to " +
                                   std::to_string(kMaxSubFrames));
    return true;
}

// Where the pictures go and the name they begin with.
bool ResolveOutput(BaseDocument* doc, const RenderOptions& options, const SceneParams& params,
                   const RenderData* rd, Settings* s, RenderReport* report) {
    Filename output_file = rd ? GetFilename(rd, params.render_path) : Filename();
    // A relative path is taken from the document's folder, if it has one. Content() is asked
    // first, as front() on an empty string is undefined.
    if (output_file.Content() && output_file.GetString().GetStd().front() != '/' &&
        doc->GetDocumentPath().Content())
        output_file = doc->GetDocumentPath() + output_file;
    if (options.output.Content()) {
        s->folder = options.output;
    } else if (output_file.Content()) {
        s->folder =
            output_file.GetDirectory().Content() ? output_file.GetDirectory() : Filename(".");
    } else {
        s->folder = options.picture_folder;
    }
    // Chosen apart from the folder: an output folder from the options can go with a name from the
    // render settings' path.
    if (options.name.Content()) {
        s->name = options.name;
    } else if (output_file.Content()) {
        s->name = StemOf(output_file);
    } else if (doc->GetDocumentName().Content()) {
        s->name = StemOf(doc->GetDocumentName());
    }
    // Also catches a stem that came out empty, not only a document without a name.
    if (!s->name.Content()) s->name = "render";
    // Without a folder the name is not checked.
    if (s->folder.Content() && !ValidName(s->name))
        return Invalid(report, "\"" + s->name.GetStd() + "\" cannot name a picture file");
    return true;
}

}  // namespace

// Options first, then the active render settings, then the defaults.
bool ResolveSettings(BaseDocument* doc, const RenderOptions& options, const SceneParams& params,
                     Settings* s, RenderReport* report) {
    const RenderData* rd = doc->GetActiveRenderData();
    // Zero or a negative option counts as not given. The range check below then covers the value
    // from whichever source it came.
    s->width = options.width > 0 ? options.width
               : rd              ? GetLong(rd, params.render_width)
                                 : kDefaultWidth;
    s->height = options.height > 0 ? options.height
                : rd               ? GetLong(rd, params.render_height)
                                   : kDefaultHeight;
    if (s->width < 1 || s->width > kMaxSide || s->height < 1 || s->height > kMaxSide)
        return Invalid(report, "picture size " + std::to_string(s->width) + " x " +
                                   std::to_string(s->height) + " is outside 1 to " +
                                   std::to_string(kMaxSide));
    // Unlike a negative size, a negative thread count is an error; 0 asks for one thread per core.
    if (options.threads < 0) return Invalid(report, "a negative thread count");
    s->threads = options.threads > 0 ? options.threads : CoreCount();
    s->flags = options.flags;
    s->stop = options.stop;
    s->alpha = GetBool(rd, params.render_alpha);

    s->formats = options.formats;
    if (s->formats.empty()) {
        // The render settings' format cycle: PNG, TIFF, PNG 16, TIFF 16, OpenEXR half, float.
        const Int32 choice = rd ? GetLong(rd, params.render_format) : 0;
        // From 4 on it is OpenEXR; below that, odd choices are TIFF and even ones PNG. Choices 2,
        // 3 and 4 add the 16-bit flag, so 3 is TIFF with 16 bits, while 5 is OpenEXR without the
        // flag.
        s->formats.push_back(choice >= 4 ? FILTER_EXR : choice % 2 ? FILTER_TIF : FILTER_PNG);
        s->savebits = choice == 2 || choice == 3 || choice == 4 ? SAVEBIT_16BITCHANNELS : 0;
    }
    // Meant for formats from the options, as the cycle above yields only these three.
    for (const Int32 format : s->formats)
        if (format != FILTER_PNG && format != FILTER_TIF && format != FILTER_EXR)
            return Invalid(report, "unknown picture format " + std::to_string(format));

    // ResolveOutput runs only when the frames are accepted, so the report keeps the first error.
    return ResolveFrames(doc, options, params, rd, s, report) &&
           ResolveOutput(doc, options, params, rd, s, report);
}

}  // namespace kit
