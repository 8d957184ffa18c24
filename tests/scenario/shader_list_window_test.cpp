// The shader list window driven through qhost's action files as a user drives it: opening, search,
// check box, folding, clicks, renames, the delete key, drags onto link fields, hiding, closing and
// the saved layout, each case ending in expectations on what the window shows and on the document.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qhost_run.h"

namespace {

using scenario::Qhost;
using scenario::Result;

// No step in this file saves the document, so all the cases can read this one scene from the
// source tree while their edits live only inside the run.
std::filesystem::path Scene() {
    return std::filesystem::path(test::SourceDir()) / "docs" / "examples" /
           "shader-list.scene.json";
}

// Takes the steps as JSON objects separated by commas, without the enclosing brackets and without
// a comma after the last one, since both brackets are added here. Each call has its own temporary
// directory and its own run of qhost, so an edit, a fold or a search made by one case cannot reach
// the next. The directory goes away on return; what is left to check is the exit code and the two
// output texts in the Result.
Result RunOnScene(const std::string& steps) {
    test::TempDir dir;
    const std::string actions =
        scenario::WriteActions(dir, "window.actions.json", "[" + steps + "]");
    // No preferences folder is passed here, unlike in the layout test below, which passes one to
    // make two runs share a saved layout.
    return Qhost({"run", Scene().string(), actions}, dir.Path());
}

// A picture file that exists, for the bitmap shader "Brick" (whose own file is missing).
std::string BrickFile() {
    // The path is pasted unescaped into JSON texts, so it must hold no quote or backslash. One
    // case uses it three times: as the parameter's new value, in the expected "reveal" request and
    // in the expected console line. The link column shows only its last part, shader_list.png.
    return (std::filesystem::path(test::SourceDir()) / "tests" / "data" / "shader_list.png")
        .string();
}

// Ends with a comma, so at least one more step has to follow it. It takes index 0 in the list,
// which makes the first step of a WindowCase number 1 when an error names a step by its index.
const char* const kOpen = R"({"action": "window", "do": "open"},)";

// Every row of the scene, unfolded, as expect_window's "rows" lists them.
const char* const kAllRows = R"(["Materials", "  Stone", "    Noise", "    Layers", "      Grey",
    "    Wall", "  Moss", "    Stone noise", "    Gradient", "    Brick"])";

// One row of the table below. The steps are a std::string because many of them are joined at run
// time from raw literals, kAllRows and BrickFile(); FaultCase further down needs only literals and
// keeps plain pointers.
struct WindowCase {
    const char* what;
    std::string steps;  // run after the window was opened; they end in expectations
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of WindowCase. It makes a failing case show its sentence; without it the parameter would be
// printed as raw bytes.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.what; }

// The strings are joined during static initialization, so test::SourceDir(), reached through
// BrickFile(), has to work before main. Indentation in the expected rows is two spaces a level: "
// Grey" lies three levels below "Materials". A row is named by its text alone or with parents
// before it, as in "Moss/Gradient". In the search case "NOISE" hits "Noise" and "Stone noise" by
// name, while "Wall.PNG" hits "Wall" through its link /nowhere/wall.png. Where an undo step
// follows an edit, a single one has to bring back the rows or link from before.
const WindowCase kCases[] = {
    {"the window shows every material with its shaders, channels, targets and missing files",
     std::string(R"({"action": "expect_window", "open": true, "rows": )") + kAllRows + R"(},
     {"action": "expect_window", "row": "Stone noise", "cells": {"chan": "Color", "link": "Noise"},
      "missing": false},
     {"action": "expect_window", "row": "Wall", "cells": {"chan": "Diffusion",
      "link": "/nowhere/wall.png"}, "missing": true},
     {"action": "expect_window", "row": "Moss/Gradient", "cells": {"chan": "Luminance"}},
     {"action": "expect_window", "row": "Brick", "cells": {"link": "brick.png"}, "missing": true})"},
    {"the search highlights names and link targets whatever their letter case",
     R"({"action": "window", "do": "search", "text": "NOISE"},
     {"action": "expect_window", "hits": ["Noise", "Stone noise"], "rows": )" +
         std::string(kAllRows) + R"(},
     {"action": "window", "do": "search", "text": "Wall.PNG"},
     {"action": "expect_window", "hits": ["Wall"]},
     {"action": "window", "do": "search", "text": ""},
     {"action": "expect_window", "hits": []})"},
    {"the check box shows the active materials only",
     R"({"action": "window", "do": "tick"},
     {"action": "expect_window", "rows": ["Materials", "  Stone", "    Noise", "    Layers",
      "      Grey", "    Wall"]},
     {"action": "window", "do": "tick", "value": false},
     {"action": "expect_window", "rows": )" +
         std::string(kAllRows) + "}"},
    {"a double-click on a material makes it the active one",
     R"({"action": "window", "do": "double_click", "row": "Moss", "column": "chan"},
     {"action": "expect_window", "selected": "Moss"},
     {"action": "window", "do": "tick"},
     {"action": "expect_window", "rows": ["Materials", "  Moss", "    Stone noise", "    Gradient",
      "    Brick"]})"},
    {"folding hides a row's children until it is unfolded, also after reopening",
     R"({"action": "window", "do": "fold", "row": "Layers"},
     {"action": "expect_window", "rows": ["Materials", "  Stone", "    Noise", "    Layers",
      "    Wall", "  Moss", "    Stone noise", "    Gradient", "    Brick"]},
     {"action": "window", "do": "close"},
     {"action": "window", "do": "open"},
     {"action": "window", "do": "fold", "row": "Materials/Moss"},
     {"action": "expect_window", "rows": ["Materials", "  Stone", "    Noise", "    Layers",
      "    Wall", "  Moss"]},
     {"action": "window", "do": "unfold", "row": "Layers"},
     {"action": "window", "do": "unfold", "row": "Moss"},
     {"action": "expect_window", "rows": )" +
         std::string(kAllRows) + "}"},
    {"a click selects the row",
     R"({"action": "expect_window", "selected": "Materials"},
     {"action": "window", "do": "click", "row": "Stone/Noise"},
     {"action": "expect_window", "selected": "Noise"},
     {"action": "window", "do": "click", "row": "Stone noise"},
     {"action": "expect_window", "selected": "Stone noise"})"},
    {"a double-click on the link column reveals the texture and opens the link's target",
     R"({"action": "set", "node": "brick", "parameter": "BITMAPSHADER_FILENAME", "value": ")" +
         BrickFile() + R"("},
     {"action": "expect_window", "row": "Brick", "cells": {"link": "shader_list.png"},
      "missing": false},
     {"action": "window", "do": "double_click", "row": "Wall", "column": "link"},
     {"action": "window", "do": "double_click", "row": "Brick", "column": "link"},
     {"action": "window", "do": "double_click", "row": "Stone noise", "column": "link"},
     {"action": "window", "do": "double_click", "row": "Gradient", "column": "icon"},
     {"action": "expect_window", "requests": ["reveal )" +
         BrickFile() + R"(", "edit Noise", "edit Gradient"], "selected": "Gradient"},
     {"action": "expect", "console": "[reveal] )" +
         BrickFile() + R"("})"},
    {"a rename through the tree column renames the shader with undo",
     R"({"action": "window", "do": "rename", "row": "Grey", "text": "Dark"},
     {"action": "expect_window", "rows": ["Materials", "  Stone", "    Noise", "    Layers",
      "      Dark", "    Wall", "  Moss", "    Stone noise", "    Gradient", "    Brick"]},
     {"action": "undo"},
     {"action": "expect_window", "rows": )" +
         std::string(kAllRows) + "}"},
    {"the delete key deletes the selected shader with undo and selects its neighbour",
     R"({"action": "window", "do": "click", "row": "Noise"},
     {"action": "window", "do": "delete"},
     {"action": "expect_window", "selected": "Layers", "rows": ["Materials", "  Stone",
      "    Layers", "      Grey", "    Wall", "  Moss", "    Stone noise", "    Gradient",
      "    Brick"]},
     {"action": "expect", "node": "stone", "parameter": "MATERIAL_COLOR_SHADER",
      "value": {"link": null}},
     {"action": "undo"},
     {"action": "expect_window", "rows": )" +
         std::string(kAllRows) + "}"},
    {"the delete key on the last of several shaders selects the shader before it",
     R"({"action": "window", "do": "click", "row": "Wall"},
     {"action": "window", "do": "delete"},
     {"action": "expect_window", "selected": "Layers", "rows": ["Materials", "  Stone",
      "    Noise", "    Layers", "      Grey", "  Moss", "    Stone noise", "    Gradient",
      "    Brick"]})"},
    {"the delete key leaves a layer's shader in place and selects the layer shader",
     R"({"action": "window", "do": "click", "row": "Grey"},
     {"action": "window", "do": "delete"},
     {"action": "expect_window", "selected": "Layers", "rows": )" +
         std::string(kAllRows) + R"(},
     {"action": "expect", "console": "Layers"})"},
    {"a row dragged onto a link field links the field to the row's shader",
     R"({"action": "window", "do": "drag", "row": "Gradient", "node": "moss-link",
      "parameter": "XLINK_SHADER"},
     {"action": "expect", "node": "moss-link", "parameter": "XLINK_SHADER",
      "value": {"link": "moss-gradient"}},
     {"action": "expect_window", "row": "Stone noise", "cells": {"link": "Gradient"}},
     {"action": "undo"},
     {"action": "expect_window", "row": "Stone noise", "cells": {"link": "Noise"}})"},
    {"a link shader dragged onto its own link field is refused",
     R"({"action": "window", "do": "drag", "row": "Stone noise", "node": "moss-link",
      "parameter": "XLINK_SHADER"},
     {"action": "expect", "console": "drop refused"},
     {"action": "expect", "node": "moss-link", "parameter": "XLINK_SHADER",
      "value": {"link": "stone-noise"}})"},
    {"document changes reach the open window after every step",
     R"({"action": "delete", "node": "wall"},
     {"action": "insert", "type": "Xcolor", "name": "Red", "into": "materials/Moss/shaders"},
     {"action": "expect_window", "rows": ["Materials", "  Stone", "    Noise", "    Layers",
      "      Grey", "  Moss", "    Stone noise", "    Gradient", "    Brick", "    Red"]})"},
    {"an execution of the document reaches the window: a link shader that followed its shader",
     R"({"action": "replace", "node": "stone", "parameter": "MATERIAL_COLOR_SHADER",
      "type": "Xcolor", "name": "Red"},
     {"action": "expect_window", "row": "Stone noise", "cells": {"link": ""}},
     {"action": "execute"},
     {"action": "expect_window", "row": "Stone noise", "cells": {"link": "Red"}})"},
    {"a hidden window does not follow the document until it is shown again",
     R"({"action": "window", "do": "hide"},
     {"action": "insert", "type": "Xcolor", "name": "Red", "into": "materials/Moss/shaders"},
     {"action": "expect_window", "rows": )" +
         std::string(kAllRows) + R"(},
     {"action": "window", "do": "show"},
     {"action": "expect_window", "rows": ["Materials", "  Stone", "    Noise", "    Layers",
      "      Grey", "    Wall", "  Moss", "    Stone noise", "    Gradient", "    Brick",
      "    Red"]})"},
    {"closing empties the search field but keeps the check box",
     R"({"action": "window", "do": "tick"},
     {"action": "window", "do": "search", "text": "grey"},
     {"action": "expect_window", "hits": ["Grey"]},
     {"action": "window", "do": "close"},
     {"action": "expect_window", "open": false},
     {"action": "window", "do": "open"},
     {"action": "expect_window", "hits": [], "rows": ["Materials", "  Stone", "    Noise",
      "    Layers", "      Grey", "    Wall"]})"},
    {"the group weights survive a layout save and restore",
     R"({"action": "window", "do": "weights", "weights": [250]},
     {"action": "window", "do": "save_layout"},
     {"action": "window", "do": "weights", "weights": [100]},
     {"action": "window", "do": "restore_layout"},
     {"action": "expect_window", "open": true, "weights": [250], "rows": )" +
         std::string(kAllRows) + "}"},
    {"a shader's button opens the window",
     R"({"action": "window", "do": "close"},
     {"action": "press", "node": "moss-link", "parameter": "XLINK_SHADERLIST"},
     {"action": "expect_window", "open": true, "rows": )" +
         std::string(kAllRows) + "}"},
};

// The fixture holds nothing and only fixes the parameter type; whatever a case needs is made
// inside RunOnScene.
class QhostShaderListWindow : public ::testing::TestWithParam<WindowCase> {};

// The real checks are the expect and expect_window steps inside the actions, which qhost evaluates
// itself. The C++ side only has to learn whether the run got through all of them.
TEST_P(QhostShaderListWindow, StepsShowWhatTheUserExpects) {
    const Result r = RunOnScene(std::string(kOpen) + GetParam().steps);
    // An expectation that does not hold ends the run with code 1, as the fault cases below show,
    // so this one comparison carries the verdict of all the steps. The message on standard error
    // then names the step and what was seen instead.
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    // Checked separately from the code, so that a run which succeeds but still complains on
    // standard error also counts as a failure.
    EXPECT_EQ(r.err, "");
}

// No name generator is given, so GoogleTest numbers the cases by their position in kCases. A case
// put in the middle shifts the numbers of those after it, which matters to a test filter that
// names one by its number.
INSTANTIATE_TEST_SUITE_P(Cases, QhostShaderListWindow, ::testing::ValuesIn(kCases));

// A layout saved in one run of qhost opens the window again when the next run starts, with its
// weights; a run with other preferences starts without it.
TEST(QhostShaderListLayout, SavedLayoutOpensTheWindowAtTheNextStart) {
    test::TempDir dir;
    // This folder is the only thing handed from the first run to the second; both get it as the
    // last argument. It lies inside the temporary directory, so a saved layout does not outlive
    // the test.
    const std::filesystem::path config = dir.Path() / "config";
    // Three action files go into the same directory under different names, because all of them are
    // written before the first run starts.
    const std::string save = scenario::WriteActions(dir, "save.actions.json", R"([
        {"action": "window", "do": "open"},
        {"action": "window", "do": "weights", "weights": [250]},
        {"action": "window", "do": "save_layout"}])");
    // There is deliberately no "open" step in this list. Were the window opened here, the
    // expectation would hold without a restored layout and the test would prove nothing about the
    // start of qhost.
    const std::string check = scenario::WriteActions(dir, "check.actions.json",
                                                     R"([
        {"action": "expect_window", "open": true, "weights": [250], "rows": )" +
                                                         std::string(kAllRows) + "}]");
    const std::string closed = scenario::WriteActions(
        dir, "closed.actions.json", R"([{"action": "expect_window", "open": false}])");
    // The saving run must come first and must succeed, hence the ASSERT after it: without a stored
    // layout the result of the next run would say nothing.
    const Result saved = Qhost({"run", Scene().string(), save}, dir.Path(), config);
    ASSERT_EQ(saved.code, 0) << saved.err;
    // Same scene and same preferences folder as the saving run, but a new process, so the open
    // window and the weight of 250 can only come from what was stored on disk.
    const Result next = Qhost({"run", Scene().string(), check}, dir.Path(), config);
    EXPECT_EQ(next.code, 0) << next.err;
    // Leaves out the config argument, which is the one difference that matters from the run
    // before. It shows that the layout belongs to the preferences folder and not to the scene,
    // which is the same in all three runs.
    const Result other = Qhost({"run", Scene().string(), closed}, dir.Path());
    EXPECT_EQ(other.code, 0) << other.err;
}

// The steps are again without enclosing brackets, and here they have to open the window themselves
// where the case needs it open, because kOpen is not put in front.
struct FaultCase {
    const char* steps;
    // The number after the slash is the index of the failing step, counted from 0, and the word in
    // parentheses is its action. The text includes the final newline, so nothing may be printed
    // after it.
    const char* error;  // the end of the one line on standard error
};

// A step that cannot be carried out ends the run with one line that says why.
TEST(QhostShaderListWindowFaults, EndTheRunWithOneLine) {
    // In the folded case the steps are open (0), fold "Layers" (1) and click "Layers/Grey" (2);
    // the click fails because a folded row's children are not shown, hence "/2 (window)". The
    // "requests" cases run without opening the window: that list can be checked while the window
    // is closed, whereas "rows" and "click" answer that it is not open. The "dance" message lists
    // all the verbs and the column messages all the columns, so adding a verb or a column means
    // changing these texts too.
    const FaultCase cases[] = {
        {R"({"action": "window", "do": "click", "row": "Noise"})",
         "/0 (window): the shader list is not open (open it with {\"action\": \"window\", \"do\": "
         "\"open\"})\n"},
        {R"({"action": "expect_window", "rows": []})",
         "/0 (expect_window): the shader list is "
         "not open (open it with {\"action\": "
         "\"window\", \"do\": \"open\"})\n"},
        {R"({"action": "window", "do": "open"}, {"action": "window", "do": "close"},
            {"action": "window", "do": "rename", "row": "Noise", "text": "X"})",
         "/2 (window): the shader list is not open (open it with {\"action\": \"window\", \"do\": "
         "\"open\"})\n"},
        {R"({"action": "window", "do": "open"}, {"action": "window", "do": "click", "row": "Rock"})",
         "/1 (window): the shader list shows no row \"Rock\"\n"},
        {R"({"action": "window", "do": "open"}, {"action": "window", "do": "fold", "row": "Layers"},
            {"action": "window", "do": "click", "row": "Layers/Grey"})",
         "/2 (window): the shader list shows no row \"Layers/Grey\"\n"},
        {R"({"action": "window", "do": "open"}, {"action": "window", "do": "click"})",
         "/1 (window): this step needs \"row\", the name of a row\n"},
        {R"({"action": "window", "do": "open"},
            {"action": "window", "do": "double_click", "row": "Noise", "column": "name"})",
         "/1 (window): the shader list has no column \"name\" (its columns: \"icon\", \"tree\", "
         "\"chan\", \"link\")\n"},
        {R"({"action": "window", "do": "open"}, {"action": "window", "do": "rename", "row": "Noise"})",
         "/1 (window): rename needs \"text\"\n"},
        {R"({"action": "window", "do": "open"}, {"action": "window", "do": "drag", "row": "Noise"})",
         "/1 (window): drag needs \"node\" and \"parameter\", the field to drop onto\n"},
        {R"({"action": "window", "do": "open"}, {"action": "window", "do": "weights"})",
         "/1 (window): weights needs \"weights\", a list of numbers\n"},
        {R"({"action": "window", "do": "open"},
            {"action": "window", "do": "weights", "weights": [1.5, 2]})",
         "/1 (window): \"weights\" is a list of whole numbers from 0 to 1000000\n"},
        {R"({"action": "window", "do": "open"},
            {"action": "window", "do": "weights", "weights": [30, 70]})",
         "/1 (window): the group 80004 has 1 part, so it takes 1 weight\n"},
        {R"({"action": "window", "do": "open"},
            {"action": "expect_window", "weights": [-1, 2]})",
         "/1 (expect_window): \"weights\" is a list of whole numbers from 0 to 1000000\n"},
        {R"({"action": "window", "do": "open"},
            {"action": "expect_window", "rows": ["Materials", 3]})",
         "/1 (expect_window): \"rows\" is a list of texts\n"},
        {R"({"action": "expect_window", "requests": [null]})",
         "/0 (expect_window): \"requests\" is a list of texts\n"},
        {R"({"action": "window", "do": "open"}, {"action": "expect_window", "hits": [{}]})",
         "/1 (expect_window): \"hits\" is a list of texts\n"},
        {R"({"action": "window", "do": "open"}, {"action": "window", "do": "dance"})",
         "/1 (window): the window cannot \"dance\" (it can: open, close, hide, show, search, tick, "
         "click, double_click, fold, unfold, rename, delete, drag, weights, save_layout, "
         "restore_layout)\n"},
        {R"({"action": "window", "do": "open"}, {"action": "window", "do": "search", "text": "x"},
            {"action": "expect_window", "hits": ["Noise"]})",
         "/2 (expect_window): expected the search to highlight [\"Noise\"], seen []\n"},
        {R"({"action": "window", "do": "open"},
            {"action": "expect_window", "rows": ["Materials"]})",
         "/1 (expect_window): expected the rows [\"Materials\"], seen [\"Materials\",\"  Stone\","
         "\"    Noise\",\"    Layers\",\"      Grey\",\"    Wall\",\"  Moss\",\"    Stone noise\","
         "\"    Gradient\",\"    Brick\"]\n"},
        {R"({"action": "window", "do": "open"}, {"action": "expect_window", "selected": "Noise"})",
         "/1 (expect_window): expected the selected row \"Noise\", seen [\"Materials\"]\n"},
        {R"({"action": "window", "do": "open"},
            {"action": "expect_window", "row": "Wall", "missing": false})",
         "/1 (expect_window): the row \"Wall\" is marked missing\n"},
        {R"({"action": "window", "do": "open"},
            {"action": "expect_window", "row": "Noise", "cells": {"chan": "Bump"}})",
         "/1 (expect_window): expected the row \"Noise\" to show \"Bump\" in column \"chan\", seen "
         "\"Color\"\n"},
        {R"({"action": "window", "do": "open"},
            {"action": "expect_window", "row": "Noise", "cells": {"channel": "Color"}})",
         "/1 (expect_window): \"cells\" maps columns (\"icon\", \"tree\", \"chan\", \"link\") to "
         "texts\n"},
        {R"({"action": "window", "do": "open"}, {"action": "expect_window", "open": false})",
         "/1 (expect_window): the shader list is open\n"},
        {R"({"action": "expect_window", "requests": ["reveal x"]})",
         "/0 (expect_window): expected the outside requests [\"reveal x\"], seen []\n"},
    };
    // One test walks through the whole table with EXPECT and not ASSERT, so a message that changed
    // does not hide the cases after it. Each failure prints the steps, since nothing else tells
    // the cases apart.
    for (const FaultCase& c : cases) {
        const Result r = RunOnScene(c.steps);
        EXPECT_EQ(r.code, 1) << c.steps;
        // Only the end is compared, because what stands before the step's index includes the
        // actions file, as the marker in the undo test shows, and that part is not what these
        // cases are about.
        const std::string tail = c.error;
        // The length has to be tested first. With a shorter error text the unsigned subtraction
        // would wrap around to a huge position and compare would throw std::out_of_range, ending
        // the test instead of reporting the case.
        EXPECT_TRUE(r.err.size() >= tail.size() &&
                    r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
            << c.steps << "\nseen: " << r.err;
    }
}

}  // namespace
