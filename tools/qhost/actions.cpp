// The action table of qhost and the running of action files. Each step is checked for its form
// before any step runs; what a step names (nodes, parameters, files) is looked up when it runs.
// The steps themselves live in one file per family (actions_edit, actions_ui, actions_render,
// actions_expect).
#include "actions.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <utility>

#include "action_steps.h"
#include "core/kit_document.h"
#include "core/kit_resource.h"
#include "scene/kit_json_scan.h"
#include "ui/kit_dialog.h"

namespace qhost {

namespace {

// Makes the callback that writes a link as the path of its target. It holds session by reference,
// so it must not outlive the session, and it reads session.doc when called, not when made.
kit::LinkNamer PathNamer(const Session& session) {
    return [&session](const GeAtom* target) -> kit::Json {
        // A null target, and one that is not a Tbaselist2d, both become JSON null, the same value
        // that a step writes to clear a link.
        if (!target || !target->IsInstanceOf(Tbaselist2d)) return nullptr;
        const std::string path = kit::NodePath(session.doc, static_cast<const BaseList2D*>(target));
        // An empty path means that the target could not be reached from the document. The
        // placeholder text keeps such a link distinct from an empty one.
        return path.empty() ? kit::Json("<outside the document>") : kit::Json(path);
    };
}

}  // namespace

// With read_dir "shots", the name "a.png" gives "shots/a.png" and "/tmp/a.png" stays as it is.
// RunActionFile sets read_dir; while it is empty, a relative name stays relative to the working
// directory.
std::filesystem::path ReadPath(const Session& session, const std::string& file) {
    const std::filesystem::path p(file);
    return p.is_absolute() ? p : session.read_dir / p;
}

bool NeedDocument(const Session& session, std::string* why) {
    if (session.doc) return true;
    *why = "no document is loaded";
    return false;
}

// The step must have a "node" text, since the member is read without a test. CheckStep ensures
// this where the action table requires it; an action that lists "node" as optional, such as print,
// has to look for the member first.
BaseList2D* StepNode(const Session& session, const kit::Json& step, std::string* why) {
    if (!NeedDocument(session, why)) return nullptr;
    return session.FindNode(step["node"].get<std::string>(), why);
}

// Turns the "parameter" text into a numeric ID for the node's type, then into the DescID from the
// type's description resource. *id is written only on success.
bool StepParameter(const BaseList2D* node, const kit::Json& step, DescID* id, std::string* why) {
    Int32 param = 0;
    const std::string key = step["parameter"].get<std::string>();
    if (!kit::ParseParameterKey(node->GetType(), key, &param, why)) return false;
    const kit::DescriptionResource* res = kit::DescriptionResourceOfType(node->GetType());
    // A parameter can parse and still have no entry in the resource, or the type can have no
    // resource at all. The plain one-level DescID made from the number then stands in, so this is
    // not an error.
    const kit::ResParameter* desc = res ? res->FindById(param) : nullptr;
    *id = desc ? kit::ParameterDescID(*res, *desc) : DescID(DescLevel(param));
    return true;
}

// Like PathNamer, the callback refers to the session and must be used while it lives. It goes
// through FindNode, so keys given by earlier steps work in link values too.
kit::LinkResolver Resolver(const Session& session) {
    return [&session](const std::string& name, GeAtom** node, std::string* why) {
        *node = session.FindNode(name, why);
        return *node != nullptr;
    };
}

// Never fails: a value that cannot be turned into JSON is shown as the reason in angle brackets,
// so callers can put the result straight into a message.
std::string Shown(const Session& session, const BaseList2D* node, Int32 id, const GeData& data) {
    kit::Json j;
    std::string why;
    if (!kit::ParameterValueToJson(node->GetType(), id, data, PathNamer(session), &j, &why))
        return "<" + why + ">";
    return j.dump();
}

bool StepValueAllowed(const Session& session, Int32 type, Int32 id, const kit::Json& value,
                      std::string* why) {
    // The check needs only the type of a link's target. A name that no node has gives type 0, and
    // FindNode's own message is dropped here, so what *why says is left to ParameterValueAllowed.
    const kit::LinkTargetType type_of = [&session](const std::string& name) {
        std::string unknown;
        const BaseList2D* node = session.FindNode(name, &unknown);
        return node ? node->GetType() : 0;
    };
    return kit::ParameterValueAllowed(type, id, value, type_of, why);
}

namespace {

// A drop-down's entries may be made at run time by its node (the link shader's list of its linked
// shader's parameters): a value that the node's own description offers is one the interface takes.
bool NodeOffers(BaseList2D* node, const DescID& id, const kit::Json& value) {
    // The integer test comes first because get<Int64>() throws on a text or an object. The second
    // test refuses numbers that do not fit in 32 bits: 4294967297 would otherwise narrow to 1 and
    // match the entry with ID 1.
    if (!value.is_number_integer() || value.get<Int64>() != static_cast<Int32>(value.get<Int64>()))
        return false;
    // The description is built afresh for each question, because the node may offer other entries
    // after an edit.
    Description* description = Description::Alloc();
    const BaseContainer* param = description && node->GetDescription(description, 0)
                                     ? description->GetParameterI(id, nullptr)
                                     : nullptr;
    const BaseContainer* cycle = param ? param->GetContainerInstance(DESC_CYCLE) : nullptr;
    // The cycle container has one item per entry, stored under the entry's value, so an item under
    // that ID means the value is offered.
    const bool offered = cycle && cycle->GetDataPointer(static_cast<Int32>(value.get<Int64>()));
    // param and cycle point into the description, so the answer is taken as a bool before this
    // frees them.
    Description::Free(description);
    return offered;
}

}  // namespace

bool NodeValueAllowed(const Session& session, BaseList2D* node, const DescID& id,
                      const kit::Json& value, std::string* why) {
    // The static check runs first and the costlier question to the node only if it refuses. *why
    // may then hold that refusal although the result is true, so read it only after false. Only
    // the first level of id is checked against the type.
    return StepValueAllowed(session, node->GetType(), id[0].id, value, why) ||
           NodeOffers(node, id, value);
}

// Each stage needs the one before: the node gives the type, the type gives the parameter, and both
// decide which values are allowed. The first failure ends the call with its own *why. *id may
// already be set when null is returned, so only the returned node tells success.
BaseList2D* StepValue(const Session& session, const kit::Json& step, DescID* id, GeData* value,
                      std::string* why) {
    BaseList2D* node = StepNode(session, step, why);
    if (!node || !StepParameter(node, step, id, why)) return nullptr;
    if (!NodeValueAllowed(session, node, *id, step["value"], why)) return nullptr;
    // The value has been allowed by now; this turns it into GeData, looking up link names as nodes
    // of the session's document.
    if (!kit::ParseParameterValue(node->GetType(), (*id)[0].id, step["value"], Resolver(session),
                                  value, why))
        return nullptr;
    return node;
}

namespace {

// Each entry holds the name, the members with their type and whether they are required, and the
// function to run. "action" itself is not listed, as CheckStep skips it. A member that a step
// function reads must be listed here, or CheckStep refuses every step that uses it. Rules between
// members, such as which optional ones go together, cannot be expressed here and are left to the
// step function.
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
      {"exists", MemberType::Bool, false},
      {"image", MemberType::String, false},
      {"pixel", MemberType::Array, false},
      {"color", MemberType::Array, false},
      {"pass", MemberType::String, false},
      {"multipass", MemberType::String, false},
      {"entries", MemberType::Array, false}},
     Expect},
    {"window",
     {{"do", MemberType::String, true},
      {"row", MemberType::String, false},
      {"column", MemberType::String, false},
      {"text", MemberType::String, false},
      {"value", MemberType::Bool, false},
      {"weights", MemberType::Array, false},
      {"node", MemberType::String, false},
      {"parameter", MemberType::String, false}},
     Window},
    {"window_menu",
     {{"row", MemberType::String, false},
      {"column", MemberType::String, false},
      {"entries", MemberType::Array, false},
      {"choose", MemberType::Number, false}},
     WindowMenu},
    {"expect_window",
     {{"open", MemberType::Bool, false},
      {"rows", MemberType::Array, false},
      {"hits", MemberType::Array, false},
      {"selected", MemberType::String, false},
      {"row", MemberType::String, false},
      {"cells", MemberType::Object, false},
      {"missing", MemberType::Bool, false},
      {"weights", MemberType::Array, false},
      {"requests", MemberType::Array, false}},
     ExpectWindow},
    {"render",
     {{"output", MemberType::String, false},
      {"name", MemberType::String, false},
      {"size", MemberType::String, false},
      {"frames", MemberType::String, false},
      {"preview", MemberType::Bool, false}},
     Render},
    {"menu",
     {{"node", MemberType::String, true},
      {"parameter", MemberType::String, true},
      {"keys", MemberType::Array, false}},
     Menu},
    {"choose",
     {{"node", MemberType::String, true},
      {"parameter", MemberType::String, true},
      {"entry", MemberType::Number, true},
      {"keys", MemberType::Array, false},
      {"key", MemberType::String, false}},
     Choose},
    {"help",
     {{"type", MemberType::String, true},
      {"main", MemberType::String, false},
      {"group", MemberType::String, false},
      {"property", MemberType::String, false}},
     Help},
    {"drop",
     {{"node", MemberType::String, true},
      {"parameter", MemberType::String, true},
      {"element", MemberType::String, false},
      {"type", MemberType::String, false},
      {"name", MemberType::String, false},
      {"key", MemberType::String, false}},
     Drop},
    {"remove_entry",
     {{"node", MemberType::String, true}, {"parameter", MemberType::String, true}},
     RemoveEntry},
    {"replace",
     {{"node", MemberType::String, true},
      {"parameter", MemberType::String, true},
      {"type", MemberType::String, true},
      {"name", MemberType::String, false},
      {"key", MemberType::String, false},
      {"data", MemberType::Object, false}},
     Replace},
};

// JSON null passes only as Any, which is how "value": null gets through for a set step. Number
// takes whole numbers and fractions alike, so a function that needs an integer has to check that
// itself.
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
        case MemberType::Array:
            return value.is_array();
        case MemberType::Any:
            return true;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new MemberType is not handled.
    return false;
}

// The words complete the sentence "… must be …" in CheckStep's message, hence the articles.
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
        case MemberType::Array:
            return "a list";
        case MemberType::Any:
            return "a value";
    }
    return "a value";
}

}  // namespace

// The pointer leads into the constant action table and so stays valid while steps run; null means
// an unknown name.
const ActionType* FindAction(const std::string& name) {
    for (const ActionType& t : Actions())
        if (name == t.name) return &t;
    return nullptr;
}

// Looks only at the step's form and needs no session, so a whole file can be checked before
// anything changes. *where is set to a path inside the step, such as "/parameter", when one member
// is to blame, and left alone when the step as a whole is.
bool CheckStep(const kit::Json& step, std::string* where, std::string* why) {
    if (!step.is_object()) {
        *why = "a step is an object such as {\"action\": \"execute\"}";
        return false;
    }
    // The text test also protects the get<std::string>() below and the one in RunActionText.
    if (!step.contains("action") || !step["action"].is_string()) {
        *why = "a step needs \"action\": the name of what to do";
        return false;
    }
    const ActionType* type = FindAction(step["action"].get<std::string>());
    if (!type) {
        *where = "/action";
        std::vector<std::string> names;
        for (const ActionType& t : Actions()) names.push_back(t.name);
        *why = "unknown action " + step["action"].dump() +
               kit::DidYouMean(step["action"].get<std::string>(), names);
        return false;
    }
    // Unknown members are errors, not ignored, so a misspelt optional member cannot quietly change
    // what a step does.
    for (const auto& [name, value] : step.items()) {
        if (name == "action") continue;
        const Member* member = nullptr;
        for (const Member& m : type->members)
            if (name == m.name) member = &m;
        if (!member) {
            std::vector<std::string> names;
            for (const Member& m : type->members) names.push_back(m.name);
            *where = "/" + name;
            *why = "the action " + Quoted(type->name) + " has no member " + Quoted(name) +
                   kit::DidYouMean(name, names);
            return false;
        }
        if (!HasType(value, member->type)) {
            *where = "/" + name;
            *why = Quoted(name) + " must be " + TypeName(member->type);
            return false;
        }
    }
    // The first missing member in table order is reported: {"action": "set", "node": "noise"} is
    // told that it needs "parameter", not "value".
    for (const Member& m : type->members)
        if (m.required && !step.contains(m.name)) {
            *why = "the action " + Quoted(type->name) + " needs " + Quoted(m.name);
            return false;
        }
    return true;
}

// The session owns its document. The active document is cleared first, so that the host is not
// left pointing at a freed one.
Session::~Session() {
    if (doc) {
        if (GetActiveDocument() == doc) SetActiveDocument(nullptr);
        BaseDocument::Free(doc);
    }
}

namespace {
// Held where leak checkers look: a global that no destructor clears before they run.
BaseDocument* volatile g_left_to_exit = nullptr;
}  // namespace

// Gives the document up without freeing it: it moves to the global and the session is left empty,
// so the destructor then has nothing to do.
void Session::LeaveToExit() {
    if (!doc) return;
    if (GetActiveDocument() == doc) SetActiveDocument(nullptr);
    BaseDocument* earlier = g_left_to_exit;
    // At most one document is held this way; a second call frees the one that the first call left.
    BaseDocument::Free(earlier);
    g_left_to_exit = std::exchange(doc, nullptr);
}

// Takes ownership of new_doc and drops everything tied to the old document. The new one becomes
// active before the old one is freed, so the active document never points at freed memory.
void Session::Adopt(BaseDocument* new_doc) {
    SetActiveDocument(new_doc);
    if (doc) BaseDocument::Free(doc);
    doc = new_doc;
    // These keys link to nodes of the old document, so they end with it.
    step_keys.clear();
    announced.clear();
    // Nodes that come with the document count as announced already. AnnounceNew then sends its
    // message only to nodes that later steps add.
    if (doc)
        for (const BaseList2D* node : kit::DocumentNodes(doc)) announced.insert(node->GetSerial());
}

// Keys given by steps win over keys from the scene file when both have the same text. The result
// points into the key table, so use it before the table changes.
const BaseLink* Session::FindKey(const std::string& key) const {
    if (const auto it = step_keys.find(key); it != step_keys.end()) return &it->second;
    if (!doc) return nullptr;
    return kit::FindKey(HostDocuments::FileKeys(*doc), key);
}

BaseList2D* Session::FindNode(const std::string& name, std::string* why) const {
    // Keys are tried before paths, so a key that contains a slash is still found as a key. A known
    // key whose node is gone is an error at once and is not tried as a path.
    if (const BaseLink* link = FindKey(name)) {
        if (BaseList2D* node = link->GetLink(doc)) return node;
        *why = "the node with the key " + Quoted(name) + " is no longer in the document";
        return nullptr;
    }
    // Without a slash the name can only have been meant as a key, so the message suggests similar
    // keys from both tables or, if none is close, shows what a path looks like.
    if (name.find('/') == std::string::npos) {
        std::vector<std::string> keys;
        for (const auto& [key, link] : step_keys) keys.push_back(key);
        if (doc)
            for (const auto& [key, link] : HostDocuments::FileKeys(*doc)) keys.push_back(key);
        const std::string hint = kit::DidYouMean(name, keys);
        *why = "no node has the key " + Quoted(name) +
               (hint.empty() ? " (a path looks like materials/Mat)" : hint);
        return nullptr;
    }
    return kit::FindNodeByPath(doc, name, why);
}

// Tells each node added since the last call, once, that it is now in the document. A serial is
// entered in announced as the node is collected, before its message goes out.
void Session::AnnounceNew() {
    if (!doc) return;
    // Collected first: a node's answer to the message may add nodes, which wait for the next time.
    std::vector<BaseLink> fresh;
    for (const BaseList2D* node : kit::DocumentNodes(doc))
        if (announced.insert(node->GetSerial()).second) {
            fresh.emplace_back();
            fresh.back().SetLink(node);
        }
    // A node that registers itself here answers the edit that brought it: the last undo step.
    kit::UndoFollowUp follow_up(*doc);
    // Links are kept instead of pointers because one node's answer may remove another; GetLink
    // then gives null and that node is skipped.
    for (const BaseLink& link : fresh)
        if (BaseList2D* node = link.GetLink(doc)) node->Message(MSG_MULTI_DOCUMENTIMPORTED);
}

const std::vector<ActionType>& Actions() { return kActions; }

// label starts each error message, followed by the step's index from 0: a failing second step
// reads like "session: /1 (undo): …". A failed step ends the run, but nothing here takes back the
// steps that ran before it.
bool RunActionText(Session& session, const std::string& text, const std::string& label,
                   std::string* error) {
    kit::Json steps;
    std::string where, why;
    // The scan comes before the parser, so what it refuses is reported with its place in the text.
    if (!kit::ScanJson(text, &where, &why)) {
        *error = label + ": " + where + ": " + why;
        return false;
    }
    try {
        steps = kit::Json::parse(text);
    } catch (const kit::Json::parse_error& e) {
        std::string why = e.what();
        // The parser's message begins with an exception tag in brackets. Cutting at "parse error"
        // leaves the part that helps the user; a message without those words is kept whole.
        const std::size_t at = why.find("parse error");
        *error = label + ": " + (at == std::string::npos ? why : why.substr(at));
        return false;
    }
    if (!steps.is_array()) {
        *error = label + ": an action file is a JSON array of steps";
        return false;
    }
    // A pass of its own over all steps: a misspelt member in the last step stops the file before
    // the first step has changed or written anything.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::string where, why;
        if (!CheckStep(steps[i], &where, &why)) {
            *error = label + ": /" + std::to_string(i) + where + ": " + why;
            return false;
        }
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::string why;
        // Not tested for null, since the pass above has found every step's action in the table.
        const ActionType* type = FindAction(steps[i]["action"].get<std::string>());
        if (!type->run(session, steps[i], &why)) {
            *error = label + ": /" + std::to_string(i) + " (" + type->name + "): " + why;
            return false;
        }
        // As the host's event loop does between two of the user's actions: the open windows hear
        // of the changes (core messages) that the step announced.
        kit::DeliverCoreMessages();
    }
    // An empty array gets here too: no steps is a success.
    return true;
}

bool RunActionFile(Session& session, const std::filesystem::path& file, std::string* error) {
    std::error_code ec;
    // Opening a folder can succeed on Linux and fail only on reading, so it gets its own message.
    // With ec the test does not throw; a missing file simply counts as no folder and is reported
    // by the open below.
    if (std::filesystem::is_directory(file, ec)) {
        *error = file.string() + ": is a folder";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = file.string() + ": cannot read the file: " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        *error = file.string() + ": cannot read the file: " + std::strerror(errno);
        return false;
    }
    // Set before the steps run, because ReadPath uses it: for "tests/a.json" the name "b.png"
    // leads to "tests/b.png". It stays set after the run.
    session.read_dir = file.parent_path();
    return RunActionText(session, text.str(), file.string(), error);
}

}  // namespace qhost
