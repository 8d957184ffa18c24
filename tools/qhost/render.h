// Rendering for `qhost render` and the render step: options from text, the render itself, and
// what it tells the user.
#pragma once

#include <string>

#include "actions.h"
#include "render/kit_render.h"

namespace qhost {

// "WxH" with both at least 1; false with *why otherwise.
bool ParseSize(const std::string& text, Int32* width, Int32* height, std::string* why);

// Renders the session's document after announcing its new nodes (message 14). Without an output
// folder the pictures go where the render settings' output file says, else to the current folder;
// without a name they take the render settings' file name, else the scene file's ("a" for
// "a.scene.json").
// options.progress decides whether a terminal shows the render's progress line.
// Prints one console line "Wrote FILE" per picture; false with *why (one line) when the render
// failed or a shader could not prepare.
bool RenderSession(Session& session, kit::RenderOptions options, std::string* why);

}  // namespace qhost
