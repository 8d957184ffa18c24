// Shared set-up of the plug-in's unit tests: the plug-in's objects are linked into the test
// program and started once, the way the host starts a plug-in; each test builds its own
// documents with the helpers below.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "api_description.h"
#include "api_multipass.h"
#include "api_plugin.h"
#include "core/kit_registry.h"
#include "core/kit_world.h"
#include "quiva_shaders.h"

namespace test {

// The host's function tables as they were before the plug-in replaced entries.
struct HostTables {
    GeneralFunctionTable general;
    ShaderFunctionTable shaders;
};
const HostTables& OriginalHostTables();

std::string SourceDir();

// A test name made of a case's description.
std::string CaseName(const char* what);

// Test-only shader types.
enum : Int32 {
    ID_CODE_SHADER = 1990001,    // InitRender answers its container's value 1000; colour 1001
    ID_PICK_SHADER = 1990002,    // described by tests/plugin/res/description/xpicktest.res
    ID_TEST_MATERIAL = 1990003,  // a material described by mtestmat.res
    CODE_SHADER_RESULT = 1000,
    CODE_SHADER_COLOR = 1001,
};

// A document made active for the test, freed at its end.
class Scene {
public:
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    BaseDocument* doc() const { return doc_; }
    BaseMaterial* AddMaterial(const char* name);
    // A new shader in the material's shader list, linked into the given field (0: none).
    BaseShader* AddShader(BaseMaterial* mat, Int32 type, Int32 field, const char* name);
    // A link shader in the material's field that links to target.
    BaseShader* AddLink(BaseMaterial* mat, Int32 field, BaseList2D* target, const char* name);
    // A colour shader of the given colour.
    BaseShader* AddColour(BaseMaterial* mat, Int32 field, const Vector& colour, const char* name);

private:
    BaseDocument* doc_;
};

// Samples a prepared shader at texture point (u, v, 0).
Vector SampleAt(BaseShader* shader, Float u, Float v);

InitRenderStruct RenderFor(BaseDocument* doc, Int32 flags = RENDERFLAGS_FINAL);

// The number of shaders in the material's shader list, children included.
int CountShaders(const BaseMaterial* mat);
// The same over every material of the document.
int CountShaders(const BaseDocument* doc);

// A multipass entry of the type, number and name at the end of the render settings' top-level
// list, or of parent's child list.
MultipassObject* AddMultipassEntry(RenderData* rd, Int32 type, Int32 number, const char* name,
                                   MultipassObject* parent = nullptr);

// How often code shaders' InitRender and FreeRender ran since the tests started.
int CodeShaderInits();
int CodeShaderFrees();

}  // namespace test
