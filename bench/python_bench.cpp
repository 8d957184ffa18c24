// The qhost Python module against the kit in C++, on the same document in one process: a
// parameter read, a parameter write (as the set step writes: one undo step, message 19), and a
// walk over 100 000 link shaders reading each one's name, type and key. Each benchmark times the
// Python loop and the C++ loop in turn (bench::TimeInTurn) and reports counter "ratio", Python's
// time over C++'s, with both per-item times in nanoseconds.
//
// The program embeds Debian's interpreter and imports the module from the build tree, which
// loads the plug-in as qhost does; the plug-in objects that benchmarks link are not started.
#include <pybind11/embed.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "api_description.h"
#include "api_material.h"
#include "core/kit_document.h"
#include "core/kit_resource.h"
#include "plugin_bench_env.h"
#include "scene/kit_scene.h"

namespace py = pybind11;

namespace {

constexpr Int32 kLinkShaders = 100'000;
constexpr Int32 kLinksPerMaterial = 100;
constexpr Int32 kParameterOps = 1000;

constexpr const char* kScript = R"(
import os, sys, tempfile
os.environ["XDG_CONFIG_HOME"] = tempfile.mkdtemp(prefix="qhost-bench-")
sys.path.insert(0, module_dir)
import qhost

def read(node, k):
    for _ in range(k):
        node["NOISESHADER_SCALE"]

def write(node, k):
    for i in range(k):
        node["NOISESHADER_SCALE"] = 1.0 + (i & 7)

def walk(doc):
    seen = 0
    for mat in doc.materials:
        for sh in mat.shaders:
            seen += len(sh.name) + len(sh.type) + len(sh.key)
    return seen

def link_scene(path, links, per_material):
    """A source material with a noise shader, then materials of link shaders to it."""
    import json
    mats = [{"type": "Mmaterial", "name": "Source", "key": "source",
             "shaders": [{"type": "Xnoise", "name": "Noise", "key": "noise"}]}]
    for m in range(links // per_material):
        mats.append({"type": "Mmaterial", "name": f"M{m}", "shaders": [
            {"type": "xlink", "name": f"Link {m}.{s}", "key": f"link-{m}-{s}",
             "data": {"XLINK_SHADER": {"link": "noise"}}} for s in range(per_material)]})
    with open(path, "w") as f:
        json.dump({"version": 1, "materials": mats}, f)
)";

// The interpreter, started once and never ended (the plug-ins stay loaded for the whole run).
py::dict& Python() {
    static py::dict* scope = [] {
        new py::scoped_interpreter();
        auto* s = new py::dict(py::module_::import("__main__").attr("__dict__"));
        (*s)["module_dir"] = QUIVA_PYTHON_MODULE_DIR;
        py::exec(kScript, *s);
        return s;
    }();
    return *scope;
}

struct Shaders {
    py::object doc, noise;
    BaseDocument* kit_doc = nullptr;
    BaseList2D* kit_noise = nullptr;
};

Shaders& ShadersScene() {
    static Shaders* s = [] {
        py::dict& p = Python();
        auto* out = new Shaders;
        const std::string file = bench::SourceDir() + "/docs/examples/shaders.scene.json";
        out->doc = p["qhost"].attr("load")(file);
        out->noise = out->doc.attr("node")("stone-noise");
        out->noise.attr("name");  // makes the document the active one
        out->kit_doc = GetActiveDocument();
        out->kit_noise = out->kit_doc->GetFirstMaterial()->GetFirstShader();
        return out;
    }();
    return *s;
}

// NOISESHADER_SCALE as the interface addresses it.
const DescID& ScaleId() {
    static const DescID id = [] {
        const kit::DescriptionResource* res = kit::DescriptionResourceOfType(Xnoise);
        return kit::ParameterDescID(*res, *res->FindById(1002));
    }();
    return id;
}

void Report(benchmark::State& state, const bench::TurnTimes& t, double items) {
    const double per = 1e9 / (static_cast<double>(state.iterations()) * items);
    state.counters["python_ns"] = t.first * per;
    state.counters["cpp_ns"] = t.second * per;
    state.counters["ratio"] = t.Ratio();
}

void BM_ParameterRead(benchmark::State& state) {
    Shaders& s = ShadersScene();
    py::object read = Python()["read"];
    double sum = 0;
    const auto t = bench::TimeInTurn(
        state, [&] { return read(s.noise, kParameterOps), true; },
        [&] {
            GeData data;
            for (Int32 i = 0; i < kParameterOps; ++i) {
                s.kit_noise->GetParameter(ScaleId(), data, 0);
                sum += data.GetReal();
            }
            return true;
        });
    benchmark::DoNotOptimize(sum);
    Report(state, t, kParameterOps);
}
BENCHMARK(BM_ParameterRead)->Unit(benchmark::kMillisecond);

// As the interface sets a value: one undo step, the value, message 19.
void SetAsInterface(BaseDocument* doc, BaseList2D* node, Float value) {
    doc->StartUndo();
    doc->AddUndo(UNDOTYPE_CHANGE, node);
    node->SetParameter(ScaleId(), GeData(value), 0);
    DescriptionPostSetValue post;
    post.descid = &ScaleId();
    node->Message(MSG_DESCRIPTION_POSTSETPARAMETER, &post);
    doc->EndUndo();
    EventAdd();
}

void BM_ParameterWrite(benchmark::State& state) {
    Shaders& s = ShadersScene();
    py::object write = Python()["write"];
    const auto t = bench::TimeInTurn(
        state, [&] { return write(s.noise, kParameterOps), true; },
        [&] {
            for (Int32 i = 0; i < kParameterOps; ++i)
                SetAsInterface(s.kit_doc, s.kit_noise, 1.0 + (i & 7));
            return true;
        });
    Report(state, t, kParameterOps);
}
BENCHMARK(BM_ParameterWrite)->Unit(benchmark::kMillisecond);

// What a script reads off each shader: name, type and key (the file's key, looked up once).
Int64 WalkInCpp(BaseDocument* doc) {
    Int64 seen = 0;
    std::unordered_map<UInt64, const std::string*> keys;
    for (const auto& [key, link] : HostDocuments::FileKeys(*doc))
        if (const BaseList2D* n = link.GetLink(doc)) keys.emplace(n->GetSerial(), &key);
    for (BaseMaterial* m = doc->GetFirstMaterial(); m; m = m->GetNext())
        for (BaseShader* sh = m->GetFirstShader(); sh; sh = sh->GetNext()) {
            const auto key = keys.find(sh->GetSerial());
            seen += static_cast<Int64>(sh->GetName().GetStd().size() +
                                       kit::TypeSymbol(sh->GetType()).size() +
                                       (key == keys.end() ? 0 : key->second->size()));
        }
    return seen;
}

void BM_WalkLinkShaders(benchmark::State& state) {
    py::dict& p = Python();
    static py::object* doc = [&] {
        const auto file = std::filesystem::temp_directory_path() /
                          ("qhost_bench_links_" + std::to_string(getpid()) + ".scene.json");
        p["link_scene"](file.string(), kLinkShaders, kLinksPerMaterial);
        auto* d = new py::object(p["qhost"].attr("load")(file.string()));
        std::filesystem::remove(file);
        return d;
    }();
    doc->attr("materials");  // makes the document the active one
    BaseDocument* kit_doc = GetActiveDocument();
    py::object walk = p["walk"];
    Int64 py_seen = 0, cpp_seen = 0;
    const auto t = bench::TimeInTurn(
        state, [&] { return (py_seen = walk(*doc).cast<Int64>()) > 0; },
        [&] { return (cpp_seen = WalkInCpp(kit_doc)) > 0; });
    if (py_seen != cpp_seen) state.SkipWithError("the walks read different rows");
    Report(state, t, kLinkShaders);
}
BENCHMARK(BM_WalkLinkShaders)->Unit(benchmark::kMillisecond);

}  // namespace
