#include "render.h"

#include <charconv>

#include "core/kit_file_moves.h"
#include "core/kit_resource.h"

namespace qhost {

namespace {

bool ParsePositive(std::string_view text, Int32* out) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *out);
    return ec == std::errc() && ptr == end && *out > 0;
}

// Whether the active render settings name an output file.
bool HasOutputFile(const BaseDocument* doc) {
    const RenderData* rd = doc->GetActiveRenderData();
    const kit::ResParameter* path = kit::FindParameter(Trenderdata, "RENDER_PATH");
    return rd && path && rd->GetDataInstance()->GetFilename(path->id).Content();
}

}  // namespace

bool ParseSize(const std::string& text, Int32* width, Int32* height, std::string* why) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos || !ParsePositive(std::string_view(text).substr(0, x), width) ||
        !ParsePositive(std::string_view(text).substr(x + 1), height)) {
        *why = "\"" + text + "\" is no picture size such as 320x240";
        return false;
    }
    return true;
}

bool RenderSession(Session& session, kit::RenderOptions options, std::string* why) {
    if (!session.doc) {
        *why = "no document is loaded";
        return false;
    }
    session.AnnounceNew();
    if (!HasOutputFile(session.doc)) {
        if (!options.output.Content()) options.output = Filename(".");
        // Pictures of "stone.scene.json" are "stone_0000.png", not "stone.scene_0000.png".
        std::string name = session.doc->GetDocumentName().GetString().GetStd();
        if (!options.name.Content() && name.ends_with(".scene.json"))
            options.name = String(name.substr(0, name.size() - 11));
    }
    kit::ForgetFileMoves();
    const kit::RenderReport report = kit::RenderDocument(session.doc, options);
    // Files that a plug-in renamed during the render are listed under their final names.
    for (const Filename& file : report.files)
        GePrint(String("Wrote " + kit::CurrentFileName(file).GetString().GetStd()));
    if (!report.failures.empty()) {
        const kit::ShaderFailure& f = report.failures.front();
        *why = "the shader \"" + f.shader.GetStd() + "\" of the material \"" + f.material.GetStd() +
               "\" could not prepare for frame " + std::to_string(f.frame) + " (" +
               kit::RenderResultName(f.code) + ")";
        return false;
    }
    if (report.result != RENDERRESULT_OK) {
        *why = report.error.empty() ? kit::RenderResultName(report.result) : report.error;
        return false;
    }
    return true;
}

}  // namespace qhost
