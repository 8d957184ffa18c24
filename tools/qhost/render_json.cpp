/*
 * Merges what the log and the report know into one entry per frame, in a map keyed by frame number
 * so that the list comes out in order. Finished frames go in first, then skipped ones, failures
 * and the interrupted frame; where two speak of the same frame, the later one sets its status.
 */
#include "render_json.h"

#include <algorithm>
#include <map>

namespace qhost {

kit::Json RenderJson(const std::string& scene, const RenderLog& log, bool ok,
                     const std::string& error) {
    const kit::RenderReport& report = log.report;
    std::map<Int32, kit::Json> frames;
    for (const RenderLog::Frame& f : log.frames)
        frames[f.number] = {
            {"frame", f.number}, {"status", "done"}, {"seconds", f.seconds}, {"files", f.files}};
    for (const Int32 frame : report.skipped)
        frames[frame] = {{"frame", frame}, {"status", "skipped"}, {"files", kit::Json::array()}};
    kit::Json failures = kit::Json::array();
    for (const kit::ShaderFailure& f : report.failures) {
        const std::string reason = FailureLine(f);
        failures.push_back({{"shader", f.shader.GetStd()},
                            {"material", f.material.GetStd()},
                            {"frame", f.frame},
                            {"code", kit::RenderResultName(f.code)},
                            {"texture", f.texture},
                            {"reason", reason}});
        // Finds the frame's entry or makes one. A failed frame that was still written keeps its
        // files and seconds and only its status changes. With several failures in one frame the
        // last reason stays here, while the failures list has each.
        kit::Json& frame = frames[f.frame];
        frame["frame"] = f.frame;
        frame["status"] = "failed";
        frame["reason"] = reason;
        if (!frame.contains("files")) frame["files"] = kit::Json::array();
    }
    const bool stopped = report.result == RENDERRESULT_USERBREAK;
    // Replaces the whole entry, so an interrupted frame lists no files.
    if (stopped)
        frames[report.stopped_at] = {
            {"frame", report.stopped_at}, {"status", "interrupted"}, {"files", kit::Json::array()}};
    kit::Json out = {{"scene", scene},
                     {"status", ok        ? "done"
                                : stopped ? "interrupted"
                                          : "failed"}};
    if (!ok) out["error"] = error;
    kit::Json list = kit::Json::array();
    for (auto& [number, frame] : frames) list.push_back(std::move(frame));
    out["frames"] = std::move(list);
    out["failures"] = std::move(failures);
    return out;
}

}  // namespace qhost
