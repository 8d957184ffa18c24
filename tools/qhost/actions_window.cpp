// The steps of action files that drive the shader list window as a user would, and the
// expectations on what it shows (docs/actions.md, "The shader list window").
#include <string>
#include <vector>

#include "action_steps.h"
#include "core/kit_world.h"
#include "ui/kit_dialog.h"

namespace qhost {
namespace {

constexpr Int32 kShaderList = 1029163;
constexpr Int32 kSearchField = 1001;
constexpr Int32 kActiveOnlyBox = 1002;
constexpr Int32 kWeightsGroup = 80004;

std::string Trimmed(const std::string& s) {
    const size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

GeDialog* OpenWindow(std::string* why) {
    GeDialog* dlg = kit::FindDialog(kShaderList);
    if (!dlg) *why = "the shader list is not open (use {\"action\": \"window\", \"do\": \"open\"})";
    return dlg;
}

// The row that a step names: the first row, in the order shown, whose name is the text.
void* FindRow(GeDialog* dlg, const kit::Json& step, std::string* why) {
    if (!step.contains("row")) {
        *why = "this step needs \"row\"";
        return nullptr;
    }
    const std::string name = step["row"].get<std::string>();
    for (const kit::TreeRow& r : kit::FindTreeView(dlg)->Rows(true))
        if (Trimmed(r.name.GetStd()) == name) return r.obj;
    *why = "the shader list shows no row " + Quoted(name);
    return nullptr;
}

Int32 ColumnOf(const kit::Json& step) {
    const std::string c = step.contains("column") ? step["column"].get<std::string>() : "tree";
    if (c.size() != 4) return 0;
    return FourCC({c[0], c[1], c[2], c[3], '\0'});
}

// The rows as "name" indented by two blanks per level.
std::vector<std::string> ShownRows(GeDialog* dlg) {
    std::vector<std::string> rows;
    for (const kit::TreeRow& r : kit::FindTreeView(dlg)->Rows(true))
        rows.push_back(std::string(static_cast<size_t>(r.depth) * 2, ' ') +
                       Trimmed(r.name.GetStd()));
    return rows;
}

bool RowAction(GeDialog* dlg, const std::string& what, const kit::Json& step, std::string* why) {
    kit::TreeView* tree = kit::FindTreeView(dlg);
    if (!tree) {
        *why = "the shader list has no tree";
        return false;
    }
    if (what == "delete") {
        tree->PressDelete();
        return true;
    }
    void* row = FindRow(dlg, step, why);
    if (!row) return false;
    if (what == "click") {
        tree->Click(row);
    } else if (what == "fold" || what == "unfold") {
        tree->Fold(row, what == "unfold");
    } else if (what == "double_click") {
        tree->DoubleClick(row, ColumnOf(step), nullptr);
    } else {
        if (!step.contains("text")) {
            *why = "rename needs \"text\"";
            return false;
        }
        const String name(step["text"].get<std::string>());
        tree->DoubleClick(row, FourCC("tree"), &name);
    }
    return true;
}

}  // namespace

bool Window(Session& session, const kit::Json& step, std::string* why) {
    if (!NeedDocument(session, why)) return false;
    const std::string what = step["do"].get<std::string>();
    bool ok = true;
    if (what == "open") {
        if (!CallCommand(kShaderList, 0) || !kit::FindDialog(kShaderList)) {
            *why = "the shader list did not open (is the quiva_shaders plug-in loaded?)";
            return false;
        }
    } else if (what == "save_layout") {
        kit::SaveWindowLayout();
    } else if (what == "restore_layout") {
        kit::CloseAllDialogs();
        kit::RestoreWindowLayout();
    } else {
        GeDialog* dlg = OpenWindow(why);
        if (!dlg) return false;
        if (what == "close") {
            dlg->Close();
        } else if (what == "hide") {
            kit::HideDialog(dlg);
        } else if (what == "show") {
            kit::ShowDialog(dlg);
        } else if (what == "search") {
            ok = kit::TypeText(dlg, kSearchField,
                               String(step.value("text", std::string())), why);
        } else if (what == "tick") {
            ok = kit::TickCheckbox(dlg, kActiveOnlyBox, step.value("value", true), why);
        } else if (what == "weights") {
            if (!step.contains("weights")) {
                *why = "weights needs \"weights\", a list of numbers";
                return false;
            }
            std::vector<Int32> weights;
            for (const kit::Json& w : step["weights"]) weights.push_back(w.get<Int32>());
            ok = kit::DragWeights(dlg, kWeightsGroup, weights, why);
        } else if (what == "click" || what == "fold" || what == "unfold" ||
                   what == "double_click" || what == "rename" || what == "delete") {
            ok = RowAction(dlg, what, step, why);
        } else {
            *why = "the window cannot " + Quoted(what);
            return false;
        }
    }
    kit::DeliverCoreMessages();
    return ok;
}

bool ExpectWindow(Session& session, const kit::Json& step, std::string* why) {
    (void)session;
    if (step.contains("requests")) {
        std::vector<std::string> seen;
        for (const kit::Request& r : kit::Requests()) seen.push_back(r.kind + " " + r.text);
        const auto want = step["requests"].get<std::vector<std::string>>();
        if (seen != want) {
            *why = "expected the outside requests " + kit::Json(want).dump() + ", seen " +
                   kit::Json(seen).dump();
            return false;
        }
    }
    if (!step.contains("rows") && !step.contains("selected") && !step.contains("open"))
        return true;
    GeDialog* dlg = kit::FindDialog(kShaderList);
    if (step.contains("open") && step["open"].get<bool>() != (dlg != nullptr)) {
        *why = dlg ? "the shader list is open" : "the shader list is not open";
        return false;
    }
    if (!step.contains("rows") && !step.contains("selected")) return true;
    if (!dlg && !(dlg = OpenWindow(why))) return false;
    if (step.contains("rows")) {
        const auto want = step["rows"].get<std::vector<std::string>>();
        const std::vector<std::string> seen = ShownRows(dlg);
        if (seen != want) {
            *why = "expected the rows " + kit::Json(want).dump() + ", seen " + kit::Json(seen).dump();
            return false;
        }
    }
    if (step.contains("selected")) {
        const std::string want = step["selected"].get<std::string>();
        std::string seen;
        for (const kit::DrawnRow& r : kit::DrawnRows(dlg))
            if (r.selected && (seen.empty() || want == Trimmed(r.name.GetStd())))
                seen = Trimmed(r.name.GetStd());
        if (seen != want) {
            *why = "expected the selected row " + Quoted(want) + ", seen " + Quoted(seen);
            return false;
        }
    }
    return true;
}

}  // namespace qhost
