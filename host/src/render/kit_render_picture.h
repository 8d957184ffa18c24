// The pictures of a render: one frame's picture of the document as it stands, and a frame of
// several sub-frames averaged.
#pragma once

#include <functional>

#include "render/kit_render_settings.h"

namespace kit {

class MultipassRender;
class RenderCrew;

// Renders the document as it stands into bmp with the crew's threads (called up for
// RowHelpers(s.height, s.threads)); mp, when given, receives the samples' multipass values.
void RenderFrame(BaseDocument* doc, const SceneParams& params, const Settings& s, Int32 frame,
                 BaseBitmap* bmp, MultipassRender* mp, RenderCrew& crew, RenderReport* report);

// A video post stage opened or closed (stage, open, frame, sub-frame); false when it failed.
using VideoPostStage = std::function<bool(Int32 stage, bool open, Int32 frame, Int32 subframe)>;

// A frame of several sub-frames, each at its own time between the frame and the next, each
// within the video posts' sub-frame stage; the frame's picture and layers are their average.
// *time: the document's time as last set. false when a video post failed or memory ran out (the
// report says which).
bool RenderSubFrames(BaseDocument* doc, const SceneParams& params, const Settings& s, Int32 frame,
                     MultipassRender* mp, const VideoPostStage& stage, BaseTime* time,
                     RenderReport* report);

}  // namespace kit
