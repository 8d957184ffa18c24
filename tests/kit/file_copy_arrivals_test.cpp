// Files that arrive by copy: a copy and delete in place of a rename across file systems makes a
// file of the render like any it wrote, so a later file of the same render never takes its name;
// a named pipe is no file to copy, and the copy says so at once instead of waiting for a writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "../fixtures/test_files.h"
#include "api_plugin.h"
#include "render/kit_render_files.h"

namespace {

namespace fs = std::filesystem;

// Another file system than the temporary folder's, as in the copy tests.
const fs::path kOtherFileSystem = "/dev/shm";

TEST(FileCopyArrivals, AFileMovedAcrossFileSystemsIsNeverReplacedByTheRender) {
    test::TempDir here;
    test::TempDir there(kOtherFileSystem);
    ASSERT_FALSE(there.Path().empty()) << kOtherFileSystem << " cannot hold a folder";
    const struct {
        const char* name;
        const test::TempDir& from;
    } cases[] = {{"across file systems", there}, {"within one", here}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kit::BeginRenderFiles();
        test::WriteFile(c.from / "pass.png", "pass");
        const Filename from((c.from / "pass.png").c_str());
        kit::NoteRenderFile(from);  // the render wrote it
        const Filename to((here / "Glow0001.png").c_str());
        // What a plug-in does when a rename fails: copy, then delete the source.
        if (!GeFRename(from, to)) {
            ASSERT_TRUE(GeFCopyFile(from, to));
            ASSERT_TRUE(GeFKill(from));
        }
        const Filename next = kit::FreeRenderFileName(to);
        EXPECT_EQ(next.GetString().GetStd(), here / "Glow0001_2.png");
        fs::remove(here / "Glow0001.png");
    }
    kit::BeginRenderFiles();
}

TEST(FileCopyArrivals, ACopyFromANamedPipeFailsAtOnce) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // In a child with an alarm: a copy that waits for a writer would hold the suite.
    EXPECT_EXIT(
        {
            alarm(10);
            const bool copied =
                GeFCopyFile(Filename((dir / "pipe").c_str()), Filename((dir / "copy.png").c_str()));
            std::_Exit(copied ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(dir / "copy.png"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1)
        << "nothing is left beside the target";
}

}  // namespace
