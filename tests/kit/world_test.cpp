// The world outside the document: console and recorded requests, input state, the preferences and
// their file, files, texture lookup, threads and the host's lock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "../fixtures/test_files.h"
#include "api_plugin.h"
#include "core/kit_world.h"

namespace {

namespace fs = std::filesystem;

// The console, the recorded requests, the held keys and the config dir belong to the process, not
// to a test, so each test starts by clearing or redirecting what an earlier one may have left.
class World : public ::testing::Test {
protected:
    // With the config dir inside the temporary folder, a save or reload of the preferences in a
    // test can't reach the files of whoever runs it.
    void SetUp() override {
        kit::ClearConsole();
        kit::ClearRequests();
        kit::SetConfigDir(Filename(String(dir / "config")));
    }
    // An empty Filename takes the override away, so the config dir comes from the environment
    // again and doesn't name a folder that is about to vanish.
    void TearDown() override {
        kit::SetHeldKeys({});
        kit::SetConfigDir(Filename());
    }
    Filename F(const std::string& rel) const { return Filename(String(dir / rel)); }

    // As a member it exists before SetUp and goes after TearDown, so both may rely on the folder.
    test::TempDir dir;
};

TEST_F(World, RequestsAreRecordedAndPrintedAsOneLine) {
    test::WriteFile(dir / "pic.png", "x");
    GePrint("plain line");
    MessageDialog("You do not want to do that");
    GeOpenHTML("https://help.example/xlink");
    // The second argument chooses the request: false records a reveal, true an open.
    EXPECT_TRUE(ShowInFinder(F("pic.png"), false));
    EXPECT_TRUE(ShowInFinder(F("pic.png"), true));
    EXPECT_TRUE(ShowBitmap(F("pic.png")));
    // Missing files are neither revealed nor shown.
    EXPECT_FALSE(ShowInFinder(F("missing.png"), false));
    EXPECT_FALSE(ShowBitmap(F("missing.png")));
    EXPECT_FALSE(ShowBitmap(Filename(String(dir.Path().string()))));  // a folder is no picture

    const std::string pic = dir / "pic.png";
    const std::vector<std::string> expected{"plain line",
                                            "[message] You do not want to do that",
                                            "[open-html] https://help.example/xlink",
                                            "[reveal] " + pic,
                                            "[open] " + pic,
                                            "[show-bitmap] " + pic};
    EXPECT_EQ(kit::ConsoleLines(), expected);
    const std::vector<kit::Request> requests = kit::Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].kind, "message");
    EXPECT_EQ(requests[0].text, "You do not want to do that");
    EXPECT_EQ(requests[3].kind, "open");
}

// Lines echo into the console's stream, warnings into theirs (qhost: standard output and standard
// error); the capture keeps both in order.
TEST_F(World, WarningsEchoIntoTheirOwnStream) {
    // A tmpfile is removed by the system once closed, so nothing has to be cleaned up.
    std::FILE* out = std::tmpfile();
    std::FILE* warnings = std::tmpfile();
    ASSERT_TRUE(out && warnings);
    kit::SetConsoleEcho(out, warnings);
    GePrint("a line");
    GePrintWarning("a warning");
    GePrint("another line");
    // The echo is detached before the streams are read and closed below; a later print would
    // otherwise write to a closed file.
    kit::SetConsoleEcho(nullptr, nullptr);
    const auto text = [](std::FILE* f) {
        // Nothing has moved the position since the last write, so ftell gives the number of bytes
        // written: 7 for "a line\n" plus 13 for "another line\n" makes 20.
        std::string all(static_cast<std::size_t>(std::ftell(f)), '\0');
        // C requires a repositioning between writing and reading the same stream; this also
        // flushes what is still buffered.
        std::rewind(f);
        all.resize(std::fread(all.data(), 1, all.size(), f));
        // The lambda closes what it reads, so it can be called just once for a stream.
        std::fclose(f);
        return all;
    };
    EXPECT_EQ(text(out), "a line\nanother line\n");
    EXPECT_EQ(text(warnings), "a warning\n");
    EXPECT_EQ(kit::ConsoleLines(),
              (std::vector<std::string>{"a line", "a warning", "another line"}));
}

// The return value says whether the device was answered, and BFM_INPUT_VALUE whether the key is
// down: a released key still gives true, with value 0, while an unknown device gives false.
TEST_F(World, HeldKeysAnswerGetInputState) {
    BaseContainer res;
    kit::SetHeldKeys({KEY_SHIFT});
    ASSERT_TRUE(GetInputState(BFM_INPUT_KEYBOARD, KEY_SHIFT, res));
    EXPECT_EQ(res.GetLong(BFM_INPUT_VALUE), 1);
    ASSERT_TRUE(GetInputState(BFM_INPUT_KEYBOARD, KEY_CONTROL, res));
    EXPECT_EQ(res.GetLong(BFM_INPUT_VALUE), 0);
    kit::SetHeldKeys({});
    ASSERT_TRUE(GetInputState(BFM_INPUT_KEYBOARD, KEY_SHIFT, res));
    EXPECT_EQ(res.GetLong(BFM_INPUT_VALUE), 0);
    EXPECT_FALSE(GetInputState(FourCC("mous"), 0, res));
}

TEST_F(World, PreferencesPersistAcrossAReload) {
    BaseContainer* world = GetWorldContainerInstance();
    ASSERT_TRUE(world);
    EXPECT_EQ(world->GetCount(), 0);
    // The IDs go in descending order, so that finding 99995 at index 0 after the reload shows that
    // insertion order survives and the entries aren't sorted.
    BaseContainer counts(1029153);
    counts.SetLong(99995, 3);
    counts.SetLong(99994, 1);
    world->SetContainer(1029153, counts);
    world->SetReal(2, 0.25);
    world->SetString(3, "text");
    world->SetVector(4, Vector(1, 2, 3));
    world->SetFilename(5, "a/b.png");
    world->SetLink(6, nullptr);  // links mean nothing in another run: not saved
    ASSERT_TRUE(kit::SaveWorldContainer());
    EXPECT_TRUE(fs::exists(dir / "config/prefs.json"));

    // The reload refills the same container object, so the pointer in world stays valid. Pointers
    // to sub-containers are fetched again afterwards.
    kit::ReloadWorldContainer();
    EXPECT_EQ(GetWorldContainerInstance(), world);
    // Six entries were set and the link was dropped on saving, which leaves 1029153, 2, 3, 4 and
    // 5.
    EXPECT_EQ(world->GetCount(), 5);
    const BaseContainer* loaded = world->GetContainerInstance(1029153);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, counts);
    EXPECT_EQ(loaded->GetId(), 1029153);
    EXPECT_EQ(loaded->GetIndexId(0), 99995);
    EXPECT_EQ(world->GetReal(2), 0.25);
    EXPECT_EQ(world->GetString(3), String("text"));
    EXPECT_EQ(world->GetVector(4), Vector(1, 2, 3));
    EXPECT_EQ(world->GetFilename(5), Filename("a/b.png"));
    EXPECT_EQ(world->GetType(6), DA_NIL);
    // A sound file loads silently; a corrupt one would have left a line here.
    EXPECT_TRUE(kit::ConsoleLines().empty());

    // Another config dir starts empty.
    kit::SetConfigDir(F("other"));
    // Changing the folder is enough to replace the contents; no explicit reload is needed.
    EXPECT_EQ(GetWorldContainerInstance()->GetCount(), 0);
}

// Processes that save the preferences at once (a farm's tasks under one home) each replace the
// file whole: no save fails for another's, nothing half-written is read, nothing is left beside.
TEST_F(World, ProcessesSavingAtOnceEachReplaceTheFileWhole) {
    // Set before the forks, so both children inherit the same contents and the result is the same
    // whichever of them saves last.
    GetWorldContainerInstance()->SetString(3, std::string(20000, 'x'));
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, which skips destructors and exit handlers. A normal
        // return would run the rest of the test and remove the temporary folder that the parent
        // still uses.
        if (pid == 0) {
            for (int k = 0; k < 300; ++k)
                if (!kit::SaveWorldContainer()) _exit(1);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The exit status means something only if the child ended normally, hence WIFEXITED first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << kit::ConsoleLines().size();
    }
    kit::ReloadWorldContainer();
    EXPECT_EQ(GetWorldContainerInstance()->GetString(3).GetStd(), std::string(20000, 'x'));
    // The one entry is prefs.json; a leftover temporary file or a .corrupt copy would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "config"), fs::directory_iterator()), 1);
}

TEST_F(World, ACorruptPreferencesFileIsReportedAndKeptAside) {
    // The three texts fail at successive stages: parsing, the format name, then the value type of
    // an entry. The message counts entries from 1.
    const std::pair<const char*, const char*> files[] = {
        {"{\"format\": ", "not valid JSON"},
        {R"({"format": "other", "version": 1, "world": {"entries": []}})",
         "is not a preferences file"},
        {R"({"format": "quiva_shaders preferences", "version": 1,
             "world": {"entries": [{"id": 1, "colour": 2}]}})",
         "world, entry 1 has an unknown value type"},
    };
    for (const auto& [text, reason] : files) {
        SCOPED_TRACE(text);
        kit::ClearConsole();
        test::WriteFile(dir / "config/prefs.json", text);
        kit::ReloadWorldContainer();
        EXPECT_EQ(GetWorldContainerInstance()->GetCount(), 0);
        const std::vector<std::string> lines = kit::ConsoleLines();
        ASSERT_EQ(lines.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so 0 means that the
        // line begins with this prefix.
        EXPECT_EQ(lines[0].rfind(dir / "config/prefs.json" + ": corrupt preferences (", 0), 0u)
            << lines[0];
        EXPECT_NE(lines[0].find(reason), std::string::npos) << lines[0];
        EXPECT_FALSE(fs::exists(dir / "config/prefs.json"));
        // The folder is shared by all three rounds, so this also shows that a newer corrupt file
        // replaces the one set aside before.
        EXPECT_EQ(test::ReadFile(dir / "config/prefs.json.corrupt"), text);
    }
    // The next save writes a good file.
    GetWorldContainerInstance()->SetLong(1, 7);
    ASSERT_TRUE(kit::SaveWorldContainer());
    kit::ReloadWorldContainer();
    EXPECT_EQ(GetWorldContainerInstance()->GetLong(1), 7);
}

TEST_F(World, ConfigDirFollowsTheEnvironment) {
    // The environment counts only while no folder has been set explicitly.
    kit::SetConfigDir(Filename());
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Copied, because setenv and unsetenv may invalidate the pointer that getenv returned.
    const std::string saved = xdg ? xdg : "";
    setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
    EXPECT_EQ(kit::PrefsFile(), Filename(String(dir / "xdg/quiva_shaders/prefs.json")));
    unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (home) {
        EXPECT_EQ(kit::ConfigDir(),
                  Filename(String((fs::path(home) / ".config/quiva_shaders").string())));
    }
    // If the variable was unset at the start, the unsetenv above has already restored that state.
    if (xdg) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

// The second argument of GeFExist asks for a folder, so a file and a folder each answer to one
// form only.
TEST_F(World, Files) {
    test::WriteFile(dir / "a.txt", "a");
    EXPECT_TRUE(GeFExist(F("a.txt")));
    EXPECT_FALSE(GeFExist(F("a.txt"), true));
    EXPECT_TRUE(GeFExist(Filename(String(dir.Path().string())), true));
    EXPECT_FALSE(GeFExist(Filename(String(dir.Path().string()))));
    EXPECT_FALSE(GeFExist(F("none.txt")));

    EXPECT_TRUE(GeFRename(F("a.txt"), F("b.txt")));
    EXPECT_FALSE(GeFExist(F("a.txt")));
    EXPECT_EQ(test::ReadFile(dir / "b.txt"), "a");
    EXPECT_FALSE(GeFRename(F("a.txt"), F("c.txt")));
    // A rename doesn't create missing folders, and after the failure the source is still in its
    // place.
    EXPECT_FALSE(GeFRename(F("b.txt"), F("no/such/folder/c.txt")));
    EXPECT_TRUE(GeFExist(F("b.txt")));

    EXPECT_TRUE(GeFKill(F("b.txt")));
    EXPECT_FALSE(GeFKill(F("b.txt")));
    test::WriteFile(dir / "full/x.txt", "x");
    EXPECT_FALSE(GeFKill(F("full")));  // a folder with files stays
    EXPECT_TRUE(GeFExist(F("full/x.txt")));
}

// Each file lies in a single place, so every row isolates one step of the lookup: the path as
// given, the document's folder, its tex folder, a path relative to the document, the preferences'
// folders.
TEST_F(World, GenerateTexturePathSearchesInOrder) {
    test::WriteFile(dir / "abs/given.png", "1");
    test::WriteFile(dir / "doc/indoc.png", "2");
    test::WriteFile(dir / "doc/tex/intex.png", "3");
    test::WriteFile(dir / "doc/sub/rel.png", "4");
    test::WriteFile(dir / "prefs2/inprefs.png", "5");
    BaseContainer folders;
    // prefs1 is never created, so the search has to pass over a missing folder and go on to
    // prefs2.
    folders.SetFilename(1, F("prefs1"));
    folders.SetFilename(2, F("prefs2"));
    GetWorldContainerInstance()->SetContainer(kit::WPREF_TEXTURE_PATHS, folders);

    const Filename doc = F("doc");
    // "elsewhere/indoc.png" is found by its bare name, since the document has no such subfolder,
    // while "sub/rel.png" keeps its own.
    const std::pair<Filename, Filename> found[] = {
        {F("abs/given.png"), F("abs/given.png")},
        {Filename("elsewhere/indoc.png"), F("doc/indoc.png")},
        {Filename("intex.png"), F("doc/tex/intex.png")},
        {Filename("sub/rel.png"), F("doc/sub/rel.png")},
        {Filename("inprefs.png"), F("prefs2/inprefs.png")},
    };
    for (const auto& [src, expected] : found) {
        SCOPED_TRACE(src.GetString().GetStd());
        // The marker shows that a hit overwrites the result; below it shows that a miss leaves it
        // alone.
        Filename dst("untouched");
        ASSERT_TRUE(GenerateTexturePath(doc, src, &dst));
        EXPECT_EQ(dst, expected);
    }
    Filename dst("untouched");
    EXPECT_FALSE(GenerateTexturePath(doc, Filename("nowhere.png"), &dst));
    EXPECT_EQ(dst, Filename("untouched"));
    // intex.png can be reached only through the document's folder, so without one it isn't found.
    // The last call fails for its null result pointer alone, as the picture exists.
    EXPECT_FALSE(GenerateTexturePath(Filename(), Filename("intex.png"), &dst));
    EXPECT_FALSE(GenerateTexturePath(doc, Filename(), &dst));
    EXPECT_FALSE(GenerateTexturePath(doc, Filename("intex.png"), nullptr));
}

TEST(WorldThreads, ThreadIdsDifferAndTheLockExcludes) {
    const UInt64 main_id = GeGetCurrentThreadId();
    EXPECT_EQ(GeGetCurrentThreadId(), main_id);
    EXPECT_NE(main_id, 0u);
    GeLock lock;
    Int64 counter = 0;
    // Each thread writes its own slot, so the slots need no lock; the joins make them visible
    // here.
    UInt64 ids[2] = {0, 0};
    constexpr int kRounds = 20000;
    auto work = [&](int slot) {
        ids[slot] = GeGetCurrentThreadId();
        for (int i = 0; i < kRounds; ++i) {
            // The counter is a plain integer. If both threads got in at once, increments could be
            // lost and the total would fall short of 40000.
            lock.Lock();
            ++counter;
            lock.Unlock();
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(counter, 2 * kRounds);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[0], main_id);
    // The plug-in keeps the identifier in 32 bits.
    EXPECT_LE(ids[0], 0x7fffffffu);
}

}  // namespace
