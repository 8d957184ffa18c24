// The steps of action files that drive the shader list window as a user would, and the
// expectations on what it shows (docs/actions.md, "Shader list window").
#include <string>
#include <vector>

#include "action_steps.h"
#include "core/kit_world.h"
#include "shader_list_rows.h"
#include "ui/kit_dialog.h"

namespace qhost {
namespace {

// The ID of a column that the list has, from its name; 0 for any other name.
Int32 ColumnNamed(const std::string& c) {
    if (c == "icon") return FourCC("icon");
    if (c == "tree") return FourCC("tree");
    if (c == "chan") return FourCC("chan");
    if (c == "link") return FourCC("link");
    return 0;
}

// The rows as names indented by two blanks per level.
std::vector<std::string> ShownRows(const std::vector<kit::TreeRow>& rows) {
    // Two blanks per depth: a row at depth 0 starts with none, one at depth 2 with four.
    // ExpectRows therefore compares the nesting along with the names.
    std::vector<std::string> shown;
    for (const kit::TreeRow& r : rows)
        shown.push_back(std::string(static_cast<size_t>(r.depth) * 2, ' ') + RowName(r.name));
    return shown;
}

// A step's member that lists texts; false with *why when an element is no text.
bool Texts(const kit::Json& step, const char* member, std::vector<std::string>* out,
           std::string* why) {
    // The member has to exist; ExpectWindow checks that before it gets here. Texts are appended to
    // out, which after a failure still holds the elements before the bad one.
    for (const kit::Json& t : step[member]) {
        if (!t.is_string()) {
            *why = Quoted(member) + " is a list of texts";
            return false;
        }
        out->push_back(t.get<std::string>());
    }
    return true;
}

// A step's "weights": whole numbers from 0 to 1 000 000; false with *why otherwise.
bool Weights(const kit::Json& step, std::vector<Int32>* out, std::string* why) {
    for (const kit::Json& w : step["weights"]) {
        // The range is tested on the 64-bit value before the cast to Int32 below; cast first,
        // 4294967297 would become 1 and pass. A fraction such as 0.5 fails the integer test.
        if (!w.is_number_integer() || w.get<Int64>() < 0 || w.get<Int64>() > 1'000'000) {
            *why = "\"weights\" is a list of whole numbers from 0 to 1000000";
            return false;
        }
        out->push_back(static_cast<Int32>(w.get<Int64>()));
    }
    return true;
}

// Window has already matched the verb against the six that belong here, which is why the last
// branch can take whatever is left as a rename. A verb added to Window's list needs a branch of
// its own, or it would rename the row.
bool RowAction(GeDialog* dlg, const std::string& what, const kit::Json& step, std::string* why) {
    kit::TreeView* tree = ShaderListTree(dlg, why);
    if (!tree) return false;
    // Delete comes before StepRow because PressDelete takes no row: the step works without "row",
    // which StepRow would demand.
    if (what == "delete") {
        tree->PressDelete();
        return true;
    }
    void* row = StepRow(dlg, step, why);
    if (!row) return false;
    if (what == "click") {
        tree->Click(row);
    } else if (what == "fold" || what == "unfold") {
        tree->Fold(row, what == "unfold");
    } else if (what == "double_click") {
        // Without "column" this is the tree column; 0 means that StepColumn has already filled
        // why.
        const Int32 column = StepColumn(step, why);
        if (!column) return false;
        tree->DoubleClick(row, column, nullptr);
    } else {
        if (!step.contains("text")) {
            *why = "rename needs \"text\"";
            return false;
        }
        // A double-click on the tree column that the list leaves to the host starts a rename.
        const String name(step["text"].get<std::string>());
        tree->DoubleClick(row, FourCC("tree"), &name);
    }
    return true;
}

// Drags a row out of the list and drops what it carries onto a node's link field.
bool DragRow(Session& session, GeDialog* dlg, const kit::Json& step, std::string* why) {
    kit::TreeView* tree = ShaderListTree(dlg, why);
    void* row = tree ? StepRow(dlg, step, why) : nullptr;
    if (!row) return false;
    if (!step.contains("node") || !step.contains("parameter")) {
        *why = "drag needs \"node\" and \"parameter\", the field to drop onto";
        return false;
    }
    BaseList2D* node = StepNode(session, step, why);
    DescID id;
    // StepParameter looks the field up on the node, so the null test must come first in this
    // condition.
    if (!node || !StepParameter(node, step, &id, why)) return false;
    // From here this function owns the array. The Free below runs before the result of the drag is
    // judged, so neither the error return nor the drop leaves it allocated.
    AtomArray* carried = AtomArray::Alloc();
    if (!carried) {
        *why = "out of memory";
        return false;
    }
    const Int32 type = tree->DragOut(row, carried);
    // The pointer is read before the array is freed and used after it, so the atom itself has to
    // be owned elsewhere. If a row carries several atoms, the first one is dropped.
    GeAtom* first = carried->GetCount() > 0 ? carried->GetIndex(0) : nullptr;
    AtomArray::Free(carried);
    // The cast below takes the atom for a BaseList2D, so another drag type must not get that far.
    // The message can read "row" as a text because StepRow has refused a step without one.
    if (type != DRAGTYPE_ATOMARRAY || !first) {
        *why = "the row " + Quoted(step["row"].get<std::string>()) + " carries nothing to drop";
        return false;
    }
    return DropOnField(session, node, id, static_cast<BaseList2D*>(first), false, std::string(),
                       why);
}

// The lists must agree in length, order, names and indentation: a row "Noise" one level deep is
// written with two leading blanks. An empty list passes when the tree gives no rows.
bool ExpectRows(GeDialog* dlg, const kit::Json& step, std::string* why) {
    kit::TreeView* tree = ShaderListTree(dlg, why);
    if (!tree) return false;
    std::vector<std::string> want;
    if (!Texts(step, "rows", &want, why)) return false;
    const std::vector<std::string> seen = ShownRows(tree->Rows(true));
    if (seen != want) {
        *why = "expected the rows " + kit::Json(want).dump() + ", seen " + kit::Json(seen).dump();
        return false;
    }
    return true;
}

// "hits": the names of the rows that the search highlights.
bool ExpectHits(GeDialog* dlg, const kit::Json& step, std::string* why) {
    std::vector<std::string> want;
    if (!Texts(step, "hits", &want, why)) return false;
    std::vector<std::string> seen;
    // Names come without indentation and repeats are kept: two highlighted rows named "Noise" need
    // "Noise" twice in "hits".
    for (const kit::DrawnRow& r : kit::DrawnRows(dlg))
        if (SearchMark(r)) seen.push_back(RowName(r.name));
    if (seen != want) {
        *why = "expected the search to highlight " + kit::Json(want).dump() + ", seen " +
               kit::Json(seen).dump();
        return false;
    }
    return true;
}

bool ExpectSelected(GeDialog* dlg, const kit::Json& step, std::string* why) {
    const std::string want = step["selected"].get<std::string>();
    std::vector<std::string> seen;
    for (const kit::DrawnRow& r : kit::DrawnRows(dlg))
        if (r.selected) seen.push_back(RowName(r.name));
    // An empty "selected" expects that no row is selected. Two or more selected rows fail, even if
    // one of them is the wanted row.
    if (seen.size() > 1 || (seen.empty() ? std::string() : seen[0]) != want) {
        *why = "expected the selected row " + Quoted(want) + ", seen " + kit::Json(seen).dump();
        return false;
    }
    return true;
}

// What one row's columns show: "cells" (column ID to text) and "missing" (drawn on red).
bool ExpectRowCells(GeDialog* dlg, const kit::Json& step, std::string* why) {
    kit::TreeView* tree = ShaderListTree(dlg, why);
    if (!tree) return false;
    const std::vector<kit::TreeRow> rows = tree->Rows(true);
    // The index is found in the tree's rows but used below on the drawn rows, so the two lists
    // must keep the same order; otherwise a name would be paired with another row's cells.
    const Int32 index = StepRowIndex(rows, step, why);
    if (index < 0) return false;
    const std::vector<kit::DrawnRow> drawn = kit::DrawnRows(dlg);
    if (static_cast<size_t>(index) >= drawn.size()) {
        *why = "the row " + Quoted(step["row"].get<std::string>()) + " was not drawn";
        return false;
    }
    const kit::DrawnRow& row = drawn[static_cast<size_t>(index)];
    const std::string label = "the row " + Quoted(step["row"].get<std::string>());
    if (step.contains("cells")) {
        for (const auto& [column, text] : step["cells"].items()) {
            const Int32 id = ColumnNamed(column);
            // An unknown column (0 from ColumnNamed) and a value that is no text share this
            // message. Cells are compared in turn and the first mismatch ends the step, so later
            // ones go unreported.
            if (!id || !text.is_string()) {
                *why = "\"cells\" maps columns (\"icon\", \"tree\", \"chan\", \"link\") to texts";
                return false;
            }
            const std::string seen = CellText(row, id);
            if (seen != text.get<std::string>()) {
                *why = "expected " + label + " to show " + Quoted(text.get<std::string>()) +
                       " in column " + Quoted(column) + ", seen " + Quoted(seen);
                return false;
            }
        }
    }
    // A "missing" of false is an expectation too: the row must then carry no mark. Without the
    // member the mark is not checked.
    if (step.contains("missing") && step["missing"].get<bool>() != MissingMark(row)) {
        *why = label + (MissingMark(row) ? " is marked missing" : " is not marked missing");
        return false;
    }
    return true;
}

// It takes no dialog, so ExpectWindow can run it while the list is closed. A request is compared
// as its kind, one blank and its text, and the whole list must match in order.
bool ExpectRequests(const kit::Json& step, std::string* why) {
    std::vector<std::string> seen;
    for (const kit::Request& r : kit::Requests()) seen.push_back(r.kind + " " + r.text);
    std::vector<std::string> want;
    if (!Texts(step, "requests", &want, why)) return false;
    if (seen != want) {
        *why = "expected the outside requests " + kit::Json(want).dump() + ", seen " +
               kit::Json(seen).dump();
        return false;
    }
    return true;
}

bool ExpectWeights(GeDialog* dlg, const kit::Json& step, std::string* why) {
    std::vector<Int32> want;
    if (!Weights(step, &want, why)) return false;
    const std::vector<Int32> seen = kit::GroupWeights(dlg, kWeightsGroup);
    if (seen != want) {
        *why =
            "expected the weights " + kit::Json(want).dump() + ", seen " + kit::Json(seen).dump();
        return false;
    }
    return true;
}

}  // namespace

GeDialog* ShaderListWindow(std::string* why) {
    GeDialog* dlg = kit::FindDialog(kShaderListCommand);
    if (!dlg)
        *why =
            "the shader list is not open (open it with {\"action\": \"window\", \"do\": \"open\"})";
    return dlg;
}

kit::TreeView* ShaderListTree(GeDialog* dlg, std::string* why) {
    kit::TreeView* tree = kit::FindTreeView(dlg);
    if (!tree) *why = "the shader list has no tree";
    return tree;
}

// Answers an index into rows, or -1 with why filled, since 0 is the first row. The text is tried
// as a row's whole name first and as a path second.
Int32 StepRowIndex(const std::vector<kit::TreeRow>& rows, const kit::Json& step, std::string* why) {
    if (!step.contains("row") || !step["row"].is_string()) {
        *why = "this step needs \"row\", the name of a row";
        return -1;
    }
    const std::string name = step["row"].get<std::string>();
    // Of several rows with the same name the first one wins.
    for (size_t i = 0; i < rows.size(); ++i)
        if (RowName(rows[i].name) == name) return static_cast<Int32>(i);
    // Trying the path second means that a row whose own name would split into parts is still found
    // by that name. A single part adds nothing to the search above, so it is skipped.
    const std::vector<std::string> parts = RowPathParts(name);
    if (parts.size() > 1)
        for (size_t i = 0; i < rows.size(); ++i)
            if (RowEndsInPath(rows, i, parts)) return static_cast<Int32>(i);
    *why = "the shader list shows no row " + Quoted(name) + RowHint(rows, name);
    return -1;
}

void* StepRow(GeDialog* dlg, const kit::Json& step, std::string* why) {
    kit::TreeView* tree = ShaderListTree(dlg, why);
    if (!tree) return nullptr;
    const std::vector<kit::TreeRow> rows = tree->Rows(true);
    const Int32 index = StepRowIndex(rows, step, why);
    // The vector ends with this function; what goes out is the obj pointer stored in the row, not
    // a pointer into the vector.
    return index < 0 ? nullptr : rows[static_cast<size_t>(index)].obj;
}

Int32 StepColumn(const kit::Json& step, std::string* why) {
    const std::string c = step.contains("column") ? step["column"].get<std::string>() : "tree";
    const Int32 id = ColumnNamed(c);
    if (!id)
        *why = "the shader list has no column " + Quoted(c) +
               " (its columns: \"icon\", \"tree\", \"chan\", \"link\")";
    return id;
}

// The order of the branches matters: open, save_layout and restore_layout come before the
// ShaderListWindow lookup because they have to work while the list is closed. The branches after
// it can use dlg without a null test.
bool Window(Session& session, const kit::Json& step, std::string* why) {
    if (!NeedDocument(session, why)) return false;
    const std::string what = step["do"].get<std::string>();
    if (what == "open") {
        if (!CallCommand(kShaderListCommand, 0) || !kit::FindDialog(kShaderListCommand)) {
            *why = "the shader list did not open (is the quiva_shaders plug-in loaded?)";
            return false;
        }
        return true;
    }
    if (what == "save_layout") {
        kit::SaveWindowLayout();
        return true;
    }
    if (what == "restore_layout") {
        // As at the host's next start: every window closes, the saved layout opens them again.
        kit::CloseAllDialogs();
        kit::RestoreWindowLayout();
        return true;
    }
    GeDialog* dlg = ShaderListWindow(why);
    if (!dlg) return false;
    if (what == "close") return dlg->Close();
    if (what == "hide") {
        kit::HideDialog(dlg);
        return true;
    }
    if (what == "show") {
        kit::ShowDialog(dlg);
        return true;
    }
    if (what == "search")
        return kit::TypeText(dlg, kSearchField, String(step.value("text", std::string())), why);
    if (what == "tick")
        return kit::TickCheckbox(dlg, kActiveOnlyBox, step.value("value", true), why);
    if (what == "weights") {
        if (!step.contains("weights")) {
            *why = "weights needs \"weights\", a list of numbers";
            return false;
        }
        std::vector<Int32> weights;
        // The && keeps a list that fails the check from reaching DragWeights.
        return Weights(step, &weights, why) && kit::DragWeights(dlg, kWeightsGroup, weights, why);
    }
    if (what == "drag") return DragRow(session, dlg, step, why);
    if (what == "click" || what == "fold" || what == "unfold" || what == "double_click" ||
        what == "rename" || what == "delete")
        return RowAction(dlg, what, step, why);
    *why = "the window cannot " + Quoted(what) +
           kit::DidYouMean(what, {"open", "close", "hide", "show", "search", "tick", "click",
                                  "double_click", "fold", "unfold", "rename", "delete", "drag",
                                  "weights", "save_layout", "restore_layout"}) +
           " (it can: open, close, hide, show, search, tick, click, double_click, fold, unfold, "
           "rename, delete, drag, weights, save_layout, restore_layout)";
    return false;
}

bool ExpectWindow(Session& session, const kit::Json& step, std::string* why) {
    (void)session;
    if (step.contains("requests") && !ExpectRequests(step, why)) return false;
    GeDialog* dlg = kit::FindDialog(kShaderListCommand);
    if (step.contains("open") && step["open"].get<bool>() != (dlg != nullptr)) {
        *why = dlg ? "the shader list is open" : "the shader list is not open";
        return false;
    }
    const bool on_window = step.contains("rows") || step.contains("hits") ||
                           step.contains("selected") || step.contains("row") ||
                           step.contains("weights");
    // A step with none of these members needs no open window. So {"open": false} passes on a
    // closed list, while {"open": false, "rows": []} fails on the next line, since rows are read
    // from a window.
    if (!on_window) return true;
    if (!dlg && !(dlg = ShaderListWindow(why))) return false;
    if (step.contains("rows") && !ExpectRows(dlg, step, why)) return false;
    if (step.contains("hits") && !ExpectHits(dlg, step, why)) return false;
    if (step.contains("selected") && !ExpectSelected(dlg, step, why)) return false;
    if (step.contains("weights") && !ExpectWeights(dlg, step, why)) return false;
    if (step.contains("row") && !ExpectRowCells(dlg, step, why)) return false;
    return true;
}

}  // namespace qhost
