// The shader list's commands in batch: each step right-clicks a row of the open window's tree
// view and chooses the command's entry, exactly as a user would; nothing here acts on the
// document itself. What the batch changed is found by comparing the document's nodes before and
// after.
#include "list_batch.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <unordered_map>

#include "core/kit_document.h"
#include "core/kit_text.h"
#include "core/kit_world.h"
#include "scene/kit_json_text.h"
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

// The row a step names: by its name, else by the names of the rows above it down to it
// ("B/Link Shader"), as action files name rows.
std::vector<void*> RowsNamed(const std::vector<kit::TreeRow>& rows, const std::string& name) {
    std::vector<void*> found;
    for (const kit::TreeRow& r : rows)
        if (RowName(r.name) == name) found.push_back(r.obj);
    const std::vector<std::string> parts = RowPathParts(name);
    if (found.empty() && parts.size() > 1)
        for (size_t i = 0; i < rows.size(); ++i)
            if (RowEndsInPath(rows, i, parts)) found.push_back(rows[i].obj);
    return found;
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
    const std::vector<void*> found = RowsNamed(rows, step.row);
    if (found.size() != 1) {
        *why = std::string(command.name) + ": " +
               (found.empty()
                    ? "no row is named " + kit::Quoted(step.row) + RowHint(rows, step.row) +
                          " (rows of folded materials are hidden)"
                    : std::to_string(found.size()) + " rows are named " + kit::Quoted(step.row) +
                          " (name one by the rows above it: Material/Name)");
        return false;
    }
    *obj = found.front();
    if (!Offers(tv, *obj, command.entry)) {
        *why =
            std::string(command.name) + ": the row " + kit::Quoted(step.row) + " does not offer it";
        return false;
    }
    return true;
}

// Whether the node of a row is of the command's type: rows show node names, so the document's
// nodes of the row's name (the last of a row path) are asked.
bool RowHasType(const BaseDocument* doc, const std::string& row, Int32 type) {
    const std::string name = RowPathParts(row).back();
    bool found = false;
    kit::ForEachNodePlace(doc, [&](BaseList2D* node, BaseList2D*, const std::string&) {
        found |= node->GetType() == type && node->GetName().GetStd() == name;
    });
    return found;
}

// What the batch compares: every node of the document by serial (undo brings deleted nodes back
// under their serials). A node's place is the node it hangs below and the end of its path there;
// whole paths are spelled out only for the nodes that the report names, so a snapshot costs no
// more than the document's size however deep it nests.
struct NodeState {
    UInt64 parent = 0;  // 0: in one of the document's lists
    std::string part;   // "shaders/Noise"
    Int32 type = 0;
    BaseContainer data;
    bool folded = false;
};
using Snapshot = std::unordered_map<UInt64, NodeState>;

Snapshot Take(const BaseDocument* doc) {
    Snapshot s;
    kit::ForEachNodePlace(doc, [&](BaseList2D* node, BaseList2D* parent, const std::string& part) {
        s[node->GetSerial()] = {parent ? parent->GetSerial() : 0, part, node->GetType(),
                                *node->GetDataInstance(), node->GetBit(BIT_FOLDED)};
    });
    return s;
}

std::string PathIn(const Snapshot& side, UInt64 serial) {
    std::vector<const std::string*> parts;
    for (auto it = side.find(serial); it != side.end(); it = side.find(it->second.parent)) {
        parts.push_back(&it->second.part);
        if (it->second.parent == 0) break;
    }
    std::string path;  // empty: the node is not in this snapshot
    for (auto p = parts.rbegin(); p != parts.rend(); ++p) path += (path.empty() ? "" : "/") + **p;
    return path;
}

// A value as the scene file writes it, a link by the path of its target in the snapshot of its
// side (a link to a node that the batch removed links nothing afterwards); null when absent.
kit::Json ValueJson(const Snapshot& side, Int32 type, Int32 id, const GeData* data) {
    if (!data) return nullptr;
    // By serial: the node that a link of the snapshot before led to may be freed by now.
    if (data->GetType() == DA_ALIASLINK) {
        const std::string path = PathIn(side, data->GetBaseLink()->GetSerial());
        return {{"link", path.empty() ? kit::Json() : kit::Json(path)}};
    }
    const kit::LinkNamer name = [&](const GeAtom* target) {
        const std::string path = target ? PathIn(side, target->GetSerial()) : std::string();
        return path.empty() ? kit::Json() : kit::Json(path);
    };
    kit::Json json;
    std::string why;
    if (!kit::ParameterValueToJson(type, id, *data, name, &json, &why)) return "(" + why + ")";
    return json;
}

std::string ValueText(const Snapshot& side, Int32 type, Int32 id, const GeData* data) {
    if (!data) return "(none)";
    const kit::Json value = ValueJson(side, type, id, data);
    if (data->GetType() == DA_ALIASLINK)
        return "link " + (value["link"].is_null() ? "nothing" : value["link"].get<std::string>());
    return value.dump();
}

// What the batch changed, as the JSON report holds it.
kit::Json Changes(const Snapshot& before, const Snapshot& after,
                  const std::vector<kit::Request>& requests) {
    kit::Json report = {{"added", kit::Json::array()},    {"removed", kit::Json::array()},
                        {"moved", kit::Json::array()},    {"changed", kit::Json::array()},
                        {"folded", kit::Json::array()},   {"unfolded", kit::Json::array()},
                        {"revealed", kit::Json::array()}, {"shown", kit::Json::array()}};
    // In the order of the serials, which is the order the nodes were made in.
    std::vector<UInt64> serials;
    for (const auto& [serial, n] : after) serials.push_back(serial);
    for (const auto& [serial, n] : before)
        if (!after.count(serial)) serials.push_back(serial);
    std::sort(serials.begin(), serials.end());
    for (UInt64 serial : serials) {
        const auto was = before.find(serial);
        const auto is = after.find(serial);
        if (was == before.end()) {
            report["added"].push_back(
                {{"path", PathIn(after, serial)}, {"type", kit::TypeSymbol(is->second.type)}});
            continue;
        }
        if (is == after.end()) {
            report["removed"].push_back(
                {{"path", PathIn(before, serial)}, {"type", kit::TypeSymbol(was->second.type)}});
            continue;
        }
        const NodeState& old = was->second;
        const NodeState& n = is->second;
        const std::string path = PathIn(after, serial);
        if (old.parent != n.parent || old.part != n.part)
            report["moved"].push_back({{"from", PathIn(before, serial)},
                                       {"to", path},
                                       {"type", kit::TypeSymbol(n.type)}});
        std::set<Int32> ids;
        for (const BaseContainer* bc : {&old.data, &n.data})
            for (Int32 i = 0; i < bc->GetCount(); ++i) ids.insert(bc->GetIndexId(i));
        for (Int32 id : ids) {
            const GeData* a = old.data.GetDataPointer(id);
            const GeData* b = n.data.GetDataPointer(id);
            const std::string was_text = ValueText(before, n.type, id, a);
            const std::string is_text = ValueText(after, n.type, id, b);
            if (was_text == is_text && a && b && *a == *b) continue;
            kit::Json change = {{"path", path}, {"parameter", kit::ParameterKey(n.type, id)}};
            if (a) change["old"] = ValueJson(before, n.type, id, a);
            if (b) change["new"] = ValueJson(after, n.type, id, b);
            change["text"] = was_text + " -> " + is_text;
            report["changed"].push_back(std::move(change));
        }
        if (old.folded != n.folded) report[n.folded ? "folded" : "unfolded"].push_back(path);
    }
    for (const kit::Request& r : requests)
        if (r.kind == "reveal" || r.kind == "open" || r.kind == "show-bitmap")
            report[r.kind == "show-bitmap" ? "shown" : "revealed"].push_back(r.text);
    return report;
}

bool Changed(const kit::Json& report) {
    for (const char* key : {"added", "removed", "moved", "changed", "folded", "unfolded"})
        if (!report[key].empty()) return true;
    return false;
}

// The report as JSON; a path in it that is not UTF-8 is refused in one line, as JSON cannot carry
// it.
bool PrintReport(const kit::Json& report, std::string* why) {
    std::string text;
    if (!kit::DumpJson(report, 2, &text, why)) return false;
    std::cout << text << "\n";
    return true;
}

// The textures that are not where their paths say but that the search finds (beside the scene, in
// its tex/ folder, in a texture folder): {"path", "file", "at"} each. A save into another folder
// writes the path that leads to the file found, so that the scene renders what it rendered.
kit::Json FoundElsewhere(const BaseDocument* doc) {
    kit::Json found = kit::Json::array();
    const Filename folder = doc->GetDocumentPath();
    for (BaseList2D* node : kit::DocumentNodes(doc)) {
        const BaseContainer* bc = node->GetDataInstance();
        for (Int32 i = 0; i < bc->GetCount(); ++i) {
            const GeData* d = bc->GetIndexData(i);
            if (d->GetType() != DA_FILENAME || !d->GetFilename().Content()) continue;
            const Filename& file = d->GetFilename();
            const std::filesystem::path written = file.GetString().GetStd();
            std::error_code ec;
            const bool as_written = std::filesystem::exists(
                written.is_absolute() || !folder.Content()
                    ? written
                    : std::filesystem::path(folder.GetString().GetStd()) / written,
                ec);
            Filename at;
            if (as_written || !GenerateTexturePath(folder, file, &at)) continue;
            found.push_back({{"path", kit::NodePath(doc, node)},
                             {"file", written.string()},
                             {"at", at.GetString().GetStd()}});
        }
    }
    return found;
}

void PrintChanges(const kit::Json& report) {
    for (const kit::Json& n : report["added"])
        std::cout << "added " << n["path"].get<std::string>() << " ("
                  << n["type"].get<std::string>() << ")\n";
    for (const kit::Json& n : report["removed"])
        std::cout << "removed " << n["path"].get<std::string>() << " ("
                  << n["type"].get<std::string>() << ")\n";
    for (const kit::Json& n : report["moved"])
        std::cout << "moved " << n["from"].get<std::string>() << " -> "
                  << n["to"].get<std::string>() << " (" << n["type"].get<std::string>() << ")\n";
    for (const kit::Json& c : report["changed"])
        std::cout << "changed " << c["path"].get<std::string>() << " "
                  << c["parameter"].get<std::string>() << ": " << c["text"].get<std::string>()
                  << "\n";
    for (const char* key : {"folded", "unfolded", "revealed", "shown"})
        for (const kit::Json& path : report[key])
            std::cout << key << " " << path.get<std::string>() << "\n";
    for (const kit::Json& f : report["found_elsewhere"])
        std::cout << "found " << f["path"].get<std::string>() << " "
                  << kit::Quoted(f["file"].get<std::string>()) << " at "
                  << f["at"].get<std::string>()
                  << ": a save into another folder writes the path that leads there\n";
}

// Folding has no undo (it is the list's view of the document); a dry run puts the bits back.
void RestoreFolds(BaseDocument* doc, const Snapshot& before) {
    kit::ForEachNodePlace(doc, [&](BaseList2D* node, BaseList2D*, const std::string&) {
        auto it = before.find(node->GetSerial());
        if (it == before.end()) return;
        if (it->second.folded)
            node->SetBit(BIT_FOLDED);
        else
            node->DelBit(BIT_FOLDED);
    });
}

// One step: right-clicks its row and chooses the command's entry; entry gets what the JSON report
// says of the step.
bool RunStep(BaseDocument* doc, kit::TreeView* tv, const BatchStep& step, bool json,
             kit::Json* entry, std::string* why) {
    const BatchCommand& command = *FindCommand(step.command);
    void* obj = nullptr;
    bool nothing_to_do = false;
    if (!FindRow(tv, command, step, &obj, &nothing_to_do, why)) return false;
    if (command.row_type && !RowHasType(doc, step.row, command.row_type)) {
        *why = step.command + ": the row " + kit::Quoted(step.row) + " is not a " +
               kit::TypeSymbol(command.row_type);
        return false;
    }
    *entry = {{"command", step.command}};
    if (step.has_row) (*entry)["row"] = step.row;
    (*entry)["done"] = !nothing_to_do;
    if (!json)
        std::cout << step.command << (step.has_row ? " " + kit::Quoted(step.row) : "")
                  << (nothing_to_do ? ": no row offers it, nothing to do\n" : "\n");
    const std::size_t console_before = kit::ConsoleLines().size();
    if (!nothing_to_do) {
        bool called = false;
        tv->RightClick(obj, kColumnTree, command.entry, &called);
        // What the host's event loop does next: the window hears of the change and rebuilds.
        kit::DeliverCoreMessages();
    }
    // What the command said on the console, which the JSON report carries.
    const std::vector<std::string> console = kit::ConsoleLines();
    (*entry)["console"] = std::vector<std::string>(
        console.begin() + static_cast<std::ptrdiff_t>(std::min(console_before, console.size())),
        console.end());
    return true;
}

// Saves the changed scene to out; the scene's folder is made as `render -o` makes its folder.
bool WriteScene(BaseDocument* doc, const std::string& out, std::string* why) {
    const std::filesystem::path folder = std::filesystem::path(out).parent_path();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) {
        *why = "cannot make the folder " + folder.string() + ": " + ec.message();
        return false;
    }
    std::string error;
    if (!kit::SaveScene(doc, Filename(String(out)), &error)) {
        *why = error;
        return false;
    }
    std::cerr << "Wrote " << kit::OneLine(out) << "\n";
    return true;
}

}  // namespace

bool KnownBatchCommand(const std::string& command, std::string* why) {
    if (FindCommand(command)) return true;
    std::vector<std::string> names;
    for (const BatchCommand& c : kCommands) names.push_back(c.name);
    *why =
        "--do does not know \"" + command + "\"" + kit::DidYouMean(command, names) + " (commands:";
    for (const BatchCommand& c : kCommands) *why += std::string(" ") + c.name;
    *why += ")";
    return false;
}

bool RunBatch(GeDialog* dlg, const BatchOptions& options, bool* changed, std::string* why) {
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

    kit::Json commands = kit::Json::array();
    for (const BatchStep& step : options.steps) {
        kit::Json entry;
        if (!RunStep(doc, tv, step, options.json, &entry, why)) return false;
        commands.push_back(std::move(entry));
    }
    kit::Json report = Changes(before, Take(doc), kit::Requests());
    *changed = Changed(report);
    report["found_elsewhere"] = FoundElsewhere(doc);
    if (!options.json) PrintChanges(report);
    report["commands"] = std::move(commands);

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
        report["dry_run"] = true;
        if (options.json) return PrintReport(report, why);
        std::cout << "dry run: undone, the scene is unchanged\n";
        return true;
    }
    if (!options.out.empty()) {
        if (!WriteScene(doc, options.out, why)) return false;
        report["written"] = options.out;
    }
    return !options.json || PrintReport(report, why);
}

}  // namespace qhost
