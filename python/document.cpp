// Documents in Python: loading, the nodes of a document, saving, undo, the action steps as
// methods, describe and the shader list.
#include <pybind11/stl.h>

#include <iostream>
#include <sstream>

#include "api_material.h"
#include "core/kit_document.h"
#include "core/kit_text.h"
#include "describe.h"
#include "list.h"
#include "list_batch.h"
#include "qhost_py.h"
#include "shader_list_rows.h"
#include "ui/kit_dialog.h"

namespace qhost_py {

// The common gate for work on a document: it raises while a render runs or once the session has no
// document. Because one process can hold several loaded documents, it also makes this one active,
// so callers often call it for these effects alone and ignore the pointer.
BaseDocument* DocState::Doc() {
    CheckNotRendering();
    if (!session.doc) RaiseError("the document is closed");
    if (GetActiveDocument() != session.doc) SetActiveDocument(session.doc);
    return session.doc;
}

// Builds a table from node serial to key on the first call and reuses it while keys_built holds. A
// node without a key answers the static empty string, so the returned reference is valid in that
// case too.
const std::string& DocState::KeyOf(const BaseList2D* node) {
    static const std::string none;
    if (!keys_built) {
        keys.clear();
        BaseDocument* doc = Doc();
        // The file's keys go in first, and emplace keeps an existing entry. A node that has both a
        // file key and a step key therefore answers the file's.
        for (const auto& [key, link] : HostDocuments::FileKeys(*doc))
            if (const BaseList2D* n = link.GetLink(doc)) keys.emplace(n->GetSerial(), key);
        // Keys starting with "python#" are left out, so a node known only by such a key counts as
        // having none, and MemberJson goes on to try its path.
        for (const auto& [key, link] : session.step_keys)
            if (const BaseList2D* n = link.GetLink(doc); n && !key.starts_with("python#"))
                keys.emplace(n->GetSerial(), key);
        keys_built = true;
    }
    const auto it = keys.find(node->GetSerial());
    return it == keys.end() ? none : it->second;
}

// Looks the link up again on every use instead of keeping a pointer, so a node that has left the
// document raises instead of being read through a stale address. RaiseDeleted throws, which is why
// no return follows it.
BaseList2D* NodeRef::Get() const {
    BaseDocument* d = doc->Doc();
    if (BaseList2D* node = link.GetLink(d)) return node;
    RaiseDeleted("the node is no longer in the document (deleted, or its deletion not undone)");
}

// Checks, runs and reports one step. Both the named methods and doc.step come through here, by way
// of RunNamedStep.
void RunStep(const DocPtr& doc, const kit::Json& step) {
    doc->Doc();
    std::string where, why;
    if (!qhost::CheckStep(step, &where, &why)) RaiseError(where.empty() ? why : where + ": " + why);
    // The result is used without a null check, so this must stay after CheckStep, which has to
    // have accepted the action's name.
    const qhost::ActionType* type = qhost::FindAction(step["action"].get<std::string>());
    // Comes before the run, so a step that fails after changing something still counts as an edit.
    // A step refused by CheckStep does not get this far.
    doc->Edited();
    const bool ok = type->run(doc->session, step, &why);
    // Delivered before the result is looked at, so messages queued by a failing step do not wait
    // for the next call.
    kit::DeliverCoreMessages();
    if (!ok) RaiseError(std::string(type->name) + ": " + why);
}

namespace {

DocPtr Load(const std::string& file) {
    CheckNotRendering();
    auto state = std::make_shared<DocState>();
    std::string error;
    BaseDocument* doc = kit::LoadScene(Filename(String(file)), &error, nullptr, true);
    if (!doc) RaiseSceneError(error, file);
    // From here the session holds the document. A failed load has already raised above, so no
    // Document with an empty session is handed to Python.
    state->session.Adopt(doc);
    state->session.out = &std::cout;
    // The folder part of the path as given: "scenes/a.json" gives "scenes", and a bare "a.json"
    // gives an empty path.
    state->session.scene_dir = std::filesystem::path(file).parent_path();
    state->file = file;
    return state;
}

// A step's member from a Python value. A node is named as the user knows it, so that the step's
// messages read as an action file's: by its file's key, else by its path when that names it
// alone, else by a key of the module's own.
kit::Json MemberJson(const DocPtr& doc, const py::handle& value) {
    if (!py::isinstance<Node>(value)) return PythonToJson(doc, value);
    const Node& node = value.cast<const Node&>();
    if (node.doc != doc) RaiseValueError("a step must name a node of the same document");
    BaseList2D* target = node.Get();
    if (const std::string& key = doc->KeyOf(target); !key.empty()) return key;
    const std::string path = kit::NodePath(doc->session.doc, target);
    std::string why;
    // The path is looked up again and must lead back to this very node. If names repeat and the
    // lookup fails or finds another node, the path is not used and PythonToJson makes the
    // reference.
    if (!path.empty() && kit::FindNodeByPath(doc->session.doc, path, &why) == target) return path;
    return PythonToJson(doc, value);
}

// doc.press(node, "XMULTIPASS_ADDPOSTEFFECT"): positional values in the order of the step's
// members, the others by name. A step that gives a key answers the node it made.
py::object RunNamedStep(Document& d, const qhost::ActionType& type, const py::args& args,
                        const py::kwargs& kwargs) {
    // The action's name is in the step from the start, so a keyword argument called "action" is
    // refused below as given twice.
    kit::Json step = {{"action", type.name}};
    // Must precede the loop, which indexes type.members by argument position. With three members,
    // a fourth positional value raises here.
    if (args.size() > type.members.size())
        RaiseError(std::string(type.name) + " takes at most " +
                   std::to_string(type.members.size()) + " values");
    for (size_t i = 0; i < args.size(); ++i)
        step[type.members[i].name] = MemberJson(d.state, args[i]);
    for (const auto& [key, value] : kwargs) {
        const std::string name = py::str(key);
        // Catches a member given both by position and by name, which would otherwise silently
        // replace the positional value.
        if (step.contains(name)) RaiseError(std::string(type.name) + ": " + name + " given twice");
        step[name] = MemberJson(d.state, value);
    }
    RunStep(d.state, step);
    // Looks for the node only after the step has succeeded. A key that leads to no node is not an
    // error; the call then answers None.
    if (step.contains("key") && step["key"].is_string()) {
        std::string why;
        if (BaseList2D* node = d.state->session.FindNode(step["key"].get<std::string>(), &why))
            return py::cast(Node(d.state, node));
    }
    return py::none();
}

// The shaders that a path of names as the shader list shows them names ("Stone/Noise": the
// material, then a shader below it at any depth).
void FindByRowPath(BaseShader* first, const std::vector<std::string>& parts, size_t at,
                   std::vector<BaseList2D*>* found) {
    // Appends matches among these siblings and everything below them, where at is the index of the
    // name sought next. For "Stone/Layer/Noise" the search starts at 1 with Layer, and below a
    // match it goes on at 2 with Noise.
    for (BaseShader* sh = first; sh; sh = sh->GetNext()) {
        const bool named = sh->GetName().GetStd() == parts[at];
        if (named && at + 1 == parts.size())
            found->push_back(sh);
        else if (named)
            FindByRowPath(sh->GetDown(), parts, at + 1, found);
        // Searches below this shader for the same name, matched or not. This lets a path skip
        // levels: "Stone/Noise" also finds a Noise that sits inside an unnamed Layer.
        FindByRowPath(sh->GetDown(), parts, at, found);
    }
}

// A node by key, by path ("materials/Stone/shaders/Noise") or by the shader list's names
// ("Stone/Noise").
Node FindNode(Document& d, const std::string& name) {
    BaseDocument* doc = d.state->Doc();
    std::string why;
    // Keys and full paths take precedence; the names shown in the list are tried only when this
    // lookup fails. Its reason stays in why for the error at the end.
    if (BaseList2D* node = d.state->session.FindNode(name, &why)) return Node(d.state, node);
    const std::vector<std::string> parts = qhost::RowPathParts(name);
    std::vector<BaseList2D*> found;
    // A single name cannot be a material plus a shader, and FindByRowPath reads parts[1] straight
    // away, so at least two parts are needed.
    if (parts.size() >= 2)
        for (BaseMaterial* m = doc->GetFirstMaterial(); m; m = m->GetNext())
            if (m->GetName().GetStd() == parts[0])
                FindByRowPath(m->GetFirstShader(), parts, 1, &found);
    if (found.size() == 1) return Node(d.state, found[0]);
    // An ambiguous name is refused instead of taking the first match. With no match at all, why
    // still holds the reason from the first lookup, and either way Python sees a KeyError.
    if (found.size() > 1) why = "more than one shader is at " + kit::Quoted(name);
    throw py::key_error(why);
}

std::vector<Node> Materials(Document& d) {
    std::vector<Node> out;
    for (BaseMaterial* m = d.state->Doc()->GetFirstMaterial(); m; m = m->GetNext())
        out.emplace_back(d.state, m);
    return out;
}

// Opens the shader list (or takes the open one), runs fn on it and closes what it opened.
template <class Fn>
auto WithShaderList(Document& d, const std::optional<std::string>& search, bool active_only,
                    Fn fn) {
    d.state->Doc();
    GeDialog* dlg = kit::FindDialog(qhost::kShaderListCommand);
    const bool opened = dlg == nullptr;
    // If no dialog was found, the command is called and the dialog looked up again. The inner
    // assignment sets dlg for everything below, so past this test it is not null.
    if (opened && (!CallCommand(qhost::kShaderListCommand, 0) ||
                   !(dlg = kit::FindDialog(qhost::kShaderListCommand))))
        RaiseError("the shader list did not open (is the quiva_shaders plug-in loaded?)");
    // A destructor does the closing, so the dialog also closes when typing, ticking or fn throws.
    // A list that was already open stays open.
    struct Closer {
        GeDialog* dlg;
        bool opened;
        ~Closer() {
            if (opened) dlg->Close();
        }
    } closer{dlg, opened};
    std::string why;
    if (search && !kit::TypeText(dlg, qhost::kSearchField, String(*search), &why)) RaiseError(why);
    if (active_only && !kit::TickCheckbox(dlg, qhost::kActiveOnlyBox, true, &why)) RaiseError(why);
    // fn runs while the dialog is open, and its result is made before closer is destroyed. It must
    // return finished data, not anything that still points into the dialog.
    return fn(dlg);
}

py::object ShaderList(Document& d, const std::optional<std::string>& search, bool active_only) {
    return WithShaderList(d, search, active_only, [](GeDialog* dlg) {
        return JsonToPython(qhost::ShaderListRowsJson(kit::DrawnRows(dlg)));
    });
}

// The batch of `qhost list --do`; its JSON report as a dict.
py::object ListDo(Document& d, const py::list& commands, bool dry_run,
                  const std::optional<std::string>& out, const std::optional<std::string>& search,
                  bool active_only) {
    qhost::BatchOptions options;
    options.dry_run = dry_run;
    options.json = true;
    if (out) options.out = *out;
    std::string why;
    for (const py::handle c : commands) {
        qhost::BatchStep step;
        if (py::isinstance<py::str>(c)) {
            step.command = c.cast<std::string>();
        } else {
            // A command with a value comes as a pair of strings, and the third member is set to
            // true only in this case. Anything that is neither a string nor such a pair makes the
            // cast throw.
            const auto pair = c.cast<std::pair<std::string, std::string>>();
            step = {pair.first, pair.second, true};
        }
        // Each name is checked while the list is being built, before Edited and before the dialog
        // opens, so an unknown third command stops the batch before the first two have run.
        if (!qhost::KnownBatchCommand(step.command, &why)) RaiseError(why);
        options.steps.push_back(step);
    }
    if (options.steps.empty()) RaiseError("list_do needs at least one command");
    d.state->Edited();
    return WithShaderList(d, search, active_only, [&](GeDialog* dlg) {
        // The batch writes its report where qhost prints it; it is read back as data.
        std::ostringstream report;
        // Swaps the stream buffer of std::cout, so the report lands in the string stream. The old
        // buffer must be put back before report goes out of scope, or std::cout would write to a
        // destroyed buffer.
        std::streambuf* const saved = std::cout.rdbuf(report.rdbuf());
        bool changed = false;
        const bool ok = qhost::RunBatch(dlg, options, &changed, &why);
        // Comes before the test of ok, because RaiseError throws and would skip it.
        std::cout.rdbuf(saved);
        if (!ok) RaiseError(why);
        return JsonToPython(kit::Json::parse(report.str()));
    });
}

py::object Describe(const std::optional<std::string>& type) {
    // Checks only for a running render and does not ask for a document, since the module's own
    // describe works without one. The Document method calls Doc() first and so raises on a closed
    // document.
    CheckNotRendering();
    if (!type) return JsonToPython(qhost::NodeTypesJson());
    kit::Json j;
    std::string why;
    if (!qhost::DescribeTypeJson(*type, &j, &why)) throw py::key_error(why);
    return JsonToPython(j);
}

// One undo step for every edit made inside `with doc.undo_step():`.
struct UndoStep {
    DocPtr doc;
    // The document whose undo step was started, null outside the block. __exit__ compares it with
    // the session's current document before ending the step.
    BaseDocument* open = nullptr;
};

}  // namespace

void BindDocument(py::module_& m) {
    py::class_<UndoStep>(m, "UndoStep")
        .def("__enter__",
             [](UndoStep& u) {
                 u.open = u.doc->Doc();
                 u.open->StartUndo();
                 return &u;
             })
        .def("__exit__", [](UndoStep& u, const py::args&) {
            // The document may have been closed inside the block; then it has no step to end.
            if (u.open && u.doc->session.doc == u.open) u.open->EndUndo();
            // Cleared so that a second __exit__ without a new __enter__ does not end another step.
            u.open = nullptr;
            // False lets an exception from the block carry on to the caller. The undo step has
            // been ended by then, so edits made before the exception stay in it.
            return false;
        });

    py::class_<Document> document(m, "Document");
    // doc.render is the render with pictures as arrays; the render step is doc.step("render").
    for (const qhost::ActionType& type : qhost::Actions())
        if (std::string(type.name) != "render")
            document.def(type.name,
                         [&type](Document& d, const py::args& args, const py::kwargs& kwargs) {
                             // The lambda holds a reference to the entry in Actions(), not a copy,
                             // so that table must stay in place as long as the Python class can be
                             // called.
                             return RunNamedStep(d, type, args, kwargs);
                         });
    document
        .def("step",
             [](Document& d, const std::string& action, const py::kwargs& kwargs) {
                 const qhost::ActionType* type = qhost::FindAction(action);
                 if (!type) RaiseError("unknown action \"" + action + "\"");
                 // Passes no positional values, so members of a step run this way are given by
                 // name.
                 return RunNamedStep(d, *type, py::args(), kwargs);
             })
        .def("run",
             [](Document& d, const std::string& file) {
                 d.state->Doc();
                 // Marked before the file runs, because steps ahead of a failing one may already
                 // have changed the document.
                 d.state->Edited();
                 std::string error;
                 const bool ok = qhost::RunActionFile(d.state->session, file, &error);
                 // Flushed before the error is raised, so what the steps printed comes out ahead
                 // of the Python exception.
                 std::cout.flush();
                 if (!ok) RaiseError(error);
             })
        .def("node", FindNode)
        .def_property_readonly("materials", Materials)
        .def("shader_list", ShaderList, py::arg("search") = py::none(),
             py::arg("active_only") = false)
        .def("list_do", ListDo, py::arg("commands"), py::arg("dry_run") = false,
             py::arg("out") = py::none(), py::arg("search") = py::none(),
             py::arg("active_only") = false)
        .def(
            "describe",
            [](Document& d, const std::optional<std::string>& type) {
                d.state->Doc();
                return Describe(type);
            },
            py::arg("type") = py::none())
        .def("undo_step", [](Document& d) { return UndoStep{d.state}; })
        .def("save",
             [](Document& d, const py::object& file) {
                 BaseDocument* doc = d.state->Doc();
                 // os.fspath takes strings and path objects such as pathlib.Path, and raises
                 // TypeError for other types, such as a number.
                 const std::string name = py::str(py::module_::import("os").attr("fspath")(file));
                 std::string why;
                 if (!kit::SaveScene(doc, Filename(String(name)), &why)) RaiseError(why);
             })
        .def("close",
             [](Document& d) {
                 // Does not go through Doc(), which would raise on a closed document, so closing
                 // twice is allowed.
                 CheckNotRendering();
                 d.state->session.Adopt(nullptr);
             })
        .def_property_readonly("closed", [](const Document& d) { return !d.state->session.doc; })
        .def_property_readonly("file", [](const Document& d) { return d.state->file; })
        .def("__enter__", [](Document& d) { return d; })
        .def("__exit__", [](Document& d, const py::args&) {
            // __enter__ hands out a copy of the Document that shares the same state, so closing
            // here closes it for both.
            CheckNotRendering();
            d.state->session.Adopt(nullptr);
            return false;
        });

    m.def("load", [](const py::object& file) {
        return Document(Load(py::str(py::module_::import("os").attr("fspath")(file))));
    });
    m.def("describe", Describe, py::arg("type") = py::none());
    BindRender(document);
}

}  // namespace qhost_py
