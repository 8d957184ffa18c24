// What the files of the Python module share: a document as Python holds it, a node handle that
// cannot dangle, the module's exceptions and the conversion of values.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "actions.h"

namespace qhost_py {

namespace py = pybind11;

// A loaded document with its session (its step keys, its announced nodes) and its own undo.
struct DocState {
    qhost::Session session;
    std::string file;  // the scene file as the script named it
    // Node serial -> key, built when a key is first asked for; cleared by every edit.
    std::unordered_map<UInt64, std::string> keys;
    bool keys_built = false;

    // The document, made the active one (the shader list and the pop-up menu work on it);
    // raises when it was closed.
    BaseDocument* Doc();
    // The key that a file or a step gave node; empty when none.
    const std::string& KeyOf(const BaseList2D* node);
    void Edited() { keys_built = false; }
};
using DocPtr = std::shared_ptr<DocState>;

// A node of a document, held by serial: a node that was deleted resolves to nothing and raises.
struct NodeRef {
    DocPtr doc;
    BaseLink link;

    NodeRef(DocPtr d, const BaseList2D* node) : doc(std::move(d)) { link.SetLink(node); }
    // The node; raises qhost.DeletedNodeError when it is no longer in its document.
    BaseList2D* Get() const;
};

// What Python holds: a document (closed by close() or when the last reference goes) and its nodes.
class Document {
public:
    explicit Document(DocPtr s) : state(std::move(s)) {}
    DocPtr state;
};
struct Node : NodeRef {
    using NodeRef::NodeRef;
};

// --- Exceptions ---------------------------------------------------------------------------------

// Creates qhost.Error, qhost.SceneError (with .file and .where) and qhost.DeletedNodeError.
void DefineExceptions(py::module_& m);
// Raises qhost.Error (or the exception named) with qhost's one-line text.
[[noreturn]] void RaiseError(const std::string& message);
[[noreturn]] void RaiseSceneError(const std::string& message, const std::string& file);
[[noreturn]] void RaiseDeleted(const std::string& message);
[[noreturn]] void RaiseValueError(const std::string& message);
// qhost.RenderError with the frames that the render finished before it failed.
[[noreturn]] void RaiseRenderError(const std::string& message, const py::object& result);
[[noreturn]] void Raise(const py::handle& type, const py::object& instance);
// Raises qhost.Error while a render runs (its progress callback included): the kit serves one
// call at a time, and the render's threads are reading the documents.
void CheckNotRendering();
bool& Rendering();

// --- Values -------------------------------------------------------------------------------------

// A parameter value in Python: numbers, booleans, texts, vectors as tuples, file names as
// pathlib.Path, links as nodes or None, containers as dicts of their entries.
py::object ValueToPython(const DocPtr& doc, const BaseList2D* node, Int32 id, const GeData& data);
// A Python value in the notation that steps and scene files take; links become node paths.
kit::Json PythonToJson(const DocPtr& doc, const py::handle& value);
// JSON (describe, shader list rows, reports) as Python dicts and lists.
py::object JsonToPython(const kit::Json& j);

// The value of a node's parameter by symbol or ID; raises KeyError for an unknown parameter.
py::object GetParameter(const NodeRef& ref, const std::string& parameter);
// Sets it as the set step does (one undo step, message 19); a value out of the parameter's
// bounds raises ValueError with the loader's text.
void SetParameter(const NodeRef& ref, const std::string& parameter, const py::handle& value);

// Runs one action step on the document; raises qhost.Error with the step's one-line text.
void RunStep(const DocPtr& doc, const kit::Json& step);

// The module's parts.
void BindNodes(py::module_& m);
void BindDocument(py::module_& m);
void BindRender(py::class_<Document>& document);

}  // namespace qhost_py
