/*
 * Starts the plug-in once for the whole test program and supplies builders for small test
 * documents. A global gtest environment redirects the preferences, copies the host's function
 * tables, registers the test resources and node types, and then runs the plug-in's start calls.
 * The tables have to be copied before the plug-in starts, because it replaces entries in them. The
 * builders append to the end of each list, so a document keeps the order of the calls. The
 * counters of the code shader are never reset, so a test has to compare values taken before and
 * after its own work.
 */
#include "plugin_env.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "core/kit_resource.h"
#include "node_material.h"

namespace test {

namespace {

HostTables original_tables;

// Atomic, so that no increment is lost when shaders are prepared or freed on several threads.
std::atomic<int> code_inits{0};
std::atomic<int> code_frees{0};

// A shader whose InitRender answers a code of the test's choosing; it counts its calls.
class CodeShader : public ShaderData {
public:
    // With nothrow a failed allocation reaches the caller as null, not as an exception.
    static NodeData* Alloc() { return new (std::nothrow) CodeShader; }
    Int32 InitRender(BaseShader* sh, const InitRenderStruct&) override {
        ++code_inits;
        // Output answers this stored colour, so a colour set in the container later shows only
        // after another InitRender. The call is counted above even when the result is an error
        // code.
        colour_ = sh->GetDataInstance()->GetVector(CODE_SHADER_COLOR);
        return sh->GetDataInstance()->GetLong(CODE_SHADER_RESULT);
    }
    void FreeRender(BaseShader*) override { ++code_frees; }
    Vector Output(BaseShader*, ChannelData*) override { return colour_; }

private:
    Vector colour_;
};

// Overrides nothing of ShaderData; it gives the description xpicktest a node type to belong to.
class PickShader : public ShaderData {
public:
    static NodeData* Alloc() { return new (std::nothrow) PickShader; }
};

// A set-up that fails leaves every test meaningless: the program stops with a failure instead of
// skipping them all.
void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "plug-in test set-up failed: %s\n", what);
    std::exit(1);
}

class PluginEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Preferences go to a folder of the test's own, never the user's.
        config_dir_ = std::filesystem::temp_directory_path() /
                      ("quiva_plugin_tests_" + std::to_string(getpid()));
        // The process id in the folder name keeps test programs that run at the same time apart.
        kit::SetConfigDir(Filename(String(config_dir_.string())));
        // Copied by value: a kept pointer would show the plug-in's entries once it has started.
        original_tables.general = *GetGeneralFunctionTable();
        original_tables.shaders = *GetShaderFunctionTable();

        const Filename test_res = Filename(String(SourceDir())) + Filename("tests/plugin/res");
        std::vector<std::string> errors;
        Require(kit::LoadResourceFolder(test_res, errors),
                "loading the test resources of tests/plugin/res");
        // Registered without a description: result and colour are plain container values that a
        // test sets by id.
        kit::NodeType code;
        code.id = ID_CODE_SHADER;
        code.kind = kit::NodeKind::Shader;
        code.name = "Code Shader";
        code.alloc = CodeShader::Alloc;
        Require(kit::RegisterNodeType(code), "registering the code shader");
        kit::NodeType pick;
        pick.id = ID_PICK_SHADER;
        pick.kind = kit::NodeKind::Shader;
        pick.name = "Pick Shader";
        pick.alloc = PickShader::Alloc;
        pick.description_name = "xpicktest";
        pick.res_dir = test_res;
        Require(kit::RegisterNodeType(pick), "registering the pick shader");
        kit::NodeType material;
        material.id = ID_TEST_MATERIAL;
        material.kind = kit::NodeKind::Material;
        material.name = "Test Material";
        material.alloc = kit::MaterialData::Alloc;
        material.description_name = "mtestmat";
        material.res_dir = test_res;
        Require(kit::RegisterNodeType(material), "registering the test material");

        // This folder applies to the two start calls below and is emptied again after them.
        kit::SetLoadingPluginResDir(Filename(String(SourceDir())) + Filename("res"));
        Require(PluginMessage(PLUGINMSG_INIT_SYS, nullptr), "PLUGINMSG_INIT_SYS");
        Require(PluginStart(), "PluginStart");
        kit::SetLoadingPluginResDir(Filename());
    }
    void TearDown() override {
        // The plug-in ends while its types are still registered; they are dropped only afterwards.
        PluginEnd();
        // The host releases what the plug-in handed over at registration (the command's data).
        kit::ForgetPluginTypes();
        std::error_code ignored;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not disturb the end of the run.
        std::filesystem::remove_all(config_dir_, ignored);
    }

private:
    std::filesystem::path config_dir_;
};

// The initialiser does the registration, before main runs the tests. gtest takes ownership of the
// environment, so nothing here deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

}  // namespace

const HostTables& OriginalHostTables() { return original_tables; }

// Turns every character that is not a letter or digit into an underscore, since gtest accepts no
// others in a parameterised test's name: "link, twice" becomes "link__twice". Descriptions that
// differ only in punctuation give the same name.
std::string CaseName(const char* what) {
    std::string name = what;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

int CodeShaderInits() { return code_inits; }

int CodeShaderFrees() { return code_frees; }

std::string SourceDir() { return QUIVA_TEST_SOURCE_DIR; }

Scene::Scene() : doc_(BaseDocument::Alloc()) { SetActiveDocument(doc_); }

Scene::~Scene() {
    // The active document is cleared only if it is still this one, so that no freed document stays
    // active and another one that a test activated is kept.
    if (GetActiveDocument() == doc_) SetActiveDocument(nullptr);
    BaseDocument::Free(doc_);
}

BaseMaterial* Scene::AddMaterial(const char* name) {
    BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
    mat->SetName(name);
    // For an empty list last stays null, and the material becomes the first.
    BaseMaterial* last = doc_->GetFirstMaterial();
    while (last && last->GetNext()) last = last->GetNext();
    doc_->InsertMaterial(mat, last);
    return mat;
}

BaseShader* Scene::AddShader(BaseMaterial* mat, Int32 type, Int32 field, const char* name) {
    BaseShader* shader = BaseShader::Alloc(type);
    shader->SetName(name);
    BaseShader* last = mat->GetFirstShader();
    while (last && last->GetNext()) last = last->GetNext();
    mat->InsertShader(shader, last);
    if (field != 0) mat->GetDataInstance()->SetLink(field, shader);
    return shader;
}

BaseShader* Scene::AddLink(BaseMaterial* mat, Int32 field, BaseList2D* target, const char* name) {
    BaseShader* link = AddShader(mat, ID_XLINK, field, name);
    link->GetDataInstance()->SetLink(ID_XLINK, target);
    return link;
}

// Made of a code shader, so it adds to the InitRender and FreeRender counts, and it answers the
// colour only after an InitRender.
BaseShader* Scene::AddColour(BaseMaterial* mat, Int32 field, const Vector& colour,
                             const char* name) {
    BaseShader* shader = AddShader(mat, ID_CODE_SHADER, field, name);
    shader->GetDataInstance()->SetVector(CODE_SHADER_COLOR, colour);
    return shader;
}

Vector SampleAt(BaseShader* shader, Float u, Float v) {
    ChannelData cd;
    cd.p = Vector(u, v, 0.0);
    return shader->Sample(&cd);
}

InitRenderStruct RenderFor(BaseDocument* doc, Int32 flags) {
    InitRenderStruct irs;
    irs.doc = doc;
    irs.flags = flags;
    return irs;
}

namespace {
// Counts node, its later siblings and everything below them; null gives 0. For a list A, B with C
// under A, A gives 1 + 1 and B gives 1, so the result is 3.
int CountBelow(const GeListNode* node) {
    int n = 0;
    for (; node; node = node->GetNext()) n += 1 + CountBelow(node->GetDown());
    return n;
}
}  // namespace

int CountShaders(const BaseMaterial* mat) { return CountBelow(mat->GetFirstShader()); }

int CountShaders(const BaseDocument* doc) {
    int n = 0;
    for (const BaseMaterial* mat = doc->GetFirstMaterial(); mat; mat = mat->GetNext())
        n += CountShaders(mat);
    return n;
}

MultipassObject* AddMultipassEntry(RenderData* rd, Int32 type, Int32 number, const char* name,
                                   MultipassObject* parent) {
    MultipassObject* entry = MultipassObject::Alloc();
    entry->GetDataInstance()->SetLong(MULTIPASSOBJECT_TYPE, type);
    entry->GetDataInstance()->SetLong(MULTIPASSOBJECT_OBJECTBUFFER, number);
    entry->SetName(name);
    // With a parent the entry goes into the parent's child list and rd is not touched.
    if (parent) {
        entry->InsertUnderLast(parent);
    } else {
        MultipassObject* last = rd->GetFirstMultipass();
        while (last && last->GetNext()) last = last->GetNext();
        rd->InsertMultipass(entry, last);
    }
    return entry;
}

}  // namespace test
