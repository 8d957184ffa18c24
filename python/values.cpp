// Parameter values between Python and the kit. Both ways go through the notation of scene files
// and action steps, so a script's value is read, and checked, exactly as a file's or a step's.
#include <pybind11/stl.h>

#include "action_steps.h"
#include "core/kit_resource.h"
#include "qhost_py.h"

namespace qhost_py {

namespace {

// Null both when the type has no description and when the description lacks id, so callers test
// the result before reading its kind.
const kit::ResParameter* Described(Int32 type, Int32 id) {
    const kit::DescriptionResource* res = kit::DescriptionResourceOfType(type);
    return res ? res->FindById(id) : nullptr;
}

// Matches the form that ValueToPython's namer produces: one entry whose value is an index into
// targets, as in {"link": 2}, or null. An object with a second entry, or with text under "link",
// is treated as an ordinary container.
bool IsLinkObject(const kit::Json& j) {
    return j.is_object() && j.size() == 1 && (j.contains("link") || j.contains("shaderlink")) &&
           (j.begin()->is_number_integer() || j.begin()->is_null());
}

// JSON of a value whose links were named by their index in targets.
py::object ValueJsonToPython(const DocPtr& doc, const kit::Json& j,
                             const std::vector<const GeAtom*>& targets) {
    // The released reference is never given back, so no destructor touches Python while the
    // process shuts down.
    static const py::handle path_type =
        py::object(py::module_::import("pathlib").attr("Path")).release();
    if (IsLinkObject(j)) {
        if (j.begin()->is_null()) return py::none();
        const GeAtom* target = targets.at(j.begin()->get<size_t>());
        // This test makes the static_cast below valid: a target that is null or no BaseList2D
        // comes out as None.
        if (!target || !target->IsInstanceOf(Tbaselist2d)) return py::none();
        return py::cast(Node(doc, static_cast<const BaseList2D*>(target)));
    }
    // Has to precede the general object branch, which would return the dict {"file": ...} instead
    // of a path.
    if (j.is_object() && j.size() == 1 && j.contains("file") && j["file"].is_string())
        return path_type(j["file"].get<std::string>());
    // Nested items share the same targets, so links deep inside a container still resolve. An
    // array [1.0, 0.5, 0.0] becomes the tuple (1.0, 0.5, 0.0).
    if (j.is_array()) {
        py::list items;
        for (const kit::Json& item : j) items.append(ValueJsonToPython(doc, item, targets));
        return py::tuple(items);
    }
    if (j.is_object()) {
        py::dict out;
        for (const auto& [key, item] : j.items())
            out[py::str(key)] = ValueJsonToPython(doc, item, targets);
        return out;
    }
    return JsonToPython(j);
}

// A node as a link target: a key of the session's own that names exactly it.
std::string NodeKey(const DocPtr& doc, const py::handle& value) {
    const Node& node = value.cast<const Node&>();
    // Documents are compared by their shared DocState, since a key is only looked up in the
    // session it was added to.
    if (node.doc != doc) RaiseValueError("a link must name a node of the same document");
    const BaseList2D* target = node.Get();
    // The serial makes the key repeatable: a node with serial 42 is "python#42" on each use, and
    // is added to the session once.
    const std::string key = "python#" + std::to_string(target->GetSerial());
    if (!doc->session.HasKey(key)) doc->session.AddKey(key, target);
    return key;
}

// The order of the tests matters, because the first match decides the JSON type. Containers are
// converted recursively, and an unsupported item anywhere inside raises ValueError for the whole
// value.
kit::Json ToJson(const DocPtr& doc, const py::handle& value) {
    static const py::handle path_like =
        py::object(py::module_::import("os").attr("PathLike")).release();
    static const py::handle fspath = py::object(py::module_::import("os").attr("fspath")).release();
    if (value.is_none()) return nullptr;
    // Python's bool is a subclass of int, so after the int test True would be written as 1.
    if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
    if (py::isinstance<py::int_>(value)) return value.cast<Int64>();
    if (py::isinstance<py::float_>(value)) return value.cast<double>();
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    // Gives only the key as text; ParameterJson adds the {"link": ...} form around it for link
    // parameters.
    if (py::isinstance<Node>(value)) return NodeKey(doc, value);
    if (py::isinstance(value, path_like)) return fspath(value).cast<std::string>();
    if (py::isinstance<py::dict>(value)) {
        kit::Json out = kit::Json::object();
        // Keys go through str(), so {5: 1.0} is written as {"5": 1.0}.
        for (const auto& [key, item] : value.cast<py::dict>())
            out[py::str(key).cast<std::string>()] = ToJson(doc, item);
        return out;
    }
    if (py::isinstance<py::tuple>(value) || py::isinstance<py::list>(value)) {
        kit::Json out = kit::Json::array();
        for (const py::handle item : value) out.push_back(ToJson(doc, item));
        return out;
    }
    // numpy's numbers and other number types.
    if (py::hasattr(value, "__float__")) return value.attr("__float__")().cast<double>();
    RaiseValueError("a value of type " +
                    py::str(value.get_type().attr("__name__")).cast<std::string>() +
                    " has no place in a parameter");
}

// The value a step takes for parameter id of type: links and file names in their forms (a
// described link field, a material's channel shader too, holds a link; a layer's shader link,
// written {"shaderlink": node}, lives only inside the layer shader's containers).
kit::Json ParameterJson(const DocPtr& doc, Int32 type, Int32 id, const py::handle& value) {
    const kit::ResParameter* param = Described(type, id);
    const bool link =
        param && (param->kind == kit::ParamKind::Link || param->kind == kit::ParamKind::ShaderLink);
    // None is wrapped too, giving {"link": null} rather than a bare null. Other values, such as a
    // text, fall through to ToJson unchanged.
    if (link && (value.is_none() || py::isinstance<Node>(value)))
        return {{"link", ToJson(doc, value)}};
    static const py::handle path_like =
        py::object(py::module_::import("os").attr("PathLike")).release();
    // A parameter described as a file name takes the path as plain text; anywhere else the "file"
    // form keeps it distinguishable from an ordinary text.
    if (py::isinstance(value, path_like) && !(param && param->kind == kit::ParamKind::Filename))
        return {{"file", ToJson(doc, value)}};
    return ToJson(doc, value);
}

// NodeKey expects a Python object, hence the temporary Node; Get() raises first if the node was
// deleted.
kit::Json ParameterStep(const NodeRef& ref, const std::string& parameter) {
    kit::Json step = {{"node", NodeKey(ref.doc, py::cast(Node(ref.doc, ref.Get())))},
                      {"parameter", parameter}};
    return step;
}

}  // namespace

py::object JsonToPython(const kit::Json& j) {
    switch (j.type()) {
        case kit::Json::value_t::null:
            return py::none();
        case kit::Json::value_t::boolean:
            return py::bool_(j.get<bool>());
        case kit::Json::value_t::number_integer:
            return py::int_(j.get<Int64>());
        // Kept apart from signed integers, as a value such as 2^63 does not fit Int64.
        case kit::Json::value_t::number_unsigned:
            return py::int_(j.get<UInt64>());
        case kit::Json::value_t::number_float:
            return py::float_(j.get<double>());
        case kit::Json::value_t::string:
            return py::str(j.get_ref<const std::string&>());
        case kit::Json::value_t::array: {
            py::list out;
            for (const kit::Json& item : j) out.append(JsonToPython(item));
            return out;
        }
        case kit::Json::value_t::object: {
            py::dict out;
            for (const auto& [key, item] : j.items()) out[py::str(key)] = JsonToPython(item);
            return out;
        }
        default:
            return py::none();
    }
}

// Works in two passes: the kit writes the value as JSON with each link replaced by a number, then
// ValueJsonToPython turns those numbers back into nodes.
py::object ValueToPython(const DocPtr& doc, const BaseList2D* node, Int32 id, const GeData& data) {
    std::vector<const GeAtom*> targets;
    // The first link is named 0, the next 1, and so on; targets must therefore stay unchanged
    // until the conversion below is done.
    const kit::LinkNamer namer = [&targets](const GeAtom* target) -> kit::Json {
        targets.push_back(target);
        return targets.size() - 1;
    };
    kit::Json j;
    std::string why;
    if (!kit::ParameterValueToJson(node->GetType(), id, data, namer, &j, &why)) RaiseError(why);
    const kit::ResParameter* param = Described(node->GetType(), id);
    // A file name parameter may arrive as plain text, without the "file" form, so only its
    // description tells that it is a path.
    if (param && param->kind == kit::ParamKind::Filename && j.is_string())
        return py::module_::import("pathlib").attr("Path")(j.get<std::string>());
    return ValueJsonToPython(doc, j, targets);
}

// No parameter description is consulted here, so a node becomes its bare key and a path plain
// text.
kit::Json PythonToJson(const DocPtr& doc, const py::handle& value) { return ToJson(doc, value); }

py::object GetParameter(const NodeRef& ref, const std::string& parameter) {
    BaseList2D* node = ref.Get();
    DescID id;
    std::string why;
    if (!qhost::StepParameter(node, kit::Json{{"parameter", parameter}}, &id, &why))
        throw py::key_error(why);
    GeData data;
    // A failed read does not raise here; an empty value is converted instead.
    if (!node->GetParameter(id, data, 0)) data = GeData();
    return ValueToPython(ref.doc, node, id[0].id, data);
}

// Resolves the parameter, builds a set step, checks its value, and only then runs it, so a
// rejected value raises before the step is started.
void SetParameter(const NodeRef& ref, const std::string& parameter, const py::handle& value) {
    BaseList2D* node = ref.Get();
    DescID id;
    std::string why;
    if (!qhost::StepParameter(node, kit::Json{{"parameter", parameter}}, &id, &why))
        throw py::key_error(why);
    kit::Json step = ParameterStep(ref, parameter);
    step["action"] = "set";
    step["value"] = ParameterJson(ref.doc, node->GetType(), id[0].id, value);
    // The loader's check, so that its text (naming the parameter and its bounds) is a ValueError.
    GeData parsed;
    // Whichever check fails first supplies the text in why. The parsed result is discarded, since
    // the step carries the JSON value itself.
    if (!qhost::NodeValueAllowed(ref.doc->session, node, id, step["value"], &why) ||
        !kit::ParseParameterValue(node->GetType(), id[0].id, step["value"],
                                  qhost::Resolver(ref.doc->session), &parsed, &why))
        RaiseValueError(why);
    // A failure at this stage surfaces as qhost.Error, not ValueError.
    RunStep(ref.doc, step);
}

}  // namespace qhost_py
