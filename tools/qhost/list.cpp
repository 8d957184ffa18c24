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

bool Parse(const std::vector<std::string>& args, ListOptions* o, std::string* why) {
    if (args.empty()) {
        *why = "list needs SCENE";
        return false;
    }
    o->scene = args[0];
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--active-only") {
            o->active_only = true;
        } else if (a == "--json") {
            o->json = true;
        } else if (a == "--all-rows") {
            o->all_rows = true;
        } else if (a == "--dry-run") {
            o->batch.dry_run = true;
        } else if (a == "--search" || a == "--png" || a == "--size" || a == "--texture-path" ||
                   a == "--do" || a == "--row" || a == "-o") {
            if (i + 1 >= args.size()) {
                *why = a + " needs a value";
                return false;
            }
            const std::string& v = args[++i];
            if (a == "--search") {
                o->search = v;
                o->has_search = true;
            } else if (a == "--png") {
                o->png = v;
            } else if (a == "--size") {
                if (!ParseSize(v, &o->width, &o->height, why)) return false;
            } else if (a == "--do") {
                if (!KnownBatchCommand(v, why)) return false;
                o->batch.steps.push_back({v, std::string(), false});
            } else if (a == "--row") {
                if (o->batch.steps.empty() || o->batch.steps.back().has_row) {
                    *why = "--row names the row of the --do before it";
                    return false;
                }
                o->batch.steps.back().row = v;
                o->batch.steps.back().has_row = true;
            } else if (a == "-o") {
                o->batch.out = v;
            } else {
                o->texture_paths.push_back(v);
            }
        } else {
            *why = "list does not know \"" + a + "\" (try qhost --help)";
            return false;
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

}  // namespace

int ListCommand(const std::vector<std::string>& args) {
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

}  // namespace qhost
