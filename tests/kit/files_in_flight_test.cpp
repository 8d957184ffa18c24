// Files in flight: a render writes each file of a frame under a hidden name of its own and gives it
// its name when the frame closes, while plug-ins find it by that name through the host's file
// functions. And why a file function failed, per thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "../fixtures/test_files.h"
#include "api_plugin.h"
#include "core/kit_file_moves.h"
#include "render/kit_render_files.h"

namespace {

namespace fs = std::filesystem;

// Shortens the step from a standard string to the Filename that the host's functions take.
Filename F(const std::string& path) { return Filename(String(path)); }

// A frame's file written in flight, by `name` as the save callback gives it.
class InFlight : public ::testing::Test {
protected:
    // Earlier records of files and moves are dropped first, so names from another test cannot be
    // found here. The folder must exist before the file is started, because the hidden file is
    // created in it at once.
    void SetUp() override {
        kit::BeginRenderFiles();
        kit::ForgetFileMoves();
        fs::create_directories(dir.Path() / "out");
        std::string why;
        ASSERT_TRUE(kit::StartFileInFlight(F(dir / "out/shot_Glow_0003.png"), &where, &why)) << why;
    }
    // Takes whatever a test left in flight out of the shared record, so it does not reach the next
    // test.
    void TearDown() override { kit::TakeFilesInFlight(); }

    std::string Where() const { return where.GetString().GetStd(); }

    test::TempDir dir;
    // The hidden path that StartFileInFlight chose, which is where the contents are written.
    Filename where;
};

TEST_F(InFlight, TheFileLiesHiddenAndIsFoundByItsName) {
    const fs::path hidden(Where());
    // Lying in the same folder, the file can later get its name by a rename within one file
    // system.
    EXPECT_EQ(hidden.parent_path(), dir.Path() / "out");
    EXPECT_TRUE(hidden.filename().string().starts_with(".q")) << hidden;
    EXPECT_TRUE(hidden.filename().string().ends_with(".pending")) << hidden;
    EXPECT_TRUE(fs::is_regular_file(hidden)) << "created new, before anything is written there";
    EXPECT_FALSE(fs::exists(dir / "out/shot_Glow_0003.png"));
    test::WriteFile(Where(), "glow");

    // However the name is spelled.
    for (const std::string& name :
         {dir / "out/shot_Glow_0003.png", dir / "out/./shot_Glow_0003.png",
          dir / "out/../out/shot_Glow_0003.png"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(GeFExist(F(name)));
        // The public name and the hidden path count as one file, although nothing exists on disk
        // under the public name.
        EXPECT_TRUE(GeFSameFile(F(name), where));
    }
    const std::string cwd = fs::current_path().string();
    // A relative name is resolved against the working directory, so this changes it for the whole
    // process and puts it back right after the check.
    fs::current_path(dir.Path());
    EXPECT_TRUE(GeFExist(F("out/shot_Glow_0003.png")));
    fs::current_path(cwd);

    // The name that the host gives it is taken, for this render's further files.
    EXPECT_EQ(kit::FreeRenderFileName(F(dir / "out/shot_Glow_0003.png")).GetString().GetStd(),
              dir / "out/shot_Glow_0003_2.png");
}

TEST_F(InFlight, ARenameMovesTheFileFromWhereItLies) {
    test::WriteFile(Where(), "glow");
    // Written directly to disk, past the host's functions, so a hidden file and a visible one now
    // share a name. The rename must pick the hidden one.
    test::WriteFile(dir / "out/shot_Glow_0003.png", "another process's");
    ASSERT_TRUE(GeFRename(F(dir / "out/shot_Glow_0003.png"), F(dir / "out/Glow.0003.png")));
    EXPECT_EQ(test::ReadFile(dir / "out/Glow.0003.png"), "glow");
    EXPECT_EQ(test::ReadFile(dir / "out/shot_Glow_0003.png"), "another process's")
        << "the name is not written through";
    EXPECT_FALSE(fs::exists(Where()));
    // The move is remembered: asking for the old name answers with the name the file has now.
    EXPECT_EQ(kit::CurrentFileName(F(dir / "out/shot_Glow_0003.png")).GetString().GetStd(),
              dir / "out/Glow.0003.png");
    std::string why;
    // With the only file moved away, closing the frame has nothing to name. It succeeds and leaves
    // the visible file alone.
    EXPECT_TRUE(kit::SettleFilesInFlight(&why)) << why;
    EXPECT_EQ(test::ReadFile(dir / "out/shot_Glow_0003.png"), "another process's")
        << "a renamed file is no longer in flight";
}

TEST_F(InFlight, AFileNotRenamedTakesItsNameWhenTheFrameCloses) {
    test::WriteFile(Where(), "glow");
    test::WriteFile(dir / "out/shot_Glow_0003.png", "another process's");
    std::string why;
    ASSERT_TRUE(kit::SettleFilesInFlight(&why)) << why;
    // Closing the frame replaces a file that already has the name, in contrast to the renamed case
    // above.
    EXPECT_EQ(test::ReadFile(dir / "out/shot_Glow_0003.png"), "glow");
    EXPECT_FALSE(fs::exists(Where()));
    // Once settled, the hidden path no longer leads to the file, not even through the host's
    // lookup.
    EXPECT_FALSE(GeFExist(F(Where())));
    // A name that cannot be given: the frame fails, and the hidden file does not stay.
    ASSERT_TRUE(kit::StartFileInFlight(F(dir / "out/blocked.png"), &where, &why)) << why;
    // The folder appears after the file was started, so starting succeeds and only the final
    // naming fails, as a file cannot be renamed over a folder.
    fs::create_directories(dir.Path() / "out/blocked.png/x");
    EXPECT_FALSE(kit::SettleFilesInFlight(&why));
    EXPECT_EQ(why, "cannot write " + (dir / "out/blocked.png") + ": Is a directory");
    // `where` was filled again by the second start, so this is the hidden file of blocked.png.
    EXPECT_FALSE(fs::exists(Where()));
}

TEST_F(InFlight, NothingTakesTheNameOfAFileInFlight) {
    test::WriteFile(Where(), "glow");
    test::WriteFile(dir / "other.png", "other");
    // Nothing exists on disk under the target name, so the refusal comes from the record of files
    // in flight. The copy below is refused too, though it spells the name differently.
    EXPECT_FALSE(GeFRename(F(dir / "other.png"), F(dir / "out/shot_Glow_0003.png")));
    EXPECT_EQ(GeFLastError().GetStd(), "the render is writing a file of that name");
    EXPECT_FALSE(GeFCopyFile(F(dir / "other.png"), F(dir / "out/./shot_Glow_0003.png")));
    EXPECT_EQ(GeFLastError().GetStd(), "the render is writing a file of that name");
    EXPECT_EQ(test::ReadFile(Where()), "glow");
    EXPECT_EQ(test::ReadFile(dir / "other.png"), "other");
}

TEST_F(InFlight, ACopyReadsItAndADeletionRemovesIt) {
    test::WriteFile(Where(), "glow");
    ASSERT_TRUE(GeFCopyFile(F(dir / "out/shot_Glow_0003.png"), F(dir / "copy.png")));
    EXPECT_EQ(test::ReadFile(dir / "copy.png"), "glow");
    // Deleting by the public name removes the hidden file and its record, so settling afterwards
    // succeeds without bringing the name back.
    ASSERT_TRUE(GeFKill(F(dir / "out/shot_Glow_0003.png")));
    EXPECT_FALSE(fs::exists(Where()));
    EXPECT_FALSE(GeFExist(F(dir / "out/shot_Glow_0003.png")));
    std::string why;
    EXPECT_TRUE(kit::SettleFilesInFlight(&why)) << why;
    EXPECT_FALSE(fs::exists(dir / "out/shot_Glow_0003.png"));
}

// GeFLastError answers the system's reason for the last failed file function of the thread that
// asks, and nothing once one succeeds.
TEST(FileErrors, TheSystemsReasonForTheLastFailurePerThread) {
    test::TempDir dir;
    test::WriteFile(dir / "a.txt", "a");
    test::WriteFile(dir / "full/x.txt", "x");
    test::WriteFile(dir / "locked.txt", "l");
    // On Unix, deleting a file depends on its folder's permissions and not on its own. The refusal
    // expected below is therefore the host's rule, with its own wording instead of a system
    // message.
    fs::permissions(dir / "locked.txt", fs::perms::owner_read);
    // The functions are plain pointers, so their lambdas capture nothing and receive the folder as
    // an argument. The rows run in order: the last one moves a.txt away, which earlier rows need,
    // and shows that a success clears the reason left by the row before.
    const struct {
        const char* what;
        bool (*call)(const test::TempDir&);
        const char* reason;
    } cases[] = {
        {"rename from nothing",
         [](const test::TempDir& d) { return GeFRename(F(d / "none.txt"), F(d / "b.txt")); },
         "No such file or directory"},
        {"rename into a missing folder",
         [](const test::TempDir& d) { return GeFRename(F(d / "a.txt"), F(d / "no/b.txt")); },
         "No such file or directory"},
        {"rename over a folder",
         [](const test::TempDir& d) { return GeFRename(F(d / "a.txt"), F(d / "full")); },
         "Is a directory"},
        {"copy into a missing folder",
         [](const test::TempDir& d) { return GeFCopyFile(F(d / "a.txt"), F(d / "no/b.txt")); },
         "No such file or directory"},
        {"copy a folder",
         [](const test::TempDir& d) { return GeFCopyFile(F(d / "full"), F(d / "b.txt")); },
         "Is a directory"},
        {"delete nothing", [](const test::TempDir& d) { return GeFKill(F(d / "none.txt")); },
         "No such file or directory"},
        {"delete a folder", [](const test::TempDir& d) { return GeFKill(F(d / "full")); },
         "Is a directory"},
        {"delete a write-protected file",
         [](const test::TempDir& d) { return GeFKill(F(d / "locked.txt")); },
         "the file is write-protected"},
        {"rename", [](const test::TempDir& d) { return GeFRename(F(d / "a.txt"), F(d / "c.txt")); },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty reason marks the row that must succeed: for "" the expected result is true, for
        // any other text false.
        EXPECT_EQ(c.call(dir), !*c.reason);
        EXPECT_EQ(GeFLastError().GetStd(), c.reason);
    }
    ASSERT_FALSE(GeFKill(F(dir / "none.txt")));
    // Starts with a text that GeFLastError would not give, so an empty result proves that the
    // other thread did ask.
    std::string elsewhere = "not asked";
    // Joined at once, so the string is written before it is read here.
    std::thread([&] { elsewhere = GeFLastError().GetStd(); }).join();
    EXPECT_EQ(elsewhere, "") << "another thread's failure is not this one's";
    // The failure on this thread is still on record after the other thread has asked for its own.
    EXPECT_EQ(GeFLastError().GetStd(), "No such file or directory");
}

}  // namespace
