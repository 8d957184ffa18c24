// Nodes in Python: what a node is (name, type, key, path), the shaders below it and its
// parameters by symbol.
#include <pybind11/stl.h>

#include "api_material.h"
#include "qhost_py.h"

namespace qhost_py {

namespace {

// The shaders that hang below a node, each before its children, as the shader list nests them.
void AddShaders(const DocPtr& doc, BaseShader* first, std::vector<Node>* out) {
    // Siblings are walked by the loop and children by recursion, so A holding B, followed by C,
    // gives A, B, C. The depth is not kept; the result is flat.
    for (BaseShader* sh = first; sh; sh = sh->GetNext()) {
        out->emplace_back(doc, sh);
        AddShaders(doc, sh->GetDown(), out);
    }
}

// A material starts at its first shader and a shader at its first child, so the node itself is not
// in the list. Other kinds of node answer an empty list.
std::vector<Node> Shaders(const Node& n) {
    BaseList2D* node = n.Get();
    std::vector<Node> out;
    if (node->IsInstanceOf(Mbase))
        AddShaders(n.doc, static_cast<BaseMaterial*>(node)->GetFirstShader(), &out);
    else if (node->IsInstanceOf(Xbase))
        AddShaders(n.doc, static_cast<BaseShader*>(node)->GetDown(), &out);
    return out;
}

// The nodes directly below: a shader's children, a material's shaders.
std::vector<Node> Children(const Node& n) {
    BaseList2D* node = n.Get();
    std::vector<Node> out;
    // A material's shaders are reached through GetFirstShader, while other nodes use GetDown.
    // Unlike Shaders, this goes only one level deep.
    GeListNode* first = node->IsInstanceOf(Mbase)
                            ? static_cast<BaseMaterial*>(node)->GetFirstShader()
                            : node->GetDown();
    for (GeListNode* c = first; c; c = c->GetNext())
        out.emplace_back(n.doc, static_cast<BaseList2D*>(c));
    return out;
}

// Every parameter that the node holds, by symbol (run-time ones by ID), as print shows them.
py::dict Parameters(const Node& n) {
    BaseList2D* node = n.Get();
    py::dict out;
    // Walks the node's own container by position and takes the ID from each entry, so only values
    // present in the container appear.
    const BaseContainer* bc = node->GetDataInstance();
    for (Int32 i = 0; i < bc->GetCount(); ++i) {
        const Int32 id = bc->GetIndexId(i);
        out[py::str(kit::ParameterKey(node->GetType(), id))] =
            ValueToPython(n.doc, node, id, *bc->GetIndexData(i));
    }
    return out;
}

std::string Path(const Node& n) {
    // Get comes first because it raises for a closed document or a deleted node, before the
    // session's document is passed on.
    BaseList2D* node = n.Get();
    return kit::NodePath(n.doc->session.doc, node);
}

}  // namespace

// The properties that read the node resolve it through Get, so a Node kept in Python after its
// deletion raises when read. Only alive, comparison, hashing and repr have an answer for such a
// node.
void BindNodes(py::module_& m) {
    py::class_<Node>(m, "Node")
        .def_property_readonly("name", [](const Node& n) { return n.Get()->GetName().GetStd(); })
        .def_property_readonly("type",
                               [](const Node& n) { return kit::TypeSymbol(n.Get()->GetType()); })
        .def_property_readonly("type_id", [](const Node& n) { return n.Get()->GetType(); })
        .def_property_readonly("key", [](const Node& n) { return n.doc->KeyOf(n.Get()); })
        .def_property_readonly("path", Path)
        .def_property_readonly("shaders", Shaders)
        .def_property_readonly("children", Children)
        .def_property_readonly("parameters", Parameters)
        .def_property_readonly("alive",
                               [](const Node& n) {
                                   // Asks the session and the link directly, because Doc() and
                                   // Get() would raise where this should answer False.
                                   return n.doc->session.doc &&
                                          n.link.GetLink(n.doc->session.doc) != nullptr;
                               })
        .def("__getitem__",
             [](const Node& n, const py::object& parameter) {
                 // The index is turned into text first, so the integer 1000 and the string "1000"
                 // ask for the same parameter.
                 return GetParameter(n, py::str(parameter));
             })
        .def("__setitem__",
             [](const Node& n, const py::object& parameter, const py::object& value) {
                 SetParameter(n, py::str(parameter), value);
             })
        .def("__eq__",
             [](const Node& a, const py::object& b) {
                 // Equality compares the shared document state and the link's serial without
                 // resolving the node, so it also works after deletion. __hash__ uses the same
                 // serial, so equal nodes share a hash, as Python's dicts and sets require.
                 return py::isinstance<Node>(b) && a.doc == b.cast<const Node&>().doc &&
                        a.link.GetSerial() == b.cast<const Node&>().link.GetSerial();
             })
        .def("__hash__", [](const Node& n) { return std::hash<UInt64>()(n.link.GetSerial()); })
        .def("__repr__", [](const Node& n) {
            // Tested first, since Path and Get below would raise, and printing a dead node should
            // still give a text.
            if (!n.doc->session.doc || !n.link.GetLink(n.doc->session.doc))
                return std::string("<qhost.Node, no longer in the document>");
            return "<qhost.Node " + Path(n) + " (" + kit::TypeSymbol(n.Get()->GetType()) + ")>";
        });
}

}  // namespace qhost_py
