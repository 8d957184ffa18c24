// The host kit's renderer: ray-traces a document's spheres and planes as one camera sees them,
// lit by one light with shadows, and shades every hit with its material's channels, sampling
// their shaders through the render protocol on several threads.
//
// Scene: the document's objects (Osphere, Oplane, Ocamera, Olight; children included), read
// through the parameters of their descriptions. The first camera and the first light count; a
// missing camera or light takes the defaults of its description (a camera at (0, 0, -5) looking
// at the origin, a white light at (5, 5, -5) with shadows). The camera's field of view is
// horizontal, +x is right and +y up on the picture. An object without a material is grey.
//
// Shading of a hit, with the material's switched-on channels:
//   colour    = Color colour x brightness x the Color shader's sample (when it has one)
//   diffusion = Diffusion brightness x the grey of its shader's sample (1 when switched off)
//   result    = colour x diffusion x the light arriving with shadows + Luminance colour x
//               brightness x its shader's sample
// Each shader is sampled with a ChannelData whose p is the hit's UV (x, y; z = 0), n the normal,
// d the ray direction, t the document time and vd a VolumeData of the hit and the light. Spheres
// map u around the vertical axis (0.5 facing -z) and v from the top (0) to the bottom (1); planes
// use the hit's coordinates along two axes of the plane, one unit per texture square.
//
// Render protocol, on the calling thread before any sampling: for each material that an object
// uses, in the order of the objects, the shaders of its switched-on channels get InitRender, in
// passes: a pass initialises every channel shader not initialised yet, and passes repeat until one
// initialises nothing. A shader's InitRender may change the material's channels (a channel
// shader links its source into other channels and switches them on); the next pass then sees the
// change. Only when a material's passes are done are its channel shaders resolved (links read
// with the render's document) for sampling. Every shader gets InitRender at most once per
// picture, however many channels or materials use it. Sampling then runs on the render threads.
// Afterwards every shader whose InitRender succeeded gets FreeRender once, in reverse order.
// A shader whose InitRender fails makes its channels black, is reported in the failures, gets no
// FreeRender, and its code becomes the render's result (the first failure's code wins). Such a
// picture is not right: RenderPicture still finishes it, but RenderDocument writes none of that
// frame's files and stops there (unless RenderOptions::write_failed_frames).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api_multipass.h"
#include "api_render.h"

namespace kit {

// The largest picture side.
inline constexpr Int32 kMaxPictureSide = 16384;
// Frames are whole multiples of this many per second of document time.
inline constexpr Int32 kFramesPerSecond = 30;
// The most frames that one render covers (more than an hour of frames); a longer range is refused
// before anything renders.
inline constexpr Int32 kMaxFrames = 108000;
// The most sub-frames per frame (the render settings' RENDER_SUBFRAMES). With more than one, each
// frame is rendered at that many times spread evenly from the frame to the next (the first at the
// frame's own time), each between the video posts' openings and closings of stage 2
// (VIDEOPOSTCALL_SUBFRAME); the frame's picture and layers are the average of the sub-frames.
inline constexpr Int32 kMaxSubFrames = 64;

struct RenderOptions {
    // Picture size; 0 takes the render settings' width or height (320 x 240 without settings).
    Int32 width = 0;
    Int32 height = 0;
    // Render threads; 0: one per core.
    Int32 threads = 0;
    // InitRenderStruct::flags: RENDERFLAGS_FINAL, or RENDERFLAGS_PREVIEWRENDER for a preview.
    Int32 flags = RENDERFLAGS_FINAL;
    // Where pictures go: `<output>/<name>_<frame, 4 digits>.<png|tif>`. An empty output takes the
    // folder of the render settings' output file (relative to the document's folder); with
    // neither, nothing is written. An output takes the place of the folder of the render
    // settings' multipass image path too (for the host's pass files and for what the video
    // posts see), so that every file of the render lands in it. An empty name takes the output
    // file's name, else the document's name without its suffix, else "render".
    Filename output;
    // Where pictures go when neither output nor the render settings name a folder (the
    // multipass image path keeps its own folder).
    Filename picture_folder;
    String name;
    // FILTER_PNG, FILTER_TIF and/or FILTER_EXR (8 bits, float); empty takes the render
    // settings' format (PNG without).
    std::vector<Int32> formats;
    // Frames first to last, every frame_step-th from the first; without a range, the render
    // settings' range (the document's current frame without settings).
    bool has_frames = false;
    Int32 first_frame = 0;
    Int32 last_frame = 0;
    Int32 frame_step = 1;
    // Frames whose record says that this render made them and that their files all exist
    // complete are not rendered again (see kit_frame_record.h); every frame rendered right leaves
    // such a record.
    bool skip_existing = false;
    // What decides the files beyond the options and the render settings: a digest of the
    // document's content (qhost gives its saved scene's), which each frame's record carries.
    std::string scene_digest;
    // A frame in which a shader cannot prepare, or whose layers could not all be made, is not
    // right: by default it writes no file (none of it takes its name), leaves no record, and the
    // render stops there with the failure. With this set such frames are written all the same and
    // the render goes on, but they are never recorded as done, and the failure is still reported.
    bool write_failed_frames = false;
    // A progress line on stderr (frame k of n, a bar of the part of the frame done, the time
    // left; see kit_render_progress.h) when stderr is a terminal; and one console line per
    // finished frame (its number, seconds and files) unless the progress line is shown and the
    // console's echo is a terminal too.
    bool progress = true;
    // Called on the calling thread after each rendered frame, once its files exist under their
    // final names (the video posts' closing of the frame has run), with the files as the render
    // named them (follow them with CurrentFileName).
    std::function<void(Int32 frame, const std::vector<Filename>& files)> frame_done;
    // Called on the calling thread after each frame is rendered, before its files are written,
    // with the frame's picture and its layers (an in-memory render reads them here).
    std::function<void(Int32 frame, const MultipassBitmap& image)> frame_image;
    // false: the render writes no file at all (no pictures, pass files or records), whatever
    // the output and the render settings say.
    bool write_files = true;
    // When it turns true (a signal handler sets it), the render stops at the next picture row:
    // the frame being rendered writes no file, finished frames keep theirs, the result is
    // RENDERRESULT_USERBREAK.
    const std::atomic<bool>* stop = nullptr;
};

struct ShaderFailure {
    String shader;    // the shader's name
    String material;  // the material whose channel it sits in
    Int32 frame = 0;
    Int32 code = 0;  // what its InitRender answered
    // For a bitmap shader (or a shader that links to one) whose texture is not found: the file as
    // the scene names it and where it was looked for. Empty otherwise.
    std::string texture;
};

struct RenderReport {
    // RENDERRESULT_OK, a RENDERRESULT_* failure, or the first failing InitRender code.
    Int32 result = RENDERRESULT_OK;
    std::string error;  // why, for RENDERRESULT_* failures
    std::vector<ShaderFailure> failures;
    std::vector<Filename> files;  // written pictures, in order
    Int32 frames = 0;             // frames rendered
    std::vector<Int32> skipped;   // frames not rendered because their files exist
    std::vector<Int32> complete;  // frames whose files all exist: rendered or skipped
    Int32 stopped_at = 0;         // with RENDERRESULT_USERBREAK: the frame that was stopped
    // Frames written although they failed (write_failed_frames): they have no record.
    std::vector<Int32> unrecorded;
    std::string layers_lost;  // why the layers could not all be made; empty when they were
    Int32 threads = 0;        // render threads that ran
    Int64 samples = 0;        // pixels traced
};

// Renders every frame of the range: sets the document's time to the frame, executes the document
// (ExecutePasses), renders, and writes the frame's pictures. Afterwards the document gets its
// time back (and is executed again when that changed it). Stops at the first picture that cannot
// be written (RENDERRESULT_SAVINGFAILED). Throws nothing.
RenderReport RenderDocument(BaseDocument* doc, const RenderOptions& options);

// Renders the document as it stands (no time change, no execution, no files) into bmp, which is
// made width x height at depth 24 (options.width/height, or the render settings'). Throws
// nothing.
RenderReport RenderPicture(BaseDocument* doc, const RenderOptions& options, BaseBitmap* bmp);

// `<folder>/<name>_<frame, 4 digits>.<suffix of format>`; a negative frame has a minus sign
// before its digits (`name_-0005.png`).
Filename FrameFileName(const Filename& folder, const String& name, Int32 frame, Int32 format);

// A frame range as text: "A:B", "A:B:STEP" (every STEP-th frame from A up to B) or "A", with
// A <= B, STEP >= 1 and frames that may be negative (pre-roll).
struct FrameRange {
    Int32 first = 0;
    Int32 last = 0;
    Int32 step = 1;
};
// false with *why when text is no such range; *range is then unchanged.
bool ParseFrameRange(std::string_view text, FrameRange* range, std::string* why);

// The name of a render result or InitRender code ("INITRENDERRESULT_ASSETMISSING", ...).
std::string RenderResultName(Int32 code);

}  // namespace kit
