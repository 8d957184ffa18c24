// The render step of action files.
#include "action_steps.h"
#include "render.h"
#include "render/kit_render.h"

namespace qhost {

// Reads each member into the options before anything renders, so a malformed "size" or "frames"
// ends the step with *why set and no picture started.
bool Render(Session& session, const kit::Json& step, std::string* why) {
    kit::RenderOptions options;
    options.progress = false;  // steps of action files render quietly; `qhost render` shows it
    if (step.contains("size") &&
        !ParseSize(step["size"].get<std::string>(), &options.width, &options.height, why))
        return false;
    // "0:2" gives first_frame 0 and last_frame 2; has_frames tells the renderer that the range was
    // set by the step.
    if (step.contains("frames")) {
        kit::FrameRange range;
        if (!kit::ParseFrameRange(step["frames"].get<std::string>(), &range, why)) return false;
        options.first_frame = range.first;
        options.last_frame = range.last;
        options.frame_step = range.step;
        options.has_frames = true;
    }
    // Without "preview" the flags keep the default of RenderOptions.
    if (step.value("preview", false)) options.flags = RENDERFLAGS_PREVIEWRENDER;
    options.output = Filename(String(step.value("output", std::string())));
    options.name = String(step.value("name", std::string()));
    return RenderSession(session, options, why);
}

}  // namespace qhost
