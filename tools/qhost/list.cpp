// `qhost list`: the shader list window on a scene, printed as an indented table, as JSON, or saved
// as the picture it draws.
#include "list.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <utility>

#include "actions.h"
#include "core/kit_text.h"
#include "core/kit_world.h"
#include "list_batch.h"
#include "render.h"
#include "scene_input.h"
#include "shader_list_rows.h"
#include "ui/kit_dialog.h"

namespace qhost {
namespace {

constexpr Int32 kColumnChannel = FourCC("chan");
constexpr Int32 kColumnLink = FourCC("link");

// Parse fills a fresh one each time, and the defaults mean "not given"; a used one would keep
// earlier steps and folders.
struct ListOptions {
    std::string scene;
    std::string search;
    // Kept apart from the text because --search "" is accepted, and the empty text is then typed
    // into the field.
    bool has_search = false;
    bool active_only = false;
    bool json = false;
    std::string png;
    bool all_rows = false;
    // 0 means that no --size was given, and the window keeps the size it opened with.
    Int32 width = 0, height = 0;
    std::vector<std::string> texture_paths;
    BatchOptions batch;      // --do steps, --dry-run and -o
    bool exit_code = false;  // a batch that changed something answers kChangedExitCode
};

// A window is never larger than this on either side.
constexpr Int32 kMaxWindowSide = 8192;
// The exit code of a batch that changed something, with --exit-code.
constexpr int kChangedExitCode = 3;

// Whether two names lead to one file (the second exists; the first may not exist yet).
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // Asks the file system first, which also recognises two hard links to one file. It cannot
    // match a file that does not exist yet, so the resolved paths are compared after it.
    if (std::filesystem::equivalent(a, b, ec)) return true;
    const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ec);
    if (ec) return false;
    const std::filesystem::path pb = std::filesystem::weakly_canonical(b, ec);
    // A path that cannot be resolved counts as a different file.
    return !ec && pa == pb;
}

// Checks the command line without loading the scene or writing anything, so CheckList and RunList
// can share it. On failure *o may be partly filled and must not be used.
bool Parse(const Arguments& args, ListOptions* o, std::string* why) {
    // There must be at least one operand by now; the index is not checked here.
    o->scene = args.Operands()[0];
    for (const Argument& a : args.all) {
        const std::string& v = a.value;
        if (v.empty() &&
            (a.option == "--png" || a.option == "-o" || a.option == "--texture-path")) {
            *why = a.option + " needs a file name, not \"\"";
            return false;
        }
        if (a.option == "--active-only") {
            o->active_only = true;
        } else if (a.option == "--json") {
            o->json = true;
        } else if (a.option == "--all-rows") {
            o->all_rows = true;
        } else if (a.option == "--dry-run") {
            o->batch.dry_run = true;
        } else if (a.option == "--exit-code") {
            o->exit_code = true;
        } else if (a.option == "--search") {
            o->search = v;
            o->has_search = true;
        } else if (a.option == "--png") {
            o->png = v;
        } else if (a.option == "--size") {
            if (!ParseSize(v, &o->width, &o->height, why)) return false;
            // The limit itself is allowed: 8192x8192 passes, 8193x100 does not.
            if (o->width > kMaxWindowSide || o->height > kMaxWindowSide) {
                *why = "--size " + v + " is larger than a window can be (at most " +
                       std::to_string(kMaxWindowSide) + "x" + std::to_string(kMaxWindowSide) + ")";
                return false;
            }
        } else if (a.option == "--do") {
            // Unknown names have to stop here, because RunStep dereferences what FindCommand
            // returns without a check.
            if (!KnownBatchCommand(v, why)) return false;
            o->batch.steps.push_back({v, std::string(), false});
        } else if (a.option == "--row") {
            // A row belongs to the latest --do, so order counts: "--do bake --row A" is accepted,
            // while "--row A --do bake" and a second --row after one --do are refused.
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
    // The checks on combinations wait until the loop is done, so that they hold whatever order the
    // options came in.
    if (o->all_rows && o->png.empty()) {
        *why = "--all-rows needs --png";
        return false;
    }
    if (o->batch.steps.empty() && (o->batch.dry_run || !o->batch.out.empty())) {
        *why = std::string(o->batch.dry_run ? "--dry-run" : "-o") + " needs --do";
        return false;
    }
    // RunList relies on this: a batch takes the place of the row listing, and the picture is saved
    // in a separate step after either.
    if (!o->batch.steps.empty() && !o->png.empty()) {
        *why = "--do does not combine with --png";
        return false;
    }
    if (o->batch.steps.empty() && o->exit_code) {
        *why = "--exit-code needs --do";
        return false;
    }
    // RunBatch is given only the batch options, so it needs its own copy of the flag.
    o->batch.json = o->json;
    if (o->batch.dry_run && !o->batch.out.empty()) {
        *why = "--dry-run writes nothing: leave out -o";
        return false;
    }
    // Both outputs are compared with the scene before anything is written; an empty name means
    // that the option was not given.
    for (const auto& [option, file] : {std::pair{"--png", o->png}, std::pair{"-o", o->batch.out}})
        if (!file.empty() && SameFile(file, o->scene)) {
            *why = std::string(option) + " " + file + " would replace the scene being read";
            return false;
        }
    return true;
}

void PrintTable(const std::vector<kit::DrawnRow>& rows) {
    // The starting widths are the lengths of the headings "Name" and "Channel". With less, the
    // unsigned subtraction in print would wrap around for the heading line when the rows are short
    // or there are none.
    size_t name_w = 4, chan_w = 7;
    for (const kit::DrawnRow& r : rows) {
        // Counts the indent of two blanks per level exactly as the print call below adds it:
        // "Noise" at depth 2 needs 4 + 5 = 9. If the two differed, the padding could wrap around.
        name_w = std::max(name_w, static_cast<size_t>(r.depth) * 2 + RowName(r.name).size());
        chan_w = std::max(chan_w, CellText(r, kColumnChannel).size());
    }
    // Columns padded to their widths; a line ends with its last text, not with blanks.
    const auto print = [&](const char* mark, const std::string& name, const std::string& channel,
                           const std::string& link) {
        std::string line = mark;
        line += " " + name + std::string(name_w - name.size(), ' ');
        line += "  " + channel + std::string(chan_w - channel.size(), ' ');
        line += "  " + link;
        // On a line of blanks alone the search gives npos, and npos + 1 is 0, so the whole line
        // goes.
        line.erase(line.find_last_not_of(' ') + 1);
        std::printf("%s\n", line.c_str());
    };
    print(" ", "Name", "Channel", "Link, file or channels");
    // A row shows one mark at most: a missing texture hides a search hit, and a hit hides the
    // selection. The JSON keeps the three apart.
    for (const kit::DrawnRow& r : rows)
        print(MissingMark(r) ? "!" : (SearchMark(r) ? ">" : (r.selected ? "*" : " ")),
              std::string(static_cast<size_t>(r.depth) * 2, ' ') + RowName(r.name),
              CellText(r, kColumnChannel), CellText(r, kColumnLink));
}

}  // namespace

// A flat array in the order of the rows; the tree can be rebuilt from depth alone.
kit::Json ShaderListRowsJson(const std::vector<kit::DrawnRow>& rows) {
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
    return out;
}

namespace {

void PrintJson(const std::vector<kit::DrawnRow>& rows) {
    std::cout << ShaderListRowsJson(rows).dump(2) << "\n";
}

// The window as a picture; the picture's folder is made as `render -o` makes its folder. `-`
// writes it to standard output, through a file of its own in the temporary folder.
bool SavePicture(GeDialog* dlg, const std::string& png, bool all_rows, std::string* why) {
    // The name that means standard input for a scene means standard output here.
    if (png == kStandardInput) {
        std::string name = (std::filesystem::temp_directory_path() / "qhost-list-XXXXXX").string();
        // mkstemp creates the file and writes the real name over the X's, so name has to be a
        // modifiable string.
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            *why = std::string("cannot make a temporary file: ") + std::strerror(errno);
            return false;
        }
        // Only the name is needed, as SaveDialogPng takes a file name; the empty file stays and
        // keeps the name reserved.
        close(fd);
        bool ok = kit::SaveDialogPng(dlg, Filename(String(name)), all_rows, why);
        if (ok) {
            std::ifstream in(name, std::ios::binary);
            std::cout << in.rdbuf();
            // Flushed before the stream is tested, since a full disk or closed pipe may show only
            // when the buffer is written out.
            std::cout.flush();
            ok = static_cast<bool>(std::cout);
            if (!ok) *why = "cannot write the picture to standard output";
        }
        // Reached whether saving and copying worked or not, so the temporary file does not stay
        // behind.
        std::remove(name.c_str());
        return ok;
    }
    const std::filesystem::path folder = std::filesystem::path(png).parent_path();
    std::error_code ec;
    // A bare file name has an empty parent and needs no folder; ec then stays clear. A folder that
    // exists already is no error either.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) {
        *why = "cannot make the folder " + folder.string() + ": " + ec.message();
        return false;
    }
    return kit::SaveDialogPng(dlg, Filename(String(png)), all_rows, why);
}

int RunList(const Arguments& args) {
    ListOptions o;
    std::string error;
    // Whatever the arguments or a file put into a message, it stays one line.
    const auto fail = [](const std::string& message) {
        std::cerr << "qhost: " << kit::OneLine(message) << "\n";
        return 1;
    };
    if (!Parse(args, &o, &error)) return fail(error);
    Session session;
    session.out = &std::cout;
    BaseDocument* doc = LoadSceneOperand(o.scene, &error);
    if (!doc) return fail(error);
    session.Adopt(doc);
    // The texture folders hold for this listing only, searched before $QHOST_TEXTURE_PATH's.
    AddTextureFolders(o.texture_paths);

    int code = 0;
    GeDialog* dlg = nullptr;
    // The dialog is looked up only if the command ran, and by the command's own ID. Either failure
    // gives the same message, and the block that uses dlg is skipped.
    if (!CallCommand(kShaderListCommand, 0) || !(dlg = kit::FindDialog(kShaderListCommand))) {
        error = "the shader list did not open (is the quiva_shaders plug-in loaded?)";
        code = 1;
    } else {
        if (o.width > 0) kit::ResizeDialog(dlg, o.width, o.height);
        // From here each step runs only while code is 0, so the first failure keeps its message
        // and control still reaches Close(). Search and checkbox are set before the rows are read
        // or the batch runs, so both meet the window in that state.
        if (o.has_search && !kit::TypeText(dlg, kSearchField, String(o.search), &error)) code = 1;
        if (code == 0 && o.active_only && !kit::TickCheckbox(dlg, kActiveOnlyBox, true, &error))
            code = 1;
        if (code == 0 && !o.batch.steps.empty()) {
            bool changed = false;
            // changed is worked out before a dry run undoes its steps, so --dry-run with
            // --exit-code still answers 3 when the batch would change something. Folding counts as
            // a change; revealing or showing a texture does not.
            if (!RunBatch(dlg, o.batch, &changed, &error))
                code = 1;
            else if (changed && o.exit_code)
                code = kChangedExitCode;
            std::cout.flush();
        } else if (code == 0 && o.png != kStandardInput) {
            // The rows, unless standard output carries the picture.
            const std::vector<kit::DrawnRow> rows = kit::DrawnRows(dlg);
            if (o.json)
                PrintJson(rows);
            else
                PrintTable(rows);
            std::cout.flush();
        }
        // Comes after the rows, so a picture that cannot be saved leaves them printed and the exit
        // code 1. The "Wrote" line goes to stderr to keep standard output pure data.
        if (code == 0 && !o.png.empty()) {
            if (SavePicture(dlg, o.png, o.all_rows, &error)) {
                if (o.png != kStandardInput) std::cerr << "Wrote " << kit::OneLine(o.png) << "\n";
            } else
                code = 1, error = o.png + ": " + error;
        }
        dlg->Close();
    }
    // 1 stands for a failure with its text in error, so kChangedExitCode must be another number,
    // or a successful batch would be reported as an error.
    return code == 1 ? fail(error) : code;
}

// Applies the rules of the run and throws the parsed options away; RunList parses again.
bool CheckList(const Arguments& args, std::string* why) {
    ListOptions o;
    return Parse(args, &o, why);
}

// Standard output carries data: the rows (a table or JSON), or a batch's JSON report.
bool ListDataOut(const Arguments& args) { return !args.Has("--do") || args.Has("--json"); }

}  // namespace

const Command& ListCommand() {
    // The option table has to agree with Parse, which passes over an option it has no branch for
    // without a word. The command names in the help of --do repeat kCommands of list_batch.cpp and
    // must be kept in step by hand.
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
         {"--png", "FILE", "saves the window as a PNG picture (- : to standard output)"},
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
         {"--exit-code", "",
          "with --do: exits 3 when the batch changed something, 0 when\n"
          "it changed nothing"},
         {"-o", "OUT", "with --do: writes the changed scene to OUT"}},
        RunList,
        ListDataOut,
        CheckList};
    return command;
}

}  // namespace qhost
