// libFuzzer target for action files, run against a small scene in a folder of its own. A refused
// file answers why. Steps that name absolute or upward paths are left out, so that
// no step writes outside that folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "actions.h"
#include "scene/kit_scene.h"

namespace {

constexpr const char* kScene = R"({"version": 1, "materials": [
  {"type": "Mmaterial", "name": "Stone", "key": "stone",
   "shaders": [{"type": "Xnoise", "name": "Noise", "key": "noise"}]}]})";

void Require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/actions_fuzz_XXXXXX";
    Require(mkdtemp(pattern) != nullptr);
    std::filesystem::current_path(pattern);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find("\"/") != std::string::npos || text.find("..") != std::string::npos ||
        text.find("render") != std::string::npos)
        return 0;
    std::string error;
    qhost::Session session;
    std::ostringstream printed;
    session.out = &printed;
    kit::SceneKeys keys;
    BaseDocument* doc = kit::LoadSceneFromString(kScene, Filename(), &error, &keys, true);
    Require(doc != nullptr);
    session.Adopt(doc, std::move(keys));
    // qhost prints the answer through kit::OneLine, so a refusal is one line when it says
    // something.
    if (!qhost::RunActionText(session, text, "fuzz.actions.json", &error)) Require(!error.empty());
    return 0;
}
