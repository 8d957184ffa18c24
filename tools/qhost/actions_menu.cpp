// The shader list window's context menu in action files: right-click a row (or empty space), check
// the entries it offers and choose one (docs/actions.md, "window_menu").
#include <string>
#include <vector>

#include "action_steps.h"

namespace qhost {
namespace {

// The entries as "ID TEXT", separators as "----".
std::vector<std::string> Offered(const BaseContainer& menu) {
    std::vector<std::string> out;
    for (Int32 i = 0; i < menu.GetCount(); ++i) {
        const Int32 id = menu.GetIndexId(i);
        const std::string text = menu.GetIndexData(i)->GetString().GetStd();
        // An entry with ID 12 and the text Delete becomes "12 Delete". Only ID 0 together with an
        // empty text is a separator; ID 0 with a text is listed as an entry.
        out.push_back(id == 0 && text.empty() ? "----" : std::to_string(id) + " " + text);
    }
    return out;
}

std::string Joined(const std::vector<std::string>& entries) {
    std::string out;
    for (const std::string& e : entries) out += (out.empty() ? "" : ", ") + e;
    return "[" + out + "]";
}

}  // namespace

// Opens the menu once with entry 0 to read what it offers, and a second time with the chosen ID to
// run that entry. A mismatch with "entries" ends the step before anything is chosen.
bool WindowMenu(Session&, const kit::Json& step, std::string* why) {
    GeDialog* dlg = ShaderListWindow(why);
    kit::TreeView* tree = dlg ? ShaderListTree(dlg, why) : nullptr;
    if (!tree) return false;
    void* row = nullptr;  // empty space
    if (step.contains("row") && !(row = StepRow(dlg, step, why))) return false;
    const Int32 column = StepColumn(step, why);
    // Column 0 stands for failure here, with the reason already in why.
    if (!column) return false;
    const std::string where =
        step.contains("row") ? "the row " + Quoted(step["row"].get<std::string>()) : "empty space";
    bool called = false;
    const std::vector<std::string> offered = Offered(tree->RightClick(row, column, 0, &called));
    if (step.contains("entries")) {
        std::vector<std::string> want;
        for (const kit::Json& e : step["entries"])
            want.push_back(e.is_string() ? e.get<std::string>() : e.dump());
        // The comparison covers order, number and separators, so "entries" has to list the
        // complete menu.
        if (want != offered) {
            *why = "the menu of " + where + " offers " + Joined(offered) + ", expected " +
                   Joined(want);
            return false;
        }
    }
    if (!step.contains("choose")) {
        // A step that neither checks nor chooses prints the entries instead.
        if (!step.contains("entries"))
            for (const std::string& e : offered) GePrint(String(e));
        return true;
    }
    // ID 0 is refused because the first RightClick uses it to mean that no entry is chosen.
    if (!step["choose"].is_number_integer() || step["choose"].get<Int32>() == 0) {
        *why = "\"choose\" must be the ID of a menu entry";
        return false;
    }
    const Int32 entry = step["choose"].get<Int32>();
    tree->RightClick(row, column, entry, &called);
    // called is read only after this second call, where it tells whether the menu had the chosen
    // entry.
    if (!called) {
        *why = "the menu of " + where + " has no entry " + std::to_string(entry) + " " +
               Joined(offered);
        return false;
    }
    return true;
}

}  // namespace qhost
