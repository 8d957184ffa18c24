// Texture paths across saves into other folders: a relative path is rewritten so it leads to the
// same file from the new folder, in the file and in the document that stays in memory; an
// absolute path stays as it was given.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../fixtures/test_files.h"
#include "api_material.h"
#include "scene/kit_scene.h"

namespace {

namespace fs = std::filesystem;

constexpr Int32 kBitmapFile = 1000;  // BITMAPSHADER_FILENAME

// The file name that the shader called name has in a saved scene text.
std::string SavedFile(const std::string& text, const std::string& name) {
    const kit::Json scene = kit::Json::parse(text);
    for (const kit::Json& shader : scene["materials"][0]["shaders"])
        if (shader["name"] == name) return shader["data"]["BITMAPSHADER_FILENAME"];
    ADD_FAILURE() << "no shader " << name << " in\n" << text;
    return {};
}

TEST(ScenePaths, SavesIntoOtherFoldersKeepEveryTextureWhereItWas) {
    test::TempDir dir;
    const fs::path home = dir.Path() / "home";
    const fs::path deep = dir.Path() / "b" / "deep";
    const fs::path side = dir.Path() / "c";
    for (const fs::path& folder : {home, deep, side}) fs::create_directories(folder);
    const std::string absolute = (dir.Path() / "library" / "wood.png").string();
    const struct {
        const char* shader;
        std::string given;   // as the document held it in home
        std::string first;   // in the file saved into b/deep
        std::string second;  // in the file saved next into c
    } cases[] = {
        {"Near", "tex/stone.png", "../../home/tex/stone.png", "../home/tex/stone.png"},
        {"Up", "../shared/grain.png", "../../shared/grain.png", "../shared/grain.png"},
        {"Far", absolute, absolute, absolute},
    };

    BaseDocument* doc = BaseDocument::Alloc();
    doc->SetDocumentPath(Filename(String(home.string())));
    BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
    mat->SetName("M");
    doc->InsertMaterial(mat);
    BaseShader* last = nullptr;
    for (const auto& c : cases) {
        BaseShader* shader = BaseShader::Alloc(Xbitmap);
        shader->SetName(c.shader);
        shader->GetDataInstance()->SetFilename(kBitmapFile, Filename(String(c.given)));
        mat->InsertShader(shader, last);
        last = shader;
    }

    std::string error;
    ASSERT_TRUE(kit::SaveScene(doc, Filename(String((deep / "s.scene.json").string())), &error))
        << error;
    const std::string first = test::ReadFile((deep / "s.scene.json").string());
    // The second save starts from the document as the first left it in memory.
    ASSERT_TRUE(kit::SaveScene(doc, Filename(String((side / "s.scene.json").string())), &error))
        << error;
    const std::string second = test::ReadFile((side / "s.scene.json").string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shader);
        EXPECT_EQ(SavedFile(first, c.shader), c.first);
        EXPECT_EQ(SavedFile(second, c.shader), c.second);
    }
    BaseDocument::Free(doc);
}

}  // namespace
