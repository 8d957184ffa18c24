// The settings of one render, as the options, the active render settings and the defaults decide
// them (in that order): the picture, the threads, the formats, the frames and where the pictures
// go.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "render/kit_render.h"
#include "render/kit_render_build.h"

namespace kit {

inline constexpr Int32 kDefaultWidth = 320;
inline constexpr Int32 kDefaultHeight = 240;

struct Settings {
    Int32 width = kDefaultWidth;
    Int32 height = kDefaultHeight;
    Int32 threads = 1;
    Int32 flags = RENDERFLAGS_FINAL;
    bool alpha = false;  // the picture has an alpha channel: 1 where a ray hit something
    std::vector<Int32> formats;
    Int32 savebits = 0;  // SAVEBIT_* of the pictures; 0: 8 bits, float for OpenEXR
    Int32 first = 0;
    Int32 last = 0;
    Int32 step = 1;       // every step-th frame from first to last
    Int32 subframes = 1;  // pictures averaged into each frame
    Filename folder;      // empty: write nothing
    // Rows rendered, counted for the progress line; null when none is shown.
    std::atomic<Int64>* rows_done = nullptr;
    // Set to stop the render at the next row; null: runs to the end.
    const std::atomic<bool>* stop = nullptr;
    String name;
};

inline bool Stopped(const Settings& s) { return s.stop && s.stop->load(std::memory_order_relaxed); }

// false with the report failed (RENDERRESULT_INVALIDPARAMETERS) when they cannot render.
bool ResolveSettings(BaseDocument* doc, const RenderOptions& options, const SceneParams& params,
                     Settings* s, RenderReport* report);

// The frame at the document's time; false when that lies beyond the frames a render can number.
bool CurrentFrame(const BaseDocument* doc, Int32* frame);
std::string TimeBeyondFrames(const BaseDocument* doc);

// A name that a file can take: not empty, no "." or "..", no slash and no control character.
bool ValidName(const String& name);
// A file's name without its folder and suffix.
String StemOf(const Filename& file);

inline void Fail(RenderReport* report, Int32 result, std::string why) {
    report->result = result;
    report->error = std::move(why);
}

inline RenderReport Failed(Int32 result, std::string why) {
    RenderReport report;
    Fail(&report, result, std::move(why));
    return report;
}

}  // namespace kit
