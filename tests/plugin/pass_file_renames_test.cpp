#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "../fixtures/test_files.h"
#include "core/kit_world.h"
#include "multipass_files.h"
#include "quiva_shaders.h"

namespace {

namespace fs = std::filesystem;

// Files that the host writes into a folder of its own, and the multipass image path /out/shot
// inside a second folder, as the render settings name them. Each host file is announced through
// the save callback as the saving thread does; closing a stage works the queue off through the
// video post.
class Renames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(fn_manager, nullptr);
        vp = BaseList2D::Alloc(ID_MULTIPASS_VP);
        ASSERT_NE(vp, nullptr);
        fn_manager->queue.FlushAll();
        fn_manager->files.Clear();
        fn_manager->naming = PassFileNaming{Filename((out / "shot").c_str()), 0, true};
        kit::ClearConsole();
    }
    void TearDown() override {
        fn_manager->queue.FlushAll();
        fn_manager->files.Clear();
        BaseList2D::Free(vp);
    }

    // The host writes `file` with `contents`; label: the layer's name, null for a buffer that
    // the video post did not label.
    void Write(const std::string& file, const std::string& contents, const char* label,
               Int32 frame = 7) {
        test::WriteFile(file, contents);
        BaseBitmap* bmp = BaseBitmap::Alloc();
        ASSERT_NE(bmp, nullptr);
        if (label) {
            bmp->SetData(PASS_MARK, GeData(static_cast<Int32>(ID_MULTIPASS_VP)));
            bmp->SetData(PASS_LAYER_NAME, GeData(String(label)));
        }
        Filename fn(file.c_str());
        MySaveCallback(RDATA_SAVECALLBACK_CMD_FILE, nullptr, nullptr, frame, bmp, fn);
        BaseBitmap::Free(bmp);
    }
    void Close(Int32 stage, Int32 frame = 7) { Call(stage, false, frame); }
    void Open(Int32 stage, Int32 frame = 7) { Call(stage, true, frame); }
    void Call(Int32 stage, bool open, Int32 frame) {
        VideoPostStruct vps;
        vps.vp = stage;
        vps.open = open;
        vps.frame = frame;
        EXPECT_EQ(vp->GetNodeData<VideoPostData>()->Execute(static_cast<BaseVideoPost*>(vp), &vps),
                  RENDERRESULT_OK);
    }
    static size_t Files(const fs::path& dir) {
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }

    test::TempDir host;
    test::TempDir out;
    BaseList2D* vp = nullptr;
};

TEST_F(Renames, GiveEachLabelledFileItsNameAndReplaceEarlierRenders) {
    test::WriteFile(out / "shot_Glow0007.tif", "earlier render");
    Write(host / "shot_RGB_0007.tif", "picture", nullptr);
    Write(host / "shot_Glow_0007.tif", "glow", "Glow");
    Write(host / "shot_Fog_0007.tif", "fog", "Fog");
    Close(VIDEOPOSTCALL_FRAME);
    EXPECT_EQ(test::ReadFile(out / "shot_Glow0007.tif"), "glow");
    EXPECT_EQ(test::ReadFile(out / "shot_Fog0007.tif"), "fog");
    EXPECT_EQ(test::ReadFile(host / "shot_RGB_0007.tif"), "picture") << "unlabelled: untouched";
    EXPECT_EQ(Files(host.Path()), 1u);
    EXPECT_EQ(Files(out.Path()), 2u);
    EXPECT_EQ(fn_manager->queue.GetCount(), 0);
    EXPECT_TRUE(kit::ConsoleLines().empty());
}

TEST_F(Renames, WaitForTheClosingOfAFrameOrSubFrame) {
    Write(host / "shot_Glow_0007.tif", "glow", "Glow");
    for (Int32 stage : {Int32{VIDEOPOSTCALL_FRAMESEQUENCE}, Int32{3}}) {
        Close(stage);
        EXPECT_EQ(fn_manager->queue.GetCount(), 1) << "stage " << stage;
    }
    VideoPostStruct opening;
    opening.vp = VIDEOPOSTCALL_FRAME;
    opening.open = true;
    vp->GetNodeData<VideoPostData>()->Execute(static_cast<BaseVideoPost*>(vp), &opening);
    EXPECT_EQ(fn_manager->queue.GetCount(), 1) << "an opening";
    Close(VIDEOPOSTCALL_SUBFRAME);
    EXPECT_EQ(fn_manager->queue.GetCount(), 0);
    EXPECT_EQ(test::ReadFile(out / "shot_Glow0007.tif"), "glow");
}

// Two entries of one name, and an entry named like the main picture with the prefix off: the
// first file takes the name, the later one keeps the host's name and the console says so.
TEST_F(Renames, NeverOverwriteAFileOfTheSameFrame) {
    Write(host / "shot_Glow_0007.tif", "first glow", "Glow");
    Write(host / "shot_Glow_2_0007.tif", "second glow", "Glow");
    Close(VIDEOPOSTCALL_FRAME);
    EXPECT_EQ(test::ReadFile(out / "shot_Glow0007.tif"), "first glow");
    EXPECT_EQ(test::ReadFile(host / "shot_Glow_2_0007.tif"), "second glow");
    const auto lines = kit::ConsoleLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Pass file " + (host / "shot_Glow_2_0007.tif") + " keeps its name: " +
                            (out / "shot_Glow0007.tif") + " is another file of frame 7");

    kit::ClearConsole();
    fn_manager->naming.prefix_name = false;
    fn_manager->naming.path = Filename((host / "shot").c_str());
    Write(host / "shot_RGB_0008.tif", "picture", nullptr, 8);
    Write(host / "shot_x_0008.tif", "pass", "shot_RGB_", 8);
    Close(VIDEOPOSTCALL_FRAME, 8);
    EXPECT_EQ(test::ReadFile(host / "shot_RGB_0008.tif"), "picture");
    EXPECT_EQ(test::ReadFile(host / "shot_x_0008.tif"), "pass");
    EXPECT_EQ(kit::ConsoleLines().size(), 1u);
}

// No rename replaces a file that the render wrote or named before, whatever frame: with no frame
// number in the names, frame 8 keeps the host's name; in name format 3, "Glow1" at frame 0 and
// "Glow" at frame 1000 want one name, and the later keeps its own. A new render forgets them.
TEST_F(Renames, NeverReplaceAFileOfAnEarlierFrameOfTheRender) {
    fn_manager->naming.name_format = NAMEFORMAT_NO_FRAME;
    Write(host / "a_0007.tif", "frame 7", "Glow", 7);
    Close(VIDEOPOSTCALL_FRAME, 7);
    Write(host / "a_0008.tif", "frame 8", "Glow", 8);
    Close(VIDEOPOSTCALL_FRAME, 8);
    EXPECT_EQ(test::ReadFile(out / "shot_Glow.tif"), "frame 7");
    EXPECT_EQ(test::ReadFile(host / "a_0008.tif"), "frame 8");
    auto lines = kit::ConsoleLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Pass file " + (host / "a_0008.tif") + " keeps its name: " +
                            (out / "shot_Glow.tif") + " is another file of frame 7");

    Open(VIDEOPOSTCALL_FRAMESEQUENCE);
    kit::ClearConsole();
    fn_manager->naming.name_format = NAMEFORMAT_NUMBER3_EXT;
    Write(host / "glow1_0000.tif", "Glow1 at 0", "Glow1", 0);
    Close(VIDEOPOSTCALL_FRAME, 0);
    Write(host / "glow_1000.tif", "Glow at 1000", "Glow", 1000);
    Close(VIDEOPOSTCALL_FRAME, 1000);
    EXPECT_EQ(test::ReadFile(out / "shot_Glow1000.tif"), "Glow1 at 0");
    EXPECT_EQ(test::ReadFile(host / "glow_1000.tif"), "Glow at 1000");
    lines = kit::ConsoleLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Pass file " + (host / "glow_1000.tif") + " keeps its name: " +
                            (out / "shot_Glow1000.tif") + " is another file of frame 0");

    // The next render replaces the files of this one as those of any earlier render.
    Open(VIDEOPOSTCALL_FRAMESEQUENCE);
    kit::ClearConsole();
    Write(host / "glow_1000.tif", "next render", "Glow", 1000);
    Close(VIDEOPOSTCALL_FRAME, 1000);
    EXPECT_EQ(test::ReadFile(out / "shot_Glow1000.tif"), "next render");
    EXPECT_TRUE(kit::ConsoleLines().empty());
}

// A render that stopped before closing its frame leaves renames queued; the next render begins
// with none of them, whether the video post first prepares its buffers or opens the render.
TEST_F(Renames, ARenderThatStoppedLeavesNothingToTheNext) {
    for (bool prepare : {false, true}) {
        Write(host / "stopped_0007.tif", "stopped", "Glow");
        ASSERT_EQ(fn_manager->queue.GetCount(), 1);
        if (prepare)
            vp->GetNodeData<VideoPostData>()->AllocateBuffers(static_cast<BaseVideoPost*>(vp),
                                                              nullptr, nullptr);
        else
            Open(VIDEOPOSTCALL_FRAMESEQUENCE);
        EXPECT_EQ(fn_manager->queue.GetCount(), 0) << prepare;
        EXPECT_TRUE(fn_manager->files.Empty()) << prepare;
        Close(VIDEOPOSTCALL_FRAME);
        EXPECT_TRUE(fs::exists(host / "stopped_0007.tif")) << prepare;
        EXPECT_FALSE(fs::exists(out / "shot_Glow0007.tif")) << prepare;
    }
}

TEST_F(Renames, DeleteNothingThatIsNotADifferentWrittenFile) {
    fn_manager->naming.path = Filename((host / "shot").c_str());
    // One file spelled two ways: it already has its name.
    test::WriteFile(host / "shot_Glow0007.tif", "glow");
    Write(host / "./shot_Glow0007.tif", "glow", "Glow");
    Close(VIDEOPOSTCALL_FRAME);
    EXPECT_EQ(test::ReadFile(host / "shot_Glow0007.tif"), "glow");
    EXPECT_TRUE(kit::ConsoleLines().empty());

    // A written file that is gone leaves the target of an earlier render alone.
    test::WriteFile(host / "shot_Fog0008.tif", "earlier fog");
    Write(host / "fog_0008.tif", "fog", "Fog", 8);
    fs::remove(host / "fog_0008.tif");
    Close(VIDEOPOSTCALL_FRAME, 8);
    EXPECT_EQ(test::ReadFile(host / "shot_Fog0008.tif"), "earlier fog");
    const auto lines = kit::ConsoleLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Pass file " + (host / "fog_0008.tif") + " is missing: nothing is named " +
                            (host / "shot_Fog0008.tif"));
}

TEST_F(Renames, LeaveAFileThatCannotBeRenamedAndSaySo) {
    fn_manager->naming.path = Filename((out / "missing/shot").c_str());
    Write(host / "shot_Glow_0007.tif", "glow", "Glow");
    Close(VIDEOPOSTCALL_FRAME);
    EXPECT_EQ(test::ReadFile(host / "shot_Glow_0007.tif"), "glow");
    const auto lines = kit::ConsoleLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Pass file " + (host / "shot_Glow_0007.tif") +
                            " keeps its name: it cannot be renamed to " +
                            (out / "missing/shot_Glow0007.tif") + ": No such file or directory");
}

TEST_F(Renames, CrossFileSystemsByCopyThenDelete) {
    test::TempDir other("/dev/shm");
    ASSERT_FALSE(other.Path().empty()) << "/dev/shm cannot hold a folder";
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(other.Path().c_str(), &a), 0);
    ASSERT_EQ(::stat(out.Path().c_str(), &b), 0);
    ASSERT_NE(a.st_dev, b.st_dev) << "the test needs two file systems";
    test::WriteFile(out / "shot_Glow0007.tif", "earlier render");
    Write(other / "shot_Glow_0007.tif", "glow", "Glow");
    Close(VIDEOPOSTCALL_FRAME);
    EXPECT_EQ(test::ReadFile(out / "shot_Glow0007.tif"), "glow");
    EXPECT_FALSE(fs::exists(other / "shot_Glow_0007.tif"));
    EXPECT_EQ(Files(out.Path()), 1u);
    EXPECT_TRUE(kit::ConsoleLines().empty());
}

// The save callback on a saving thread appends while a render thread works the queue off at the
// closings: every file ends under its name, and the lock keeps both sides apart.
TEST_F(Renames, SaveCallbackAgainstExecuteOnTwoThreads) {
    constexpr Int32 kFrames = 60;
    std::thread saving([&] {
        for (Int32 frame = 0; frame < kFrames; ++frame)
            Write(host / ("glow_" + std::to_string(frame) + ".tif"), std::to_string(frame), "Glow",
                  frame);
    });
    std::thread rendering([&] {
        for (Int32 i = 0; i < kFrames * 4; ++i) Close(VIDEOPOSTCALL_SUBFRAME, i);
    });
    saving.join();
    rendering.join();
    Close(VIDEOPOSTCALL_FRAME, kFrames);
    for (Int32 frame = 0; frame < kFrames; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "shot_Glow%04d.tif", frame);
        EXPECT_EQ(test::ReadFile(out / name), std::to_string(frame)) << name;
    }
    EXPECT_EQ(Files(host.Path()), 0u);
}

}  // namespace
