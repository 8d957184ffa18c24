// qhost, the command-line host: loads the plug-ins, then loads scenes and runs actions on them.
// Each subcommand is a Command (command_line.h) in the table of Commands().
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
#include "render.h"
#include "submit.h"
#include "ui/kit_dialog.h"

namespace {

constexpr const char* kVersion = "qhost 1.0";

// The folder that holds the running executable.
std::filesystem::path ExecutableDir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

int Fail(const std::string& message) {
    // Whatever a file put into the message, it stays one line.
    std::cerr << "qhost: " << kit::OneLine(message) << "\n";
    return 1;
}

// --- plugins -------------------------------------------------------------------------------------

int ListPlugins(const qhost::Arguments& args) {
    if (args.Has("--json")) {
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
        std::printf("%-9d %-11s %-26s %s\n", object.id, object.kind.c_str(),
                    ("\"" + object.name + "\"").c_str(),
                    object.description.empty() ? "-" : object.description.c_str());
    }
    return 0;
}

bool Always(const qhost::Arguments&) { return true; }

// --- run -----------------------------------------------------------------------------------------

int Run(const qhost::Arguments& args) {
    const std::vector<std::string> operands = args.Operands();
    qhost::Session session;
    session.out = &std::cout;
    std::string error;
    BaseDocument* doc = kit::LoadScene(Filename(String(operands[0])), &error, nullptr, true);
    if (!doc) return Fail(error);
    session.Adopt(doc);
    session.scene_dir = std::filesystem::path(operands[0]).parent_path();
    // As the host does when it starts: the windows of a saved layout open again.
    kit::RestoreWindowLayout();
    if (operands.size() == 2 && !qhost::RunActionFile(session, operands[1], &error)) {
        std::cout.flush();
        return Fail(error);
    }
    return 0;
}

// --- render --------------------------------------------------------------------------------------

bool CheckRender(const qhost::Arguments& args, std::string* why) {
    kit::RenderOptions options;
    return qhost::ParseRenderOptions(args, &options, why);
}

int Render(const qhost::Arguments& args) {
    const std::string scene = args.Operands()[0];
    kit::RenderOptions options;
    std::string error;
    if (!qhost::ParseRenderOptions(args, &options, &error)) return Fail(error);
    qhost::Session session;
    session.out = &std::cout;
    BaseDocument* doc = kit::LoadScene(Filename(String(scene)), &error, nullptr, true);
    if (!doc) return Fail(error);
    session.Adopt(doc);
    session.scene_dir = std::filesystem::path(scene).parent_path();
    qhost::CatchStopSignals();
    if (!qhost::RenderSession(session, options, &error)) {
        std::cout.flush();
        // Ended by a signal: the shell's code for it, 128 + the signal (130, 143).
        if (qhost::StopSignal() == 0) return Fail(scene + ": " + error);
        Fail(error);
        return 128 + qhost::StopSignal();
    }
    return 0;
}

// --- demo ----------------------------------------------------------------------------------------

int Demo(const qhost::Arguments& args) {
    const std::filesystem::path dir = args.Has("-o") ? args.Value("-o") : "quiva-demo";
    std::string error;
    if (!qhost::RunDemo(dir, &error)) return Fail(error);
    std::cout << "The demo's pictures, pass files and scene are in " << dir.string() << "\n";
    return 0;
}

// --- The table -----------------------------------------------------------------------------------

const std::vector<const qhost::Command*>& Commands() {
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
          "recorded as done and the render still fails"}},
        Render,
        nullptr,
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
    static const std::vector<const qhost::Command*> commands{&plugins,
                                                             &run,
                                                             &render,
                                                             &qhost::ListCommand(),
                                                             &qhost::DescribeCommand(),
                                                             &qhost::SubmitCommand(),
                                                             &demo};
    return commands;
}

const qhost::Command* FindCommand(const std::string& name) {
    for (const qhost::Command* c : Commands())
        if (c->name == name) return c;
    return nullptr;
}

std::vector<std::string> CommandNames() {
    std::vector<std::string> names{"help"};
    for (const qhost::Command* c : Commands()) names.push_back(c->name);
    return names;
}

std::string Usage() {
    std::string text =
        "usage: qhost [--plugins DIR]... COMMAND [ARGUMENTS]\n"
        "\n"
        "Loads every plug-in of <folder of qhost>/plugins and of each --plugins DIR, then runs\n"
        "the command:\n";
    for (const qhost::Command* c : Commands()) {
        text += "\n  " + c->name + (c->operands.empty() ? "" : " " + c->operands) +
                (c->options.empty() ? "" : " [OPTIONS]") + "\n";
        std::string summary = c->summary;
        for (std::size_t at = summary.find('\n'); at != std::string::npos;
             at = summary.find('\n', at + 1))
            summary.insert(at + 1, "      ");
        text += "      " + summary + "\n";
    }
    text +=
        "\n  help [COMMAND]\n"
        "      shows this text, or a command's usage and options (as COMMAND --help does)\n"
        "\n"
        "  --help, -h    shows this text\n"
        "  --version     shows qhost's version and each loaded plug-in's name and version\n";
    return text;
}

int Help(const std::vector<std::string>& rest) {
    if (rest.empty()) {
        std::cout << Usage();
        return 0;
    }
    const qhost::Command* command = FindCommand(rest[0]);
    if (!command || rest.size() > 1)
        return Fail("help takes one of the commands, not \"" + rest.back() + "\"" +
                    kit::DidYouMean(rest.back(), CommandNames()));
    std::cout << qhost::CommandHelp(*command);
    return 0;
}

// qhost's version, then each started plug-in's library name and banner.
int Version() {
    std::cout << kVersion << "\n";
    for (const kit::StartedPlugin& p : kit::StartedPlugins())
        std::cout << std::filesystem::path(p.path).stem().string() << ": "
                  << (p.banner.empty() ? std::string("(no version given)") : p.banner) << "\n";
    return 0;
}

void LoadAllPlugins(std::vector<std::filesystem::path> folders) {
    const std::filesystem::path own = ExecutableDir() / "plugins";
    if (std::filesystem::is_directory(own)) folders.insert(folders.begin(), own);
    for (const std::filesystem::path& folder : folders)
        kit::LoadPlugins(Filename(String(folder.string())));
}

// Ends the plug-ins and keeps the preferences, which hold what the plug-ins keep across runs
// (such as the pop-up menu's usage counts); the kit reports a failed write on the console.
int Finish(int code) {
    std::cout.flush();
    kit::EndPlugins();
    if (!kit::SaveWorldContainer() && code == 0) code = 1;
    return code;
}

int Main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::filesystem::path> folders;
    std::size_t i = 0;
    for (; i < args.size() && args[i].starts_with("--plugins"); ++i) {
        std::string folder;
        if (args[i].starts_with("--plugins=")) {
            folder = args[i].substr(10);
        } else if (args[i] != "--plugins") {
            break;
        } else if (i + 1 < args.size()) {
            folder = args[++i];
        } else {
            return Fail("--plugins needs a folder");
        }
        if (!std::filesystem::is_directory(folder))
            return Fail(folder + ": no such plug-in folder");
        folders.emplace_back(folder);
    }
    if (i >= args.size()) {
        std::cerr << Usage();
        return 2;
    }
    const std::string word = args[i];
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                        args.end());
    if (word == "--help" || word == "-h") return Help({});
    if (word == "help") return Help(rest);
    if (word == "--version") {
        // Only the versions reach standard output; the banners are in them.
        kit::SetConsoleEcho(stderr, stderr);
        LoadAllPlugins(folders);
        return Finish(Version());
    }
    const qhost::Command* command = FindCommand(word);
    if (!command) {
        if (word.starts_with("-"))
            return Fail("qhost does not know \"" + word + "\"" +
                        kit::DidYouMean(word, {"--plugins", "--help", "--version"}) +
                        " (try qhost --help)");
        return Fail("unknown command \"" + word + "\"" + kit::DidYouMean(word, CommandNames()) +
                    " (try qhost --help)");
    }
    qhost::Arguments parsed;
    std::string error;
    if (!qhost::ParseArguments(*command, rest, &parsed, &error)) return Fail(error);
    parsed.plugin_folders = folders;
    if (parsed.Has("--help")) {
        std::cout << qhost::CommandHelp(*command);
        return 0;
    }
    if (command->check && !command->check(parsed, &error)) return Fail(error);
    kit::SetConsoleEcho(command->data_out && command->data_out(parsed) ? stderr : stdout, stderr);
    LoadAllPlugins(folders);
    return Finish(command->run(parsed));
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
