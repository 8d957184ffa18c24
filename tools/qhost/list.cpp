// `qhost list`: the shader list window on a scene, printed as an indented table, as JSON, or saved
// as the picture it draws.
#include "list.h"

#include <iostream>

#include "actions.h"
#include "core/kit_world.h"
#include "list_batch.h"
#include "render.h"
#include "shader_list_rows.h"
#include "ui/kit_dialog.h"

namespace qhost {
namespace {

constexpr Int32 kColumnChannel = FourCC("chan");
constexpr Int32 kColumnLink = FourCC("link");

struct ListOptions {
    std::string scene;
    std::string search;
    bool has_search = false;
    bool active_only = false;
    bool json = false;
    std::string png;
    bool all_rows = false;
    Int32 width = 0, height = 0;
    std::vector<std::string> texture_paths;
    BatchOptions batch;  // --do steps, --dry-run and -o
};

bool Parse(const Arguments& args, ListOptions* o, std::string* why) {
    o->scene = args.Operands()[0];
    for (const Argument& a : args.all) {
        const std::string& v = a.value;
        if (a.option == "--active-only") {
            o->active_only = true;
        } else if (a.option == "--json") {
            o->json = true;
        } else if (a.option == "--all-rows") {
            o->all_rows = true;
        } else if (a.option == "--dry-run") {
            o->batch.dry_run = true;
        } else if (a.option == "--search") {
            o->search = v;
            o->has_search = true;
        } else if (a.option == "--png") {
            o->png = v;
        } else if (a.option == "--size") {
            if (!ParseSize(v, &o->width, &o->height, why)) return false;
        } else if (a.option == "--do") {
            if (!KnownBatchCommand(v, why)) return false;
            o->batch.steps.push_back({v, std::string(), false});
        } else if (a.option == "--row") {
            if (o->batch.steps.empty() || o->batch.steps.back().has_row) {
                *why = "--row names the row of the --do before it";
                return false;
            }
            o->batch.steps.back().row = v;
            o->batch.steps.back().has_row = true;
        } else if (a.option == "-o") {
            o->batch.out = v;
        } else if (a.option == "--texture-path") {
            o->texture_paths.push_back(v);
        }
    }
    if (o->all_rows && o->png.empty()) {
        *why = "--all-rows needs --png";
        return false;
    }
    if (o->batch.steps.empty() && (o->batch.dry_run || !o->batch.out.empty())) {
        *why = std::string(o->batch.dry_run ? "--dry-run" : "-o") + " needs --do";
        return false;
    }
    if (!o->batch.steps.empty() && (o->json || !o->png.empty())) {
        *why = "--do does not combine with --json or --png";
        return false;
    }
    if (o->batch.dry_run && !o->batch.out.empty()) {
        *why = "--dry-run writes nothing: leave out -o";
        return false;
    }
    return true;
}

void PrintTable(const std::vector<kit::DrawnRow>& rows) {
    size_t name_w = 4, chan_w = 7;
    for (const kit::DrawnRow& r : rows) {
        name_w = std::max(name_w, static_cast<size_t>(r.depth) * 2 + RowName(r.name).size());
        chan_w = std::max(chan_w, CellText(r, kColumnChannel).size());
    }
    std::printf("  %-*s  %-*s  %s\n", static_cast<int>(name_w), "Name", static_cast<int>(chan_w),
                "Channel", "Link or file");
    for (const kit::DrawnRow& r : rows) {
        const std::string name =
            std::string(static_cast<size_t>(r.depth) * 2, ' ') + RowName(r.name);
        std::printf("%s %-*s  %-*s  %s\n",
                    MissingMark(r) ? "!" : (SearchMark(r) ? ">" : (r.selected ? "*" : " ")),
                    static_cast<int>(name_w), name.c_str(), static_cast<int>(chan_w),
                    CellText(r, kColumnChannel).c_str(), CellText(r, kColumnLink).c_str());
    }
}

void PrintJson(const std::vector<kit::DrawnRow>& rows) {
    kit::Json out = kit::Json::array();
    for (const kit::DrawnRow& r : rows) {
        out.push_back({{"depth", r.depth},
                       {"name", RowName(r.name)},
                       {"channel", CellText(r, kColumnChannel)},
                       {"link", CellText(r, kColumnLink)},
                       {"missing", MissingMark(r)},
                       {"found", SearchMark(r)},
                       {"selected", r.selected}});
    }
    std::cout << out.dump(2) << "\n";
}

int RunList(const Arguments& args) {
    ListOptions o;
    std::string error;
    if (!Parse(args, &o, &error)) {
        std::cerr << "qhost: " << error << "\n";
        return 1;
    }
    Session session;
    session.out = &std::cout;
    kit::SceneKeys keys;
    BaseDocument* doc = kit::LoadScene(Filename(String(o.scene)), &error, &keys, true);
    if (!doc) {
        std::cerr << "qhost: " << error << "\n";
        return 1;
    }
    session.Adopt(doc, std::move(keys));
    // The texture folders hold for this listing only; the saved preferences keep their own.
    BaseContainer* world = GetWorldContainerInstance();
    const BaseContainer saved_paths = world->GetContainer(kit::WPREF_TEXTURE_PATHS);
    if (!o.texture_paths.empty()) {
        BaseContainer paths = saved_paths;
        for (const std::string& p : o.texture_paths)
            paths.InsData(paths.GetCount() + 1, GeData(Filename(String(p))));
        world->SetContainer(kit::WPREF_TEXTURE_PATHS, paths);
    }
    const auto restore = [&] {
        if (o.texture_paths.empty()) return;
        if (saved_paths.GetCount() == 0)
            world->RemoveData(kit::WPREF_TEXTURE_PATHS);
        else
            world->SetContainer(kit::WPREF_TEXTURE_PATHS, saved_paths);
    };

    int code = 0;
    GeDialog* dlg = nullptr;
    if (!CallCommand(kShaderListCommand, 0) || !(dlg = kit::FindDialog(kShaderListCommand))) {
        error = "the shader list did not open (is the quiva_shaders plug-in loaded?)";
        code = 1;
    } else {
        if (o.width > 0) kit::ResizeDialog(dlg, o.width, o.height);
        if (o.has_search && !kit::TypeText(dlg, kSearchField, String(o.search), &error)) code = 1;
        if (code == 0 && o.active_only && !kit::TickCheckbox(dlg, kActiveOnlyBox, true, &error))
            code = 1;
        if (code == 0 && !o.batch.steps.empty()) {
            if (!RunBatch(dlg, o.batch, &error)) code = 1;
            std::cout.flush();
        } else if (code == 0) {
            const std::vector<kit::DrawnRow> rows = kit::DrawnRows(dlg);
            if (o.json)
                PrintJson(rows);
            else
                PrintTable(rows);
            std::cout.flush();
        }
        if (code == 0 && !o.png.empty()) {
            if (kit::SaveDialogPng(dlg, Filename(String(o.png)), o.all_rows, &error))
                std::cerr << "Wrote " << o.png << "\n";
            else
                code = 1, error = o.png + ": " + error;
        }
        dlg->Close();
    }
    restore();
    if (code != 0) std::cerr << "qhost: " << error << "\n";
    return code;
}

bool CheckList(const Arguments& args, std::string* why) {
    ListOptions o;
    return Parse(args, &o, why);
}

// Without --do, standard output carries the rows (a table or JSON).
bool ListDataOut(const Arguments& args) { return !args.Has("--do"); }

}  // namespace

const Command& ListCommand() {
    static const Command command{
        "list",
        "SCENE",
        1,
        1,
        "Opens the shader list on a scene file and prints its rows (name, channel, link\n"
        "or file; ! marks a missing texture, > a row that --search finds, * the selected\n"
        "one), or saves the window as a picture. With --do, runs the list's context-menu\n"
        "commands on the scene as one batch, prints what changed and writes the scene to\n"
        "OUT (nothing without -o); --dry-run undoes it all afterwards.",
        {{"--search", "TEXT", "types TEXT into the search field"},
         {"--active-only", "", "ticks \"Active materials only\""},
         {"--json", "",
          "the rows as JSON: depth, name, channel, link, missing, found,\n"
          "selected"},
         {"--png", "FILE", "saves the window as a PNG picture"},
         {"--size", "WxH", "the window's size"},
         {"--all-rows", "", "with --png: every row in one tall picture"},
         {"--texture-path", "DIR", "adds a texture folder for this run"},
         {"--do", "COMMAND",
          "a command of the batch: bake, bake-all,\n"
          "replace-channel-shader, cut-path, cut-missing-paths,\n"
          "delete-missing-textures, fold-all, unfold-all, fold-around,\n"
          "show-texture"},
         {"--row", "NAME", "the row that the --do before it right-clicks"},
         {"--dry-run", "", "prints what the batch changes, then undoes it"},
         {"-o", "OUT", "with --do: writes the changed scene to OUT"}},
        RunList,
        ListDataOut,
        CheckList};
    return command;
}

}  // namespace qhost
