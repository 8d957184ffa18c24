// The steps of action files. Each step is checked for its form before any step runs; what a step
// names (nodes, parameters, files) is looked up when it runs.
#include "actions.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <ostream>
#include <sstream>

#include "api_description.h"
#include "ui/kit_functable.h"
#include "render/kit_image_io.h"
#include "core/kit_resource.h"
#include "core/kit_world.h"
#include "render.h"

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

// Sets a parameter as the interface does: records the node, sets the value, then message 19.
// The caller holds the undo step open.
bool SetAsInterface(BaseList2D* node, const DescID& id, const GeData& value) {
    if (!node->SetParameter(id, value, 0)) return false;
    DescriptionPostSetValue post;
    post.descid = &id;
    node->Message(MSG_DESCRIPTION_POSTSETPARAMETER, &post);
    return true;
}

GeData LinkTo(const BaseList2D* node) {
    BaseLink link;
    link.SetLink(node);
    return GeData(link);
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
    const bool set = SetAsInterface(node, id, value);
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
    session.AnnounceNew();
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
    if (target.owner) target.owner->Message(MSG_UPDATE);
    EventAdd();
    return true;
}

// --- Rendering -----------------------------------------------------------------------------------

bool Render(Session& session, const kit::Json& step, std::string* why) {
    kit::RenderOptions options;
    if (step.contains("size") &&
        !ParseSize(step["size"].get<std::string>(), &options.width, &options.height, why))
        return false;
    if (step.contains("frames")) {
        if (!kit::ParseFrameRange(step["frames"].get<std::string>(), &options.first_frame,
                                  &options.last_frame, why))
            return false;
        options.has_frames = true;
    }
    if (step.value("preview", false)) options.flags = RENDERFLAGS_PREVIEWRENDER;
    options.output = Filename(String(step.value("output", std::string())));
    options.name = String(step.value("name", std::string()));
    return RenderSession(session, options, why);
}

// --- The interface: pop-up menu, help, drops, description entries
// ---------------------------------

// The keys a step holds down ("keys": ["shift", "ctrl"]).
bool HeldKeys(const kit::Json& step, std::vector<Int32>* keys, std::string* why) {
    if (!step.contains("keys")) return true;
    for (const kit::Json& key : step["keys"]) {
        const std::string name = key.is_string() ? key.get<std::string>() : key.dump();
        if (name == "shift")
            keys->push_back(KEY_SHIFT);
        else if (name == "ctrl" || name == "control")
            keys->push_back(KEY_CONTROL);
        else {
            *why = "unknown key " + Quoted(name) + " (shift or ctrl)";
            return false;
        }
    }
    return true;
}

// Holds the keys for as long as it lives.
class KeysHeld {
public:
    explicit KeysHeld(const std::vector<Int32>& keys) { kit::SetHeldKeys(keys); }
    ~KeysHeld() { kit::SetHeldKeys(std::vector<Int32>()); }
    KeysHeld(const KeysHeld&) = delete;
    KeysHeld& operator=(const KeysHeld&) = delete;
};

// The node and shader field of a menu or choose step, with the keys it holds.
BaseList2D* MenuField(const Session& session, const kit::Json& step, DescID* field,
                      std::vector<Int32>* keys, std::string* why) {
    BaseList2D* node = StepNode(session, step, why);
    if (!node || !StepParameter(node, step, field, why) || !HeldKeys(step, keys, why))
        return nullptr;
    return node;
}

void PrintMenu(const BaseContainer& menu, bool submenu, int depth) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (Int32 i = 0; i < menu.GetCount(); ++i) {
        const Int32 id = menu.GetIndexId(i);
        const GeData* data = menu.GetIndexData(i);
        if (const BaseContainer* sub = data->GetContainer()) {
            GePrint(String(indent + std::to_string(id) + " " +
                           sub->GetString(kit::POPUP_SUBMENU_TITLE).GetStd()));
            PrintMenu(*sub, true, depth + 1);
        } else if (submenu && id == kit::POPUP_SUBMENU_TITLE && i == 0) {
            continue;
        } else if (id == 0 && data->GetType() == DA_STRING && !data->GetString().Content()) {
            GePrint(String(indent + "----"));
        } else {
            GePrint(String(indent + std::to_string(id) + " " + data->GetString().GetStd()));
        }
    }
}

bool Menu(Session& session, const kit::Json& step, std::string* why) {
    DescID field;
    std::vector<Int32> keys;
    BaseList2D* node = MenuField(session, step, &field, &keys, why);
    if (!node) return false;
    BaseContainer menu;
    {
        const KeysHeld held(keys);
        menu = kit::BuildShaderPopup(node, field);
    }
    if (menu.GetCount() == 0) {
        *why = "the field has no pop-up menu";
        return false;
    }
    PrintMenu(menu, false, 0);
    return true;
}

bool Choose(Session& session, const kit::Json& step, std::string* why) {
    DescID field;
    std::vector<Int32> keys;
    BaseList2D* node = MenuField(session, step, &field, &keys, why);
    if (!node) return false;
    if (!step["entry"].is_number_integer()) {
        *why = "\"entry\" must be the ID of a menu entry";
        return false;
    }
    const Int32 entry = step["entry"].get<Int32>();
    bool chosen = false;
    {
        const KeysHeld held(keys);
        chosen = kit::ChooseShaderPopupEntry(node, field, entry);
    }
    EventAdd();
    if (!chosen) {
        *why = "the menu of the field has no entry " + std::to_string(entry);
        return false;
    }
    if (!step.contains("key")) return true;
    // The key names what the field holds now, such as the link shader that a paste made.
    const std::string key = step["key"].get<std::string>();
    BaseList2D* held = node->GetDataInstance()->GetLink(field[0].id, session.doc);
    if (!held || key.empty() || session.keys.count(key)) {
        *why = held ? "the key " + Quoted(key) + " is empty or taken" : "the field is empty";
        return false;
    }
    session.keys[key].SetLink(held);
    return true;
}

bool Help(Session&, const kit::Json& step, std::string* why) {
    const auto text = [&](const char* name) { return String(step.value(name, std::string())); };
    if (kit::AskHelp(text("type"), text("main"), text("group"), text("property"))) return true;
    *why = "there is no help browser";
    return false;
}

// Puts a shader that is in no document into node's shader list (a material's) or below node.
void PlaceShader(BaseList2D* node, BaseShader* shader) {
    if (node->IsInstanceOf(Mbase)) {
        BaseShader* last = static_cast<BaseMaterial*>(node)->GetFirstShader();
        while (last && last->GetNext()) last = static_cast<BaseShader*>(last->GetNext());
        static_cast<BaseMaterial*>(node)->InsertShader(shader, last);
    } else {
        shader->InsertUnderLast(node);
    }
}

// The node a drop step drops: a node of the document ("element"), or a new shader of a type
// ("type"), which the caller then owns.
BaseList2D* DropElement(const Session& session, const kit::Json& step, bool* made,
                        std::string* why) {
    *made = false;
    if (step.contains("element") == step.contains("type")) {
        *why = "a drop step has exactly one of \"element\" (a node) and \"type\" (a new shader)";
        return nullptr;
    }
    if (step.contains("element")) return session.FindNode(step["element"].get<std::string>(), why);
    const Int32 type = kit::FindTypeBySymbol(step["type"].get<std::string>());
    BaseList2D* node = type ? BaseList2D::Alloc(type) : nullptr;
    if (!node || !node->IsInstanceOf(Xbase)) {
        if (node) BaseList2D::Free(node);
        *why = Quoted(step["type"].get<std::string>()) + " is no shader type";
        return nullptr;
    }
    node->SetName(String(step.value("name", std::string())));
    *made = true;
    return node;
}

bool Drop(Session& session, const kit::Json& step, std::string* why) {
    BaseList2D* node = StepNode(session, step, why);
    DescID id;
    if (!node || !StepParameter(node, step, &id, why)) return false;
    bool made = false;
    BaseList2D* element = DropElement(session, step, &made, why);
    if (!element) return false;
    DescriptionCheckDragAndDrop check;
    check.id = id;
    check.element = element;
    node->Message(MSG_DESCRIPTION_CHECKDRAGANDDROP, &check);
    if (!check.result) {
        if (made) BaseList2D::Free(element);
        GePrint("drop refused");
        return true;
    }
    BaseDocument* doc = session.doc;
    const bool empty = !node->GetDataInstance()->GetLink(id[0].id, doc);
    doc->StartUndo();
    doc->AddUndo(UNDOTYPE_CHANGE, node);
    bool taken = false;
    if (made && empty) {
        // A new shader into an empty field: the node may take it in itself.
        InitialChannelData initial;
        initial.shader = static_cast<BaseShader*>(element);
        node->Message(MSG_INITIALCHANNEL, &initial);
        taken = element->GetUp() || element->GetListHead();
    }
    if (!taken) {
        if (made) PlaceShader(node, static_cast<BaseShader*>(element));
        if (!SetAsInterface(node, id, LinkTo(element))) {
            if (made) {
                element->Remove();
                BaseList2D::Free(element);
            }
            doc->EndUndo();
            *why = "the node did not take the link";
            return false;
        }
    }
    if (made) {
        doc->AddUndo(UNDOTYPE_NEW, element);
        if (step.contains("key")) session.keys[step["key"].get<std::string>()].SetLink(element);
    }
    doc->EndUndo();
    node->Message(MSG_UPDATE);
    EventAdd();
    return true;
}

bool RemoveEntry(Session& session, const kit::Json& step, std::string* why) {
    BaseList2D* node = StepNode(session, step, why);
    DescID id;
    if (!node || !StepParameter(node, step, &id, why)) return false;
    DescriptionDelEntry entry;
    entry.id = id;
    session.doc->StartUndo();
    session.doc->AddUndo(UNDOTYPE_CHANGE, node);
    node->Message(MSG_DESCRIPTION_REMOVE_ENTRY, &entry);
    session.doc->EndUndo();
    EventAdd();
    return true;
}

bool Replace(Session& session, const kit::Json& step, std::string* why) {
    BaseList2D* node = StepNode(session, step, why);
    DescID id;
    if (!node || !StepParameter(node, step, &id, why)) return false;
    const Int32 type = kit::FindTypeBySymbol(step["type"].get<std::string>());
    if (step.contains("key") && session.keys.count(step["key"].get<std::string>())) {
        *why = "the key " + Quoted(step["key"].get<std::string>()) + " is taken";
        return false;
    }
    BaseDocument* doc = session.doc;
    BaseList2D* old = node->GetDataInstance()->GetLink(id[0].id, doc, Xbase);
    if (!old) {
        *why = "the field holds no shader to replace";
        return false;
    }
    BaseContainer values;
    if (step.contains("data"))
        for (const auto& [text, value] : step["data"].items()) {
            Int32 pid = 0;
            GeData data;
            if (!type || !kit::ParseParameterKey(type, text, &pid, why) ||
                !kit::ParseParameterValue(type, pid, value, Resolver(session), &data, why)) {
                *why = "data/" + text + ": " + *why;
                return false;
            }
            values.SetData(pid, data);
        }
    BaseList2D* shader = type ? BaseList2D::Alloc(type) : nullptr;
    if (!shader || !shader->IsInstanceOf(Xbase)) {
        if (shader) BaseList2D::Free(shader);
        *why = Quoted(step["type"].get<std::string>()) + " is no shader type";
        return false;
    }
    shader->SetName(String(step.value("name", std::string())));
    for (Int32 i = 0; i < values.GetCount(); ++i)
        shader->GetDataInstance()->SetData(values.GetIndexId(i), *values.GetIndexData(i));
    // One undo step: the old shader goes, the new one takes its place in the list and the field.
    doc->StartUndo();
    if (!doc->AddUndo(UNDOTYPE_DELETE, old)) {
        doc->EndUndo();
        BaseList2D::Free(shader);
        *why = "the deletion could not be recorded for undo; nothing was replaced";
        return false;
    }
    shader->InsertBefore(old);
    old->Remove();
    BaseList2D::Free(old);
    doc->AddUndo(UNDOTYPE_NEW, shader);
    doc->AddUndo(UNDOTYPE_CHANGE, node);
    SetAsInterface(node, id, LinkTo(shader));
    doc->EndUndo();
    if (step.contains("key")) session.keys[step["key"].get<std::string>()].SetLink(shader);
    node->Message(MSG_UPDATE);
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

// An 8-bit colour value of a JSON list of three integers 0..255.
bool ReadColor(const kit::Json& j, int rgb[3]) {
    if (!j.is_array() || j.size() != 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!j[i].is_number_integer() || j[i].get<int>() < 0 || j[i].get<int>() > 255) return false;
        rgb[i] = j[i].get<int>();
    }
    return true;
}

bool ExpectImage(const kit::Json& step, std::string* why) {
    const std::string file = step["image"].get<std::string>();
    const kit::Json& pixel = step.contains("pixel") ? step["pixel"] : kit::Json();
    int expected[3] = {0, 0, 0};
    if (!pixel.is_array() || pixel.size() != 2 || !pixel[0].is_number_integer() ||
        !pixel[1].is_number_integer() || !step.contains("color") ||
        !ReadColor(step["color"], expected)) {
        *why = "expecting an image needs \"pixel\": [x, y] and \"color\": [r, g, b] (0 to 255)";
        return false;
    }
    kit::Image image;
    std::string reason;
    if (kit::ReadImage(Filename(String(file)), &image, &reason) != IMAGERESULT_OK) {
        *why = file + ": " + reason;
        return false;
    }
    const int x = pixel[0].get<int>(), y = pixel[1].get<int>();
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
        *why = "the pixel " + pixel.dump() + " is outside the " + std::to_string(image.width) +
               "x" + std::to_string(image.height) + " image " + Quoted(file);
        return false;
    }
    const double tolerance = step.value("tolerance", 0.0);
    const float* p =
        &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * image.channels];
    int seen[3];
    bool same = true;
    for (int c = 0; c < 3; ++c) {
        seen[c] = static_cast<int>(std::lround(std::clamp(p[c], 0.0f, 1.0f) * 255.0f));
        same = same && std::abs(seen[c] - expected[c]) <= tolerance;
    }
    if (same) return true;
    *why = "expected the pixel " + pixel.dump() + " of " + Quoted(file) + " to be " +
           step["color"].dump() + ", seen " + kit::Json({seen[0], seen[1], seen[2]}).dump();
    return false;
}

bool Expect(Session& session, const kit::Json& step, std::string* why) {
    const int kinds = step.contains("parameter") + step.contains("console") +
                      step.contains("console_contains") + step.contains("file") +
                      step.contains("image");
    if (kinds != 1) {
        *why =
            "an expect step has exactly one of \"parameter\" (with \"node\" and \"value\"), "
            "\"console\", \"console_contains\", \"file\" and \"image\"";
        return false;
    }
    if (step.contains("image")) return ExpectImage(step, why);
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
      {"exists", MemberType::Bool, false},
      {"image", MemberType::String, false},
      {"pixel", MemberType::Array, false},
      {"color", MemberType::Array, false}},
     Expect},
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
        case MemberType::Array:
            return "a list";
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
    announced.clear();
    if (doc)
        for (const BaseList2D* node : kit::DocumentNodes(doc)) announced.insert(node->GetSerial());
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

void Session::AnnounceNew() {
    if (!doc) return;
    // Collected first: a node's answer to the message may add nodes, which wait for the next time.
    std::vector<BaseLink> fresh;
    for (const BaseList2D* node : kit::DocumentNodes(doc))
        if (announced.insert(node->GetSerial()).second) {
            fresh.emplace_back();
            fresh.back().SetLink(node);
        }
    for (const BaseLink& link : fresh)
        if (BaseList2D* node = link.GetLink(doc)) node->Message(MSG_MULTI_DOCUMENTIMPORTED);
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
