// Resources: parsing and checking description resources and string tables, loading res/ folders,
// the string lookups, the lookups by type and symbol, and resgen.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../fixtures/probe_type.h"
#include "../fixtures/test_files.h"
#include "api_atoms.h"
#include "core/kit_resource.h"
#include "core/kit_world.h"

namespace {

// IDs 10 and 11 resolve and 12 is left out, because the "unknown string ID" row needs an ID the
// table lacks. Adding 12 here would turn that row into a valid resource.
const kit::StringTable kStrings{{10, String("Ten")}, {11, String("Eleven")}};

// Pastes the parameters as raw JSON between the list brackets, so a caller passes one object,
// several separated by commas, or something invalid such as a bare 3. The name is inserted
// unescaped and has to match the file name the text is parsed under, since the parser compares the
// two. The type is fixed at 1999100.
std::string Resource(const std::string& parameters, const std::string& name = "t") {
    return R"({"description": ")" + name + R"(", "type": 1999100, "parameters": [)" + parameters +
           "]}";
}

// The text is a std::string rather than a literal because many rows build it with Resource(). The
// message is searched for inside the error, so it may stop early, as the JSON syntax row does
// right before the column number.
struct BadCase {
    const char* what;
    std::string text;
    const char* message;  // what the error must say after "t.res: "
};

// A row should hold a single fault, or the parser may report another one first. The number in
// "parameter 1" is the place in the list counted from one, not the id: in "group declared later"
// the faulty entry has id 2 but is reported as parameter 1. The symbol follows in brackets once it
// is known, and is absent when the entry is not even an object.
const BadCase kBadResources[] = {
    {"not JSON", "{\"description\": ", "not valid JSON: parse error at line 1, column"},
    {"not an object", "[1, 2]", "the resource must be a JSON object"},
    {"unknown top-level key", R"({"description": "t", "type": 1, "parameters": [], "x": 1})",
     "unknown key \"x\""},
    {"no name", R"({"type": 1, "parameters": []})",
     "\"description\" (the resource's name) is missing"},
    {"name differs from file", R"({"description": "u", "type": 1, "parameters": []})",
     "\"description\" is \"u\" but the file is named t.res"},
    {"no type", R"({"description": "t", "parameters": []})",
     "\"type\" (the node type ID) is missing"},
    {"type not an integer", R"({"description": "t", "type": "x", "parameters": []})",
     "type must be a 32-bit integer, not \"x\""},
    {"no parameter list", R"({"description": "t", "type": 1})", "\"parameters\" must be a list"},
    {"icon with a folder",
     R"({"description": "t", "type": 1, "icon": "../a.tif", "parameters": []})",
     "icon must name a file of the res/ folder"},
    {"parameter not an object", Resource("3"), "parameter 1: must be an object, not 3"},
    {"unknown parameter key", Resource(R"({"id": 1, "symbol": "A", "kind": "long", "colour": 1})"),
     "parameter 1 (A): unknown key \"colour\""},
    {"no id", Resource(R"({"symbol": "A", "kind": "long"})"), "parameter 1 (A): has no id"},
    {"id too large", Resource(R"({"id": 4294967296, "symbol": "A", "kind": "long"})"),
     "parameter 1 (A): id must be a 32-bit integer, not 4294967296"},
    {"id not positive", Resource(R"({"id": 0, "symbol": "A", "kind": "long"})"),
     "parameter 1 (A): id must be positive, not 0"},
    {"lower-case symbol", Resource(R"({"id": 1, "symbol": "a_b", "kind": "long"})"),
     "parameter 1 (a_b): symbol \"a_b\" is not of the form [A-Z][A-Z0-9_]*"},
    {"unknown kind", Resource(R"({"id": 1, "symbol": "A", "kind": "float"})"),
     "parameter 1 (A): unknown kind \"float\""},
    {"repeated id",
     Resource(
         R"({"id": 1, "symbol": "A", "kind": "long"}, {"id": 1, "symbol": "B", "kind": "real"})"),
     "parameter 2 (B): id 1 is used twice"},
    {"repeated symbol",
     Resource(
         R"({"id": 1, "symbol": "A", "kind": "long"}, {"id": 2, "symbol": "A", "kind": "real"})"),
     "parameter 2 (A): symbol A is used twice"},
    {"missing group", Resource(R"({"id": 1, "symbol": "A", "kind": "long", "group": "G"})"),
     "parameter 1 (A): group \"G\" is not a group parameter declared before it"},
    {"group that is no group",
     Resource(
         R"({"id": 1, "symbol": "G", "kind": "long"}, {"id": 2, "symbol": "A", "kind": "long", "group": "G"})"),
     "parameter 2 (A): group \"G\" is not a group parameter declared before it"},
    {"group declared later",
     Resource(
         R"({"id": 2, "symbol": "A", "kind": "long", "group": "G"}, {"id": 1, "symbol": "G", "kind": "group"})"),
     "parameter 1 (A): group \"G\" is not a group parameter declared before it"},
    {"bool default of another type",
     Resource(R"({"id": 1, "symbol": "A", "kind": "bool", "default": 1})"),
     "parameter 1 (A): default must be true or false, not 1"},
    {"long default of another type",
     Resource(R"({"id": 1, "symbol": "A", "kind": "long", "default": 1.5})"),
     "parameter 1 (A): default must be a 32-bit integer, not 1.5"},
    {"real default of another type",
     Resource(R"({"id": 1, "symbol": "A", "kind": "real", "default": "x"})"),
     "parameter 1 (A): default must be a number, not \"x\""},
    {"colour default with two numbers",
     Resource(R"({"id": 1, "symbol": "A", "kind": "color", "default": [1, 2]})"),
     "parameter 1 (A): default must be a list of three numbers, not [1,2]"},
    {"string default of another type",
     Resource(R"({"id": 1, "symbol": "A", "kind": "string", "default": 3})"),
     "parameter 1 (A): default must be a text, not 3"},
    {"default for a link", Resource(R"({"id": 1, "symbol": "A", "kind": "link", "default": 1})"),
     "parameter 1 (A): a link parameter takes no default"},
    {"default outside the range",
     Resource(R"({"id": 1, "symbol": "A", "kind": "real", "min": 0, "max": 1, "default": 2})"),
     "parameter 1 (A): default lies outside min and max"},
    {"min above max", Resource(R"({"id": 1, "symbol": "A", "kind": "long", "min": 3, "max": 1})"),
     "parameter 1 (A): min is above max"},
    {"min for a string", Resource(R"({"id": 1, "symbol": "A", "kind": "string", "min": 1})"),
     "parameter 1 (A): min is only allowed for long and real parameters"},
    {"accept for a number", Resource(R"({"id": 1, "symbol": "A", "kind": "long", "accept": 5707})"),
     "parameter 1 (A): accept is only allowed for link and shaderlink parameters"},
    {"popup without cycle", Resource(R"({"id": 1, "symbol": "A", "kind": "popup"})"),
     "parameter 1 (A): a popup parameter needs a non-empty cycle"},
    {"cycle for a long",
     Resource(R"({"id": 1, "symbol": "A", "kind": "long", "cycle": [[0, "x"]]})"),
     "parameter 1 (A): cycle is only allowed for popup parameters"},
    {"cycle entry not a pair",
     Resource(R"({"id": 1, "symbol": "A", "kind": "popup", "cycle": [[0, "x", 1]]})"),
     "parameter 1 (A): cycle entry [0,\"x\",1] is not a [value, name] pair"},
    {"repeated cycle value",
     Resource(R"({"id": 1, "symbol": "A", "kind": "popup", "cycle": [[0, "x"], [0, "y"]]})"),
     "parameter 1 (A): cycle value 0 repeats"},
    {"popup default not in the cycle",
     Resource(R"({"id": 1, "symbol": "A", "kind": "popup", "default": 3, "cycle": [[0, "x"]]})"),
     "parameter 1 (A): default 3 is not a value of the cycle"},
    {"unknown string ID", Resource(R"({"id": 1, "symbol": "A", "kind": "long", "name": 12})"),
     "parameter 1 (A): name refers to string 12, which strings/strings.json lacks"},
    {"name of another type", Resource(R"({"id": 1, "symbol": "A", "kind": "long", "name": true})"),
     "parameter 1 (A): name must be a text or a positive string ID, not true"},
    {"removable not a Boolean",
     Resource(R"({"id": 1, "symbol": "A", "kind": "long", "removable": 1})"),
     "parameter 1 (A): removable must be true or false, not 1"},
};

TEST(ResourceParse, RejectsEachBadResourceWithItsReason) {
    for (const BadCase& c : kBadResources) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop so that a message left from the previous row cannot satisfy the
        // checks of this one.
        std::string error;
        // The third argument is the name the resource has to carry, here the file name without its
        // extension. The row whose description is "u" fails on exactly this comparison.
        const auto res = kit::ParseDescriptionResource(c.text, "t.res", "t", &kStrings, error);
        EXPECT_FALSE(res.has_value());
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test. The next check lets the message sit anywhere after that prefix.
        EXPECT_EQ(error.rfind("t.res: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Parses one valid resource with seven parameters and checks the stored form of each value. In the
// input a number given as a name is a string ID looked up in kStrings, while a text stands for
// itself.
TEST(ResourceParse, ReadsEveryKeyOfEveryKind) {
    const std::string text =
        R"({"description": "t", "type": 1999100, "icon": "t.tif", "parameters": [
        {"id": 100, "symbol": "T_GROUP", "kind": "group", "name": 10, "short_name": "G"},
        {"id": 101, "symbol": "T_COUNT", "kind": "long", "group": "T_GROUP", "default": 3,
         "min": 0, "max": 9},
        {"id": 102, "symbol": "T_MODE", "kind": "popup", "default": 2, "cycle": [[1, "a"], [2, 11]]},
        {"id": 103, "symbol": "T_ON", "kind": "bool", "default": false, "removable": true},
        {"id": 104, "symbol": "T_TINT", "kind": "color", "default": [1, 0.5, 0]},
        {"id": 105, "symbol": "T_LINK", "kind": "link", "accept": 5702, "disabled": true},
        {"id": 106, "symbol": "T_SEP", "kind": "separator"}
    ]})";
    std::string error;
    const auto res = kit::ParseDescriptionResource(text, "t.res", "t", &kStrings, error);
    // Has to stop the test on failure, since everything below dereferences the result.
    ASSERT_TRUE(res) << error;
    EXPECT_EQ(res->name, "t");
    EXPECT_EQ(res->type, 1999100);
    EXPECT_EQ(res->icon, "t.tif");
    ASSERT_EQ(res->parameters.size(), 7u);

    const kit::ResParameter* group = res->FindBySymbol("T_GROUP");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->kind, kit::ParamKind::Group);
    EXPECT_EQ(group->name.text, String("Ten"));
    // The ID is kept beside the resolved text, so a name that came from the table can still be
    // told from a literal one.
    EXPECT_EQ(group->name.string_id, 10);
    EXPECT_EQ(group->short_name.text, String("G"));

    const kit::ResParameter* count = res->FindById(101);
    ASSERT_TRUE(count);
    // The JSON names the group by symbol, but the parser stores its id: "T_GROUP" becomes 100.
    // That works in a single pass because a group must be declared before its members.
    EXPECT_EQ(count->group_id, 100);
    EXPECT_EQ(count->default_value, GeData(3));
    EXPECT_EQ(count->min, GeData(0));
    EXPECT_EQ(count->max, GeData(9));

    const kit::ResParameter* mode = res->FindById(102);
    ASSERT_EQ(mode->cycle.size(), 2u);
    // Entries keep the order of the file. Index 1 is [2, 11], so the value is 2 and the label is
    // string 11, "Eleven".
    EXPECT_EQ(mode->cycle[1].first, 2);
    EXPECT_EQ(mode->cycle[1].second.text, String("Eleven"));
    // Zero means no group. It cannot clash with a real one, as the parser refuses ids that are not
    // positive.
    EXPECT_EQ(mode->group_id, 0);

    EXPECT_EQ(res->FindById(103)->default_value.GetType(), DA_LONG);  // Booleans are integers
    EXPECT_EQ(res->FindById(103)->default_value.GetLong(), 0);
    EXPECT_TRUE(res->FindById(103)->removable);
    EXPECT_EQ(res->FindById(104)->default_value, GeData(Vector(1, 0.5, 0)));
    EXPECT_EQ(res->FindById(105)->accept, 5702);
    EXPECT_TRUE(res->FindById(105)->disabled);
    // A parameter without a default holds an empty value, which keeps it distinct from one whose
    // default is 0 or false, such as T_ON above.
    EXPECT_EQ(res->FindById(106)->default_value.GetType(), DA_NIL);
    EXPECT_EQ(res->FindBySymbol("T_NONE"), nullptr);
}

// JSON object keys are texts, so the parser has to turn "10000" into the number 10000 and refuse
// keys that are not wholly a positive number, such as "1x" or "0".
TEST(ResourceParse, StringTables) {
    std::string error;
    const auto table =
        kit::ParseStringTable(R"({"strings": {"10000": "Link", "7": "x"}})", "s.json", error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(table->at(10000), String("Link"));
    EXPECT_EQ(table->size(), 2u);

    // Pairs of input and complete error. Unlike the resource table above, these are compared for
    // equality, so a change of wording shows up here at once.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"strings": {"1x": "a"}})",
         "s.json: string key \"1x\" is not a positive 32-bit number"},
        {R"({"strings": {"0": "a"}})", "s.json: string key \"0\" is not a positive 32-bit number"},
        {R"({"strings": {"5": 5}})", "s.json: string 5 must be a text, not 5"},
        {R"({"texts": {}})", "s.json: a string table is an object with a \"strings\" object"},
        {R"({"strings": {}, "more": 1})", "s.json: unknown key \"more\""},
    };
    for (const auto& [text, message] : bad) {
        SCOPED_TRACE(text);
        // The error string is shared by all rounds, so each failing call has to replace the old
        // text and not append to it.
        EXPECT_FALSE(kit::ParseStringTable(text, "s.json", error));
        EXPECT_EQ(error, message);
    }
}

// A res/ folder written by the test.
class ResourceFolder : public ::testing::Test {
protected:
    // The path is relative to the test's own folder. Tests name files in strings/ and description/
    // without creating those folders first, so they rely on WriteFile for that.
    void Write(const std::string& rel, const std::string& text) {
        test::WriteFile(dir / rel, text);
    }
    Filename Dir() const { return Filename(String(dir.Path().string())); }
    // The console outlives a single test, and several tests compare the exact number of lines, so
    // it has to start empty.
    void SetUp() override { kit::ClearConsole(); }

    test::TempDir dir;
};

// Covers the whole path from files to lookups. The tests of this fixture use different string IDs,
// because GeLoadString takes no folder and could otherwise be answered by what another test
// loaded.
TEST_F(ResourceFolder, LoadsStringsAndDescriptions) {
    Write("strings/strings.json", R"({"strings": {"1999201": "Folder String"}})");
    Write("description/tfolder.res",
          R"({"description": "tfolder", "type": 1999101, "parameters": [
              {"id": 1, "symbol": "TF_A", "kind": "real", "name": 1999201}]})");
    // This text would fail as a resource, so the successful Init below shows that files without
    // the .res ending are passed over.
    Write("description/notes.txt", "not a resource");
    GeResource res;
    ASSERT_TRUE(res.Init(Dir()));
    EXPECT_TRUE(res.IsLoaded());
    EXPECT_EQ(res.LoadString(1999201), String("Folder String"));
    // An unknown ID gives an empty string and, as the last check shows, no console line.
    EXPECT_EQ(res.LoadString(1999299), String());
    EXPECT_EQ(GeLoadString(1999201), String("Folder String"));
    const kit::DescriptionResource* d = kit::FindDescriptionResource(Dir(), "tfolder");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->parameters.at(0).name.text, String("Folder String"));
    // The lookup without a folder has to return the very same object, not an equal copy.
    EXPECT_EQ(kit::FindDescriptionResource("tfolder"), d);
    EXPECT_TRUE(kit::ConsoleLines().empty());
}

// Loading is all or nothing. The string table and tgood.res are valid, and the one bad parameter
// in tbad.res is enough to keep both from being registered.
TEST_F(ResourceFolder, ABadFileFailsTheFolderAndIsReported) {
    Write("strings/strings.json", R"({"strings": {"1999202": "Never"}})");
    Write("description/tgood.res", R"({"description": "tgood", "type": 1, "parameters": []})");
    Write("description/tbad.res", R"({"description": "tbad", "type": 1, "parameters": [7]})");
    GeResource res;
    EXPECT_FALSE(res.Init(Dir()));
    EXPECT_FALSE(res.IsLoaded());
    const std::vector<std::string> lines = kit::ConsoleLines();
    ASSERT_EQ(lines.size(), 1u);
    // The slash binds tighter than the plus, so the path is built first and the message is
    // appended to it. The console shows the full path of the file.
    EXPECT_EQ(lines[0], dir / "description/tbad.res" + ": parameter 1: must be an object, not 7");
    // Nothing of the folder is kept.
    EXPECT_EQ(GeLoadString(1999202), String());
    EXPECT_EQ(kit::FindDescriptionResource("tgood"), nullptr);
}

// One GeResource goes through two failures in a row: first a folder that does not exist, then a
// folder whose string table is cut off after the opening brace.
TEST_F(ResourceFolder, MissingFolderAndBadStringTable) {
    GeResource res;
    EXPECT_FALSE(res.Init(Filename(String(dir / "absent"))));
    Write("strings/strings.json", "{");
    EXPECT_FALSE(res.Init(Dir()));
    const std::vector<std::string> lines = kit::ConsoleLines();
    // Each failed Init adds one line, so the order of the lines follows the order of the calls.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], dir / "absent" + ": no such resource folder");
    // Only the start is compared, which leaves the details of the JSON parser's message open.
    EXPECT_EQ(lines[1].rfind(dir / "strings/strings.json" + ": not valid JSON: ", 0), 0u)
        << lines[1];
}

// Without an argument Init has no folder to take unless a plugin is being loaded, so here it fails
// and reports that with one line.
TEST_F(ResourceFolder, InitWithoutALoadingPlugin) {
    GeResource res;
    EXPECT_FALSE(res.Init());
    ASSERT_EQ(kit::ConsoleLines().size(), 1u);
}

// String 1999203 exists in both folders and 1999204 only in the first. The global lookup asks the
// latest load first and falls back to earlier ones, while a GeResource goes on answering from its
// own folder.
TEST_F(ResourceFolder, TheNewestLoadAnswersGeLoadString) {
    test::TempDir other;
    test::WriteFile(other / "strings/strings.json",
                    R"({"strings": {"1999203": "Older", "1999204": "Only older"}})");
    Write("strings/strings.json", R"({"strings": {"1999203": "Newer"}})");
    GeResource older, newer;
    // The order of these two Init calls decides which folder wins, not the order in which the
    // objects are declared.
    ASSERT_TRUE(older.Init(Filename(String(other.Path().string()))));
    ASSERT_TRUE(newer.Init(Dir()));
    EXPECT_EQ(GeLoadString(1999203), String("Newer"));
    EXPECT_EQ(GeLoadString(1999204), String("Only older"));
    EXPECT_EQ(older.LoadString(1999203), String("Older"));
    // Loading a folder again replaces its earlier load.
    Write("strings/strings.json", R"({"strings": {"1999203": "Reloaded"}})");
    ASSERT_TRUE(newer.Init(Dir()));
    EXPECT_EQ(GeLoadString(1999203), String("Reloaded"));
}

// Registers the probe type for each test and forgets it afterwards, so every test starts from a
// fresh registration. A fatal failure in SetUp makes GoogleTest skip the test body, so no body
// runs without the type.
class ProbeType : public ::testing::Test {
protected:
    static constexpr Int32 kType = test::kProbeType;
    void SetUp() override { ASSERT_TRUE(test::RegisterProbeType()); }
    void TearDown() override { kit::ForgetPluginTypes(); }
};

// FindParameter accepts a symbol or an id and returns null when either the parameter or the type
// is unknown.
TEST_F(ProbeType, SymbolsAndIdsOfAType) {
    ASSERT_TRUE(kit::FindParameter(kType, "PROBE_MODE"));
    EXPECT_EQ(kit::FindParameter(kType, "PROBE_MODE")->id, 1002);
    EXPECT_EQ(kit::FindParameter(kType, 1003)->symbol, "PROBE_SOURCE");
    EXPECT_EQ(kit::FindParameter(kType, "PROBE_NONE"), nullptr);
    EXPECT_EQ(kit::FindParameter(kType, 999), nullptr);
    // The id 1003 does exist on the probe type, so the null result comes from the unknown type
    // alone.
    EXPECT_EQ(kit::FindParameter(1999999, 1003), nullptr);
    EXPECT_EQ(kit::FindNodeTypeByDescription("xprobe"), kit::FindNodeType(kType));
    EXPECT_EQ(kit::FindNodeTypeByDescription("Mmaterial"), kit::FindNodeType(Mmaterial));
}

// Follows the defaults from the description into the container of a newly made node. Parameters
// without a default must leave no entry behind.
TEST_F(ProbeType, DefaultsGoIntoTheContainer) {
    BaseList2D* node = BaseList2D::Alloc(kType);
    ASSERT_TRUE(node);
    // Taken before the defaults are applied and compared afterwards: filling them in must not
    // count as a change to the node's data.
    const UInt32 dirty = node->GetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(kit::ApplyDescriptionDefaults(node));
    // This points into the node, so it must not be used after the node is freed below.
    const BaseContainer* bc = node->GetDataInstance();
    EXPECT_EQ(bc->GetData(1001), GeData(0.5));
    EXPECT_EQ(bc->GetData(1002), GeData(2));
    // Booleans are stored as integers here too, and GetBool reads them back from that form.
    EXPECT_EQ(bc->GetType(1004), DA_LONG);
    EXPECT_TRUE(bc->GetBool(1004));
    EXPECT_EQ(bc->GetData(1006), GeData(Vector(1, 0.5, 0)));
    EXPECT_EQ(bc->GetData(1007), GeData(Filename("tex/probe.png")));
    EXPECT_EQ(bc->GetType(1000), DA_NIL);  // a group has no value
    EXPECT_EQ(bc->GetType(1003), DA_NIL);  // nor has a link without a default
    EXPECT_EQ(node->GetDirty(DIRTYFLAGS_DATA), dirty);
    BaseList2D::Free(node);
    EXPECT_FALSE(kit::ApplyDescriptionDefaults(nullptr));
}

// Runs without a fixture, because the host's descriptions must be there without the test loading a
// folder or registering a type.
TEST(HostResources, TheHostsOwnDescriptionsAreFound) {
    const kit::DescriptionResource* mat = kit::FindDescriptionResource("Mmaterial");
    ASSERT_TRUE(mat);
    EXPECT_EQ(mat->type, Mmaterial);
    // Looking up by type has to give the same object as looking up by name.
    EXPECT_EQ(kit::DescriptionResourceOfType(Mmaterial), mat);
    // An empty folder name does not hide the host's own descriptions.
    EXPECT_EQ(kit::FindDescriptionResource(Filename(), "Xbitmap")->type, Xbitmap);
    EXPECT_EQ(kit::FindDescriptionResource("no_such_description"), nullptr);
}

// resgen, run as the build made it.
class Resgen : public ::testing::Test {
protected:
    // Runs the tool through the shell and returns its exit code. The two paths are quoted, but the
    // options are not, so "--namespace kit" reaches the tool as two arguments. Pass null for err
    // when the error output does not matter.
    int Run(const std::string& in, const std::string& out, std::string* err,
            const std::string& options = "") {
        // The redirection empties this file on each run, so err holds the output of the latest run
        // only.
        const std::string errfile = dir / "stderr.txt";
        const std::string cmd = test::BuildDir() + "/resgen " + options + " '" + in + "' '" + out +
                                "' 2>'" + errfile + "'";
        const int status = std::system(cmd.c_str());
        if (err) *err = test::ReadFile(errfile);
        // std::system returns a wait status, not the exit code itself, so it has to be decoded
        // before it can be compared with 1 or 2. A command that did not exit normally gives -1,
        // which cannot be mistaken for success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    test::TempDir dir;
};

TEST_F(Resgen, WritesTheSymbolsAndRewritesOnlyOnChange) {
    const std::string in = dir / "tgen.res";
    const std::string out = dir / "tgen.h";
    // The name "tgen" has to match the file name. String 77 is defined nowhere, yet the run must
    // succeed: the tool needs only symbols and ids and does not resolve names.
    test::WriteFile(in, Resource(R"({"id": 5, "symbol": "T_FIVE", "kind": "long", "name": 77},
                                    {"id": 1029153, "symbol": "T_BIG", "kind": "link"})",
                                 "tgen"));
    std::string err;
    ASSERT_EQ(Run(in, out, &err), 0) << err;
    // The symbols appear in the order of the resource, and the heading names the input without its
    // folder.
    EXPECT_EQ(test::ReadFile(out),
              "// Generated from tgen.res.\n#pragma once\nenum {\n    T_FIVE = 5,\n"
              "    T_BIG = 1029153,\n};\n");
    const auto written = std::filesystem::last_write_time(out);
    // Moves the time stamp back an hour, because two runs in quick succession could leave stamps
    // too close to tell apart. If the second run wrote the file, its time would jump to the
    // present and the last check would fail.
    std::filesystem::last_write_time(out, written - std::chrono::hours(1));
    ASSERT_EQ(Run(in, out, nullptr), 0);
    EXPECT_EQ(std::filesystem::last_write_time(out), written - std::chrono::hours(1));
}

// The host's own nodes take their symbols in namespace kit.
TEST_F(Resgen, PutsTheSymbolsIntoANamespaceWhenAsked) {
    const std::string in = dir / "tns.res";
    const std::string out = dir / "tns.h";
    test::WriteFile(in, Resource(R"({"id": 7, "symbol": "T_SEVEN", "kind": "real"})", "tns"));
    std::string err;
    ASSERT_EQ(Run(in, out, &err, "--namespace kit"), 0) << err;
    EXPECT_EQ(test::ReadFile(out),
              "// Generated from tns.res.\n#pragma once\nnamespace kit {\nenum {\n"
              "    T_SEVEN = 7,\n};\n}  // namespace kit\n");
    // With the name left out, the two paths follow the option directly, giving three arguments
    // where the usage line asks for four. The tool answers with its usage text and code 2.
    EXPECT_EQ(Run(in, out, &err, "--namespace"), 2);
    EXPECT_EQ(err, "usage: resgen [--namespace NAME] IN.res OUT.h\n");
}

// The parameter has an id but no symbol, so the message can give only its position. The tool
// reports the input path as it was passed, folder included.
TEST_F(Resgen, ABadResourceFailsWithFileAndReason) {
    const std::string in = dir / "tbad.res";
    test::WriteFile(in, R"({"description": "tbad", "type": 1, "parameters": [{"id": 1}]})");
    std::string err;
    EXPECT_NE(Run(in, dir / "tbad.h", &err), 0);
    EXPECT_EQ(err, in + ": parameter 1: has no symbol text\n");
    // A failed run must not leave a header behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir / "tbad.h"));
    // An unreadable input gives code 1, which keeps it apart from the 2 of a wrong command line.
    EXPECT_EQ(Run(dir / "missing.res", dir / "m.h", &err), 1);
    EXPECT_EQ(err, dir / "missing.res" + ": cannot be read\n");
}

}  // namespace
