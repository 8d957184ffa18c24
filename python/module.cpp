// The qhost module: the host kit in a Python process. Importing it loads the plug-ins as qhost
// loads them; the process then works on as many documents as it likes, each with its own undo.
#include <dlfcn.h>
#include <pybind11/eval.h>
#include <pybind11/stl.h>

#include <cstdio>

#include "core/kit_plugins.h"
#include "core/kit_text.h"
#include "core/kit_world.h"
#include "plugin_folders.h"
#include "qhost_py.h"

namespace qhost_py {

namespace {

// Held by the module for as long as the process runs; handles, so that nothing is released after
// the interpreter has ended.
py::handle error_type, scene_error_type, deleted_type, render_error_type;

constexpr const char* kExceptions = R"(
class Error(Exception):
    """A failure that qhost reports in one line."""

class SceneError(Error):
    """A scene file that does not load: .file, .where (a JSON pointer, or a line and column)
    and .why."""
    def __init__(self, message, file=None, where=None, why=None):
        super().__init__(message)
        self.file, self.where, self.why = file, where, why

class DeletedNodeError(Error):
    """A node used after it left its document."""

class RenderError(Error):
    """A render that failed (a shader that could not prepare, a file that could not be
    written): .result holds the frames finished before, as a render's answer."""
    def __init__(self, message, result=None):
        super().__init__(message)
        self.result = result
)";

// The folder of libhostkit.so: in the build tree, and when installed, qhost's folder too.
std::filesystem::path KitDir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&kit::LoadPlugins), &info) == 0 || !info.dli_fname)
        return qhost::ExecutableDir();
    return std::filesystem::path(info.dli_fname).parent_path();
}

py::list Plugins() {
    CheckNotRendering();
    py::list out;
    for (const kit::PluginObject& o : kit::PluginObjects()) {
        py::dict d;
        d["id"] = o.id;
        d["kind"] = o.kind;
        d["name"] = o.name;
        d["description"] = o.description;
        out.append(d);
    }
    return out;
}

// At the end of the process, as qhost ends: the plug-ins end and the preferences are kept.
void Finish() {
    std::fflush(stdout);
    kit::EndPlugins();
    kit::SaveWorldContainer();
}

}  // namespace

bool& Rendering() {
    static bool rendering = false;
    return rendering;
}

void CheckNotRendering() {
    if (Rendering()) RaiseError("a render is running: qhost takes no other call until it ends");
}

void DefineExceptions(py::module_& m) {
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    scope["__name__"] = "qhost";
    py::exec(kExceptions, scope);
    error_type = py::object(scope["Error"]).release();
    scene_error_type = py::object(scope["SceneError"]).release();
    deleted_type = py::object(scope["DeletedNodeError"]).release();
    render_error_type = py::object(scope["RenderError"]).release();
    m.attr("Error") = error_type;
    m.attr("SceneError") = scene_error_type;
    m.attr("DeletedNodeError") = deleted_type;
    m.attr("RenderError") = render_error_type;
}

[[noreturn]] void Raise(const py::handle& type, const py::object& instance) {
    PyErr_SetObject(type.ptr(), instance.ptr());
    throw py::error_already_set();
}

void RaiseError(const std::string& message) {
    Raise(error_type, error_type(kit::OneLine(message)));
}

void RaiseDeleted(const std::string& message) {
    Raise(deleted_type, deleted_type(kit::OneLine(message)));
}

void RaiseRenderError(const std::string& message, const py::object& result) {
    Raise(render_error_type, render_error_type(kit::OneLine(message), result));
}

void RaiseValueError(const std::string& message) { throw py::value_error(kit::OneLine(message)); }

void RaiseSceneError(const std::string& message, const std::string& file) {
    // "FILE: WHERE: WHY", where is a JSON pointer ("/materials/0/...") or "line L, column C".
    const std::string line = kit::OneLine(message);
    py::object where = py::none(), why = py::str(line);
    std::string rest = line.starts_with(file + ": ") ? line.substr(file.size() + 2) : line;
    const std::size_t colon = rest.find(": ");
    if (colon != std::string::npos && (rest.starts_with("/") || rest.starts_with("line "))) {
        where = py::str(rest.substr(0, colon));
        why = py::str(rest.substr(colon + 2));
    } else {
        why = py::str(rest);
    }
    Raise(scene_error_type, scene_error_type(line, file, where, why));
}

}  // namespace qhost_py

PYBIND11_MODULE(qhost, m) {
    namespace py = pybind11;
    using namespace qhost_py;
    m.doc() = "The quiva_shaders host kit: scene files, shaders, the shader list and renders.";
    DefineExceptions(m);
    BindNodes(m);
    BindDocument(m);
    m.def("plugins", Plugins);
    // What the process's console and its requests to the world outside (web pages, files to
    // reveal, editors to open) have recorded, as expect steps read them; both are the process's,
    // not a document's, so a script that runs steps for several documents clears them between.
    m.def("console", [] {
        CheckNotRendering();
        return kit::ConsoleLines();
    });
    m.def("requests", [] {
        CheckNotRendering();
        std::vector<std::pair<std::string, std::string>> out;
        for (const kit::Request& r : kit::Requests()) out.emplace_back(r.kind, r.text);
        return out;
    });
    m.def("clear_console", [] {
        CheckNotRendering();
        kit::ClearConsole();
    });
    m.def("clear_requests", [] {
        CheckNotRendering();
        kit::ClearRequests();
    });
    // The console's lines (the plug-in's banner, print steps, "Wrote FILE") go where qhost's go.
    kit::SetConsoleEcho(stdout, stderr);
    qhost::LoadPluginFolders(KitDir(), qhost::PluginPathFolders());
    py::module_::import("atexit").attr("register")(py::cpp_function(Finish));
}
