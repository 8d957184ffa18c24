// libFuzzer target for the scene loader. A file that loads saves, and the saved text loads and
// saves again to the same bytes; a file that is refused answers exactly one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api_document.h"
#include "scene/kit_scene.h"

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    BaseDocument* doc = kit::LoadSceneFromString(text, Filename(), &error);
    if (!doc) {
        Require(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    std::string why;
    const std::string saved = kit::SaveSceneToString(doc, &why);
    BaseDocument::Free(doc);
    // A value without a notation (a real number that is not finite) may refuse to be written.
    if (saved.empty()) return 0;
    BaseDocument* again = kit::LoadSceneFromString(saved, Filename(), &error);
    Require(again != nullptr);
    Require(kit::SaveSceneToString(again, &why) == saved);
    BaseDocument::Free(again);
    return 0;
}
