// Rendering for `qhost render` and the render step: options from text, the render itself, and
// what it tells the user.
#pragma once

#include <string>
#include <vector>

#include "actions.h"
#include "command_line.h"
#include "render/kit_render.h"

namespace qhost {

// "WxH" with both at least 1; false with *why otherwise.
bool ParseSize(const std::string& text, Int32* width, Int32* height, std::string* why);

// The line that says why a shader could not prepare: the shader, its material, the frame, the
// render code and a missing texture.
std::string FailureLine(const kit::ShaderFailure& failure);

// The render options of a command line (-o, --frames, --size, --threads, --preview,
// --skip-existing, --write-failed-frames) into *options, checked as `qhost render` checks them;
// false with *why (one line) for the first bad value. Other options are left alone.
bool ParseRenderOptions(const Arguments& args, kit::RenderOptions* options, std::string* why);

// Renders the session's document after announcing its new nodes (message 14). An output folder
// takes every file of the render, pass files too. Without one the pictures go where the render
// settings' output file says, else to the current folder, and pass files to the folder of the
// settings' multipass image path;
// without a name they take the render settings' file name, else the scene file's ("a" for
// "a.scene.json").
// options.progress decides whether the render shows its progress (see kit::RenderOptions);
// options.frame_done, when given, is called after each frame's lines; options.stop, when given,
// takes the place of the stop signals' flag.
// Prints one console line "Wrote FILE" per file as each frame's files are done, under their final
// names, in the form the paths were given (a relative output folder stays relative; control bytes
// escaped as error lines escape them); false with *why (one line) when the render failed, a
// shader could not prepare (naming the shader, its material, the frame and a missing texture), or
// a stop signal ended it ("interrupted at frame N; files of frames A..B are complete").
// Each frame's record carries the digest of the scene as it renders (see kit_frame_record.h).
// log, when given, receives each finished frame (its files as the Wrote lines show them and its
// seconds, files written included) and the render's report.
struct RenderLog {
    struct Frame {
        Int32 number = 0;
        std::vector<std::string> files;
        double seconds = 0.0;
    };
    std::vector<Frame> frames;
    kit::RenderReport report;
};
bool RenderSession(Session& session, kit::RenderOptions options, std::string* why,
                   RenderLog* log = nullptr);

// Whether every shader that the session's document renders with can prepare, checked as a render
// of its current frame prepares them; false with *why (the line a render would end with).
bool ShadersPrepare(Session& session, std::string* why);

// From now on Ctrl-C (SIGINT) and SIGTERM end qhost as they would, but first remove the temporary
// files of saves under way (a scene saved by `list --do ... -o`, a `save` action), so that no
// hidden `.q….saving` file stays.
void RemoveTemporaryFilesOnSignals();

// From now on Ctrl-C (SIGINT) and SIGTERM stop a render at its next picture row instead of
// ending the process: the frame being rendered writes nothing, finished frames keep their files.
void CatchStopSignals();
// The signal that stopped a render; 0 when none came.
int StopSignal();

}  // namespace qhost
