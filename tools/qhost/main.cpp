// qhost, the command-line host: loads the plug-ins, then loads scenes and runs actions on them.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "actions.h"
#include "demo.h"
#include "kit_plugins.h"
#include "kit_world.h"

namespace {

constexpr const char* kVersion = "qhost 1.0";

constexpr const char* kUsage =
    "usage: qhost [--plugins DIR]... COMMAND [ARGUMENTS]\n"
    "\n"
    "Loads every plug-in of <folder of qhost>/plugins and of each --plugins DIR, then:\n"
    "  plugins                 lists the objects that the plug-ins registered\n"
    "  run SCENE [ACTIONS]     loads a scene file, makes it the active document and runs the\n"
    "                          steps of an action file (docs/actions.md)\n"
    "  demo [-o DIR]           writes a small demo scene to DIR (default ./quiva-demo)\n"
    "  --help                  shows this text\n"
    "  --version               shows the version\n";

// The folder that holds the running executable.
std::filesystem::path ExecutableDir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

int Fail(const std::string& message) {
    std::cerr << "qhost: " << message << "\n";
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
    if (args.size() == 2 && !qhost::RunActionFile(session, args[1], &error)) {
        std::cout.flush();
        return Fail(error);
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
    const std::filesystem::path file = qhost::WriteDemo(dir, &error);
    if (file.empty()) return Fail(error);
    std::cout << "Wrote the demo scene to " << file.string() << "\n";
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
    if (command != "plugins" && command != "run" && command != "demo")
        return Fail("unknown command \"" + command + "\" (try qhost --help)");

    kit::SetConsoleEcho(true);
    const std::filesystem::path own = ExecutableDir() / "plugins";
    if (std::filesystem::is_directory(own)) folders.insert(folders.begin(), own);
    for (const std::filesystem::path& folder : folders)
        kit::LoadPlugins(Filename(String(folder.string())));

    int code = 0;
    if (command == "plugins")
        code = ListPlugins();
    else if (command == "run")
        code = Run(rest);
    else
        code = Demo(rest);
    std::cout.flush();
    kit::EndPlugins();
    return code;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
