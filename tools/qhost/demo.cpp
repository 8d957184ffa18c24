#include "demo.h"

#include "api_material.h"
#include "kit_resource.h"
#include "kit_scene.h"

namespace qhost {

namespace {

// The ID of a parameter of a host node type, from its description.
Int32 ParameterId(Int32 type, const char* symbol) {
    const kit::ResParameter* param = kit::FindParameter(type, symbol);
    return param ? param->id : 0;
}

BaseMaterial* MakeMaterial(BaseDocument* doc, const char* name, BaseMaterial* pred) {
    BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
    if (!mat) return nullptr;
    mat->SetName(name);
    doc->InsertMaterial(mat, pred);
    return mat;
}

bool Build(BaseDocument* doc, std::string* error) {
    BaseMaterial* mat = MakeMaterial(doc, "Noisy", nullptr);
    BaseMaterial* second = mat ? MakeMaterial(doc, "Plain", mat) : nullptr;
    BaseShader* noise = BaseShader::Alloc(Xnoise);
    const Int32 color_shader = ParameterId(Mmaterial, "MATERIAL_COLOR_SHADER");
    const Int32 scale = ParameterId(Xnoise, "NOISESHADER_SCALE");
    const Int32 color = ParameterId(Mmaterial, "MATERIAL_COLOR_COLOR");
    if (!second || !noise || !color_shader || !scale || !color) {
        if (noise) BaseShader::Free(noise);
        *error = "the host's material or noise shader is missing";
        return false;
    }
    noise->SetName("Noise");
    noise->GetDataInstance()->SetReal(scale, 8.0);
    mat->InsertShader(noise);
    mat->GetDataInstance()->SetLink(color_shader, noise);
    second->GetDataInstance()->SetVector(color, Vector(0.2, 0.4, 0.8));
    return true;
}

}  // namespace

std::filesystem::path WriteDemo(const std::filesystem::path& dir, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        *error = dir.string() + ": cannot make the folder: " + ec.message();
        return {};
    }
    BaseDocument* doc = BaseDocument::Alloc();
    if (!doc) {
        *error = "out of memory";
        return {};
    }
    const std::filesystem::path file = dir / "demo.scene.json";
    const bool saved =
        Build(doc, error) && kit::SaveScene(doc, Filename(String(file.string())), error);
    BaseDocument::Free(doc);
    return saved ? file : std::filesystem::path();
}

}  // namespace qhost
