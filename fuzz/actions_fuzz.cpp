// libFuzzer target for action files, run with the plug-in loaded against a small scene whose
// render settings have multipass on, a post-effect entry, an object buffer and the multipass video
// post, in a sandbox folder of its own; renders write their pictures and pass files there. A
// refused file answers why. Steps that name absolute or upward paths are left out, and so are
// renders of another size or frame range or of changed render settings (a fuzzer's render stays
// one small frame), so that no step writes outside the sandbox or runs for long.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "actions.h"
#include "fuzz_sandbox.h"
#include "scene/kit_scene.h"

namespace {

constexpr const char* kScene = R"({"version": 1, "materials": [
  {"type": "Mmaterial", "name": "Stone", "key": "stone",
   "data": {"MATERIAL_COLOR_SHADER": {"link": "mp"}},
   "shaders": [{"type": "Xnoise", "name": "Noise", "key": "noise"},
               {"type": "xmultipass", "name": "Multipass", "key": "mp",
                "data": {"XMULTIPASS_SHADER": {"link": "noise"}, "2005": true, "3005": true}}]}],
  "objects": [{"type": "Osphere", "name": "Ball", "data": {"SPHERE_MATERIAL": {"link": "stone"}}}],
  "render_settings": [
    {"type": "Rbase", "name": "Shot", "active": true,
     "data": {"RENDER_WIDTH": 4, "RENDER_HEIGHT": 3, "RENDER_MULTIPASS_ENABLE": true,
              "RENDER_MULTIPASS_PATH": "passes/shot"},
     "multipass": [
       {"type": "Tmultipass", "name": "Glow",
        "data": {"MULTIPASSOBJECT_TYPE": 999, "MULTIPASSOBJECT_OBJECTBUFFER": 1}},
       {"type": "Tmultipass", "name": "Mask",
        "data": {"MULTIPASSOBJECT_TYPE": 110, "MULTIPASSOBJECT_OBJECTBUFFER": 1}}],
     "video_posts": [{"type": 1029255, "name": "QuivaMultipassVp"}]}]})";

std::filesystem::path sandbox;

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Runs an action text on a fresh copy of the scene; false (with *error) when it is refused.
bool RunOnScene(const std::filesystem::path& folder, const std::string& text, std::string* error) {
    qhost::Session session;
    std::ostringstream printed;
    session.out = &printed;
    BaseDocument* doc = kit::LoadSceneFromString(
        kScene, Filename(String((folder / "fuzz.scene.json").string())), error, nullptr, true);
    fuzz::Require(doc != nullptr);
    session.Adopt(doc);
    return qhost::RunActionText(session, text, "fuzz.actions.json", error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Opening and closing the shader list once makes the host's window records before the exit
    // handler that ends the plug-ins, so they outlive it.
    sandbox = fuzz::EnterSandbox("actions_fuzz", [](const std::filesystem::path& folder) {
        std::string error;
        fuzz::Require(RunOnScene(
            folder, R"([{"action": "window", "do": "open"}, {"action": "window", "do": "close"}])",
            &error));
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (Contains(text, "\"/") || Contains(text, "..")) return 0;
    if (Contains(text, "render") &&
        (Contains(text, "\"size\"") || Contains(text, "\"frames\"") ||
         Contains(text, "render_settings") || Contains(text, "RENDER_")))
        return 0;
    // qhost prints the answer through kit::OneLine, so a refusal is one line when it says
    // something.
    std::string error;
    if (!RunOnScene(sandbox, text, &error)) fuzz::Require(!error.empty());
    fuzz::ClearSandbox(sandbox);
    return 0;
}
