// The render step of action files.
#include "action_steps.h"
#include "render.h"
#include "render/kit_render.h"

namespace qhost {

bool Render(Session& session, const kit::Json& step, std::string* why) {
    kit::RenderOptions options;
    options.progress = false;  // steps of action files render quietly; `qhost render` shows it
    if (step.contains("size") &&
        !ParseSize(step["size"].get<std::string>(), &options.width, &options.height, why))
        return false;
    if (step.contains("frames")) {
        if (!kit::ParseFrameRange(step["frames"].get<std::string>(), &options.first_frame,
                                  &options.last_frame, why))
            return false;
        options.has_frames = true;
    }
    if (step.value("preview", false)) options.flags = RENDERFLAGS_PREVIEWRENDER;
    options.output = Filename(String(step.value("output", std::string())));
    options.name = String(step.value("name", std::string()));
    return RenderSession(session, options, why);
}

}  // namespace qhost
