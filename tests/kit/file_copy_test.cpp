/*
 * Checks the host's file copy and its test for file identity on real files in temporary folders. A
 * copy has to replace its target completely, leave the source alone and put nothing else in the
 * folder, which the tests see by counting directory entries. One test spans two file systems,
 * where a rename is refused and the contents have to be transferred. Failed copies must leave an
 * existing target as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "../fixtures/test_files.h"
#include "api_plugin.h"

namespace {

namespace fs = std::filesystem;

// A second file system for copies that a rename cannot make. The test fails, rather than
// passing without having crossed anything, where the machine offers none.
const fs::path kOtherFileSystem = "/dev/shm";

// Returns 0 when the path cannot be examined. If that happens to both folders, the two results are
// equal and the test that compares them fails.
dev_t DeviceOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

TEST(FileCopy, ReplacesTheTargetWholeAndKeepsTheSource) {
    test::TempDir dir;
    test::WriteFile(dir / "a.tif", "new");
    // Longer than the new contents, so a copy that wrote over the start without truncating would
    // leave a visible rest.
    test::WriteFile(dir / "b.tif", "old contents");
    ASSERT_TRUE(GeFCopyFile(Filename((dir / "a.tif").c_str()), Filename((dir / "b.tif").c_str())));
    EXPECT_EQ(test::ReadFile(dir / "b.tif"), "new");
    EXPECT_EQ(test::ReadFile(dir / "a.tif"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2)
        << "no temporary file is left beside the target";
}

TEST(FileCopy, CrossesFileSystems) {
    test::TempDir here;
    test::TempDir there(kOtherFileSystem);
    // The folder's path is empty when it could not be made, which stops the test here.
    ASSERT_FALSE(there.Path().empty()) << kOtherFileSystem << " cannot hold a folder";
    ASSERT_NE(DeviceOf(here.Path()), DeviceOf(there.Path()));
    test::WriteFile(here / "a.tif", "pass");
    const Filename from((here / "a.tif").c_str());
    const Filename to((there / "a.tif").c_str());
    // Shows first that the case is real; the target does not exist yet when the copy starts.
    EXPECT_FALSE(GeFRename(from, to)) << "a rename cannot cross file systems";
    ASSERT_TRUE(GeFCopyFile(from, to));
    EXPECT_EQ(test::ReadFile(there / "a.tif"), "pass");
}

TEST(FileCopy, FailsWithoutChangingAnything) {
    test::TempDir dir;
    test::WriteFile(dir / "b.tif", "old");
    EXPECT_FALSE(
        GeFCopyFile(Filename((dir / "none.tif").c_str()), Filename((dir / "b.tif").c_str())));
    EXPECT_FALSE(
        GeFCopyFile(Filename((dir / "b.tif").c_str()), Filename((dir / "missing/c.tif").c_str())));
    EXPECT_FALSE(GeFCopyFile(Filename(dir.Path().c_str()), Filename((dir / "d").c_str())))
        << "a folder is not copied";
    EXPECT_EQ(test::ReadFile(dir / "b.tif"), "old");
    // Only b.tif remains: none of the three attempts left a target or a temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(FileCopy, SameFileKnowsOneFileUnderTwoNames) {
    test::TempDir dir;
    test::WriteFile(dir / "out/a.tif", "x");
    test::WriteFile(dir / "out/b.tif", "x");
    // A second directory entry for the same file: the paths differ even after normalising, so
    // comparing names would not be enough.
    fs::create_hard_link(dir / "out/a.tif", dir / "out/hard.tif");
    const Filename a((dir / "out/a.tif").c_str());
    EXPECT_TRUE(GeFSameFile(a, Filename((dir / "out/./a.tif").c_str())));
    EXPECT_TRUE(GeFSameFile(a, Filename((dir / "out/../out/a.tif").c_str())));
    EXPECT_TRUE(GeFSameFile(a, Filename((dir / "out/hard.tif").c_str())));
    EXPECT_FALSE(GeFSameFile(a, Filename((dir / "out/b.tif").c_str())))
        << "equal contents are not one file";
    EXPECT_FALSE(GeFSameFile(a, Filename((dir / "out/none.tif").c_str())));
    EXPECT_FALSE(
        GeFSameFile(Filename((dir / "none.tif").c_str()), Filename((dir / "none.tif").c_str())))
        << "a file that does not exist is no file";
}

}  // namespace
