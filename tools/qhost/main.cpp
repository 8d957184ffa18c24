// qhost, the command-line host: loads the plug-ins, then loads scenes and runs actions on them.
// Each subcommand is a Command (command_line.h) in the table of Commands().
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "actions.h"
#include "command_line.h"
#include "core/kit_plugins.h"
#include "core/kit_text.h"
#include "core/kit_world.h"
#include "demo.h"
#include "describe.h"
#include "list.h"
#include "manual.h"
#include "plugin_folders.h"
#include "render.h"
#include "render/kit_image_io.h"
#include "render_json.h"
#include "scene_input.h"
#include "submit.h"
#include "ui/kit_dialog.h"

namespace {

constexpr const char* kVersion = "qhost 1.0";

// Returns 1, so a subcommand can end with `return Fail(...)`. UsageError and the signal branch of
// Render call it only for its message and return a code of their own.
int Fail(const std::string& message) {
    // Whatever a file put into the message, it stays one line.
    std::cerr << "qhost: " << kit::OneLine(message) << "\n";
    return 1;
}

// --- plugins -------------------------------------------------------------------------------------

int ListPlugins(const qhost::Arguments& args) {
    if (args.Has("--json")) {
        // Starting as an explicit array keeps the output a list even when no object is registered.
        kit::Json out = kit::Json::array();
        for (const kit::PluginObject& object : kit::PluginObjects())
            out.push_back({{"id", object.id},
                           {"kind", object.kind},
                           {"name", object.name},
                           {"description", object.description}});
        std::cout << out.dump(2) << "\n";
        return 0;
    }
    for (const kit::PluginObject& object : kit::PluginObjects()) {
        // The widths are minimums, so a longer name or kind is printed whole and pushes the later
        // columns to the right. The quotes show where a name containing spaces ends. The joined
        // string is a temporary that lives until printf returns, so its c_str() stays valid for
        // the call.
        std::printf("%-9d %-11s %-26s %s\n", object.id, object.kind.c_str(),
                    ("\"" + object.name + "\"").c_str(),
                    object.description.empty() ? "-" : object.description.c_str());
    }
    return 0;
}

// A data_out hook for a command whose standard output is data in every mode. Main passes the
// answer to SetConsole, which then sends the console's lines to standard error, so they never mix
// with the listing.
bool Always(const qhost::Arguments&) { return true; }

// --- run -----------------------------------------------------------------------------------------

int Run(const qhost::Arguments& args) {
    // operands[0] is read below without a test: the command table demands at least one operand and
    // allows two.
    const std::vector<std::string> operands = args.Operands();
    qhost::Session session;
    session.out = &std::cout;
    std::string error;
    BaseDocument* doc = qhost::LoadSceneOperand(operands[0], &error);
    if (!doc) return Fail(error);
    session.Adopt(doc);
    session.scene_dir = qhost::SceneFolder(operands[0]);
    // As the host does when it starts: the windows of a saved layout open again.
    kit::RestoreWindowLayout();
    // With SCENE alone the left side is already true and RunActionFile is not called, so a scene
    // that merely loads gives exit code 0.
    const bool ran = operands.size() < 2 || qhost::RunActionFile(session, operands[1], &error);
    std::cout.flush();
    session.LeaveToExit();
    return ran ? 0 : Fail(error);
}

// --- render --------------------------------------------------------------------------------------

// The values that an option was given, in order.
std::vector<std::string> Values(const qhost::Arguments& args, const std::string& option) {
    // Serves options that may be repeated: `--texture-path a --texture-path b` gives {a, b}. An
    // option that was not given yields an empty list.
    std::vector<std::string> values;
    for (const qhost::Argument& a : args.all)
        if (a.option == option) values.push_back(a.value);
    return values;
}

// The check hook of render. Main calls it before any plug-in is loaded, so a bad value ends
// quickly and with the usage exit code instead of the 1 that Render itself would return. The
// options parsed here are dropped; Render parses the same arguments again to get them.
bool CheckRender(const qhost::Arguments& args, std::string* why) {
    kit::RenderOptions options;
    if (!qhost::ParseRenderOptions(args, &options, why)) return false;
    for (const std::string& folder : Values(args, "--texture-path"))
        if (folder.empty()) {
            *why = "--texture-path needs a folder, not \"\"";
            return false;
        }
    return true;
}

int Render(const qhost::Arguments& args) {
    const std::string scene = args.Operands()[0];
    // CheckRender has already accepted these arguments, so this second parse is there to fill
    // options.
    kit::RenderOptions options;
    std::string error;
    if (!qhost::ParseRenderOptions(args, &options, &error)) return Fail(error);
    // Main has already set the folders of QHOST_TEXTURE_PATH; these join them before the scene is
    // loaded. The manual page documents the search order (--texture-path, then the environment,
    // then the preferences), so keep the two in step.
    qhost::AddTextureFolders(Values(args, "--texture-path"));
    const bool json = args.Has("--json");
    qhost::Session session;
    session.out = &std::cout;
    BaseDocument* doc = qhost::LoadSceneOperand(scene, &error);
    if (!doc) return Fail(error);
    session.Adopt(doc);
    session.scene_dir = qhost::SceneFolder(scene);
    // From here on a stop signal is read back through StopSignal(), which lets the code after
    // RenderSession still print the report and choose the exit code. It therefore has to come
    // before the render starts.
    qhost::CatchStopSignals();
    qhost::RenderLog log;
    const bool ok = qhost::RenderSession(session, options, &error, &log);
    // The report comes whatever the outcome: a farm's wrapper reads it from failures too.
    if (json) std::cout << qhost::RenderJson(scene, log, ok, error).dump(2) << "\n";
    // A plain failure puts the scene's name before the error and returns 1. A render ended by a
    // signal prints the error alone and returns the shell's code.
    if (!ok) {
        std::cout.flush();
        // Ended by a signal: the shell's code for it, 128 + the signal (130, 143).
        if (qhost::StopSignal() == 0) return Fail(scene + ": " + error);
        Fail(error);
        return 128 + qhost::StopSignal();
    }
    return 0;
}

// With --json standard output carries the report; the console goes to standard error.
bool RenderDataOut(const qhost::Arguments& args) { return args.Has("--json"); }

// --- demo ----------------------------------------------------------------------------------------

int Demo(const qhost::Arguments& args) {
    // A relative default, so the folder is made out in the current directory. The help text of -o
    // in the table below repeats this name and has to change with it.
    const std::filesystem::path dir = args.Has("-o") ? args.Value("-o") : "quiva-demo";
    std::string error;
    if (!qhost::RunDemo(dir, &error)) return Fail(error);
    std::cout << "The demo's pictures, pass files and scene are in " << kit::OneLine(dir.string())
              << "\n";
    return 0;
}

// --- The table -----------------------------------------------------------------------------------

const std::vector<const qhost::Command*>& Commands() {
    // The initializers are positional: name, operand text, fewest and most operands, summary,
    // options, run, data_out and check. A trailing field that is left out, as check is here, stays
    // empty, and Main tests both hooks before it calls them. The entries are function-local
    // statics, so the pointers handed out below stay valid until the program ends.
    static const qhost::Command plugins{
        "plugins",
        "",
        0,
        0,
        "Lists the objects that the plug-ins registered: ID, kind, name and description\n"
        "resource (\"-\" when none), one per line.",
        {{"--json", "", "the objects as a JSON list: id, kind, name, description"}},
        ListPlugins,
        Always};
    // Without a data_out hook the console's lines go to standard output, in one stream with what
    // the actions print.
    static const qhost::Command run{
        "run",
        "SCENE [ACTIONS]",
        1,
        2,
        "Loads a scene file, makes it the active document and runs the steps of an\n"
        "action file (docs/actions.md).",
        {},
        Run,
        nullptr};
    // The only entry written out here that has a check. Its data_out hook looks at the arguments:
    // without --json the console's lines stay on standard output, with it they move to standard
    // error.
    static const qhost::Command render{
        "render",
        "SCENE",
        1,
        1,
        "Renders a scene file's frames and lists each file as it is written, then one\n"
        "line per finished frame (its number, seconds and files). On a terminal a\n"
        "progress line takes the place of those lines. A frame in which a shader cannot\n"
        "prepare or a layer cannot be made fails: it writes nothing, and the render\n"
        "stops with one line naming the shader, material, frame and missing texture.\n"
        "Each frame done leaves a hidden record of its files and of what made them.\n"
        "PNG and TIFF files of 8 or 16 bits\n"
        "hold colour through the sRGB curve, OpenEXR files the linear values; object\n"
        "buffers and post effects are data, written as they are.",
        {{"-o", "DIR",
          "the folder of every file (default: the render settings' output\n"
          "folder, else the current folder)"},
         {"--frames", "RANGE",
          "A:B, A:B:STEP (every STEP-th frame from A to B) or one frame\n"
          "A; frames may be negative (default: the render settings')"},
         {"--size", "WxH", "the picture size (default: the render settings')"},
         {"--threads", "N", "render threads, 0 (default): one per core"},
         {"--preview", "", "renders a preview instead of a final picture"},
         {"--skip-existing", "",
          "skips the frames whose record says that a render like this one\n"
          "made them and whose files all exist complete; renders the others,\n"
          "saying why on their line"},
         {"--write-failed-frames", "",
          "writes a frame in which a shader cannot prepare or a layer cannot\n"
          "be made (black where it failed) and goes on; such frames are never\n"
          "recorded as done and the render still fails"},
         {"--texture-path", "DIR", "adds a texture folder for this run (repeatable)"},
         {"--json", "",
          "prints one JSON report at the end: each frame with its files, seconds and "
          "status (done, skipped, failed, interrupted), and why a render failed"}},
        Render,
        RenderDataOut,
        CheckRender};
    static const qhost::Command demo{
        "demo",
        "",
        0,
        0,
        "Renders the demo of the plug-in's shaders into a folder with its scene file.",
        {{"-o", "DIR", "the folder (default: ./quiva-demo)"}},
        Demo,
        nullptr};
    // This order is the one shown in the usage text, the manual page and the completion. help is
    // left out on purpose, since Main handles it before looking a command up; code that lists the
    // commands for a reader adds HelpCommand() itself.
    static const std::vector<const qhost::Command*> commands{&plugins,
                                                             &run,
                                                             &render,
                                                             &qhost::ListCommand(),
                                                             &qhost::DescribeCommand(),
                                                             &qhost::SubmitCommand(),
                                                             &demo};
    return commands;
}

// Matches the whole name exactly and answers null for an unknown word. "help" gives null too,
// because it is not in Commands().
const qhost::Command* FindCommand(const std::string& name) {
    for (const qhost::Command* c : Commands())
        if (c->name == name) return c;
    return nullptr;
}

// The candidates for the "did you mean" hints. help is added by hand because the table lacks it.
std::vector<std::string> CommandNames() {
    std::vector<std::string> names{"help"};
    for (const qhost::Command* c : Commands()) names.push_back(c->name);
    return names;
}

// Exists for the texts only. Its run is null and must not be called: Main sends the word "help" to
// Help(), and ManPage uses the null run to leave the common options out of its section.
const qhost::Command& HelpCommand() {
    static const qhost::Command help{
        "help",
        "[COMMAND]",
        0,
        1,
        "Shows the overview of qhost's commands, or COMMAND's usage and options (as\n"
        "qhost COMMAND --help does).",
        {},
        nullptr,
        nullptr};
    return help;
}

// The options given before the command.
const std::vector<qhost::Option>& GlobalOptions() {
    // This table feeds the usage text, the manual page and the completion, but it parses nothing.
    // ParseGlobals and Main compare the words themselves, so a new option needs a line here, a
    // branch there and, for spelling hints, an entry in Main's DidYouMean list. Several names for
    // one option are separated by commas, which manual.cpp relies on to split them.
    static const std::vector<qhost::Option> options{
        {"--plugins", "DIR", "also loads the plug-ins of DIR (may be repeated)"},
        {"-q, --quiet", "", "prints only errors (and the command's data)"},
        {"-v, --verbose", "", "also prints what was loaded from where, and each texture\nfound"},
        {"--version", "", "shows qhost's version and each plug-in's name and version"},
        {"--man-page", "", "prints qhost's manual page (roff)"},
        {"--bash-completion", "", "prints the bash completion script"},
        {"-h, --help", "", "shows this text"}};
    return options;
}

qhost::Program TheProgram() {
    // A copy, so that adding help does not alter the shared table.
    std::vector<const qhost::Command*> commands = Commands();
    commands.push_back(&HelpCommand());
    return {kVersion, commands, GlobalOptions()};
}

std::string Usage() {
    std::string text =
        "usage: qhost [-q|-v] [--plugins DIR]... COMMAND [ARGUMENTS]\n"
        "\n"
        "Loads every plug-in of <folder of qhost>/plugins, of each folder of\n"
        "$QHOST_PLUGIN_PATH (separated by \":\") and of each --plugins DIR, then runs\n"
        "the command:\n";
    std::vector<const qhost::Command*> commands = Commands();
    commands.push_back(&HelpCommand());
    for (const qhost::Command* c : commands) {
        // Gives "run SCENE [ACTIONS]" for run, which has no options of its own, and "render SCENE
        // [OPTIONS]" for render.
        text += "\n  " + c->name + (c->operands.empty() ? "" : " " + c->operands) +
                (c->options.empty() ? "" : " [OPTIONS]") + "\n";
        // The 6 matches the six spaces put before the first line, so the wrapped lines align with
        // it.
        text += "      " + qhost::Filled(c->summary, 6) + "\n";
    }
    text += "\noptions before the command:\n" + qhost::OptionsHelp(GlobalOptions());
    return text;
}

// Prints like Fail but answers the exit code for command-line mistakes, which the manual page
// gives as 2.
int UsageError(const std::string& message) {
    Fail(message);
    return qhost::kUsageExit;
}

// rest is what followed the word "help"; Main passes an empty list for --help, which gives the
// general usage.
int Help(const std::vector<std::string>& rest) {
    if (rest.empty()) {
        std::cout << Usage();
        return 0;
    }
    // help has to be recognised here because FindCommand does not know it.
    if (rest.size() == 1 && (rest[0] == "--help" || rest[0] == "-h" || rest[0] == "help")) {
        std::cout << qhost::CommandHelp(HelpCommand());
        return 0;
    }
    // rest is not empty at this point, so rest[0] and rest.back() exist. When there are too many
    // words, the message names the last one.
    const qhost::Command* command = FindCommand(rest[0]);
    if (!command || rest.size() > 1)
        return UsageError("help takes one of the commands, not \"" + rest.back() + "\"" +
                          kit::DidYouMean(rest.back(), CommandNames()));
    std::cout << qhost::CommandHelp(*command);
    return 0;
}

// qhost's version, then each started plug-in's library name and banner.
int Version() {
    // Needs the plug-ins to be loaded already; before that the list of started plug-ins has
    // nothing to show. stem() drops folder and extension, so "/x/shaders.so" is shown as
    // "shaders".
    std::cout << kVersion << "\n";
    for (const kit::StartedPlugin& p : kit::StartedPlugins())
        std::cout << std::filesystem::path(p.path).stem().string() << ": "
                  << (p.banner.empty() ? std::string("(no version given)") : p.banner) << "\n";
    return 0;
}

// SetConsole has to run first, because it decides what Verbose() answers below and where messages
// from loading go.
void LoadAllPlugins(const std::vector<std::filesystem::path>& given) {
    // $QHOST_PLUGIN_PATH's folders come before those of --plugins.
    std::vector<std::filesystem::path> folders = qhost::PluginPathFolders();
    folders.insert(folders.end(), given.begin(), given.end());
    qhost::LoadPluginFolders(qhost::ExecutableDir(), folders);
    if (kit::Verbose())
        for (const kit::StartedPlugin& p : kit::StartedPlugins())
            kit::Detail("plug-in loaded: " + kit::OneLine(p.path));
}

// Ends the plug-ins and keeps the preferences, which hold what the plug-ins keep across runs
// (such as the pop-up menu's usage counts), when they changed. A failed write is a warning: the
// command's own work is done.
int Finish(int code) {
    // The preferences are saved after the plug-ins have ended, so that whatever they store while
    // ending is kept as well. The command's exit code passes through unchanged. Main ends every
    // path that loaded plug-ins through here; the earlier returns have nothing to end.
    std::cout.flush();
    kit::EndPlugins();
    kit::SaveChangedWorldContainer();
    return code;
}

// Filled by ParseGlobals and completed by Main, which adds a -q or -v given after the command.
// When both are set, quiet wins (see SetConsole).
struct Globals {
    std::vector<std::filesystem::path> plugin_folders;
    bool quiet = false;
    bool verbose = false;
};

// The options before the command; answers the index of the command word, or -1 with *why.
std::ptrdiff_t ParseGlobals(const std::vector<std::string>& args, Globals* g, std::string* why) {
    // Stops at the first word it does not handle. `-q --plugins lib render a` gives 3, the index
    // of "render". When every word was an option the answer is args.size(), which Main takes as a
    // missing command.
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "-q" || word == "--quiet") {
            g->quiet = true;
            continue;
        }
        if (word == "-v" || word == "--verbose") {
            g->verbose = true;
            continue;
        }
        std::string folder;
        if (word.starts_with("--plugins=")) {
            // 10 is the length of "--plugins=".
            folder = word.substr(10);
        } else if (word != "--plugins") {
            // Command words end the loop here, but so do --help, --version and unknown options;
            // Main tells them apart.
            break;
        } else if (i + 1 < args.size()) {
            // Steps over the folder as well, so the loop goes on with the word after it.
            folder = args[++i];
        } else {
            *why = "--plugins needs a folder";
            return -1;
        }
        // A missing folder is an error here instead of being skipped, and an empty `--plugins=`
        // fails the same test.
        if (!std::filesystem::is_directory(folder)) {
            *why = folder + ": no such plug-in folder";
            return -1;
        }
        g->plugin_folders.emplace_back(folder);
    }
    return static_cast<std::ptrdiff_t>(i);
}

// Where the console goes: nothing but errors with -q; warnings after "qhost: " on standard
// error; the console's lines on standard output unless that carries data.
void SetConsole(const Globals& g, bool data_out) {
    // Returns before SetVerbose, so -v has no effect together with -q.
    if (g.quiet) {
        kit::SetConsoleEcho(nullptr, nullptr);
        return;
    }
    kit::SetConsoleEcho(data_out ? stderr : stdout, stderr, "qhost: ");
    kit::SetVerbose(g.verbose);
}

// Goes from the cheapest answers to the costliest: help, the manual page and the completion need
// only the tables and return before anything is loaded. Every mistake on the command line that can
// be found without plug-ins is reported before LoadAllPlugins.
int Main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    Globals globals;
    std::string error;
    const std::ptrdiff_t at = ParseGlobals(args, &globals, &error);
    if (at < 0) return UsageError(error);
    const std::size_t i = static_cast<std::size_t>(at);
    // No command is a mistake, so the usage goes to standard error with the usage exit code, while
    // --help prints the same text on standard output and returns 0.
    if (i >= args.size()) {
        std::cerr << Usage();
        return qhost::kUsageExit;
    }
    const std::string word = args[i];
    // i is below args.size() here, so at + 1 is at most the end and rest may be empty.
    const std::vector<std::string> rest(args.begin() + at + 1, args.end());
    if (word == "--help" || word == "-h") return Help({});
    if (word == "help") return Help(rest);
    if (word == "--man-page" || word == "--bash-completion") {
        std::cout << (word == "--man-page" ? qhost::ManPage(TheProgram())
                                           : qhost::BashCompletion(TheProgram()));
        return 0;
    }
    std::vector<Filename> textures;
    // Set before any plug-in or scene is loaded, for --version as for the commands.
    for (const std::filesystem::path& folder : qhost::FolderList("QHOST_TEXTURE_PATH"))
        textures.emplace_back(String(folder.string()));
    kit::SetRunTextureFolders(textures);
    if (word == "--version") {
        // Only the versions reach standard output; the banners are in them.
        SetConsole(globals, true);
        LoadAllPlugins(globals.plugin_folders);
        return Finish(Version());
    }
    const qhost::Command* command = FindCommand(word);
    if (!command) {
        if (word.starts_with("-"))
            return UsageError(
                "qhost does not know \"" + word + "\"" +
                kit::DidYouMean(word, {"--plugins", "--help", "--version", "--quiet", "--verbose",
                                       "--man-page", "--bash-completion"}) +
                " (try qhost --help)");
        return UsageError("unknown command \"" + word + "\"" +
                          kit::DidYouMean(word, CommandNames()) + " (try qhost --help)");
    }
    qhost::Arguments parsed;
    if (!qhost::ParseArguments(*command, rest, &parsed, &error)) return UsageError(error);
    // Lets the command itself see the plug-in folders that were given before it.
    parsed.plugin_folders = globals.plugin_folders;
    // Comes before the command's check, so help is shown even when another option has a value that
    // the check would refuse.
    if (parsed.Has("--help")) {
        std::cout << qhost::CommandHelp(*command);
        return 0;
    }
    // -q and -v count on either side of the command. They are merged before SetConsole, which
    // reads them once.
    if (parsed.Has("-q")) globals.quiet = true;
    if (parsed.Has("-v")) globals.verbose = true;
    if (command->check && !command->check(parsed, &error)) return UsageError(error);
    SetConsole(globals, command->data_out && command->data_out(parsed));
    qhost::RemoveTemporaryFilesOnSignals();
    kit::SetProgramName(kVersion);  // the files that a render writes name it
    LoadAllPlugins(globals.plugin_folders);
    // The command runs first, as the argument; Finish then ends the plug-ins and returns the
    // command's code.
    return Finish(command->run(parsed));
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
