// The steps of action files. Each step is checked for its form before any step runs; what a step
// names (nodes, parameters, files) is looked up when it runs.
#include "actions.h"

#include <cmath>
#include <fstream>
#include <ostream>
#include <sstream>

#include "api_description.h"
#include "kit_resource.h"
#include "kit_world.h"

namespace qhost {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::filesystem::path ReadPath(const Session& session, const std::string& file) {
    const std::filesystem::path p(file);
    return p.is_absolute() ? p : session.read_dir / p;
}

bool NeedDocument(const Session& session, std::string* why) {
    if (session.doc) return true;
    *why = "no document is loaded";
    return false;
}

// The node a step's "node" member names.
BaseList2D* StepNode(const Session& session, const kit::Json& step, std::string* why) {
    if (!NeedDocument(session, why)) return nullptr;
    return session.FindNode(step["node"].get<std::string>(), why);
}

// A parameter of a node: its ID and the DescID under which the interface would address it.
bool StepParameter(const BaseList2D* node, const kit::Json& step, DescID* id, std::string* why) {
    Int32 param = 0;
    if (!kit::ParseParameterKey(node->GetType(), step["parameter"].get<std::string>(), &param, why))
        return false;
    const kit::DescriptionResource* res = kit::DescriptionResourceOfType(node->GetType());
    const kit::ResParameter* desc = res ? res->FindById(param) : nullptr;
    *id = desc ? kit::ParameterDescID(*res, *desc) : DescID(DescLevel(param));
    return true;
}

kit::LinkResolver Resolver(const Session& session) {
    return [&session](const std::string& name, GeAtom** node, std::string* why) {
        *node = session.FindNode(name, why);
        return *node != nullptr;
    };
}

kit::LinkNamer PathNamer(const Session& session) {
    return [&session](const GeAtom* target) -> kit::Json {
        if (!target || !target->IsInstanceOf(Tbaselist2d)) return nullptr;
        const std::string path = kit::NodePath(session.doc, static_cast<const BaseList2D*>(target));
        return path.empty() ? kit::Json("<outside the document>") : kit::Json(path);
    };
}

std::string Shown(const Session& session, const BaseList2D* node, Int32 id, const GeData& data) {
    kit::Json j;
    std::string why;
    if (!kit::ParameterValueToJson(node->GetType(), id, data, PathNamer(session), &j, &why))
        return "<" + why + ">";
    return j.dump();
}

// --- Steps ---------------------------------------------------------------------------------------

bool Load(Session& session, const kit::Json& step, std::string* why) {
    const std::filesystem::path file = ReadPath(session, step["file"].get<std::string>());
    kit::SceneKeys keys;
    BaseDocument* doc = kit::LoadScene(Filename(String(file.string())), why, &keys, true);
    if (!doc) return false;
    session.Adopt(doc, std::move(keys));
    return true;
}

bool Save(Session& session, const kit::Json& step, std::string* why) {
    if (!NeedDocument(session, why)) return false;
    return kit::SaveScene(session.doc, Filename(String(step["file"].get<std::string>())), why);
}

// The node, parameter and value that a step names; null with *why when one is missing.
BaseList2D* StepValue(const Session& session, const kit::Json& step, DescID* id, GeData* value,
                      std::string* why) {
    BaseList2D* node = StepNode(session, step, why);
    if (!node || !StepParameter(node, step, id, why) ||
        !kit::ParseParameterValue(node->GetType(), (*id)[0].id, step["value"], Resolver(session),
                                  value, why))
        return nullptr;
    return node;
}

bool Set(Session& session, const kit::Json& step, std::string* why) {
    DescID id;
    GeData value;
    BaseList2D* node = StepValue(session, step, &id, &value, why);
    if (!node) return false;
    // As the interface does it: one undo step, the value, then the node hears that it was set.
    BaseDocument* doc = session.doc;
    doc->StartUndo();
    doc->AddUndo(UNDOTYPE_CHANGE, node);
    const bool set = node->SetParameter(id, value, 0);
    if (set) {
        DescriptionPostSetValue post;
        post.descid = &id;
        node->Message(MSG_DESCRIPTION_POSTSETPARAMETER, &post);
    }
    doc->EndUndo();
    EventAdd();
    if (!set) *why = "the node did not take the value";
    return set;
}

bool Press(Session& session, const kit::Json& step, std::string* why) {
    BaseList2D* node = StepNode(session, step, why);
    DescID id;
    if (!node || !StepParameter(node, step, &id, why)) return false;
    DescriptionCommand command;
    command.id = id;
    node->Message(MSG_DESCRIPTION_COMMAND, &command);
    EventAdd();
    return true;
}

bool Execute(Session& session, const kit::Json&, std::string* why) {
    if (!NeedDocument(session, why)) return false;
    session.AnnounceInserted();
    if (session.doc->ExecutePasses(nullptr, true, true, true, 0)) return true;
    *why = "the document's execution failed";
    return false;
}

bool Undo(Session& session, const kit::Json&, std::string* why) {
    if (!NeedDocument(session, why)) return false;
    if (session.doc->DoUndo()) return true;
    *why = "there is nothing to undo";
    return false;
}

bool Redo(Session& session, const kit::Json&, std::string* why) {
    if (!NeedDocument(session, why)) return false;
    if (session.doc->DoRedo()) return true;
    *why = "there is nothing to redo";
    return false;
}

void PrintTree(const Session& session, const BaseList2D* node, int depth, std::ostream& out) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    out << indent << node->GetName().GetStd() << " (" << kit::TypeSymbol(node->GetType()) << ")\n";
    for (GeListNode* child = node->GetDown(); child; child = child->GetNext())
        PrintTree(session, static_cast<BaseList2D*>(child), depth + 1, out);
    BranchInfo branches[8];
    const Int32 count = node->GetBranchInfo(branches, 8, 0);
    for (Int32 i = 0; i < count; ++i) {
        if (!branches[i].head || !branches[i].head->GetFirst()) continue;
        out << indent << "  [" << kit::BranchKey(branches[i]) << "]\n";
        for (GeListNode* n = branches[i].head->GetFirst(); n; n = n->GetNext())
            PrintTree(session, static_cast<BaseList2D*>(n), depth + 2, out);
    }
}

bool Print(Session& session, const kit::Json& step, std::string* why) {
    if (!NeedDocument(session, why)) return false;
    std::ostream& out = *session.out;
    if (!step.contains("node")) {
        for (const char* list : {"materials", "objects", "render_settings"}) {
            out << list << "\n";
            std::vector<BaseList2D*> nodes;
            if (std::string(list) == "materials")
                for (GeListNode* n = session.doc->GetFirstMaterial(); n; n = n->GetNext())
                    nodes.push_back(static_cast<BaseList2D*>(n));
            else if (std::string(list) == "objects")
                for (GeListNode* n = session.doc->GetFirstObject(); n; n = n->GetNext())
                    nodes.push_back(static_cast<BaseList2D*>(n));
            else
                for (GeListNode* n = session.doc->GetFirstRenderData(); n; n = n->GetNext())
                    nodes.push_back(static_cast<BaseList2D*>(n));
            for (const BaseList2D* node : nodes) PrintTree(session, node, 1, out);
        }
        return true;
    }
    const BaseList2D* node = StepNode(session, step, why);
    if (!node) return false;
    out << kit::NodePath(session.doc, node) << " (" << kit::TypeSymbol(node->GetType()) << ")\n";
    const BaseContainer* bc = node->GetDataInstance();
    for (Int32 i = 0; i < bc->GetCount(); ++i) {
        const Int32 id = bc->GetIndexId(i);
        out << "  " << kit::ParameterKey(node->GetType(), id) << " = "
            << Shown(session, node, id, *bc->GetIndexData(i)) << "\n";
    }
    return true;
}

bool Delete(Session& session, const kit::Json& step, std::string* why) {
    BaseList2D* node = StepNode(session, step, why);
    if (!node) return false;
    BaseDocument* doc = session.doc;
    GeListHead* head = node->GetListHead();
    GeListNode* owner = head ? head->GetParent() : nullptr;
    doc->StartUndo();
    const bool recorded = doc->AddUndo(UNDOTYPE_DELETE, node);
    if (recorded) {
        node->Remove();
        BaseList2D::Free(node);
    }
    doc->EndUndo();
    if (!recorded) {
        *why = "the deletion could not be recorded for undo; nothing was deleted";
        return false;
    }
    if (owner && owner != doc) owner->Message(MSG_UPDATE);
    EventAdd();
    return true;
}

// The list that an insert step's "into" names: a document list, or a node followed by one of its
// lists ("materials/Mat/shaders", "<key>/children").
struct Target {
    std::string list;
    BaseList2D* owner = nullptr;  // null: one of the document's lists
    GeListHead* head = nullptr;   // a branch of owner
};

bool FindTarget(const Session& session, const std::string& into, Target* target, std::string* why) {
    const std::size_t slash = into.rfind('/');
    target->list = slash == std::string::npos ? into : into.substr(slash + 1);
    if (slash == std::string::npos) {
        if (into == "materials" || into == "objects" || into == "render_settings") return true;
        *why = "cannot insert into " + Quoted(into) +
               " (materials, objects, render_settings or <node>/<list>)";
        return false;
    }
    target->owner = session.FindNode(into.substr(0, slash), why);
    if (!target->owner) return false;
    if (target->list == "children") return true;
    BranchInfo branches[8];
    const Int32 count = target->owner->GetBranchInfo(branches, 8, 0);
    for (Int32 i = 0; i < count; ++i)
        if (branches[i].head && kit::BranchKey(branches[i]) == target->list)
            target->head = branches[i].head;
    if (target->head) return true;
    *why = kit::TypeSymbol(target->owner->GetType()) + " has no list " + Quoted(target->list);
    return false;
}

bool InsertInto(Session& session, const Target& target, BaseList2D* node, BaseList2D* after,
                std::string* why) {
    BaseDocument* doc = session.doc;
    if (after) {
        const bool same_list =
            target.head ? after->GetListHead() == target.head && !after->GetUp()
                        : (target.owner ? after->GetUp() == target.owner : !after->GetUp());
        if (!same_list) {
            *why = "the node to insert after is not in " + Quoted(target.list);
            return false;
        }
    }
    if (target.head) {
        if (after)
            node->InsertAfter(after);
        else
            target.head->InsertLast(node);
    } else if (target.owner) {
        if (after)
            node->InsertAfter(after);
        else
            node->InsertUnderLast(target.owner);
    } else if (target.list == "materials") {
        if (!node->IsInstanceOf(Mbase)) {
            *why = kit::TypeSymbol(node->GetType()) + " is not a material";
            return false;
        }
        BaseMaterial* pred = static_cast<BaseMaterial*>(after);
        if (!pred)
            for (pred = doc->GetFirstMaterial(); pred && pred->GetNext(); pred = pred->GetNext()) {
            }
        doc->InsertMaterial(static_cast<BaseMaterial*>(node), pred);
    } else if (target.list == "objects") {
        BaseList2D* pred = after;
        if (!pred)
            for (pred = doc->GetFirstObject(); pred && pred->GetNext();
                 pred = static_cast<BaseList2D*>(pred->GetNext())) {
            }
        doc->InsertObject(node, pred);
    } else {
        if (!node->IsInstanceOf(Trenderdata)) {
            *why = kit::TypeSymbol(node->GetType()) + " is not render settings";
            return false;
        }
        RenderData* pred = static_cast<RenderData*>(after);
        if (!pred)
            for (pred = doc->GetFirstRenderData(); pred && pred->GetNext();
                 pred = pred->GetNext()) {
            }
        doc->InsertRenderData(static_cast<RenderData*>(node), pred);
    }
    return true;
}

bool Insert(Session& session, const kit::Json& step, std::string* why) {
    if (!NeedDocument(session, why)) return false;
    const Int32 type = kit::FindTypeBySymbol(step["type"].get<std::string>());
    if (type == 0) {
        *why = "unknown node type " + Quoted(step["type"].get<std::string>());
        return false;
    }
    Target target;
    if (!FindTarget(session, step["into"].get<std::string>(), &target, why)) return false;
    BaseList2D* after = nullptr;
    if (step.contains("after") &&
        !(after = session.FindNode(step["after"].get<std::string>(), why)))
        return false;
    std::string key;
    if (step.contains("key")) {
        key = step["key"].get<std::string>();
        if (key.empty() || session.keys.count(key)) {
            *why = "the key " + Quoted(key) + " is empty or taken";
            return false;
        }
    }
    BaseContainer values;
    if (step.contains("data")) {
        for (const auto& [text, value] : step["data"].items()) {
            Int32 id = 0;
            GeData data;
            if (!kit::ParseParameterKey(type, text, &id, why) ||
                !kit::ParseParameterValue(type, id, value, Resolver(session), &data, why)) {
                *why = "data/" + text + ": " + *why;
                return false;
            }
            values.SetData(id, data);
        }
    }
    BaseList2D* node = BaseList2D::Alloc(type);
    if (!node) {
        *why = "a node of type " + kit::TypeSymbol(type) + " could not be made";
        return false;
    }
    node->SetName(String(step.value("name", std::string())));
    for (Int32 i = 0; i < values.GetCount(); ++i)
        node->GetDataInstance()->SetData(values.GetIndexId(i), *values.GetIndexData(i));
    if (!InsertInto(session, target, node, after, why)) {
        BaseList2D::Free(node);
        return false;
    }
    BaseDocument* doc = session.doc;
    doc->StartUndo();
    doc->AddUndo(UNDOTYPE_NEW, node);
    doc->EndUndo();
    if (!key.empty()) session.keys[key].SetLink(node);
    BaseLink link;
    link.SetLink(node);
    session.not_announced.push_back(link);
    if (target.owner) target.owner->Message(MSG_UPDATE);
    EventAdd();
    return true;
}

// --- Expectations --------------------------------------------------------------------------------

// The node that a link reaches in doc; no value counts as a link to nothing.
bool LinkTarget(const BaseDocument* doc, const GeData& data, const GeAtom** target) {
    if (data.GetType() == DA_NIL) {
        *target = nullptr;
    } else if (data.GetType() == DA_ALIASLINK) {
        *target = data.GetBaseLink()->GetLinkAtom(doc);
    } else if (const auto* sl =
                   static_cast<ShaderLinkData*>(data.GetCustomDataType(CUSTOMDATA_SHADERLINK))) {
        *target = sl->link.GetLinkAtom(doc);
    } else {
        return false;
    }
    return true;
}

// Equal as a user means it: links by the node they reach, reals within the tolerance.
bool SameValue(const BaseDocument* doc, const GeData& a, const GeData& b, Float tolerance) {
    const GeAtom* ta = nullptr;
    const GeAtom* tb = nullptr;
    if (a.GetType() != DA_NIL || b.GetType() != DA_NIL)
        if (LinkTarget(doc, a, &ta) && LinkTarget(doc, b, &tb)) return ta == tb;
    if (a.GetType() != b.GetType()) return false;
    switch (a.GetType()) {
        case DA_REAL:
            return std::fabs(a.GetReal() - b.GetReal()) <= tolerance;
        case DA_VECTOR: {
            const Vector u = a.GetVector(), v = b.GetVector();
            return std::fabs(u.x - v.x) <= tolerance && std::fabs(u.y - v.y) <= tolerance &&
                   std::fabs(u.z - v.z) <= tolerance;
        }
        default:
            return a == b;
    }
}

bool ExpectValue(Session& session, const kit::Json& step, std::string* why) {
    DescID id;
    GeData expected;
    BaseList2D* node = StepValue(session, step, &id, &expected, why);
    if (!node) return false;
    GeData seen;
    if (!node->GetParameter(id, seen, 0)) seen = GeData();
    const Float tolerance = step.value("tolerance", 0.0);
    if (SameValue(session.doc, expected, seen, tolerance)) return true;
    *why = "expected " + step["parameter"].get<std::string>() + " of " +
           step["node"].get<std::string>() + " to be " + Shown(session, node, id[0].id, expected) +
           ", seen " + Shown(session, node, id[0].id, seen);
    return false;
}

bool ExpectConsole(const kit::Json& step, std::string* why) {
    const bool exact = step.contains("console");
    const std::string text = step[exact ? "console" : "console_contains"].get<std::string>();
    const std::vector<std::string> lines = kit::ConsoleLines();
    for (const std::string& line : lines)
        if (exact ? line == text : line.find(text) != std::string::npos) return true;
    std::string seen;
    for (const std::string& line : lines)
        seen += (seen.empty() ? "" : ", ") + kit::Json(line).dump();
    *why = std::string("expected a console line ") + (exact ? "" : "containing ") + Quoted(text) +
           ", seen " + (lines.empty() ? std::string("no console lines") : seen);
    return false;
}

bool ExpectFile(const kit::Json& step, std::string* why) {
    const std::string file = step["file"].get<std::string>();
    const bool wanted = step.value("exists", true);
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    if (exists == wanted) return true;
    *why = "expected the file " + Quoted(file) + (wanted ? " to exist" : " not to exist") +
           ", seen " + (exists ? "it exists" : "no such file");
    return false;
}

bool Expect(Session& session, const kit::Json& step, std::string* why) {
    const int kinds = step.contains("parameter") + step.contains("console") +
                      step.contains("console_contains") + step.contains("file");
    if (kinds != 1) {
        *why =
            "an expect step has exactly one of \"parameter\" (with \"node\" and \"value\"), "
            "\"console\", \"console_contains\" and \"file\"";
        return false;
    }
    if (step.contains("parameter")) {
        if (!step.contains("node") || !step.contains("value")) {
            *why = "expecting a parameter needs \"node\" and \"value\"";
            return false;
        }
        return ExpectValue(session, step, why);
    }
    if (step.contains("file")) return ExpectFile(step, why);
    return ExpectConsole(step, why);
}

const std::vector<ActionType> kActions = {
    {"load", {{"file", MemberType::String, true}}, Load},
    {"save", {{"file", MemberType::String, true}}, Save},
    {"set",
     {{"node", MemberType::String, true},
      {"parameter", MemberType::String, true},
      {"value", MemberType::Any, true}},
     Set},
    {"press", {{"node", MemberType::String, true}, {"parameter", MemberType::String, true}}, Press},
    {"execute", {}, Execute},
    {"undo", {}, Undo},
    {"redo", {}, Redo},
    {"print", {{"node", MemberType::String, false}}, Print},
    {"delete", {{"node", MemberType::String, true}}, Delete},
    {"insert",
     {{"type", MemberType::String, true},
      {"into", MemberType::String, true},
      {"name", MemberType::String, false},
      {"key", MemberType::String, false},
      {"after", MemberType::String, false},
      {"data", MemberType::Object, false}},
     Insert},
    {"expect",
     {{"node", MemberType::String, false},
      {"parameter", MemberType::String, false},
      {"value", MemberType::Any, false},
      {"tolerance", MemberType::Number, false},
      {"console", MemberType::String, false},
      {"console_contains", MemberType::String, false},
      {"file", MemberType::String, false},
      {"exists", MemberType::Bool, false}},
     Expect},
};

bool HasType(const kit::Json& value, MemberType type) {
    switch (type) {
        case MemberType::String:
            return value.is_string();
        case MemberType::Bool:
            return value.is_boolean();
        case MemberType::Number:
            return value.is_number();
        case MemberType::Object:
            return value.is_object();
        case MemberType::Any:
            return true;
    }
    return false;
}

const char* TypeName(MemberType type) {
    switch (type) {
        case MemberType::String:
            return "a text";
        case MemberType::Bool:
            return "true or false";
        case MemberType::Number:
            return "a number";
        case MemberType::Object:
            return "an object";
        case MemberType::Any:
            return "a value";
    }
    return "a value";
}

const ActionType* FindAction(const std::string& name) {
    for (const ActionType& t : Actions())
        if (name == t.name) return &t;
    return nullptr;
}

// The form of one step: a known action with its members of the right types.
bool CheckStep(const kit::Json& step, std::string* where, std::string* why) {
    if (!step.is_object()) {
        *why = "a step is an object such as {\"action\": \"execute\"}";
        return false;
    }
    if (!step.contains("action") || !step["action"].is_string()) {
        *why = "a step needs \"action\": the name of what to do";
        return false;
    }
    const ActionType* type = FindAction(step["action"].get<std::string>());
    if (!type) {
        *where = "/action";
        *why = "unknown action " + step["action"].dump();
        return false;
    }
    for (const auto& [name, value] : step.items()) {
        if (name == "action") continue;
        const Member* member = nullptr;
        for (const Member& m : type->members)
            if (name == m.name) member = &m;
        if (!member) {
            *where = "/" + name;
            *why = "the action " + Quoted(type->name) + " has no member " + Quoted(name);
            return false;
        }
        if (!HasType(value, member->type)) {
            *where = "/" + name;
            *why = Quoted(name) + " must be " + TypeName(member->type);
            return false;
        }
    }
    for (const Member& m : type->members)
        if (m.required && !step.contains(m.name)) {
            *why = "the action " + Quoted(type->name) + " needs " + Quoted(m.name);
            return false;
        }
    return true;
}

}  // namespace

Session::~Session() {
    if (doc) {
        if (GetActiveDocument() == doc) SetActiveDocument(nullptr);
        BaseDocument::Free(doc);
    }
}

void Session::Adopt(BaseDocument* new_doc, kit::SceneKeys new_keys) {
    SetActiveDocument(new_doc);
    if (doc) BaseDocument::Free(doc);
    doc = new_doc;
    keys = std::move(new_keys);
    not_announced.clear();
}

BaseList2D* Session::FindNode(const std::string& name, std::string* why) const {
    if (const auto it = keys.find(name); it != keys.end()) {
        if (BaseList2D* node = it->second.GetLink(doc)) return node;
        *why = "the node with the key " + Quoted(name) + " is no longer in the document";
        return nullptr;
    }
    if (name.find('/') == std::string::npos) {
        *why = "no node has the key " + Quoted(name) + " (a path looks like materials/Mat)";
        return nullptr;
    }
    return kit::FindNodeByPath(doc, name, why);
}

void Session::AnnounceInserted() {
    for (const BaseLink& link : not_announced)
        if (BaseList2D* node = link.GetLink(doc))
            node->MultiMessage(MULTIMSG_ROUTE_DOWN, MSG_MULTI_DOCUMENTIMPORTED, nullptr);
    not_announced.clear();
}

const std::vector<ActionType>& Actions() { return kActions; }

bool RunActionText(Session& session, const std::string& text, const std::string& label,
                   std::string* error) {
    kit::Json steps;
    try {
        steps = kit::Json::parse(text);
    } catch (const kit::Json::parse_error& e) {
        std::string why = e.what();
        const std::size_t at = why.find("parse error");
        *error = label + ": " + (at == std::string::npos ? why : why.substr(at));
        return false;
    }
    if (!steps.is_array()) {
        *error = label + ": an action file is a JSON array of steps";
        return false;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::string where, why;
        if (!CheckStep(steps[i], &where, &why)) {
            *error = label + ": /" + std::to_string(i) + where + ": " + why;
            return false;
        }
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::string why;
        const ActionType* type = FindAction(steps[i]["action"].get<std::string>());
        if (!type->run(session, steps[i], &why)) {
            *error = label + ": /" + std::to_string(i) + " (" + type->name + "): " + why;
            return false;
        }
    }
    return true;
}

bool RunActionFile(Session& session, const std::filesystem::path& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = file.string() + ": cannot read the file";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    session.read_dir = file.parent_path();
    return RunActionText(session, text.str(), file.string(), error);
}

}  // namespace qhost
