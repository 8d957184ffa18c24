// Scene files: the rejection of bad files (nothing made, the active document unchanged), saving and
// loading every kind of value, load-then-save identity, undo and redo compared on the whole saved
// document, message 14 after loading, and node paths.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../fixtures/test_files.h"
#include "api_material.h"
#include "api_plugin.h"
#include "core/kit_nodes.h"
#include "core/kit_resource.h"
#include "scene/kit_json_scan.h"
#include "scene/kit_json_text.h"
#include "scene/kit_scene.h"

namespace {

// These tests drive the scene reader and writer mostly through text in memory: the SceneTest
// fixture registers two recording node types, Load turns text into a document, Save turns it back,
// and the checks compare whole texts or look nodes up by key, path or ID. Recorder nodes report
// into two global maps by node name, which SetUp clears before each test. A test frees the
// documents it loads or allocates. Tests towards the end write real files in temporary folders,
// and one saves in a forked child process.
constexpr Int32 kRecorderShader = 1999101;  // a shader that records the messages it receives
constexpr Int32 kRecorderHook = 1999102;    // a scene hook with the same recording

// Per node name: how often message 14 arrived, and whether the node's document was active then.
std::map<std::string, int> g_imported;
// A later message for the same name overwrites this entry, while the count in g_imported adds up.
// Nodes that share a name share an entry, so a test that reads the maps gives its recorder nodes
// different names.
std::map<std::string, bool> g_active_at_import;

// Other message types are dropped before the name is read, so the maps hold import messages alone
// and can be compared as a whole. The cast needs node to be a BaseList2D, which holds for the
// shaders and scene hooks that call this.
void Record(GeListNode* node, Int32 type) {
    if (type != MSG_MULTI_DOCUMENTIMPORTED) return;
    const std::string name = static_cast<BaseList2D*>(node)->GetName().GetStd();
    ++g_imported[name];
    g_active_at_import[name] = node->GetDocument() == GetActiveDocument();
}

class RecorderShader final : public ShaderData {
public:
    static NodeData* Alloc() { return new RecorderShader; }
    // Records first, then passes the message on and returns the base class's answer, so recording
    // changes nothing in how the node behaves.
    bool Message(GeListNode* node, Int32 type, void* data) override {
        Record(node, type);
        return ShaderData::Message(node, type, data);
    }
};

class RecorderHook final : public SceneHookData {
public:
    static NodeData* Alloc() { return new RecorderHook; }
    bool Message(GeListNode* node, Int32 type, void* data) override {
        Record(node, type);
        return SceneHookData::Message(node, type, data);
    }
};

// TEST_F builds a fresh fixture for each test, so SetUp and TearDown run around every test that
// needs the recorder types. JsonTextTest is a plain TEST because it works on text without nodes.
class SceneTest : public ::testing::Test {
protected:
    // Plugin types are forgotten before the two are registered, so each test starts from the same
    // registrations whatever ran before it. A failed registration ends SetUp, and GoogleTest then
    // skips the test body.
    void SetUp() override {
        kit::ForgetPluginTypes();
        kit::NodeType shader;
        shader.id = kRecorderShader;
        shader.kind = kit::NodeKind::Shader;
        shader.name = "Recorder";
        shader.alloc = RecorderShader::Alloc;
        shader.from_plugin = true;
        ASSERT_TRUE(kit::RegisterNodeType(shader));
        // The hook starts as a copy of the shader's entry and changes its ID, kind and alloc; the
        // name "Recorder" and from_plugin carry over. Saved files refer to both types by number
        // (1999101, 1999102), so the shared name causes no clash there.
        kit::NodeType hook = shader;
        hook.id = kRecorderHook;
        hook.kind = kit::NodeKind::SceneHook;
        hook.alloc = RecorderHook::Alloc;
        ASSERT_TRUE(kit::RegisterNodeType(hook));
        g_imported.clear();
        g_active_at_import.clear();
    }
    // Tests make documents active and free them, so the active document is reset here, before the
    // types are forgotten, and the next test begins with none.
    void TearDown() override {
        SetActiveDocument(nullptr);
        kit::ForgetPluginTypes();
    }

    // An error text fails the test without stopping it, and the text is returned either way.
    // Callers compare this text to compare documents, since it holds their nodes, values and
    // links.
    static std::string Save(const BaseDocument* doc) {
        std::string error;
        const std::string text = kit::SaveSceneToString(doc, &error);
        EXPECT_EQ(error, "");
        return text;
    }

    // EXPECT is used because GoogleTest's ASSERT macros need a function that returns void. A
    // failed load therefore still returns null, and callers assert on the result before they use
    // it. The caller frees the document; keys, when given, receives the nodes by their keys in the
    // file.
    static BaseDocument* Load(const std::string& text, kit::SceneKeys* keys = nullptr) {
        std::string error;
        BaseDocument* doc = kit::LoadSceneFromString(text, "t.scene.json", &error, keys, true);
        EXPECT_NE(doc, nullptr) << error;
        return doc;
    }
};

// Appends: the walk ends at the last shader, which becomes the predecessor of the new one, or null
// in an empty list. Order of calls is thus order in the saved file. The returned shader belongs to
// the material's list, and the tests free the document rather than the shader.
BaseShader* AddShader(BaseMaterial* mat, Int32 type, const char* name) {
    BaseShader* sh = BaseShader::Alloc(type);
    sh->SetName(name);
    BaseShader* last = mat->GetFirstShader();
    while (last && last->GetNext()) last = last->GetNext();
    mat->InsertShader(sh, last);
    return sh;
}

// Appends like AddShader. The order matters where keys are made from names: of two linked
// materials called "Same", the one added first gets the key "Same" and the next "Same.2".
BaseMaterial* AddMaterial(BaseDocument* doc, const char* name) {
    BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
    mat->SetName(name);
    BaseMaterial* last = doc->GetFirstMaterial();
    while (last && last->GetNext()) last = last->GetNext();
    doc->InsertMaterial(mat, last);
    return mat;
}

// --- Rejection -----------------------------------------------------------------------------------

struct BadFile {
    // Shown by SCOPED_TRACE when a row fails, so it should tell rows apart.
    const char* what;
    // Null stands for the text that TooDeep builds at run time, which is too long to write out
    // here.
    const char* text;
    // The whole message, compared for equality, so a change of wording in the reader must be made
    // here too.
    const char* error;
};

// A message starts with the name given to the loader, then either a line and column for faults in
// the text itself or the path of members and list positions for faults in meaning. In the first
// row the 14 characters of {"version": 1, are read and the input ends, hence column 15. Rows with
// two faults fix which one is reported: an unknown member "lights" at the top wins over "zz"
// inside an earlier material, because the top level is checked before the nodes.
const BadFile kBadFiles[] = {
    {"syntax", R"({"version": 1,)",
     "t.scene.json: line 1, column 15: syntax error while parsing object key - unexpected end of "
     "input; expected string literal"},
    {"a member twice", R"({"version": 1, "materials": [], "version": 1})",
     "t.scene.json: /version: the key \"version\" appears twice"},
    {"a member twice deep in a list",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "shaders": [], "data": {}},
        {"type": "Mmaterial", "name": "a", "name": "b"}]})",
     "t.scene.json: /materials/1/name: the key \"name\" appears twice"},
    {"not an object", R"([])", "t.scene.json: a scene file is a JSON object"},
    {"no version", R"({"materials": []})", "t.scene.json: the member \"version\" is missing"},
    {"other version", R"({"version": 2})", "t.scene.json: /version: this host reads version 1"},
    {"unknown member", R"({"version": 1, "lights": []})",
     "t.scene.json: /lights: unknown member \"lights\""},
    {"node without type", R"({"version": 1, "materials": [{"name": "M"}]})",
     "t.scene.json: /materials/0: the member \"type\" is missing"},
    {"unknown type", R"({"version": 1, "materials": [{"type": "Mmarble"}]})",
     "t.scene.json: /materials/0/type: unknown node type \"Mmarble\""},
    {"shader among materials", R"({"version": 1, "materials": [{"type": "Xnoise"}]})",
     "t.scene.json: /materials/0/type: Xnoise is a shader, expected a material"},
    {"material among shaders",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "shaders": [{"type": "Mmaterial"}]}]})",
     "t.scene.json: /materials/0/shaders/0/type: Mmaterial is a material, expected a shader"},
    {"unknown symbol",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"MATERIAL_SHINE": 1}}]})",
     "t.scene.json: /materials/0/data/MATERIAL_SHINE: unknown parameter \"MATERIAL_SHINE\" of "
     "Mmaterial"},
    {"text for a real",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"MATERIAL_COLOR_BRIGHTNESS": "high"}}]})",
     "t.scene.json: /materials/0/data/MATERIAL_COLOR_BRIGHTNESS: expected a real number, found a "
     "text"},
    {"real for a Boolean",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"MATERIAL_USE_BUMP": 0.5}}]})",
     "t.scene.json: /materials/0/data/MATERIAL_USE_BUMP: expected a Boolean, found a real number"},
    {"integer for a link",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"8000": 3}}]})",
     "t.scene.json: /materials/0/data/8000: expected a link, found an integer"},
    {"short vector",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"MATERIAL_COLOR_COLOR": [1, 0]}}]})",
     "t.scene.json: /materials/0/data/MATERIAL_COLOR_COLOR: a vector is an array of three numbers"},
    {"integer beyond 32 bits",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"77": 4294967296}}]})",
     "t.scene.json: /materials/0/data/77: the integer does not fit 32 bits"},
    {"unknown tag",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"77": {"lnk": "a"}}}]})",
     "t.scene.json: /materials/0/data/77: an object value must be one of {\"link\": ...}, "
     "{\"shaderlink\": ...}, {\"file\": ...}, {\"container\": ..., \"id\": ...}, {\"raw\": ...}"},
    {"symbol inside a container",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"77": {"container": {"A": 1}}}}]})",
     "t.scene.json: /materials/0/data/77/container/A: bad entry key \"A\" (entries of an inner "
     "container are numbered)"},
    {"link to a missing key",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"MATERIAL_COLOR_SHADER": {"link": "nope"}}}]})",
     "t.scene.json: /materials/0/data/MATERIAL_COLOR_SHADER/link: no node has the key \"nope\""},
    {"key used twice",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "key": "a"}, {"type": "Mmaterial", "key": "a"}]})",
     "t.scene.json: /materials/1/key: the key \"a\" is taken (by the node at /materials/0)"},
    {"name not a text", R"({"version": 1, "materials": [{"type": "Mmaterial", "name": 3}]})",
     "t.scene.json: /materials/0/name: a name must be a text"},
    {"active material", R"({"version": 1, "materials": [{"type": "Mmaterial", "active": true}]})",
     "t.scene.json: /materials/0/active: only render settings can be active"},
    {"two active render settings",
     R"({"version": 1, "render_settings": [{"type": "Rbase", "active": true}, {"type": "Rbase", "active": true}]})",
     "t.scene.json: /render_settings/1/active: two render settings are active (the other at "
     "/render_settings/0)"},
    {"scene hook twice", R"({"version": 1, "scene_hooks": [{"type": 1999102}, {"type": 1999102}]})",
     "t.scene.json: /scene_hooks/1/type: a second entry for the scene hook 1999102 (the first is "
     "at /scene_hooks/0)"},
    {"bad time", R"({"version": 1, "document": {"time": [1, 0]}})",
     "t.scene.json: /document/time: the time is [numerator, denominator] with a positive "
     "denominator"},
    {"number beyond a real number",
     "{\"version\": 1,\n \"materials\": [{\"type\": \"Mmaterial\", \"data\": {\"77\": 1e400}}]}",
     "t.scene.json: line 2, column 53: the number 1e400 is out of range"},
    {"line break in a member", "{\"version\": 1, \"a\\nb\\u0001\": []}",
     "t.scene.json: /a\\nb\\u0001: unknown member \"a\\nb\\u0001\""},
    {"line break in a link key",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"MATERIAL_COLOR_SHADER": {"link": "x\r\ny"}}}]})",
     "t.scene.json: /materials/0/data/MATERIAL_COLOR_SHADER/link: no node has the key "
     "\"x\\r\\ny\""},
    {"nested beyond the limit", nullptr,
     "t.scene.json: line 1, column 10017: arrays and objects nest deeper than 1000 levels"},
    // Two faults: the one that a reading of the whole file in order finds first. The file's
    // structure comes before the nodes' data, and data in the order of the file.
    {"data, then a node's member",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"MATERIAL_COLOR_BRIGHTNESS": -5}},
        {"type": "Mmaterial", "zz": 1}]})",
     "t.scene.json: /materials/1/zz: unknown member \"zz\" (lists of nodes such as \"children\" "
     "are arrays)"},
    {"a material's data before its shader's",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"MATERIAL_COLOR_BRIGHTNESS": -5},
        "shaders": [{"type": "Xnoise", "data": {"NOISESHADER_OCTAVES": "x"}}]}]})",
     "t.scene.json: /materials/0/data/MATERIAL_COLOR_BRIGHTNESS: the value -5 is below the minimum "
     "of MATERIAL_COLOR_BRIGHTNESS, 0.0"},
    {"a shader's data before the next material's",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "shaders": [{"type": "Xnoise", "data": {"NOISESHADER_OCTAVES": "x"}}]},
        {"type": "Mmaterial", "data": {"MATERIAL_COLOR_BRIGHTNESS": -5}}]})",
     "t.scene.json: /materials/0/shaders/0/data/NOISESHADER_OCTAVES: expected an integer, found a "
     "text"},
    {"a link to a later key, then data",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"MATERIAL_COLOR_SHADER": {"link": "n"}}},
        {"type": "Mmaterial", "data": {"MATERIAL_COLOR_BRIGHTNESS": -5}, "shaders": [{"type": "Xnoise", "key": "n"}]}]})",
     "t.scene.json: /materials/1/data/MATERIAL_COLOR_BRIGHTNESS: the value -5 is below the minimum "
     "of MATERIAL_COLOR_BRIGHTNESS, 0.0"},
    {"a link to a missing key, then data",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"MATERIAL_COLOR_SHADER": {"link": "m"}}},
        {"type": "Mmaterial", "data": {"MATERIAL_COLOR_BRIGHTNESS": -5}, "shaders": [{"type": "Xnoise", "key": "n"}]}]})",
     "t.scene.json: /materials/0/data/MATERIAL_COLOR_SHADER/link: no node has the key \"m\""},
    {"data, then a link to a missing key",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"MATERIAL_COLOR_BRIGHTNESS": -5}},
        {"type": "Mmaterial", "data": {"MATERIAL_COLOR_SHADER": {"link": "m"}}}]})",
     "t.scene.json: /materials/0/data/MATERIAL_COLOR_BRIGHTNESS: the value -5 is below the minimum "
     "of MATERIAL_COLOR_BRIGHTNESS, 0.0"},
    {"a link to a later node of the wrong family",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"MATERIAL_COLOR_SHADER": {"link": "b"}}},
        {"type": "Mmaterial", "key": "b"}]})",
     "t.scene.json: /materials/0/data/MATERIAL_COLOR_SHADER/link: MATERIAL_COLOR_SHADER takes a "
     "shader, and \"b\" is Mmaterial"},
    {"a node's fault, then an unknown member",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "zz": 1}], "lights": []})",
     "t.scene.json: /lights: unknown member \"lights\""},
    {"a node's fault, then a member twice",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "zz": 1}], "materials": []})",
     "t.scene.json: /materials: the key \"materials\" appears twice"},
    {"a node's fault, then a syntax error",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "zz": 1}],)",
     "t.scene.json: line 1, column 62: syntax error while parsing object key - unexpected end of "
     "input; expected string literal"},
    {"a node's fault, then the version",
     R"({"materials": [{"type": "Mmaterial", "zz": 1}], "version": 2})",
     "t.scene.json: /version: this host reads version 1"},
    {"data, then the render settings",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"MATERIAL_COLOR_BRIGHTNESS": -5}}],
        "render_settings": [{"type": "Rbase", "zz": 1}]})",
     "t.scene.json: /render_settings/0/zz: unknown member \"zz\" (lists of nodes such as "
     "\"children\" are arrays)"},
    // Found only once the node is made: the whole half-built document goes again.
    {"unknown branch",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "name": "A", "shaders": [{"type": "Xnoise"}]},
        {"type": "Mmaterial", "shaderz": [{"type": "Xnoise"}]}]})",
     "t.scene.json: /materials/1/shaderz: Mmaterial has no list \"shaderz\""},
    // Two spellings of one entry in one data object, refused as a key twice is.
    {"a symbol and its ID",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "shaders": [{"type": "Xnoise", "data": {"NOISESHADER_SCALE": 2, "1002": 3}}]}]})",
     "t.scene.json: /materials/0/shaders/0/data/1002: the key \"1002\" names the entry 1002 again "
     "(a key twice)"},
    {"1 and 01", R"({"version": 1, "document": {"data": {"1": 1, "01": 2}}})",
     "t.scene.json: /document/data/01: the key \"01\" names the entry 1 again (a key twice)"},
    {"1 and 01 in an inner container",
     R"({"version": 1, "materials": [{"type": "Mmaterial", "data": {"5": {"container": {"1": 1, "01": 2}}}}]})",
     "t.scene.json: /materials/0/data/5/container/01: the key \"01\" names the entry 1 again (a "
     "key "
     "twice)"},
    {"1#2 before 1", R"({"version": 1, "document": {"data": {"1#2": 1, "1": 2}}})",
     "t.scene.json: /document/data/1#2: the key \"1#2\" follows 0 entries of ID 1 (a repeated "
     "entry is written ID#2, ID#3, ... after ID)"},
    {"a lone 1#3", R"({"version": 1, "document": {"data": {"1": 1, "1#3": 2}}})",
     "t.scene.json: /document/data/1#3: the key \"1#3\" follows 1 entries of ID 1 (a repeated "
     "entry is written ID#2, ID#3, ... after ID)"},
};

// Containers nested one level deeper than files may nest: three levels to the document's data, two
// per container; the level too many is the second brace of the last container (column 50017).
std::string TooDeep() {
    std::string text = R"({"version": 1, "document": {"data": {"1": )";
    // With a limit of 1000 this gives 499 containers: 3 + 2 * 499 = 1001 levels, exactly one too
    // many.
    const int levels = (kit::kMaxJsonNesting - 2) / 2;
    // The opening text is 42 characters and each container adds 20, its second brace being the
    // 15th. The last container's second brace is therefore at 42 + 498 * 20 + 15 = 10017, the
    // column that the row in kBadFiles expects. Changing the spelling of either piece moves it.
    for (int i = 0; i < levels; ++i) text += R"({"container": {"1": )";
    text += "0";
    // Two braces close each container and three more close the entry's object, the document and
    // the file, so the text is well formed and depth is its one fault.
    for (int i = 0; i < levels; ++i) text += "}}";
    return text + "}}}";
}

// Runs each row against an active document that must survive it. The loader is asked to make its
// result active, so a failure that came after the switch would show up in the check of
// GetActiveDocument.
TEST_F(SceneTest, BadFilesAreRejectedAndLeaveNothing) {
    BaseDocument* active = BaseDocument::Alloc();
    SetActiveDocument(active);
    for (const BadFile& bad : kBadFiles) {
        SCOPED_TRACE(bad.what);
        // Counted inside the loop, with the active document already alive, so the later comparison
        // covers just this row's load. Equal counts mean that the nodes of a half-built document
        // were freed again.
        const std::size_t live = HostAtoms::LiveCount();
        std::string error;
        kit::SceneKeys keys;
        const std::string text = bad.text ? bad.text : TooDeep();
        BaseDocument* doc = kit::LoadSceneFromString(text, "t.scene.json", &error, &keys, true);
        EXPECT_EQ(doc, nullptr);
        EXPECT_EQ(error, bad.error);
        EXPECT_EQ(HostAtoms::LiveCount(), live);
        EXPECT_EQ(GetActiveDocument(), active);
        // A failed load must hand out no keys, since they would lead to nodes that are gone, and
        // must send no import message to recorder nodes.
        EXPECT_TRUE(keys.empty());
        EXPECT_TRUE(g_imported.empty());
    }
    BaseDocument::Free(active);
}

// A file nested as deep as files may nest: a chain of shaders through "children" as deep as nodes
// may nest (480 levels, the material the first), and in the material's data a chain of containers
// to the last level that the file's limit allows.
std::string DeepestFile(int nodes = 480) {
    // The text is built from the inside out, starting with the deepest shader, which has no key
    // and no children.
    std::string shaders = R"({"type": "Xnoise", "name": "n"})";
    // Counting starts at 3 because the material and the innermost shader are two of the levels:
    // 478 wrapped shaders and those two make 480. In the JSON a node lies two levels below its
    // parent, so node 480 sits at level 2 * 480 + 1 = 961, within the file's limit of 1000.
    for (int level = 3; level <= nodes; ++level)
        shaders = R"({"type": "Xnoise", "name": "n", "key": "k)" + std::to_string(level) +
                  R"(", "children": [)" + shaders + "]}";
    std::string data = "1";
    // The data object is the fourth level (file, list, material, data), and a container takes two
    // more, so the first one reaches level 6. Stepping by two up to 1000 makes 498 containers: 4 +
    // 2 * 498 = 1000, the last level allowed.
    for (int depth = 6; depth <= kit::kMaxJsonNesting; depth += 2)
        data = R"({"container": {"1": )" + data + "}}";
    return R"({"version": 1, "materials": [{"type": "Mmaterial", "name": "M", "data": {"5": )" +
           data + R"(}, "shaders": [)" + shaders + "]}]}";
}

// Runs fn on a thread with a stack of the given size; false when the thread could not start.
bool OnStack(std::size_t size, void (*fn)()) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size);
    pthread_t thread;
    // pthread_create passes a single void pointer, so the function itself travels as that pointer
    // and is cast back before the call. Without captures the lambda converts to the plain function
    // pointer that pthread_create takes.
    const auto run = [](void* f) -> void* {
        reinterpret_cast<void (*)()>(f)();
        return nullptr;
    };
    const bool started = pthread_create(&thread, &attr, run, reinterpret_cast<void*>(fn)) == 0;
    // A thread that is already running doesn't depend on the attributes it was created with, so
    // they can go before the join.
    pthread_attr_destroy(&attr);
    // Joins just when the thread started, since otherwise there is no thread to wait for. After
    // the join the caller can read what fn wrote without further locking.
    return started && pthread_join(thread, nullptr) == 0;
}

// Loading, saving, loading the saved text and freeing recurse once per level of nodes and
// containers: the deepest file fits a 1 MB stack (8 MB with AddressSanitizer, whose frames are
// several times larger).
TEST_F(SceneTest, TheDeepestFileFitsASmallStack) {
#if defined(__SANITIZE_ADDRESS__)
    // GCC announces AddressSanitizer by this macro and Clang by __has_feature. The feature test is
    // nested in its own #if because a preprocessor without __has_feature could not parse it in the
    // same condition. The shifts give 8 * 1048576 bytes here and 1048576 in the plain case.
    constexpr std::size_t kStack = std::size_t{8} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    constexpr std::size_t kStack = std::size_t{8} << 20;
#else
    constexpr std::size_t kStack = std::size_t{1} << 20;
#endif
#else
    constexpr std::size_t kStack = std::size_t{1} << 20;
#endif
    // Static, because OnStack takes a plain function pointer and the lambda must do without
    // captures; static locals can be used without one.
    static std::string error, saved, again;
    ASSERT_TRUE(OnStack(kStack, [] {
        BaseDocument* doc = kit::LoadSceneFromString(DeepestFile(), "deep.scene.json", &error);
        // Leaving early keeps the loader's message in error and leaves saved or again empty, so
        // the checks after the thread fail with the reason.
        if (!doc) return;
        saved = kit::SaveSceneToString(doc, &error);
        BaseDocument::Free(doc);
        // The first document is freed before the second load, so freeing a tree of full depth is
        // also tried on the small stack. Comparing the two saved texts then shows that nothing was
        // lost on the way down.
        doc = kit::LoadSceneFromString(saved, "deep.scene.json", &error);
        if (!doc) return;
        again = kit::SaveSceneToString(doc, &error);
        BaseDocument::Free(doc);
    }));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(saved.empty());
    EXPECT_TRUE(again == saved);  // not printed: megabytes
    // One level more of containers is refused before anything is read; one of nodes as it comes.
    std::string text = DeepestFile();
    // The search text is 13 characters long, so the new piece lands where the first container's
    // value begins. It opens two objects, and the next insertion closes two just before the data
    // object ends: the nesting grows from 1000 to 1002 while the braces stay balanced.
    text.insert(text.find(R"("container": )") + 13, R"({"container": {"1": )");
    text.insert(text.find(R"(}, "shaders")"), "}}");
    EXPECT_EQ(kit::LoadSceneFromString(text, "deep.scene.json", &error), nullptr);
    EXPECT_NE(error.find(": line 1, column "), std::string::npos) << error;
    EXPECT_NE(error.find(": arrays and objects nest deeper than 1000 levels"), std::string::npos)
        << error;
    // Node 481 lies at JSON level 2 * 481 + 1 = 963, still within the file's limit, so it must be
    // the separate limit on nodes that refuses this text.
    EXPECT_EQ(kit::LoadSceneFromString(DeepestFile(481), "deep.scene.json", &error), nullptr);
    EXPECT_NE(error.find("/children/0: nodes nest deeper than 480 levels"), std::string::npos)
        << error;
}

TEST_F(SceneTest, MissingFileOrFolderIsReported) {
    std::string error;
    // The message carries the system's own reason for a missing file. A folder has a message of
    // its own, checked below.
    EXPECT_EQ(kit::LoadScene("/nonexistent/x.scene.json", &error), nullptr);
    EXPECT_EQ(error, "/nonexistent/x.scene.json: cannot read the file: No such file or directory");
    test::TempDir dir;
    EXPECT_EQ(kit::LoadScene(Filename(dir.Path().string()), &error), nullptr);
    EXPECT_EQ(error, dir.Path().string() + ": is a folder");
}

// --- Values --------------------------------------------------------------------------------------

TEST_F(SceneTest, EveryKindOfValueSurvivesSaveAndLoad) {
    // The document covers bits, the active render settings, links, repeated IDs and nested
    // containers. Its text is saved, loaded and saved again, and then the loaded entries are
    // compared one by one, because two equal texts alone would not show a type that was lost in
    // the first save.
    BaseDocument* doc = BaseDocument::Alloc();
    doc->SetTime(BaseTime{3, 25});
    doc->GetDataInstance()->SetLong(12, 34);
    BaseMaterial* mat = AddMaterial(doc, "M");
    BaseShader* noise = AddShader(mat, Xnoise, "Noise");
    noise->SetAllBits(BIT_ACTIVE | BIT_OPEN);
    BaseShader* child = BaseShader::Alloc(Xcolor);
    child->SetName("Child");
    child->InsertUnder(noise);
    BaseList2D* sphere = BaseList2D::Alloc(Osphere);
    sphere->SetName("Ball");
    doc->InsertObject(sphere);
    RenderData* second = RenderData::Alloc();
    second->SetName("Final");
    doc->InsertRenderData(second, doc->GetFirstRenderData());
    doc->SetActiveRenderData(second);

    BaseContainer* bc = mat->GetDataInstance();
    bc->SetBool(2007, true);   // MATERIAL_USE_BUMP, described as a Boolean
    bc->SetReal(2101, 0.25);   // MATERIAL_COLOR_BRIGHTNESS
    bc->SetLink(8000, noise);  // MATERIAL_COLOR_SHADER
    // A plain 7 under this name would be read as a real, as an integer written for a real
    // parameter is. The writer marks the stored type with {"raw": 7}, so the entry comes back as
    // an integer.
    bc->SetLong(2160, 7);      // MATERIAL_BUMP_STRENGTH, a real kept as an integer
    bc->SetLong(900001, -5);
    bc->SetReal(900002, 1.5);
    // No description tells the type of this ID, so the text must keep it apart from an integer: a
    // whole real is written with a decimal part, while 900012 below is written as a bare 1.
    bc->SetReal(900003, 2.0);
    bc->SetVector(900004, Vector(0.1, -2.0, 1e-9));
    bc->SetString(900005, "na\xc3\xafve \"quoted\"\nline");
    bc->SetFilename(900006, Filename("tex/stone.png"));
    // Containers are filled from the inside out: deeper has its entries before it goes into inner,
    // and inner before it goes into the material. The order holds whether or not SetContainer
    // copies.
    BaseContainer inner(77);
    inner.SetLink(1, child);
    BaseContainer deeper(-3);
    ShaderLinkData sl;
    sl.link.SetLink(noise);
    deeper.SetData(5, GeData(sl));
    deeper.SetData(6, GeData(ShaderLinkData()));
    inner.SetContainer(2, deeper);
    bc->SetContainer(900007, inner);
    // An entry without a value and an entry with an empty link are different types, and both must
    // come back as what they were.
    bc->SetData(900008, GeData());
    bc->SetData(900009, GeData(BaseLink()));
    // InsData adds a second entry under the same ID where a setter would have one. The file can't
    // repeat a key, so the second is written as 900011#2.
    bc->InsData(900011, GeData(1));
    bc->InsData(900011, GeData(2));
    bc->SetLong(900012, 1);  // not described: stays an integer

    const std::string text = Save(doc);
    EXPECT_NE(text.find("\"MATERIAL_USE_BUMP\": true"), std::string::npos);
    EXPECT_NE(text.find("\"MATERIAL_BUMP_STRENGTH\": {\"raw\": 7}"), std::string::npos);
    EXPECT_NE(text.find("\"900011#2\": 2"), std::string::npos);
    // The line break right after the 1 makes the match exact: 1.0 or a further entry after it
    // would not fit.
    EXPECT_NE(text.find("\"900012\": 1\n"), std::string::npos);

    BaseDocument* loaded = Load(text);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Save(loaded), text);
    EXPECT_EQ(loaded->GetTime().numerator, 3);
    EXPECT_EQ(loaded->GetTime().denominator, 25);
    EXPECT_EQ(loaded->GetDataInstance()->GetLong(12), 34);

    std::string why;
    BaseList2D* lm = kit::FindNodeByPath(loaded, "materials/M", &why);
    BaseList2D* ln = kit::FindNodeByPath(loaded, "materials/M/shaders/Noise", &why);
    BaseList2D* lc = kit::FindNodeByPath(loaded, "materials/M/shaders/Noise/children/Child", &why);
    ASSERT_TRUE(lm && ln && lc) << why;
    EXPECT_NE(kit::FindNodeByPath(loaded, "objects/Ball", &why), nullptr) << why;
    EXPECT_EQ(loaded->GetActiveRenderData()->GetName().GetStd(), "Final");
    EXPECT_EQ(ln->GetAllBits(), BIT_ACTIVE | BIT_OPEN);

    // Everything but the links compares equal entry by entry, types and order included.
    const BaseContainer* got = lm->GetDataInstance();
    ASSERT_EQ(got->GetCount(), bc->GetCount());
    // Walks by position, since 900011 occurs twice and a lookup by ID would reach one of the two.
    // Links lead to nodes of different documents and containers may hold links, so these two types
    // are checked by hand after the loop.
    for (Int32 i = 0; i < bc->GetCount(); ++i) {
        SCOPED_TRACE(bc->GetIndexId(i));
        EXPECT_EQ(got->GetIndexId(i), bc->GetIndexId(i));
        const GeData& a = *bc->GetIndexData(i);
        const GeData& b = *got->GetIndexData(i);
        EXPECT_EQ(b.GetType(), a.GetType());
        if (a.GetType() != DA_ALIASLINK && a.GetType() != DA_CONTAINER) {
            EXPECT_TRUE(a == b);
        }
    }
    // Links are resolved in the loaded document and must reach its own copy of the shader, not the
    // original, which is still alive at this point.
    EXPECT_EQ(got->GetLink(8000, loaded), ln);
    // The entry is still a link; it merely leads nowhere.
    EXPECT_EQ(got->GetDataPointer(900009)->GetBaseLink()->GetLinkAtom(nullptr), nullptr);
    const BaseContainer* in = got->GetContainerInstance(900007);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->GetId(), 77);
    EXPECT_EQ(in->GetLink(1, loaded), lc);
    const BaseContainer* deep = in->GetContainerInstance(2);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->GetId(), -3);
    const auto* lsl = static_cast<ShaderLinkData*>(
        deep->GetDataPointer(5)->GetCustomDataType(CUSTOMDATA_SHADERLINK));
    ASSERT_NE(lsl, nullptr);
    EXPECT_EQ(lsl->GetLink(loaded), ln);
    // The empty shader link must keep its custom type although it has no target to be recognised
    // by.
    EXPECT_EQ(deep->GetType(6), CUSTOMDATA_SHADERLINK);

    BaseDocument::Free(loaded);
    BaseDocument::Free(doc);
}

// The saved text byte for byte: its layout (one-line objects and arrays, empty ones), the spelling
// of numbers and texts, keys made for linked nodes, repeated IDs and the order of members.
TEST_F(SceneTest, TheSavedTextIsWrittenByteForByte) {
    BaseDocument* doc = BaseDocument::Alloc();
    while (RenderData* rd = doc->GetFirstRenderData()) RenderData::Free(rd);
    doc->SetTime(BaseTime{-7, 30});
    BaseContainer* data = doc->GetDataInstance();
    data->SetData(1, GeData());
    // Written as a difference because 2147483648 does not fit a 32-bit int, so the literal would
    // take a wider type before the minus applies.
    data->SetLong(2, -2147483647 - 1);
    data->SetReal(3, 0.1);
    data->SetReal(4, -0.0);
    data->SetReal(5, 1e-9);
    data->SetReal(6, 123456789012345.0);
    data->SetReal(7, 1e15);
    data->SetReal(8, -2.5e300);
    data->SetVector(9, Vector(1.0, -0.5, 1.0 / 3.0));
    data->SetString(10, "tab\t quote\" back\\ \x01 na\xc3\xafve \x7f end");
    data->SetFilename(11, Filename("a/b.png"));
    // An address means nothing in another process, so the writer leaves the entry out: the
    // expected text goes from "11" straight to "13". Any pointer would do here.
    data->SetPointer(12, data);
    data->InsData(13, GeData(1));
    data->InsData(13, GeData(2));
    // Repeated entries may differ in type; this one follows two integers and is still numbered as
    // the third of its ID.
    data->InsData(13, GeData("three"));
    BaseContainer one;
    one.SetReal(1, 0.5);
    data->SetContainer(14, one);
    BaseContainer address(9);
    address.SetPointer(1, data);
    // The address inside is dropped, yet the container itself stays, empty and with its ID 9.
    // Containers 14 and 16 were given no ID, and the text has none for them.
    data->SetContainer(15, address);
    data->SetContainer(16, BaseContainer());
    data->SetData(17, GeData(ShaderLinkData()));
    data->SetString(18, "bell\x07 and tab\t");

    BaseMaterial* mat = AddMaterial(doc, "Mat \"1\"");
    BaseShader* bitmap = AddShader(mat, Xbitmap, "");
    // Clears the defaults that a new node brings, so the expected text lists just what is set here
    // and does not change when a default does.
    bitmap->GetDataInstance()->FlushAll();
    bitmap->GetDataInstance()->SetFilename(1000, Filename("tex/stone.png"));
    bitmap->SetAllBits(BIT_ACTIVE);
    BaseShader* kid = BaseShader::Alloc(kRecorderShader);
    kid->SetName("Kid");
    kid->InsertUnder(bitmap);
    BaseContainer* bc = mat->GetDataInstance();
    bc->FlushAll();
    bc->SetBool(2007, true);  // MATERIAL_USE_BUMP
    bc->SetLong(2160, 7);     // MATERIAL_BUMP_STRENGTH, a real kept as an integer
    bc->SetVector(2101, Vector(1.0, 2.0, 3.0));  // MATERIAL_COLOR_BRIGHTNESS, a real
    bc->SetLink(8000, bitmap);                   // MATERIAL_COLOR_SHADER
    BaseList2D* sphere = BaseList2D::Alloc(Osphere);
    sphere->GetDataInstance()->FlushAll();
    sphere->GetDataInstance()->SetLong(900001, 1);
    doc->InsertObject(sphere);

    // Described parameters appear by symbol and others by number, and the form of a value follows
    // from that: the path under BITMAPSHADER_FILENAME is a bare text, while undescribed entry 11
    // needs {"file": ...}. Entries keep the order in which they were set, so 2160 stands before
    // 2101. The linked shader has an empty name and gets its type as key. The literal is split
    // around \x7f because a raw string takes no escapes and that byte is written as it is.
    EXPECT_EQ(Save(doc), R"({
  "version": 1,
  "document": {
    "time": [-7, 30],
    "data": {
      "1": null,
      "2": -2147483648,
      "3": 0.1,
      "4": -0.0,
      "5": 1e-09,
      "6": 123456789012345.0,
      "7": 1e+15,
      "8": -2.5e+300,
      "9": [1.0, -0.5, 0.3333333333333333],
      "10": "tab\t quote\" back\\ \u0001 naïve )"
                         "\x7f"
                         R"( end",
      "11": {"file": "a/b.png"},
      "13": 1,
      "13#2": 2,
      "13#3": "three",
      "14": {
        "container": {"1": 0.5}
      },
      "15": {
        "id": 9,
        "container": {}
      },
      "16": {
        "container": {}
      },
      "17": {"shaderlink": null},
      "18": "bell\u0007 and tab\t"
    }
  },
  "materials": [
    {
      "type": "Mmaterial",
      "name": "Mat \"1\"",
      "data": {
        "MATERIAL_USE_BUMP": true,
        "MATERIAL_BUMP_STRENGTH": {"raw": 7},
        "MATERIAL_COLOR_BRIGHTNESS": {
          "raw": [1.0, 2.0, 3.0]
        },
        "MATERIAL_COLOR_SHADER": {"link": "Xbitmap"}
      },
      "shaders": [
        {
          "type": "Xbitmap",
          "name": "",
          "key": "Xbitmap",
          "bits": 2,
          "data": {"BITMAPSHADER_FILENAME": "tex/stone.png"},
          "children": [
            {
              "type": 1999101,
              "name": "Kid",
              "data": {}
            }
          ]
        }
      ]
    }
  ],
  "objects": [
    {
      "type": "Osphere",
      "name": "Sphere",
      "data": {"900001": 1}
    }
  ],
  "render_settings": [],
  "scene_hooks": [
    {
      "type": 1999102,
      "name": "",
      "data": {}
    }
  ]
}
)");
    BaseDocument::Free(doc);
}

// The members of a file may come in any order, and a link may name a node further on: a file in
// another order loads the document that the same file in the order of saving does.
TEST_F(SceneTest, MembersInAnyOrderAndLinksForwardLoadTheSameDocument) {
    // The pieces are kept apart so that the same members can be joined in several orders. Material
    // A links to "bn", a shader of the next material, and B links back to "an", which gives one
    // link forward and one backward.
    const std::string version = R"("version": 1)";
    const std::string document = R"("document": {"time": [3, 24], "data": {"5": 2}})";
    const std::string materials = R"("materials": [
        {"type": "Mmaterial", "name": "A", "key": "a", "data": {"MATERIAL_COLOR_SHADER": {"link": "bn"}},
         "shaders": [{"type": "Xnoise", "name": "AN", "key": "an", "data": {"NOISESHADER_OCTAVES": 2}}]},
        {"type": "Mmaterial", "name": "B", "data": {"MATERIAL_COLOR_SHADER": {"link": "an"}},
         "shaders": [{"type": "Xnoise", "name": "BN", "key": "bn"}]}])";
    const std::string objects = R"("objects": [{"type": "Osphere", "name": "S",
        "children": [{"type": "Olight", "name": "L"}]}])";
    const auto file = [](const std::vector<std::string>& members) {
        std::string text = "{";
        // A length above 1 means that something follows the opening brace, so the comma goes
        // between members and not before the first.
        for (const std::string& m : members) text += (text.size() > 1 ? ", " : "") + m;
        return text + "}";
    };
    BaseDocument* saved_order = Load(file({version, document, materials, objects}));
    ASSERT_NE(saved_order, nullptr);
    BaseMaterial* a = saved_order->GetFirstMaterial();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->GetNext(), nullptr);
    EXPECT_EQ(a->GetDataInstance()->GetLink(
                  kit::FindParameter(Mmaterial, "MATERIAL_COLOR_SHADER")->id, saved_order),
              a->GetNext()->GetFirstShader())
        << "a link to a node further on in the file";
    const std::string expected = Save(saved_order);
    // Guards for the comparisons below: a reader that dropped the document's data or the child
    // object in every order would otherwise still produce equal texts.
    EXPECT_NE(expected.find(R"("5": 2)"), std::string::npos);
    EXPECT_NE(expected.find(R"("name": "L")"), std::string::npos);
    // The orders put version last, data before materials and after them, and objects before the
    // materials. Each is saved and compared with the text of the usual order.
    for (const std::vector<std::string>& members :
         std::vector<std::vector<std::string>>{{objects, materials, document, version},
                                               {version, materials, document, objects},
                                               {version, document, objects, materials},
                                               {document, version, materials, objects}}) {
        BaseDocument* doc = Load(file(members));
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(Save(doc), expected) << file(members);
        BaseDocument::Free(doc);
    }
    BaseDocument::Free(saved_order);
}

// Two things have no meaning in the file and are treated differently: an address loses its whole
// entry, while a link that can't be followed inside the document keeps its entry with a null
// target.
TEST_F(SceneTest, AddressesAndLinksOutsideTheDocumentAreNotWritten) {
    BaseDocument* doc = BaseDocument::Alloc();
    BaseDocument* other = BaseDocument::Alloc();
    BaseMaterial* mat = AddMaterial(doc, "M");
    BaseMaterial* foreign = AddMaterial(other, "Elsewhere");
    int callback = 0;
    mat->GetDataInstance()->SetPointer(900001, &callback);
    mat->GetDataInstance()->SetLink(900002, foreign);
    // Saved while the other document is still alive, so the null comes from the target being
    // elsewhere and not from its having been freed.
    const std::string text = Save(doc);
    EXPECT_EQ(text.find("900001"), std::string::npos);
    EXPECT_NE(text.find("\"900002\": {\"link\": null}"), std::string::npos);
    EXPECT_EQ(text.find("Elsewhere"), std::string::npos);
    BaseDocument::Free(other);
    BaseDocument::Free(doc);

    // A node that the file gave a key and that is gone since: neither its key nor a link to it.
    BaseDocument* loaded = Load(R"({"version": 1, "materials": [
        {"type": "Mmaterial", "name": "Gone", "key": "gone"},
        {"type": "Mmaterial", "name": "Left", "key": "left", "data": {"900003": {"link": "gone"}}}
    ]})");
    ASSERT_NE(loaded, nullptr);
    BaseMaterial* gone = loaded->GetFirstMaterial();
    ASSERT_EQ(gone->GetName().GetStd(), "Gone");
    // Taken out of the document's list before it is freed, as the undo test does with its shader.
    // The link in "Left" then has a key in the file but no node behind it.
    gone->Remove();
    BaseMaterial::Free(gone);
    const std::string after = Save(loaded);
    EXPECT_NE(after.find("\"900003\": {\"link\": null}"), std::string::npos) << after;
    EXPECT_EQ(after.find("gone"), std::string::npos) << after;
    // Nothing links to this node, yet its key stays, because the file gave it one. Keys made by
    // the writer are for linked nodes alone.
    EXPECT_NE(after.find("\"key\": \"left\""), std::string::npos) << after;
    BaseDocument::Free(loaded);
}

// The two "Same" materials link to each other, so both need a key and the names clash. The unnamed
// shader falls back on its type's name. Material c has a link but is not the target of one, so it
// gets no key.
TEST_F(SceneTest, KeysAreMadeFromNamesOnlyForLinkedNodes) {
    BaseDocument* doc = BaseDocument::Alloc();
    BaseMaterial* a = AddMaterial(doc, "Same");
    BaseMaterial* b = AddMaterial(doc, "Same");
    BaseMaterial* c = AddMaterial(doc, "Unlinked");
    BaseShader* unnamed = AddShader(c, Xnoise, "");
    a->GetDataInstance()->SetLink(900001, b);
    b->GetDataInstance()->SetLink(900001, a);
    c->GetDataInstance()->SetLink(900001, unnamed);
    const std::string text = Save(doc);
    EXPECT_NE(text.find("\"key\": \"Same\""), std::string::npos);
    EXPECT_NE(text.find("\"key\": \"Same.2\""), std::string::npos);
    EXPECT_NE(text.find("\"key\": \"Xnoise\""), std::string::npos);
    EXPECT_EQ(text.find("\"key\": \"Unlinked\""), std::string::npos);

    kit::SceneKeys keys;
    BaseDocument* loaded = Load(text, &keys);
    ASSERT_NE(loaded, nullptr);
    // Checked before the lookups below, since the map's [] would add an empty entry for a key that
    // is missing.
    ASSERT_EQ(keys.size(), 3u);
    BaseList2D* la = keys["Same"].GetLink(loaded);
    BaseList2D* lb = keys["Same.2"].GetLink(loaded);
    ASSERT_TRUE(la && lb);
    // The links were made crosswise, so this shows that each key went to the right node of the
    // two, which their equal names could not.
    EXPECT_EQ(la->GetDataInstance()->GetLink(900001, loaded), lb);
    EXPECT_EQ(lb->GetDataInstance()->GetLink(900001, loaded), la);
    BaseDocument::Free(loaded);
    BaseDocument::Free(doc);
}

TEST_F(SceneTest, HandWrittenNodesKeepTheDefaultsTheyLeaveOut) {
    BaseDocument* doc = Load(R"({"version": 1, "materials": [{"type": "Mmaterial", "name": "M",
        "data": {"MATERIAL_COLOR_BRIGHTNESS": 2, "900001": "extra"}}]})");
    ASSERT_NE(doc, nullptr);
    const BaseContainer* bc = doc->GetFirstMaterial()->GetDataInstance();
    // Entries from the file come first, in the file's order, and defaults fill in what it left
    // out. The position therefore matters as much as the value.
    EXPECT_EQ(bc->GetIndexId(0), 2101);
    EXPECT_EQ(bc->GetType(2101), DA_REAL);  // an integer written for a real parameter
    EXPECT_EQ(bc->GetReal(2101), 2.0);
    EXPECT_EQ(bc->GetIndexId(1), 900001);
    EXPECT_TRUE(bc->GetBool(2000));  // MATERIAL_USE_COLOR's default
    EXPECT_EQ(bc->GetVector(2100), Vector(0.8, 0.8, 0.8));
    // The file made the render settings list absent, so the new document's stay.
    EXPECT_NE(doc->GetActiveRenderData(), nullptr);
    BaseDocument::Free(doc);
}

// --- Undo and redo over the whole document -------------------------------------------------------

TEST_F(SceneTest, UndoAndRedoRestoreTheWholeSavedDocument) {
    // Shader t1 in the second material links to s2 in the first, as m1 does. Deleting s2 breaks
    // links in two nodes, and undo must mend both. A link that stayed broken would show in the
    // saved text, so comparing texts covers values, order and links together.
    BaseDocument* doc = BaseDocument::Alloc();
    BaseMaterial* m1 = AddMaterial(doc, "M1");
    BaseMaterial* m2 = AddMaterial(doc, "M2");
    BaseShader* s1 = AddShader(m1, Xnoise, "S1");
    BaseShader* s2 = AddShader(m1, Xcolor, "S2");
    BaseShader* t1 = AddShader(m2, Xgradient, "T1");
    m1->GetDataInstance()->SetLink(8000, s1);
    m1->GetDataInstance()->SetLink(8001, s2);
    m2->GetDataInstance()->SetLink(8000, t1);
    t1->GetDataInstance()->SetLink(900001, s2);
    const std::string before = Save(doc);

    ASSERT_TRUE(doc->StartUndo());
    // A change is recorded before it is made, so the old state can still be kept. A new node is
    // recorded after its insertion and a deletion before the removal; the steps below keep to this
    // order.
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_CHANGE, s1));
    ASSERT_TRUE(s1->SetParameter(DescID(DescLevel(1002)), GeData(Float(0.5)), 0));
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_CHANGE, m2));
    m2->SetName("M2 renamed");
    ASSERT_TRUE(m2->SetParameter(DescID(DescLevel(2101)), GeData(Float(3.0)), 0));
    BaseShader* added = BaseShader::Alloc(Xnoise);
    added->SetName("Added");
    m2->InsertShader(added, t1);
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_NEW, added));
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_DELETE, s2));
    s2->Remove();
    // The shader is freed inside the undo step, so undo has to bring it back with nothing left in
    // the test that holds it.
    BaseShader::Free(s2);
    ASSERT_TRUE(doc->EndUndo());
    const std::string after = Save(doc);
    // Without a difference the comparisons after undo and redo would hold even if neither did
    // anything.
    ASSERT_NE(after, before);

    ASSERT_TRUE(doc->DoUndo());
    EXPECT_EQ(Save(doc), before);
    ASSERT_TRUE(doc->DoRedo());
    EXPECT_EQ(Save(doc), after);
    BaseDocument::Free(doc);
}

// --- Message 14 ----------------------------------------------------------------------------------

TEST_F(SceneTest, EveryNodeHearsOnceThatItWasImported) {
    // Recorders sit at the top of a shader list, below another recorder, below a shader of a
    // built-in type, and among the scene hooks, so the message has to reach nodes at several
    // depths. The Xnoise shader is no recorder and leaves no entry.
    const std::string text = R"({"version": 1,
        "materials": [{"type": "Mmaterial", "name": "M", "shaders": [
            {"type": 1999101, "name": "top", "children": [{"type": 1999101, "name": "child"}]},
            {"type": "Xnoise", "children": [{"type": 1999101, "name": "under noise"}]}]}],
        "scene_hooks": [{"type": 1999102, "name": "hook", "data": {"5000": {"container": {}}}}]})";
    BaseDocument* doc = Load(text);
    ASSERT_NE(doc, nullptr);
    const std::map<std::string, int> once{
        {"top", 1}, {"child", 1}, {"under noise", 1}, {"hook", 1}};
    // Comparing the whole map catches a missing node, a second message to one node and a message
    // to an unexpected name.
    EXPECT_EQ(g_imported, once);
    for (const auto& [name, active] : g_active_at_import) EXPECT_TRUE(active) << name;
    // The hook already exists in a new document, so the file's entry must fill that hook with its
    // data, here an empty container.
    EXPECT_EQ(doc->FindSceneHook(kRecorderHook)->GetDataInstance()->GetType(5000), DA_CONTAINER);
    BaseDocument::Free(doc);
}

// --- Paths ---------------------------------------------------------------------------------------

TEST_F(SceneTest, PathsNameNodesAndReportWhatDoesNotFit) {
    BaseDocument* doc = BaseDocument::Alloc();
    BaseMaterial* mat = AddMaterial(doc, "M");
    // Two materials with one name make the path "materials/Twin" ambiguous, which has to be
    // reported instead of picking one.
    AddMaterial(doc, "Twin");
    AddMaterial(doc, "Twin");
    BaseShader* noise = AddShader(mat, Xnoise, "Noise");
    BaseShader* child = BaseShader::Alloc(Xcolor);
    child->SetName("C");
    child->InsertUnder(noise);
    // NodePath and FindNodeByPath must undo each other: the path made for a node leads back to
    // that same node, at one, two and three lists deep.
    for (BaseList2D* node : std::vector<BaseList2D*>{mat, noise, child}) {
        const std::string path = kit::NodePath(doc, node);
        std::string why;
        EXPECT_EQ(kit::FindNodeByPath(doc, path, &why), node) << path << ": " << why;
    }
    EXPECT_EQ(kit::NodePath(doc, child), "materials/M/shaders/Noise/children/C");
    // The hook's name is empty, so its type number takes the place of a name in the path.
    EXPECT_EQ(kit::NodePath(doc, doc->FindSceneHook(kRecorderHook)), "scene_hooks/1999102");

    const std::pair<const char*, const char*> bad[] = {
        {"materials/Twin", "two nodes are named \"Twin\" in materials"},
        {"materials/M/shaders/Nothing", "no node named \"Nothing\" in materials/M/shaders"},
        {"materials/M/layers/Noise", "materials/M has no list \"layers\""},
        {"lights/L",
         "the document has no list \"lights\" (materials, objects, render_settings, "
         "scene_hooks)"},
        {"materials",
         "a node path alternates lists and names, e.g. materials/Mat/shaders/Noise: "
         "\"materials\""},
    };
    for (const auto& [path, expected] : bad) {
        std::string why;
        EXPECT_EQ(kit::FindNodeByPath(doc, path, &why), nullptr) << path;
        EXPECT_EQ(why, expected);
    }
    BaseDocument::Free(doc);
}

// --- Files ---------------------------------------------------------------------------------------

TEST_F(SceneTest, SavingToAFileNamesTheDocumentAfterIt) {
    test::TempDir dir;
    BaseDocument* doc = BaseDocument::Alloc();
    AddMaterial(doc, "M");
    const std::string path = dir / "one.scene.json";
    std::string error;
    ASSERT_TRUE(kit::SaveScene(doc, Filename(String(path)), &error)) << error;
    EXPECT_EQ(doc->GetDocumentName().GetString().GetStd(), "one.scene.json");
    EXPECT_EQ(doc->GetDocumentPath().GetString().GetStd(), dir.Path().string());
    BaseDocument* loaded = kit::LoadScene(Filename(String(path)), &error);
    ASSERT_NE(loaded, nullptr) << error;
    EXPECT_EQ(loaded->GetDocumentPath().GetString().GetStd(), dir.Path().string());
    // SaveScene and SaveSceneToString must yield the same bytes, also after a round trip through
    // the file.
    EXPECT_EQ(test::ReadFile(path), Save(loaded));

    // A folder that does not exist is reported.
    EXPECT_FALSE(kit::SaveScene(doc, Filename(String(dir / "missing/two.scene.json")), &error));
    EXPECT_NE(error.find("cannot write the file"), std::string::npos) << error;
    BaseDocument::Free(loaded);
    BaseDocument::Free(doc);
}

// A save into a folder reached through a symlink rebases relative paths from the folder that the
// file really lands in, so they lead, from there, to the files they led to.
TEST_F(SceneTest, ASaveThroughASymlinkRebasesFromTheRealFolder) {
    test::TempDir dir;
    test::WriteFile(dir / "shots/tex/brick.png", "png");
    test::WriteFile(dir / "shots/brick.scene.json", R"({"version": 1, "materials": [
      {"type": "Mmaterial", "name": "M", "shaders": [{"type": "Xbitmap", "name": "B",
       "data": {"BITMAPSHADER_FILENAME": "tex/brick.png"}}]}]})");
    std::filesystem::create_directories(dir.Path() / "deep/er/folder");
    // The link's target is relative to the folder that holds the link, so "link" leads to
    // deep/er/folder under the temporary folder.
    std::filesystem::create_directory_symlink("deep/er/folder", dir.Path() / "link");
    std::string error;
    BaseDocument* doc = kit::LoadScene(Filename(String(dir / "shots/brick.scene.json")), &error);
    ASSERT_NE(doc, nullptr) << error;
    // The second target goes through the link and up again. The system follows the link first, so
    // link/.. is deep/er and the file lands in deep/er/folder as well; shortening the path as text
    // would give a folder that does not exist.
    for (const std::string& target :
         {dir / "link/moved.scene.json", dir / "link/../folder/b.json"}) {
        SCOPED_TRACE(target);
        // Loaded anew for each target, because a save rewrites the relative paths in memory too
        // and the second round would start from the first one's result.
        BaseDocument* copy =
            kit::LoadScene(Filename(String(dir / "shots/brick.scene.json")), &error);
        ASSERT_TRUE(kit::SaveScene(copy, Filename(String(target)), &error)) << error;
        BaseDocument::Free(copy);
        const kit::Json saved = kit::Json::parse(test::ReadFile(target));
        const std::string file =
            saved["materials"][0]["shaders"][0]["data"]["BITMAPSHADER_FILENAME"].get<std::string>();
        // Three steps up from deep/er/folder reach the temporary folder, where shots lies. Counted
        // from "link" it would be a single step.
        EXPECT_EQ(file, "../../../shots/tex/brick.png");
        // canonical resolves the link and the "..", so the existence check starts from the real
        // folder and confirms that the path leads to the picture.
        const std::filesystem::path real = std::filesystem::canonical(target).parent_path();
        EXPECT_TRUE(std::filesystem::exists(real / file));
    }
    BaseDocument::Free(doc);
}

// With a sink, the writer's text is a block that goes to the sink as it fills: it never holds much
// more than a block, the sink has the first blocks before the end, and the sink ends with the same
// bytes as a text written whole.
TEST(JsonTextTest, ASinkTakesTheTextInBlocks) {
    // The same calls run against both writers, so any difference in the bytes comes from the sink.
    // The block's size is looked at after each member, when it can be largest.
    const auto write = [](kit::JsonText& out, std::size_t* largest, const std::string& block) {
        out.Open('[');
        for (int i = 0; i < 40000; ++i) {
            out.Next();
            out.Text("member " + std::to_string(i) + std::string(50, 'x'));
            *largest = std::max(*largest, block.size());
        }
        out.Close(']');
    };
    std::string whole;
    kit::JsonText plain(&whole);
    std::size_t largest = 0;
    write(plain, &largest, whole);
    // Each of the 40000 members is at least 60 bytes with its quotes, about 2.4 million in all.
    // The text must exceed two blocks, or the streamed writer would have little reason to pass
    // anything on early.
    ASSERT_GT(whole.size(), 2 * kit::JsonText::kBlock);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::string block;
    kit::JsonText streamed(&block, file);
    largest = 0;
    write(streamed, &largest, block);
    // A block may overshoot by the member being added. The longest is 62 characters, and the
    // allowance of 100 leaves room for its quotes, separator and indentation.
    EXPECT_LT(largest, kit::JsonText::kBlock + 100);
    // Asked before Flush, so these bytes went to the file while the text was still being written.
    EXPECT_GE(std::ftell(file), static_cast<long>(kit::JsonText::kBlock));
    // The last, partly filled block stays behind until it is flushed. Without this call the file
    // would lack the end of the text.
    EXPECT_TRUE(streamed.Flush());
    EXPECT_TRUE(block.empty());
    // After the flush the position equals the number of bytes written, which gives the size to
    // read back.
    std::string written(static_cast<std::size_t>(std::ftell(file)), '\0');
    // Besides going to the start, this is the repositioning that C requires between writing to a
    // stream and reading from it.
    std::rewind(file);
    ASSERT_EQ(std::fread(written.data(), 1, written.size(), file), written.size());
    std::fclose(file);
    EXPECT_EQ(written, whole);
}

// A file system that refuses a block of a save (here a file size limit) fails the save with the
// system's reason, and the old file stays whole.
TEST_F(SceneTest, ASaveThatTheFileSystemStopsKeepsTheOldFile) {
    test::TempDir dir;
    BaseDocument* doc = BaseDocument::Alloc();
    for (int i = 0; i < 2000; ++i) AddMaterial(doc, ("Material " + std::to_string(i)).c_str());
    const std::string text = Save(doc);
    // The text must be longer than the limit of two blocks set below, so that the save gets some
    // blocks through and is stopped on the way.
    ASSERT_GT(text.size(), 3 * kit::JsonText::kBlock);
    const std::string path = dir / "big.scene.json";
    test::WriteFile(path, "old");
    // The size limit applies to a whole process and, with the hard limit lowered too, can't
    // normally be raised again. A child takes it, and the test process goes on unlimited.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal ends the process when a write passes the limit. Once it is
        // ignored the write fails with an error instead, which is what the save has to report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{2 * kit::JsonText::kBlock, 2 * kit::JsonText::kBlock};
        std::string error;
        // The child leaves by _exit so that it runs none of the test program's exit handlers and
        // flushes none of its copied buffers. The codes tell the cases apart: 2 for no limit set,
        // 3 for a save that succeeded, 4 for another message and 0 for the expected one.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        if (kit::SaveScene(doc, Filename(String(path)), &error)) _exit(3);
        _exit(error == path + ": cannot write the file: File too large" ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Both conditions are needed, since a child ended by a signal has no exit code to read.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(test::ReadFile(path), "old");
    // The old file is the one entry left in the folder, so a stopped save must clear away whatever
    // else it had begun to write there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);

    // Without the limit the same save writes the whole text.
    std::string error;
    // The child worked on its own copy of the memory, so this document is as it was before the
    // fork and the text saved earlier still describes it.
    ASSERT_TRUE(kit::SaveScene(doc, Filename(String(path)), &error)) << error;
    EXPECT_EQ(test::ReadFile(path), text);
    BaseDocument::Free(doc);
}

}  // namespace
