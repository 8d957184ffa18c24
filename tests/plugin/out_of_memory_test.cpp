// Out of memory inside the plug-in's host functions and the shader list's rebuild: each answers
// failure (or keeps what it built so far) and lets no exception cross into the host. Allocations
// fail on this thread while `starved` is set; `allowed` starts starving after that many more.
// Allocations of `starved_size` bytes fail after the first `spared` of them.
#include <cstdlib>
#include <filesystem>
#include <new>
#include <set>
#include <vector>

#include "../fixtures/test_files.h"
#include "core/kit_world.h"
#include "plugin_env.h"
#include "render/kit_multipass_render.h"
#include "render/kit_render.h"
#include "shader_finder.h"

namespace {

thread_local bool starved = false;
thread_local long allowed = -1;  // negative: no count-down
thread_local long allocations = 0;
thread_local std::size_t starved_size = 0;
thread_local long spared = 0;

}  // namespace

// The replaced operators pair malloc with free; GCC cannot see that the operator new it pairs
// a delete with is this one, and warns about a mismatch at optimised inlining sites.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Under AddressSanitizer some allocations of the standard library still go through the
// sanitizer's own operator new and come back through the delete below; they are the same heap, so
// the mismatch check is off for this program.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
    return "alloc_dealloc_mismatch=0";
}

void* operator new(std::size_t size) {
    if (allowed == 0) starved = true;
    if (allowed > 0) --allowed;
    ++allocations;
    if (starved) throw std::bad_alloc();
    if (starved_size != 0 && size == starved_size && spared-- <= 0) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Calls fn with allocations failing from the (after + 1)-th on; true when an exception came out
// of it.
template <class Fn>
bool ThrowsWhenStarved(const Fn& fn, bool* answer, long after = 0) {
    allowed = after;
    bool threw = false;
    try {
        *answer = fn();
    } catch (...) {
        threw = true;
    }
    allowed = -1;
    starved = false;
    return threw;
}

TEST(PluginOutOfMemory, HostFunctionsAnswerFailureInsteadOfThrowing) {
    BaseContainer menu;
    BaseContainer nodes;
    const DescID field(DescLevel(1));
    const String optype("XLINK"), main("a main topic"), group("a group of topics"),
        property("a property name");
    bool answer = true;
    EXPECT_FALSE(ThrowsWhenStarved(
        [&] { return GetGeneralFunctionTable()->CallHelpBrowser(optype, main, group, property); },
        &answer));
    EXPECT_FALSE(answer);
    answer = true;
    EXPECT_FALSE(ThrowsWhenStarved(
        [&] { return GetShaderFunctionTable()->BuildShaderPopupMenu(&menu, nodes, field, 0); },
        &answer));
    EXPECT_FALSE(answer);
}

// A document with what the rebuild treats differently: several materials, a layer shader with a
// child, a link shader, a channel shader, a bitmap shader whose texture is missing and a shader
// that no channel holds.
void FillDocument(test::Scene& scene) {
    for (const char* name : {"Stone", "Moss", "Sand"}) {
        BaseMaterial* mat = scene.AddMaterial(name);
        BaseShader* noise = scene.AddShader(mat, Xnoise, 8000, "Noise");
        BaseShader* layer = scene.AddShader(mat, Xlayer, 8006, "Layers");
        BaseShader* grey = BaseShader::Alloc(Xcolor);
        grey->SetName("Grey");
        grey->InsertUnder(layer);
        scene.AddLink(mat, 8002, noise, "Link");
        scene.AddShader(mat, ID_XCHANNEL, 8001, "Channel");
        BaseShader* bitmap = scene.AddShader(mat, Xbitmap, 8003, "Bitmap");
        bitmap->GetDataInstance()->SetFilename(1000, Filename(String("/nowhere/missing.png")));
        scene.AddShader(mat, Xgradient, 0, "Loose");
    }
}

// The model is whole: the records below root are those of nodes, each once, nodes is sorted,
// no record is left marked as found, and every record still stands for its host node.
void ExpectSound(const ShaderTree& tree) {
    std::set<const DebugNode*> listed;
    for (Int32 i = 0; i < tree.nodes.GetCount(); ++i) {
        const DebugNode* rec = tree.nodes[i];
        EXPECT_TRUE(listed.insert(rec).second) << "a record twice in nodes";
        EXPECT_FALSE(rec->met);
        EXPECT_EQ(rec->link->GetLinkAtom(nullptr), rec->node);
        if (i > 0) {
            DebugNode* x = tree.nodes[i - 1];
            DebugNode* y = tree.nodes[i];
            EXPECT_LE(CompareNode(&x, &y), 0) << "nodes is sorted by host node";
        }
    }
    std::set<const DebugNode*> reached;
    std::vector<const DebugNode*> pending{&tree.root};
    while (!pending.empty()) {
        const DebugNode* parent = pending.back();
        pending.pop_back();
        for (const DebugNode* c = parent->FirstChild(); c; c = c->Next()) {
            EXPECT_EQ(c->GetUp(), &parent->children);
            EXPECT_TRUE(reached.insert(c).second) << "a record twice in the tree";
            pending.push_back(c);
        }
    }
    EXPECT_EQ(reached, listed) << "the tree and nodes hold the same records";
}

// Every allocation of a rebuild in turn fails (and every later one): from an empty model, and
// from the model of the same document, whose records the rebuild finds again. The rebuild keeps
// the part it built, lets nothing escape, and the next rebuild with memory is whole again.
TEST(PluginOutOfMemory, ShaderListRebuildLeavesASoundPartialTree) {
    test::Scene scene;
    FillDocument(scene);
    ShaderTree reference;
    const long before = allocations;
    reference.Rebuild();
    const long needed = allocations - before;
    const Int32 whole = reference.nodes.GetCount();
    ASSERT_EQ(whole, 1 + 3 * (1 + 1 + 7)) << "the list, each material, its branch, its shaders";
    ASSERT_GT(needed, whole);
    for (const bool from_whole_model : {false, true}) {
        for (long after = 0; after <= needed; ++after) {
            SCOPED_TRACE(std::string(from_whole_model ? "from the whole model" : "from empty") +
                         ", allocation " + std::to_string(after) + " of " + std::to_string(needed) +
                         " fails");
            ShaderTree tree;
            if (from_whole_model) tree.Rebuild();
            bool answer = true;
            EXPECT_FALSE(ThrowsWhenStarved(
                [&] {
                    tree.Rebuild();
                    return true;
                },
                &answer, after));
            ExpectSound(tree);
            EXPECT_LE(tree.nodes.GetCount(), whole);
            tree.Rebuild();
            ExpectSound(tree);
            EXPECT_EQ(tree.nodes.GetCount(), whole);
            if (HasFailure()) return;
        }
    }
}

}  // namespace

// The video post asks for a layer per post-effect entry; when the host cannot make them (the
// pixels of a picture of this size are spared once, for the main image), the render says so in
// one console line instead of writing fewer pass files without a word.
TEST(PluginOutOfMemory, LayersThatCannotBeMadeAreReportedInOneLine) {
    test::Scene scene;
    RenderData* rd = scene.doc()->GetActiveRenderData();
    rd->GetDataInstance()->SetBool(RDATA_MULTIPASS_ENABLE, true);
    rd->InsertVideoPost(static_cast<BaseVideoPost*>(BaseList2D::Alloc(ID_MULTIPASS_VP)));
    for (Int32 n = 1; n <= 3; ++n) test::AddMultipassEntry(rd, 999, n, "Glow");
    kit::ClearConsole();
    kit::MultipassRender render;
    std::string why;
    starved_size = std::size_t{37} * 29 * 3 * sizeof(float);
    spared = 1;
    const bool prepared = render.Prepare(scene.doc(), 37, 29, false, true, &why);
    starved_size = 0;
    ASSERT_TRUE(prepared) << why;
    EXPECT_EQ(render.Image()->GetLayerCount(), 0);
    const std::vector<std::string> lines = kit::ConsoleLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "multipass: 3 layers that video posts asked for could not be made; their passes are "
              "not written");
}

// A render whose layers cannot all be made writes no frame: not one file takes its name and no
// record says a frame is done; with write_failed_frames the frames are written, never recorded.
TEST(PluginOutOfMemory, ARenderWhoseLayersCannotBeMadeWritesNoFrame) {
    for (const bool write_failed : {false, true}) {
        SCOPED_TRACE(write_failed);
        test::Scene scene;
        RenderData* rd = scene.doc()->GetActiveRenderData();
        rd->GetDataInstance()->SetBool(RDATA_MULTIPASS_ENABLE, true);
        rd->InsertVideoPost(static_cast<BaseVideoPost*>(BaseList2D::Alloc(ID_MULTIPASS_VP)));
        for (Int32 n = 1; n <= 3; ++n) test::AddMultipassEntry(rd, 999, n, "Glow");
        test::TempDir out;
        kit::RenderOptions options;
        options.width = 37;
        options.height = 29;
        options.output = Filename(String(out.Path().string()));
        options.has_frames = true;
        options.first_frame = 0;
        options.last_frame = 1;
        options.progress = false;
        options.write_failed_frames = write_failed;
        starved_size = std::size_t{37} * 29 * 3 * sizeof(float);
        spared = 1;
        const kit::RenderReport report = kit::RenderDocument(scene.doc(), options);
        starved_size = 0;
        EXPECT_EQ(report.result, RENDERRESULT_OUTOFMEMORY);
        EXPECT_NE(report.error.find(" that video posts asked for could not be made"),
                  std::string::npos)
            << report.error;
        EXPECT_TRUE(report.complete.empty());
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(out.Path()))
            files.insert(entry.path().filename().string());
        if (write_failed) {
            EXPECT_EQ(report.unrecorded, (std::vector<Int32>{0, 1}));
            EXPECT_TRUE(files.count("render_0000.png") && files.count("render_0001.png"));
        } else {
            EXPECT_EQ(report.error.find("frame 0 failed: "), 0u) << report.error;
            EXPECT_TRUE(files.empty()) << *files.begin();
        }
        for (const std::string& name : files) EXPECT_FALSE(name.ends_with(".frame")) << name;
    }
}
