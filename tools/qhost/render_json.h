// `qhost render --json`: one report of the whole render for scripts and farm wrappers.
#pragma once

#include <string>

#include "core/kit_text.h"
#include "render.h"

namespace qhost {

// {"scene", "status": "done" | "failed" | "interrupted", "error" (unless done), "frames":
// [{"frame", "status": "done" | "skipped" | "failed" | "interrupted", "seconds", "files",
// "reason"}], "failures": [{"shader", "material", "frame", "code", "texture", "reason"}]}; frames
// in order.
kit::Json RenderJson(const std::string& scene, const RenderLog& log, bool ok,
                     const std::string& error);

}  // namespace qhost
