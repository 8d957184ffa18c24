// The shader list's commands in batch: each step right-clicks a row of the open window's tree
// view and chooses the command's entry, exactly as a user would; nothing here acts on the
// document itself. What the batch changed is found by comparing the document's nodes before and
// after.
#include "list_batch.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <set>

#include "core/kit_document.h"
#include "core/kit_world.h"
#include "scene/kit_scene.h"
#include "shader_list_rows.h"
#include "ui/kit_dialog.h"

namespace qhost {
namespace {

constexpr Int32 kColumnTree = FourCC("tree");

struct BatchCommand {
    const char* name;
    Int32 entry;     // the context menu's entry
    Int32 row_type;  // the type that the row's node must have; 0: any
    bool needs_row;
    bool empty_space;  // without --row: right-click empty space, else the first row offering it
};

constexpr Int32 kLinkShader = 1029153;
constexpr Int32 kChannelShader = 1029198;

const BatchCommand kCommands[] = {
    {"bake", 1308, kLinkShader, true, false},
    {"bake-all", 1309, 0, false, false},
    {"replace-channel-shader", 1308, kChannelShader, true, false},
    {"cut-path", 1303, 0, true, false},
    {"cut-missing-paths", 1304, 0, false, false},
    {"delete-missing-textures", 1311, 0, false, false},
    {"fold-all", 1301, 0, false, true},
    {"unfold-all", 1302, 0, false, true},
    {"fold-around", 1300, 0, false, true},
    {"show-texture", 1310, 0, true, false},
};

const BatchCommand* FindCommand(const std::string& name) {
    for (const BatchCommand& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

bool Offers(kit::TreeView* tv, void* obj, Int32 entry) {
    bool called = false;
    const BaseContainer menu = tv->RightClick(obj, kColumnTree, 0, &called);
    return menu.GetType(entry) == DA_STRING;
}

// The row a step right-clicks; null for empty space.
bool FindRow(kit::TreeView* tv, const BatchCommand& command, const BatchStep& step, void** obj,
             bool* nothing_to_do, std::string* why) {
    *obj = nullptr;
    *nothing_to_do = false;
    const std::vector<kit::TreeRow> rows = tv->Rows(true);
    if (!step.has_row) {
        if (command.empty_space) return true;
        for (const kit::TreeRow& r : rows)
            if (Offers(tv, r.obj, command.entry)) {
                *obj = r.obj;
                return true;
            }
        *nothing_to_do = true;
        return true;
    }
    int matches = 0;
    for (const kit::TreeRow& r : rows)
        if (RowName(r.name) == step.row) {
            *obj = r.obj;
            ++matches;
        }
    if (matches != 1) {
        *why = std::string(command.name) + ": " +
               (matches == 0
                    ? "no row is named \"" + step.row + "\" (rows of folded materials are hidden)"
                    : std::to_string(matches) + " rows are named \"" + step.row + "\"");
        return false;
    }
    if (!Offers(tv, *obj, command.entry)) {
        *why = std::string(command.name) + ": the row \"" + step.row + "\" does not offer it";
        return false;
    }
    return true;
}

// Whether the node of a row is of the command's type: rows show node names, so the document's
// nodes of that name are asked.
bool RowHasType(const BaseDocument* doc, const std::string& row, Int32 type) {
    for (const BaseList2D* node : kit::DocumentNodes(doc))
        if (node->GetName().GetStd() == row && node->GetType() == type) return true;
    return false;
}

// What the batch compares: every node of the document by serial (undo brings deleted nodes back
// under their serials).
struct NodeState {
    std::string path;
    Int32 type = 0;
    BaseContainer data;
    bool folded = false;
};
using Snapshot = std::map<UInt64, NodeState>;

Snapshot Take(const BaseDocument* doc) {
    Snapshot s;
    for (const BaseList2D* node : kit::DocumentNodes(doc))
        s[node->GetSerial()] = {kit::NodePath(doc, node), node->GetType(), *node->GetDataInstance(),
                                node->GetBit(BIT_FOLDED)};
    return s;
}

// A value as the scene file writes it; a link by the path of its target in the snapshot of its
// side (a link to a node that the batch removed links nothing afterwards).
std::string ValueText(const Snapshot& side, Int32 type, Int32 id, const GeData* data) {
    if (!data) return "(none)";
    const auto path = [&](UInt64 serial) {
        auto it = side.find(serial);
        return it == side.end() ? std::string("nothing") : it->second.path;
    };
    if (data->GetType() == DA_ALIASLINK) return "link " + path(data->GetBaseLink()->GetSerial());
    const kit::LinkNamer name = [&](const GeAtom* target) {
        return target ? kit::Json(path(target->GetSerial())) : kit::Json();
    };
    kit::Json json;
    std::string why;
    if (!kit::ParameterValueToJson(type, id, *data, name, &json, &why)) return "(" + why + ")";
    return json.dump();
}

void PrintChanges(const Snapshot& before, const Snapshot& after,
                  const std::vector<kit::Request>& requests) {
    for (const auto& [serial, n] : after)
        if (!before.count(serial))
            std::cout << "added " << n.path << " (" << kit::TypeSymbol(n.type) << ")\n";
    for (const auto& [serial, n] : before)
        if (!after.count(serial))
            std::cout << "removed " << n.path << " (" << kit::TypeSymbol(n.type) << ")\n";
    for (const auto& [serial, n] : after) {
        auto it = before.find(serial);
        if (it == before.end()) continue;
        const NodeState& old = it->second;
        std::set<Int32> ids;
        for (const BaseContainer* bc : {&old.data, &n.data})
            for (Int32 i = 0; i < bc->GetCount(); ++i) ids.insert(bc->GetIndexId(i));
        for (Int32 id : ids) {
            const GeData* a = old.data.GetDataPointer(id);
            const GeData* b = n.data.GetDataPointer(id);
            const std::string was = ValueText(before, n.type, id, a);
            const std::string is = ValueText(after, n.type, id, b);
            if (was == is && a && b && *a == *b) continue;
            std::cout << "changed " << n.path << " " << kit::ParameterKey(n.type, id) << ": " << was
                      << " -> " << is << "\n";
        }
        if (old.folded != n.folded)
            std::cout << (n.folded ? "folded " : "unfolded ") << n.path << "\n";
    }
    for (const kit::Request& r : requests)
        if (r.kind == "reveal" || r.kind == "open" || r.kind == "show-bitmap")
            std::cout << (r.kind == "show-bitmap" ? "shown " : "revealed ") << r.text << "\n";
}

// Folding has no undo (it is the list's view of the document); a dry run puts the bits back.
void RestoreFolds(BaseDocument* doc, const Snapshot& before) {
    for (BaseList2D* node : kit::DocumentNodes(doc)) {
        auto it = before.find(node->GetSerial());
        if (it == before.end()) continue;
        if (it->second.folded)
            node->SetBit(BIT_FOLDED);
        else
            node->DelBit(BIT_FOLDED);
    }
}

}  // namespace

bool KnownBatchCommand(const std::string& command, std::string* why) {
    if (FindCommand(command)) return true;
    *why = "--do does not know \"" + command + "\" (commands:";
    for (const BatchCommand& c : kCommands) *why += std::string(" ") + c.name;
    *why += ")";
    return false;
}

bool RunBatch(GeDialog* dlg, const BatchOptions& options, std::string* why) {
    BaseDocument* doc = GetActiveDocument();
    kit::TreeView* tv = kit::FindTreeView(dlg);
    if (!doc || !tv) {
        *why = "the shader list has no document to act on";
        return false;
    }
    std::string error;
    const std::string saved_before = kit::SaveSceneToString(doc, &error);
    const Snapshot before = Take(doc);
    const Int32 undo_before = doc->GetUndoCount();
    kit::ClearRequests();

    for (const BatchStep& step : options.steps) {
        const BatchCommand& command = *FindCommand(step.command);
        void* obj = nullptr;
        bool nothing_to_do = false;
        if (!FindRow(tv, command, step, &obj, &nothing_to_do, why)) return false;
        if (command.row_type && !RowHasType(doc, step.row, command.row_type)) {
            *why = step.command + ": the row \"" + step.row + "\" is not a " +
                   kit::TypeSymbol(command.row_type);
            return false;
        }
        std::cout << step.command << (step.has_row ? " \"" + step.row + "\"" : std::string());
        if (nothing_to_do) {
            std::cout << ": no row offers it, nothing to do\n";
            continue;
        }
        std::cout << "\n";
        bool called = false;
        tv->RightClick(obj, kColumnTree, command.entry, &called);
        // What the host's event loop does next: the window hears of the change and rebuilds.
        kit::DeliverCoreMessages();
    }
    const Snapshot after = Take(doc);
    PrintChanges(before, after, kit::Requests());

    if (options.dry_run) {
        while (doc->GetUndoCount() > undo_before)
            if (!doc->DoUndo()) break;
        RestoreFolds(doc, before);
        kit::DeliverCoreMessages();
        const std::string saved_after = kit::SaveSceneToString(doc, &error);
        if (saved_before.empty() || saved_after != saved_before) {
            *why = "dry run: undo did not give back the scene as it was";
            return false;
        }
        std::cout << "dry run: undone, the scene is unchanged\n";
        return true;
    }
    if (!options.out.empty()) {
        if (!kit::SaveScene(doc, Filename(String(options.out)), &error)) {
            *why = error;
            return false;
        }
        std::cerr << "Wrote " << options.out << "\n";
    }
    return true;
}

}  // namespace qhost
