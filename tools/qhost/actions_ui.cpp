// The interface steps of action files: the pop-up menu of a shader field (menu, choose) and help.
#include <vector>

#include "action_steps.h"
#include "core/kit_world.h"
#include "ui/kit_functable.h"

namespace qhost {

namespace {

// The keys a step holds down ("keys": ["shift", "ctrl"]).
bool HeldKeys(const kit::Json& step, std::vector<Int32>* keys, std::string* why) {
    // No "keys" member is a success that leaves the list empty, so the step runs with no key held.
    if (!step.contains("keys")) return true;
    for (const kit::Json& key : step["keys"]) {
        // An element that is no text is turned into its JSON form, so that the message can quote
        // it: the number 5 is reported as an unknown key "5".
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
    // The held keys are one setting of the host, not of this object. The destructor sets an empty
    // list instead of the previous one, so two of these must not overlap: the end of the inner one
    // would release the keys of the outer one too.
    explicit KeysHeld(const std::vector<Int32>& keys) { kit::SetHeldKeys(keys); }
    ~KeysHeld() { kit::SetHeldKeys(std::vector<Int32>()); }
    // A copy would release the keys at its own end, while the first object still counts on them.
    KeysHeld(const KeysHeld&) = delete;
    KeysHeld& operator=(const KeysHeld&) = delete;
};

// The node and shader field of a menu or choose step, with the keys it holds.
BaseList2D* MenuField(const Session& session, const kit::Json& step, DescID* field,
                      std::vector<Int32>* keys, std::string* why) {
    // The field is looked up on the node, so the node comes first. The first part that fails ends
    // the chain, and null tells the caller to stop; field and keys may then be partly filled and
    // are not to be used.
    BaseList2D* node = StepNode(session, step, why);
    if (!node || !StepParameter(node, step, field, why) || !HeldKeys(step, keys, why))
        return nullptr;
    return node;
}

// Prints one level of the menu and calls itself for each entry that is a container, one level
// deeper. A submenu carries its own title as an entry, which the submenu flag lets the nested call
// leave out. At depth 1 an entry is indented by two blanks, at depth 2 by four.
void PrintMenu(const BaseContainer& menu, bool submenu, int depth) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    // Walks by position, not by ID, because IDs can repeat: separators share the ID 0.
    for (Int32 i = 0; i < menu.GetCount(); ++i) {
        const Int32 id = menu.GetIndexId(i);
        const GeData* data = menu.GetIndexData(i);
        if (const BaseContainer* sub = data->GetContainer()) {
            GePrint(String(indent + std::to_string(id) + " " +
                           sub->GetString(kit::POPUP_SUBMENU_TITLE).GetStd()));
            PrintMenu(*sub, true, depth + 1);
        } else if (submenu && id == kit::POPUP_SUBMENU_TITLE && i == 0) {
            // The calling level has printed this title on the submenu's own line. Only the first
            // position counts as the title; the same ID further down is treated like any other
            // entry.
            continue;
        } else if (id == 0 && data->GetType() == DA_STRING && !data->GetString().Content()) {
            // An entry with ID 0 and an empty text is a separator; with a text it is printed as an
            // ordinary entry.
            GePrint(String(indent + "----"));
        } else {
            GePrint(String(indent + std::to_string(id) + " " + data->GetString().GetStd()));
        }
    }
}

}  // namespace

bool Menu(Session& session, const kit::Json& step, std::string* why) {
    DescID field;
    std::vector<Int32> keys;
    BaseList2D* node = MenuField(session, step, &field, &keys, why);
    if (!node) return false;
    BaseContainer menu;
    {
        // The keys count while the menu is built, since its content may depend on them; the block
        // ends before printing, so they are released by then.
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

// Picks the entry by its ID, the number that Menu prints before the text, and can then register
// what the field holds under a key for later steps.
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
    // Runs before the result is looked at, so the host hears of a change in either case.
    EventAdd();
    if (!chosen) {
        *why = "the menu of the field has no entry " + std::to_string(entry);
        return false;
    }
    if (!step.contains("key")) return true;
    // The key names what the field holds now, such as the link shader that a paste made.
    const std::string key = step["key"].get<std::string>();
    // The link is read after the choice, because the entry may have put a new shader into the
    // field. The first level of the DescID is the ID in the node's container.
    BaseList2D* held = node->GetDataInstance()->GetLink(field[0].id, session.doc);
    // The key is added only for a filled field and a text that is not yet in use, so an existing
    // key keeps its node. A failure here does not take back the chosen entry.
    if (!held || key.empty() || session.HasKey(key)) {
        *why = held ? "the key " + Quoted(key) + " is empty or taken" : "the field is empty";
        return false;
    }
    session.AddKey(key, held);
    return true;
}

bool Help(Session&, const kit::Json& step, std::string* why) {
    // A member that the step leaves out is passed on as an empty string.
    const auto text = [&](const char* name) { return String(step.value(name, std::string())); };
    if (kit::AskHelp(text("type"), text("main"), text("group"), text("property"))) return true;
    *why = "there is no help browser";
    return false;
}

}  // namespace qhost
