/*
 * Drives the save callback directly, without a render, and compares the pass-file names it queues
 * with a table of expected ones. For each row the first test writes the naming settings into the
 * shared fn_manager, empties its queue, puts the row's layer name on one reused bitmap and calls
 * MySaveCallback. The wanted name is then read back from the queue, while the name that the host
 * passed in must come out unchanged. The second test needs none of that state and checks how
 * PassImagePath joins an image path with a document folder.
 */
#include <gtest/gtest.h>

#include "multipass_files.h"
#include "quiva_shaders.h"

namespace {

struct NameCase {
    const char* what;
    // Folder and image name in one. A dot in its last part belongs to the name and is not cut off
    // as an extension: "/out/shot.v001" gives "/out/shot.v001_Glow0007.tif".
    const char* path;
    // When false, the image name and its underscore are dropped but the folder stays: "/out/shot"
    // with "Glow" gives "/out/Glow0007.tif".
    bool prefix;
    // Formats 0, 1, 2 and 6 pad the frame to four digits, 3, 4 and 5 to three. 2, 5 and 6 put a
    // dot before it, and 0, 3 and 6 end with the host file's extension.
    Int32 format;
    // Slashes, backslashes and control bytes become underscores, as do leading dots, so the name
    // cannot leave the folder: "../../x" turns into "___.._x". Later dots and UTF-8 bytes stay.
    const char* layer;
    // Padding is a minimum width, so longer numbers keep all their digits. -1 means no number, and
    // then even format 2 takes the extension; other negatives are padded after the sign, -5
    // becoming "-0005".
    Int32 frame;
    // Supplies only the extension, which must follow a dot in the last path part;
    // "/tmp/run.1/shot_pass" has none.
    const char* written;
    const char* want;  // "" when the file keeps the host's name
};

// Its folder and base name differ from those of the wanted names, so a result built from the wrong
// path would show.
constexpr const char* kHostFile = "/tmp/render/shot_pass.tif";

// Pass-file names for every name format and switch, the frame digits, the extension rules, and
// layer or image names that are not plain words.
const NameCase kNames[] = {
    {"format 0", "/out/shot", true, 0, "Glow", 7, kHostFile, "/out/shot_Glow0007.tif"},
    {"prefix off", "/out/shot", false, 0, "Glow", 7, kHostFile, "/out/Glow0007.tif"},
    {"format 1", "/out/shot", true, 1, "Glow", 7, kHostFile, "/out/shot_Glow0007"},
    {"format 2", "/out/shot", true, 2, "Glow", 7, kHostFile, "/out/shot_Glow.0007"},
    {"format 3", "/out/shot", true, 3, "Glow", 7, kHostFile, "/out/shot_Glow007.tif"},
    {"format 4", "/out/shot", true, 4, "Glow", 7, kHostFile, "/out/shot_Glow007"},
    {"format 5", "/out/shot", true, 5, "Glow", 7, kHostFile, "/out/shot_Glow.007"},
    {"format 6", "/out/shot", true, 6, "Glow", 7, kHostFile, "/out/shot_Glow.0007.tif"},
    {"format 6 prefix off", "/out/shot", false, 6, "Glow", 7, kHostFile, "/out/Glow.0007.tif"},
    {"format 3 frame 999", "/out/shot", true, 3, "Glow", 999, kHostFile, "/out/shot_Glow999.tif"},
    {"format 3 frame 1234", "/out/shot", true, 3, "Glow", 1234, kHostFile,
     "/out/shot_Glow1234.tif"},
    {"format 5 frame 1000", "/out/shot", true, 5, "Glow", 1000, kHostFile, "/out/shot_Glow.1000"},
    {"frame 0", "/out/shot", true, 0, "Glow", 0, kHostFile, "/out/shot_Glow0000.tif"},
    {"frame 9999", "/out/shot", true, 0, "Glow", 9999, kHostFile, "/out/shot_Glow9999.tif"},
    {"frame 12345", "/out/shot", true, 4, "Glow", 12345, kHostFile, "/out/shot_Glow12345"},
    {"frame 100000 keeps all digits", "/out/shot", true, 0, "Glow", 100000, kHostFile,
     "/out/shot_Glow100000.tif"},
    {"frame 200000 keeps all digits", "/out/shot", true, 2, "Glow", 200000, kHostFile,
     "/out/shot_Glow.200000"},
    {"frame -1 has no number", "/out/shot", true, 0, "Glow", -1, kHostFile, "/out/shot_Glow.tif"},
    {"frame -1 format 2", "/out/shot", true, 2, "Glow", -1, kHostFile, "/out/shot_Glow.tif"},
    {"format -1 has no number", "/out/shot", true, -1, "Glow", 7, kHostFile, "/out/shot_Glow.tif"},
    {"pre-roll frame -5", "/out/shot", true, 0, "Glow", -5, kHostFile, "/out/shot_Glow-0005.tif"},
    {"pre-roll frame -12 format 5", "/out/shot", true, 5, "Glow", -12, kHostFile,
     "/out/shot_Glow.-012"},
    {"lowest frame", "/out/shot", true, 1, "Glow", -2147483647 - 1, kHostFile,
     "/out/shot_Glow-2147483648"},
    {"host file without extension", "/out/shot", true, 0, "Glow", 7, "/tmp/render/shot_pass",
     "/out/shot_Glow0007"},
    {"host file ending in a dot", "/out/shot", true, 0, "Glow", 7, "/tmp/render/shot_pass.",
     "/out/shot_Glow0007"},
    {"no extension, format 6 ends in a dot", "/out/shot", true, 6, "Glow", 7,
     "/tmp/render/shot_pass", "/out/shot_Glow.0007."},
    {"dot in a host folder is no extension", "/out/shot", true, 0, "Glow", 7,
     "/tmp/run.1/shot_pass", "/out/shot_Glow0007"},
    {"dot in the image name", "/out/shot.v001", true, 0, "Glow", 7, kHostFile,
     "/out/shot.v001_Glow0007.tif"},
    {"dot in the image name, format 2", "/out/shot.v001", true, 2, "Glow", 7, kHostFile,
     "/out/shot.v001_Glow.0007"},
    {"dot in the image name, no extension", "/out/shot.v001", true, 0, "Glow", 7,
     "/tmp/render/shot_pass", "/out/shot.v001_Glow0007"},
    {"dot in the layer name", "/out/shot", false, 0, "Glow.v2", 7, kHostFile,
     "/out/Glow.v20007.tif"},
    {"dot in the layer name, frame -1", "/out/shot", false, 0, "Glow.v2", -1,
     "/tmp/render/shot_pass", "/out/Glow.v2"},
    {"image at the root", "/shot", true, 0, "Glow", 7, kHostFile, "/shot_Glow0007.tif"},
    {"layer name climbing up", "/out/shot", true, 0, "../../x", 7, kHostFile,
     "/out/shot____.._x0007.tif"},
    {"layer name as absolute path", "/out/shot", false, 0, "/etc/x", 7, kHostFile,
     "/out/_etc_x0007.tif"},
    {"layer name with a folder", "/out/shot", false, 1, "a/b", 7, kHostFile, "/out/a_b0007"},
    {"layer name with a backslash", "/out/shot", false, 1, "a\\b", 7, kHostFile, "/out/a_b0007"},
    {"layer name with control bytes", "/out/shot", false, 1, "a\nb\tc\x7f", 7, kHostFile,
     "/out/a_b_c_0007"},
    {"layer name of dots alone", "/out/shot", false, 0, "..", -1, "/tmp/render/shot_pass",
     "/out/__"},
    {"hidden layer name", "/out/shot", false, 0, ".glow", 7, kHostFile, "/out/_glow0007.tif"},
    {"layer name in UTF-8", "/out/shot", false, 0, "Gl\xc3\xbch", 7, kHostFile,
     "/out/Gl\xc3\xbch0007.tif"},
    {"empty path keeps the host's name", "", true, 0, "Glow", 7, kHostFile, ""},
    {"empty layer name keeps the host's name", "/out/shot", true, 0, "", 7, kHostFile, ""},
    {"unknown format keeps the host's name", "/out/shot", true, 7, "Glow", 7, kHostFile, ""},
};

// The save callback queues each name for a labelled layer, and nothing when the file keeps the
// host's name.
TEST(PassFileNames, FollowTheRenderSettings) {
    ASSERT_NE(fn_manager, nullptr);
    BaseBitmap* bmp = BaseBitmap::Alloc();
    ASSERT_NE(bmp, nullptr);
    // The mark stays on the bitmap for the whole loop; only the layer name changes from row to
    // row.
    bmp->SetData(PASS_MARK, GeData(static_cast<Int32>(ID_MULTIPASS_VP)));
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.what);
        // The order here is path, format, prefix, whereas NameCase lists prefix before format.
        fn_manager->naming = PassFileNaming{Filename(c.path), c.format, c.prefix};
        // Without this, an entry left by the previous row would be counted and read at index 0.
        fn_manager->queue.FlushAll();
        bmp->SetData(PASS_LAYER_NAME, GeData(String(c.layer)));
        Filename written(c.written);
        // True is expected even for rows that queue nothing: keeping the host's name is not a
        // failure.
        EXPECT_TRUE(
            MySaveCallback(RDATA_SAVECALLBACK_CMD_FILE, nullptr, nullptr, c.frame, bmp, written));
        EXPECT_EQ(written.GetString().GetStd(), c.written) << "the host's name is not changed";
        // Fetched before the count is known, so it is used only after the checks below.
        const BaseContainer* rename = fn_manager->queue.GetContainerInstance(0);
        if (!*c.want) {
            EXPECT_EQ(fn_manager->queue.GetCount(), 0);
            continue;
        }
        // ASSERT rather than EXPECT, because the lines below dereference the entry.
        ASSERT_EQ(fn_manager->queue.GetCount(), 1);
        ASSERT_NE(rename, nullptr);
        EXPECT_EQ(rename->GetFilename(RENAME_WRITTEN).GetString().GetStd(), c.written);
        EXPECT_EQ(rename->GetFilename(RENAME_WANTED).GetString().GetStd(), c.want);
    }
    // fn_manager outlives this test, so its lists are emptied for whatever runs next.
    fn_manager->queue.FlushAll();
    fn_manager->files.Clear();
    BaseBitmap::Free(bmp);
}

TEST(PassFileNames, RelativeImagePathLiesInTheDocumentFolder) {
    EXPECT_EQ(PassImagePath("renders/shot", "/projects/a").GetString().GetStd(),
              "/projects/a/renders/shot");
    EXPECT_EQ(PassImagePath("/out/shot", "/projects/a").GetString().GetStd(), "/out/shot");
    // A document folder alone does not make a path; an empty image path stays empty.
    EXPECT_FALSE(PassImagePath("", "/projects/a").Content());
    EXPECT_FALSE(PassImagePath("renders/shot", "").Content())
        << "a relative path without a document folder would land in the working folder";
}

}  // namespace
