// qhost in pipes, farms and terminals: preferences written only when they changed, diagnostics
// on standard error after "qhost: ", -q and -v, exit codes, the plug-in and texture paths of the
// environment, attached short values, and help text that fits a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../fixtures/test_files.h"
#include "qhost_run.h"

namespace {

namespace fs = std::filesystem;
using scenario::Qhost;
using scenario::Result;

fs::path Example(const std::string& name) {
    return fs::path(test::SourceDir()) / "docs" / "examples" / name;
}

ino_t Inode(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

const char* kChoose = R"([
    {"action": "menu", "node": "source", "parameter": "MATERIAL_COLOR_SHADER", "keys": ["shift"]},
    {"action": "choose", "node": "source", "parameter": "MATERIAL_COLOR_SHADER", "entry": 99995}
])";

// Runs that change no preference leave the file as it is (not even rewritten with the same
// text) and make none where there was none.
TEST(QhostPipes, RunsThatChangeNoPreferenceWriteNone) {
    test::TempDir dir;
    fs::copy_file(Example("shader-list.scene.json"), dir.Path() / "list.scene.json");
    const std::vector<std::vector<std::string>> runs = {
        {"--version"},
        {"describe"},
        {"plugins"},
        {"list", "list.scene.json", "--do", "bake-all", "--dry-run"},
        {"render", "list.scene.json", "--size", "8x6", "-o", "out"}};
    for (const std::vector<std::string>& run : runs) {
        SCOPED_TRACE(run[0]);
        const fs::path fresh = dir.Path() / ("fresh-" + run[0]);
        const Result r = Qhost(run, dir.Path(), fresh);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_FALSE(fs::exists(fresh / "quiva_shaders" / "prefs.json"));
    }
    // A run that chose a menu entry changed the usage counts: written; the next runs leave them.
    const fs::path config = dir.Path() / "config";
    const fs::path prefs = config / "quiva_shaders" / "prefs.json";
    ASSERT_EQ(scenario::RunLinkScene(dir, kChoose, config).code, 0);
    ASSERT_TRUE(fs::exists(prefs));
    const std::string text = test::ReadFile(prefs);
    const ino_t inode = Inode(prefs);
    for (const std::vector<std::string>& run : runs) {
        SCOPED_TRACE(run[0]);
        EXPECT_EQ(Qhost(run, dir.Path(), config).code, 0);
        EXPECT_EQ(Inode(prefs), inode) << "the file was replaced";
        EXPECT_EQ(test::ReadFile(prefs), text);
    }
}

// Without a configuration folder, or with one that cannot be made, a run that changed its
// preferences still succeeds: one warning on standard error says they were not saved.
TEST(QhostPipes, PreferencesThatCannotBeSavedAreAWarningOnly) {
    test::TempDir dir;
    test::WriteFile(dir / "file", "not a folder");
    const std::vector<std::string> actions = {
        scenario::WriteActions(dir, "choose.actions.json", kChoose)};
    const struct {
        const char* name;
        fs::path config;
        std::vector<std::string> env;
        const char* says;
    } cases[] = {
        {"NoFolder",
         dir.Path() / "unused",
         {"XDG_CONFIG_HOME=", "HOME="},
         "qhost: preferences not saved: no configuration folder ($XDG_CONFIG_HOME and $HOME "
         "unset)\n"},
        {"UnderAFile", dir.Path() / "file", {}, "qhost: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r =
            Qhost({"run", scenario::LinkScene().string(), actions[0]}, dir.Path(), c.config, c.env);
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string err = scenario::WithoutBanner(r.err);
        EXPECT_EQ(err.rfind(c.says, 0), 0u) << err;
        EXPECT_NE(err.find("preferences not saved"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(r.out.find("preferences"), std::string::npos) << r.out;
    }
}

// -q leaves only errors (and data); -v adds where the plug-ins came from and each texture found.
TEST(QhostPipes, QuietAndVerbose) {
    test::TempDir dir;
    fs::copy_file(Example("shader-list.scene.json"), dir.Path() / "list.scene.json");
    test::WriteFile(dir / "textures/brick.png", "png");
    const Result quiet = Qhost({"-q", "render", "list.scene.json", "--size", "8x6"}, dir.Path());
    EXPECT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(fs::exists(dir.Path() / "list_0000.png"));
    // After the command as well; the data stays.
    const Result listed = Qhost({"list", "list.scene.json", "--quiet"}, dir.Path());
    EXPECT_EQ(listed.err, "");
    EXPECT_NE(listed.out.find("Brick"), std::string::npos);
    const Result failed = Qhost({"-q", "run", "none.scene.json"}, dir.Path());
    EXPECT_EQ(failed.code, 1);
    EXPECT_NE(failed.err.find("qhost: none.scene.json"), std::string::npos) << failed.err;

    const Result verbose =
        Qhost({"list", "list.scene.json", "-v", "--texture-path", "textures"}, dir.Path());
    EXPECT_EQ(verbose.code, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("qhost: plug-in loaded: " +
                               (fs::path(test::BuildDir()) / "plugins").string()),
              std::string::npos)
        << verbose.err;
    EXPECT_NE(verbose.err.find("qhost: texture brick.png found at textures/brick.png\n"),
              std::string::npos)
        << verbose.err;
    EXPECT_EQ(Qhost({"list", "list.scene.json"}, dir.Path()).err.find("found at"),
              std::string::npos);
}

// $QHOST_TEXTURE_PATH adds texture folders as --texture-path does; $QHOST_PLUGIN_PATH plug-in
// folders, passing over one that is not there with a warning.
TEST(QhostPipes, PathsOfTheEnvironment) {
    test::TempDir dir;
    fs::copy_file(Example("shader-list.scene.json"), dir.Path() / "list.scene.json");
    test::WriteFile(dir / "textures/brick.png", "png");
    const Result without = Qhost({"list", "list.scene.json"}, dir.Path());
    EXPECT_NE(without.out.find("!     Brick"), std::string::npos) << without.out;
    const Result with = Qhost({"list", "list.scene.json"}, dir.Path(), {},
                              {"QHOST_TEXTURE_PATH=/nowhere::" + dir / "textures"});
    EXPECT_NE(with.out.find("      Brick"), std::string::npos) << with.out;

    // The fixtures' folder holds libraries that are no plug-ins: that qhost tried them shows it
    // searched the folder.
    const std::string fixtures = (fs::path(test::BuildDir()) / "test_plugins").string();
    const Result plugins =
        Qhost({"plugins"}, dir.Path(), {}, {"QHOST_PLUGIN_PATH=" + dir / "none" + ":" + fixtures});
    EXPECT_EQ(plugins.code, 0) << plugins.err;
    EXPECT_NE(plugins.err.find("noentry_plugin.so: not a plug-in"), std::string::npos)
        << plugins.err;
    EXPECT_EQ(Qhost({"plugins"}, dir.Path()).err.find("noentry_plugin"), std::string::npos);
    // What went wrong loading them is a diagnostic: standard error, after "qhost: ", also when
    // standard output carries the console.
    const Result run =
        Qhost({"run", "list.scene.json"}, dir.Path(), {}, {"QHOST_PLUGIN_PATH=" + fixtures});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(
        run.err.find("qhost: " + fixtures + "/noentry_plugin/noentry_plugin.so: not a plug-in"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("not a plug-in"), std::string::npos) << run.out;
    EXPECT_NE(plugins.err.find("qhost: " + dir / "none" +
                               ": no such plug-in folder (in $QHOST_PLUGIN_PATH), passed over\n"),
              std::string::npos)
        << plugins.err;
}

// Short options take their value attached, as -oDIR; `help --help` answers; every help text fits
// 80 columns.
TEST(QhostPipes, ShortValuesAttachedAndHelpThatFits) {
    test::TempDir dir;
    fs::copy_file(Example("shader-list.scene.json"), dir.Path() / "list.scene.json");
    const Result r = Qhost({"render", "list.scene.json", "--size", "8x6", "-oout"}, dir.Path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.Path() / "out" / "list_0000.png"));

    const Result help = Qhost({"help", "--help"}, dir.Path());
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("usage: qhost help [COMMAND]", 0), 0u) << help.out;

    std::vector<std::vector<std::string>> asked = {{"--help"}, {"help", "help"}};
    for (const char* command : {"plugins", "run", "render", "list", "describe", "submit", "demo"})
        asked.push_back({command, "--help"});
    for (const std::vector<std::string>& args : asked) {
        SCOPED_TRACE(args[0]);
        const Result text = Qhost(args, dir.Path());
        EXPECT_EQ(text.code, 0);
        std::size_t line = 0;
        for (std::size_t at = 0; at < text.out.size(); ++line) {
            const std::size_t end = text.out.find('\n', at);
            EXPECT_LE(end - at, 80u) << "line " << line << ": " << text.out.substr(at, end - at);
            at = end + 1;
        }
        EXPECT_GT(line, 5u);
    }
}

// qhost with its standard input read from the file `in` of dir; answers its exit status, its
// standard output in dir/out.
int WithInput(const test::TempDir& dir, const std::string& args, const std::string& in) {
    const std::string command = "cd '" + dir.Path().string() + "' && XDG_CONFIG_HOME='" +
                                (dir / "config") + "' '" +
                                (fs::path(test::BuildDir()) / "qhost").string() + "' " + args +
                                " < '" + in + "' > out 2> err";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `-` reads the scene from standard input, its relative paths against the current folder (not
// /dev); `--png -` writes the picture to standard output, the same bytes as a file gets.
TEST(QhostPipes, ScenesFromStandardInputAndPicturesToStandardOutput) {
    test::TempDir dir;
    const std::string scene = Example("shader-list.scene.json").string();
    test::WriteFile(dir / "brick.png", "png");
    ASSERT_EQ(WithInput(dir, "list - --json", scene), 0) << test::ReadFile(dir / "err");
    const std::string rows = test::ReadFile(dir / "out");
    EXPECT_NE(rows.find("\"name\": \"Brick\""), std::string::npos) << rows;
    EXPECT_NE(rows.find("\"missing\": false"), std::string::npos) << "brick.png found: " << rows;

    ASSERT_EQ(WithInput(dir, "render - --size 8x6 -o pictures", scene), 0)
        << test::ReadFile(dir / "err");
    EXPECT_NE(test::ReadFile(dir / "out").find("Wrote pictures/stdin_0000.png\n"),
              std::string::npos)
        << test::ReadFile(dir / "out");
    // The render settings' relative pass folder is taken from the current folder.
    ASSERT_EQ(WithInput(dir, "render - --size 8x6", Example("multipass.scene.json").string()), 0)
        << test::ReadFile(dir / "err");
    EXPECT_TRUE(fs::exists(dir.Path() / "passes" / "shot_RGB_0000.exr"));
    EXPECT_TRUE(fs::exists(dir.Path() / "stdin_0000.png"));

    const std::string broken = dir / "broken.json";
    test::WriteFile(broken, "{\"version\": 1, \"materials\": [");
    EXPECT_EQ(WithInput(dir, "run -", broken), 1);
    EXPECT_EQ(test::ReadFile(dir / "err").rfind("qhost: ", 0), 0u) << test::ReadFile(dir / "err");
    EXPECT_NE(test::ReadFile(dir / "err").find("stdin.scene.json: "), std::string::npos);

    const Result file = Qhost({"list", scene, "--png", "window.png"}, dir.Path());
    ASSERT_EQ(file.code, 0) << file.err;
    const Result piped = Qhost({"list", scene, "--png", "-"}, dir.Path());
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind("\x89PNG", 0), 0u) << "nothing but the picture on standard output";
    EXPECT_EQ(piped.out, test::ReadFile(dir / "window.png"));
    EXPECT_EQ(scenario::WithoutBanner(piped.err), "");
}

// Wherever a step or a command looks a name up, a mistyped one is answered with the closest
// known name.
TEST(QhostPipes, EveryLookUpOffersTheClosestName) {
    test::TempDir dir;
    const Result described = Qhost({"describe", "xlnk"}, dir.Path());
    EXPECT_EQ(described.code, 1);
    EXPECT_NE(described.err.find("no node type is named \"xlnk\" (did you mean \"xlink\"?)"),
              std::string::npos)
        << described.err;
    const struct {
        const char* step;
        const char* says;
    } cases[] = {
        {R"({"action": "exectue"})", "unknown action \"exectue\" (did you mean \"execute\"?)"},
        {R"({"action": "set", "node": "source", "parameter": "MATERIAL_COLOR_COLOR", "valeu": 1})",
         "has no member \"valeu\" (did you mean \"value\"?)"},
        {R"({"action": "set", "node": "sorce", "parameter": "MATERIAL_COLOR_COLOR", "value": [1, 0, 0]})",
         "no node has the key \"sorce\" (did you mean \"source\"?)"},
        {R"({"action": "set", "node": "source", "parameter": "MATERIAL_COLOR_COLOUR", "value": [1, 0, 0]})",
         "(did you mean \"MATERIAL_COLOR_COLOR\"?)"},
        {R"({"action": "insert", "type": "Xnoise", "into": "source/shader"})",
         "has no list \"shader\" (did you mean \"shaders\"?)"},
        {R"({"action": "insert", "type": "Xnoise", "into": "source/shaders",
             "data": {"NOISESHADER_SCAL": 2}})",
         "(did you mean \"NOISESHADER_SCALE\"?)"},
    };
    // The shader list's commands, rows and window steps.
    const std::string list = Example("shader-list.scene.json").string();
    const Result command = Qhost({"list", list, "--do", "bak"}, dir.Path());
    EXPECT_EQ(command.code, 2);
    EXPECT_NE(command.err.find("(did you mean \"bake\"?)"), std::string::npos) << command.err;
    const Result row = Qhost({"list", list, "--do", "cut-path", "--row", "Brik"}, dir.Path());
    EXPECT_EQ(row.code, 1);
    EXPECT_NE(row.err.find("no row is named \"Brik\" (did you mean \"Brick\"?)"), std::string::npos)
        << row.err;
    const std::string window = scenario::WriteActions(dir, "window.actions.json", R"([
        {"action": "window", "do": "open"}, {"action": "window", "do": "serch", "text": "x"}])");
    const Result step = Qhost({"run", list, window}, dir.Path());
    EXPECT_NE(step.err.find("cannot \"serch\" (did you mean \"search\"?)"), std::string::npos)
        << step.err;
    const std::string click = scenario::WriteActions(dir, "click.actions.json", R"([
        {"action": "window", "do": "open"}, {"action": "window", "do": "click", "row": "Gradent"}])");
    const Result clicked = Qhost({"run", list, click}, dir.Path());
    EXPECT_NE(clicked.err.find("no row \"Gradent\" (did you mean \"Gradient\"?)"),
              std::string::npos)
        << clicked.err;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const Result r = scenario::RunLinkScene(dir, std::string("[") + c.step + "]");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Said once: a hint that two places added would read twice.
        EXPECT_EQ(r.err.find("(did you mean", r.err.find("(did you mean") + 1), std::string::npos)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// Each option name that a command's --help lists ("  -o DIR  ...", "  -q, --quiet  ...").
std::vector<std::string> HelpOptions(const std::string& help) {
    std::vector<std::string> names;
    std::size_t at = help.find("\noptions");
    while ((at = help.find("\n  -", at)) != std::string::npos) {
        at += 3;
        const std::size_t end = help.find_first_of(" \n", at);
        std::string name = help.substr(at, end - at);
        if (name.ends_with(",")) {
            name.pop_back();
            const std::size_t second = help.find_first_of(" \n", end + 1);
            names.push_back(help.substr(end + 1, second - end - 1));
        }
        names.push_back(name);
    }
    return names;
}

std::string Roff(const std::string& name) {
    std::string out;
    for (char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// Completes the words in bash with the built completion script; answers the offers.
std::string Complete(const std::string& words, int cword) {
    test::TempDir io;
    const std::string script = "source " + (fs::path(test::BuildDir()) / "qhost.bash").string() +
                               "; COMP_WORDS=(" + words + "); COMP_CWORD=" + std::to_string(cword) +
                               "; _qhost; echo \"${COMPREPLY[*]}\"";
    test::WriteFile(io / "complete.sh", script);
    const std::string command = "cd " + io.Path().string() + " && PATH=" + test::BuildDir() +
                                ":$PATH bash complete.sh > out 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return test::ReadFile(io / "out");
}

// The built manual page and completion are those qhost makes now, show every option that each
// --help lists, and work: man formats the page, bash completes commands, options, node types.
TEST(QhostPipes, ManualPageAndCompletionFollowTheHelp) {
    test::TempDir dir;
    const fs::path build = test::BuildDir();
    const std::string man = test::ReadFile(build / "qhost.1");
    const std::string completion = test::ReadFile(build / "qhost.bash");
    EXPECT_EQ(man, Qhost({"--man-page"}, dir.Path()).out);
    EXPECT_EQ(completion, Qhost({"--bash-completion"}, dir.Path()).out);
    for (const char* command : {"plugins", "run", "render", "list", "describe", "submit", "demo"}) {
        SCOPED_TRACE(command);
        const std::vector<std::string> options =
            HelpOptions(Qhost({command, "--help"}, dir.Path()).out);
        EXPECT_GE(options.size(), 4u);
        EXPECT_NE(man.find(".SS " + std::string(command)), std::string::npos);
        const std::size_t section = man.find(".SS " + std::string(command));
        const std::size_t next = man.find(".SS", section + 1);
        const std::string ours = man.substr(section, next - section);
        const std::size_t line = completion.find("        " + std::string(command) + ") ");
        ASSERT_NE(line, std::string::npos);
        std::string cased = completion.substr(line, completion.find('\n', line) - line);
        std::replace(cased.begin(), cased.end(), '\'', ' ');
        for (const std::string& option : options) {
            EXPECT_NE(ours.find(Roff(option)), std::string::npos) << option;
            EXPECT_NE(cased.find(" " + option + " "), std::string::npos) << option << cased;
        }
    }
    const std::string shown = "cd " + dir.Path().string() + " && MANPAGER=cat MANWIDTH=80 man -l " +
                              (build / "qhost.1").string() + " > man.txt 2>&1";
    ASSERT_EQ(std::system(shown.c_str()), 0) << test::ReadFile(dir / "man.txt");
    const std::string page = test::ReadFile(dir / "man.txt");
    EXPECT_NE(page.find("QHOST(1)"), std::string::npos) << page;
    EXPECT_NE(page.find("--skip-existing"), std::string::npos) << page;

    EXPECT_EQ(Complete("qhost ren", 1), "render\n");
    EXPECT_EQ(Complete("qhost render a.scene.json --fr", 3), "--frames\n");
    EXPECT_EQ(Complete("qhost -q list x --tex", 4), "--texture-path\n");
    EXPECT_EQ(Complete("qhost describe xlin", 2), "xlink\n");
    EXPECT_EQ(Complete("qhost help de", 2), "describe demo\n");
}

}  // namespace
