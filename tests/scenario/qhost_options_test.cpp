// How qhost reads its options, as users of other command-line programs expect: the last of a
// repeated option wins, --plugins=DIR is --plugins DIR, a close name is offered whatever its
// letter case, and a help of two lines keeps its second line in the first one's column.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "qhost_run.h"

namespace {

namespace fs = std::filesystem;
using scenario::Qhost;
using scenario::Result;

// At 8 by 6 pixels each render stays small. Written as s.scene.json and rendered without a frame
// in the name, it gives s_0000.png, the name the checks below look for.
constexpr const char* kSmallScene = R"({"version": 1,
  "objects": [{"type": "Osphere", "name": "Ball"}],
  "render_settings": [{"type": "Rbase", "name": "R", "active": true,
                       "data": {"RENDER_WIDTH": 8, "RENDER_HEIGHT": 6}}]})";

TEST(QhostOptions, TheLastValueOfARepeatedOptionWins) {
    // `written` can exist only if the last value counted, and `absent` is what the earlier value
    // would have left. In the third case `--frames=5` then `--frames 0` must give b/s_0000.png and
    // no b/s_0005.png, so the two spellings count as one option.
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* written;  // relative to the run's folder
        const char* absent;
    } cases[] = {
        {"DemoFolder", {"demo", "-o", "a", "-o", "b"}, "b/demo.scene.json", "a"},
        {"RenderFolder",
         {"render", "s.scene.json", "-o", "a", "--frames", "0", "-o", "b"},
         "b/s_0000.png",
         "a"},
        {"FramesSpelledBothWays",
         {"render", "s.scene.json", "--frames=5", "-o", "b", "--frames", "0"},
         "b/s_0000.png",
         "b/s_0005.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own folder: the last two both expect b/s_0000.png, so in a shared
        // one the picture left by RenderFolder would satisfy FramesSpelledBothWays even if that
        // run wrote nothing.
        test::TempDir dir;
        test::WriteFile(dir / "s.scene.json", kSmallScene);
        const Result r = Qhost(c.args, dir.Path());
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(fs::exists(dir / c.written)) << r.out;
        EXPECT_FALSE(fs::exists(dir / c.absent)) << r.out;
    }
    // A later size takes the place of an earlier one.
    test::TempDir dir;
    test::WriteFile(dir / "s.scene.json", kSmallScene);
    // 12x10 differs from both the earlier `--size` and the scene's own 8x6, so a picture of that
    // size can come only from the last value.
    const Result sized =
        Qhost({"render", "s.scene.json", "-o", "o", "--size", "8x6", "--size=12x10"}, dir.Path());
    ASSERT_EQ(sized.code, 0) << sized.err;
    const kit::Image picture = scenario::Picture(dir, "o/s_0000.png");
    EXPECT_EQ(picture.width, 12);
    EXPECT_EQ(picture.height, 10);
}

TEST(QhostOptions, PluginsWithAnEqualsSignIsPluginsWithAFolder) {
    test::TempDir dir;
    const std::string folder = test::BuildDir() + "/test_plugins/refusing_plugin";
    const Result spaced = Qhost({"--plugins", folder, "plugins"}, dir.Path());
    const Result joined = Qhost({"--plugins=" + folder, "plugins"}, dir.Path());
    EXPECT_EQ(spaced.code, 0) << spaced.err;
    // Shows that the option took effect. Without this check the comparisons below would also hold
    // if both spellings were ignored.
    EXPECT_NE(spaced.err.find(folder + "/refusing_plugin.so"), std::string::npos)
        << "the folder's plug-in was tried\n"
        << spaced.err;
    EXPECT_EQ(joined.code, spaced.code) << joined.err;
    EXPECT_EQ(joined.out, spaced.out);
    EXPECT_EQ(joined.err, spaced.err);
}

TEST(QhostOptions, DidYouMeanIgnoresLetterCase) {
    const struct {
        std::vector<std::string> args;
        const char* offered;
    } cases[] = {
        {{"render", "s.scene.json", "--FRAMES", "1"}, "(did you mean \"--frames\"?)"},
        {{"render", "s.scene.json", "--Threads=2"}, "(did you mean \"--threads\"?)"},
        {{"list", "s.scene.json", "--SEARCH", "x"}, "(did you mean \"--search\"?)"},
        {{"RENDER", "s.scene.json"}, "(did you mean \"render\"?)"},
        {{"--VERSION"}, "(did you mean \"--version\"?)"},
    };
    test::TempDir dir;
    test::WriteFile(dir / "s.scene.json", kSmallScene);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const Result r = Qhost(c.args, dir.Path());
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err.find(c.offered), std::string::npos) << r.err;
        // No case passes `-o`, so a render that went ahead despite the bad name would leave its
        // picture here. As no run may write it, the cases can share one folder.
        EXPECT_FALSE(fs::exists(dir / "s_0000.png"));
    }
}

// Every option line of a command's help starts its help in one column, and every further line of
// a help starts in that column too.
TEST(QhostOptions, AHelpOfSeveralLinesKeepsToItsColumn) {
    test::TempDir dir;
    // Counts continuation lines over all the commands, while `column` starts afresh for each, so
    // two commands may use different columns.
    int continued = 0;
    for (const char* command : {"render", "list", "run", "demo", "plugins", "describe"}) {
        SCOPED_TRACE(command);
        const Result r = Qhost({command, "--help"}, dir.Path());
        ASSERT_EQ(r.code, 0) << r.err;
        std::istringstream in(r.out.substr(r.out.find("\noptions") + 1));
        std::string line;
        std::getline(in, line);  // "options ..."
        std::getline(in, line);
        std::size_t column = std::string::npos;
        // The list ends at the first empty line; reading past the text's final newline leaves
        // `line` empty too.
        for (; !line.empty(); std::getline(in, line)) {
            const std::size_t first = line.find_first_not_of(' ');
            // Two spaces and a dash mark a new option; a line with any other start is taken as the
            // continuation of the help above it.
            if (first == 2 && line[2] == '-') {
                // The help starts after the first run of two spaces beyond the indent. In "  -o
                // DIR  Write" the search from 2 passes the single space at 4, finds the pair at 8
                // and gives column 10.
                const std::size_t at = line.find_first_not_of(' ', line.find("  ", 2));
                if (column == std::string::npos) column = at;
                EXPECT_EQ(at, column) << line;
            } else {
                ++continued;
                // `column` is still npos until an option line has set it, so a continuation that
                // comes before every option fails here as well.
                EXPECT_EQ(first, column) << "a second line out of its column:\n" << r.out;
            }
        }
    }
    // Keeps the test from passing emptily: with no continuation line in any help, the column check
    // above would never have run.
    EXPECT_GT(continued, 0) << "some option's help takes two lines";
}

}  // namespace
