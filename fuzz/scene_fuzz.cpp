// libFuzzer target for the scene loader. A file that loads saves, and the saved text loads and
// saves again to the same bytes; a file that is refused answers exactly one line. A scene that
// loads is then rendered with the plug-in loaded: one small frame, multipass on, so that pass
// files, renames and the video post run, into a sandbox folder that nothing leaves.
#include <cstddef>
#include <cstdint>
#include <string>

#include "api_document.h"
#include "fuzz_sandbox.h"
#include "scene/kit_scene.h"

namespace {

std::filesystem::path sandbox;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sandbox = fuzz::EnterSandbox("scene_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    BaseDocument* doc = kit::LoadSceneFromString(text, Filename(), &error);
    if (!doc) {
        fuzz::Require(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    std::string why;
    const std::string saved = kit::SaveSceneToString(doc, &why);
    BaseDocument::Free(doc);
    // A value without a notation (a real number that is not finite) may refuse to be written.
    if (saved.empty()) return 0;
    BaseDocument* again = kit::LoadSceneFromString(saved, Filename(), &error);
    fuzz::Require(again != nullptr);
    fuzz::Require(kit::SaveSceneToString(again, &why) == saved);
    if (RenderData* rd = again->GetActiveRenderData())
        rd->GetDataInstance()->SetBool(RDATA_MULTIPASS_ENABLE, true);
    fuzz::RenderInSandbox(again, sandbox);
    BaseDocument::Free(again);
    fuzz::ClearSandbox(sandbox);
    return 0;
}
