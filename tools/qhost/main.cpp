// qhost, the command-line host: loads the plug-ins, then loads scenes and runs actions on them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "actions.h"
#include "core/kit_plugins.h"
#include "core/kit_text.h"
#include "core/kit_world.h"
#include "demo.h"
#include "list.h"
#include "render.h"
#include "submit.h"
#include "ui/kit_dialog.h"

namespace {

constexpr const char* kVersion = "qhost 1.0";

constexpr const char* kUsage =
    "usage: qhost [--plugins DIR]... COMMAND [ARGUMENTS]\n"
    "\n"
    "Loads every plug-in of <folder of qhost>/plugins and of each --plugins DIR, then:\n"
    "  plugins                 lists the objects that the plug-ins registered\n"
    "  run SCENE [ACTIONS]     loads a scene file, makes it the active document and runs the\n"
    "                          steps of an action file (docs/actions.md)\n"
    "  render SCENE [-o DIR] [--frames A:B] [--size WxH] [--threads N] [--preview]\n"
    "       [--skip-existing]\n"
    "                          renders a scene file's frames into DIR (default: the render\n"
    "                          settings' output folder, else the current folder);\n"
    "                          --skip-existing skips frames whose files all exist complete\n"
    "  list SCENE [--search TEXT] [--active-only] [--json] [--png FILE] [--size WxH]\n"
    "       [--all-rows] [--texture-path DIR]\n"
    "                          opens the shader list on a scene file and prints its rows (name,\n"
    "                          channel, link or file; ! marks a missing texture), or saves the\n"
    "                          window as a picture (--all-rows: every row in one tall picture)\n"
    "  list SCENE --do COMMAND [--row NAME] [--do COMMAND [--row NAME]]... [--dry-run] [-o OUT]\n"
    "                          runs the shader list's context-menu commands on the scene as one\n"
    "                          batch: bake, bake-all, replace-channel-shader, cut-path,\n"
    "                          cut-missing-paths, delete-missing-textures, fold-all, unfold-all,\n"
    "                          fold-around, show-texture; prints what changed, writes the scene\n"
    "                          to OUT (nothing without -o); --dry-run undoes it all afterwards\n"
    "  submit SCENE --frames A:B [--chunk N] [-o DIR] [--wait] [--dry-run] [--sbatch ARG]...\n"
    "       [--size WxH] [--threads N] [--preview] [--skip-existing]\n"
    "                          sends the frames to a Slurm cluster as a job array, one task per\n"
    "                          chunk of N frames (10), each running qhost render into DIR; prints\n"
    "                          the job id; --wait waits and fails naming each failed task;\n"
    "                          --dry-run prints the job script and submits nothing\n"
    "  demo [-o DIR]           renders the demo of the plug-in's shaders into DIR (default\n"
    "                          ./quiva-demo) with its scene file\n"
    "  --help                  shows this text\n"
    "  --version               shows the version\n";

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

int ListPlugins() {
    for (const kit::PluginObject& object : kit::PluginObjects()) {
        std::printf("%-9d %-11s %-26s %s\n", object.id, object.kind.c_str(),
                    ("\"" + object.name + "\"").c_str(),
                    object.description.empty() ? "-" : object.description.c_str());
    }
    return 0;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return Fail("run needs SCENE and may take ACTIONS");
    qhost::Session session;
    session.out = &std::cout;
    std::string error;
    kit::SceneKeys keys;
    BaseDocument* doc = kit::LoadScene(Filename(String(args[0])), &error, &keys, true);
    if (!doc) return Fail(error);
    session.Adopt(doc, std::move(keys));
    // As the host does when it starts: the windows of a saved layout open again.
    kit::RestoreWindowLayout();
    if (args.size() == 2 && !qhost::RunActionFile(session, args[1], &error)) {
        std::cout.flush();
        return Fail(error);
    }
    return 0;
}

// The options of `qhost render` after the scene.
bool ParseRenderOptions(const std::vector<std::string>& args, kit::RenderOptions* options,
                        std::string* why) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--preview") {
            options->flags = RENDERFLAGS_PREVIEWRENDER;
            continue;
        }
        if (arg == "--skip-existing") {
            options->skip_existing = true;
            continue;
        }
        if (arg != "-o" && arg != "--frames" && arg != "--size" && arg != "--threads") {
            *why = "render does not know \"" + arg + "\" (try qhost --help)";
            return false;
        }
        if (i + 1 >= args.size()) {
            *why = arg + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        if (arg == "-o") {
            options->output = Filename(String(value));
        } else if (arg == "--frames") {
            if (!kit::ParseFrameRange(value, &options->first_frame, &options->last_frame, why))
                return false;
            options->has_frames = true;
        } else if (arg == "--size") {
            if (!qhost::ParseSize(value, &options->width, &options->height, why)) return false;
        } else {
            char* end = nullptr;
            const long threads = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || threads < 1 || threads > 1024) {
                *why = "--threads needs a number from 1 to 1024, not \"" + value + "\"";
                return false;
            }
            options->threads = static_cast<Int32>(threads);
        }
    }
    return true;
}

int Render(const std::vector<std::string>& args) {
    if (args.empty()) return Fail("render needs SCENE");
    kit::RenderOptions options;
    std::string error;
    if (!ParseRenderOptions(args, &options, &error)) return Fail(error);
    qhost::Session session;
    session.out = &std::cout;
    kit::SceneKeys keys;
    BaseDocument* doc = kit::LoadScene(Filename(String(args[0])), &error, &keys, true);
    if (!doc) return Fail(error);
    session.Adopt(doc, std::move(keys));
    if (!qhost::RenderSession(session, options, &error)) {
        std::cout.flush();
        return Fail(args[0] + ": " + error);
    }
    return 0;
}

int Demo(const std::vector<std::string>& args) {
    std::filesystem::path dir = "quiva-demo";
    if (args.size() == 2 && args[0] == "-o")
        dir = args[1];
    else if (!args.empty())
        return Fail("demo takes only -o DIR");
    std::string error;
    if (!qhost::RunDemo(dir, &error)) return Fail(error);
    std::cout << "The demo's pictures, pass files and scene are in " << dir.string() << "\n";
    return 0;
}

int Main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::filesystem::path> folders;
    std::size_t i = 0;
    for (; i < args.size() && args[i] == "--plugins"; i += 2) {
        if (i + 1 >= args.size()) return Fail("--plugins needs a folder");
        if (!std::filesystem::is_directory(args[i + 1]))
            return Fail(args[i + 1] + ": no such plug-in folder");
        folders.emplace_back(args[i + 1]);
    }
    if (i >= args.size()) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string command = args[i];
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                        args.end());
    if (command == "--help" || command == "-h") {
        std::cout << kUsage;
        return 0;
    }
    if (command == "--version") {
        std::cout << kVersion << "\n";
        return 0;
    }
    if (command != "plugins" && command != "run" && command != "render" && command != "demo" &&
        command != "list" && command != "submit")
        return Fail("unknown command \"" + command + "\" (try qhost --help)");

    // JSON on standard output stays pure: the console (the plug-in's banner too) is not echoed.
    const bool json_out =
        command == "list" && std::find(rest.begin(), rest.end(), "--json") != rest.end();
    kit::SetConsoleEcho(!json_out);
    const std::vector<std::filesystem::path> extra_folders = folders;
    const std::filesystem::path own = ExecutableDir() / "plugins";
    if (std::filesystem::is_directory(own)) folders.insert(folders.begin(), own);
    for (const std::filesystem::path& folder : folders)
        kit::LoadPlugins(Filename(String(folder.string())));

    int code = 0;
    if (command == "plugins")
        code = ListPlugins();
    else if (command == "run")
        code = Run(rest);
    else if (command == "render")
        code = Render(rest);
    else if (command == "list")
        code = qhost::ListCommand(rest);
    else if (command == "submit")
        code = qhost::SubmitCommand(rest, extra_folders);
    else
        code = Demo(rest);
    std::cout.flush();
    kit::EndPlugins();
    // The preferences hold what the plug-ins keep across runs, such as the pop-up menu's usage
    // counts; the kit reports a failed write on the console.
    if (!kit::SaveWorldContainer() && code == 0) code = 1;
    return code;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
