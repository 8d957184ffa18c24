// Which layers become files and under which names: a layer whose saving a video post turned off
// gets no pass file; a second layer of one name is numbered; a file that the host renumbers
// because a file of the render has its name is told to the save callback by its new name, so the
// callback renames that file and not the other. A render of pass files alone records its frames
// as any render does, and a stop between frames names the frame it did not begin.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "../fixtures/test_files.h"
#include "api_multipass.h"
#include "api_plugin.h"
#include "core/kit_file_moves.h"
#include "core/kit_registry.h"
#include "core/kit_resource.h"
#include "render/kit_render.h"

namespace {

namespace fs = std::filesystem;

constexpr Int32 kNamingPost = 1990401;
constexpr Int32 kMaskBuffer = 2;

// What the video post does in the render at hand.
struct Plan {
    std::vector<std::pair<std::string, bool>> layers;  // name, saved
    bool mask_saved = true;
    bool rename_second_file = false;  // the save callback renames the frame's second file
    std::vector<std::string> told;    // the files that the save callback was told, by name
    Int32 files_in_frame = 0;
};
Plan* g_plan = nullptr;

bool Renaming(Int32 cmd, void*, BaseDocument*, Int32, BaseBitmap*, Filename& fn) {
    if (cmd == RDATA_SAVECALLBACK_CMD_OPEN) g_plan->files_in_frame = 0;
    if (cmd != RDATA_SAVECALLBACK_CMD_FILE) return true;
    g_plan->told.push_back(fs::path(fn.GetString().GetStd()).filename().string());
    if (++g_plan->files_in_frame == 2 && g_plan->rename_second_file)
        GeFRename(fn, fn.GetDirectory() + Filename("moved.png"));
    return true;
}

class NamingPost : public VideoPostData {
public:
    static NodeData* Alloc() { return new NamingPost; }
    void AllocateBuffers(BaseVideoPost*, Render* render, BaseDocument*) override {
        MultipassBitmap* image = render->GetBuffer(VPBUFFER_RGBA, -1);
        if (!image) return;
        for (const auto& [name, saved] : g_plan->layers) {
            MultipassBitmap* layer = image->AddLayer(nullptr, COLORMODE_RGB);
            if (!layer) continue;
            layer->SetParameter(MPBTYPE_NAME, GeData(String(name)));
            if (!saved) layer->SetParameter(MPBTYPE_SAVE, GeData(Int32{0}));
        }
        if (MultipassBitmap* mask = render->GetBuffer(VPBUFFER_OBJECTBUFFER, kMaskBuffer);
            mask && !g_plan->mask_saved)
            mask->SetParameter(MPBTYPE_SAVE, GeData(Int32{0}));
        BaseContainer settings = render->GetRenderData();
        settings.SetPointer(RDATA_SAVECALLBACK_FUNC, reinterpret_cast<void*>(&Renaming));
        render->SetRenderData(settings);
    }
    Int32 Execute(BaseVideoPost*, VideoPostStruct*) override { return RENDERRESULT_OK; }
};

Int32 P(Int32 type, const char* symbol) {
    const kit::ResParameter* p = kit::FindParameter(type, symbol);
    EXPECT_NE(p, nullptr) << symbol;
    return p ? p->id : 0;
}

// A sphere before the camera; multipass on with the object buffers "Mask" and "Matte", pass
// files passes/shot_<layer>_<frame>.png, pictures pictures/pic_<frame>.png; the video post.
class RenderPassFiles : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool registered = [] {
            kit::NodeType post;
            post.id = kNamingPost;
            post.kind = kit::NodeKind::VideoPost;
            post.name = "Naming Post";
            post.alloc = NamingPost::Alloc;
            return kit::RegisterNodeType(post);
        }();
        ASSERT_TRUE(registered);
        g_plan = &plan;
        doc = BaseDocument::Alloc();
        BaseList2D* camera = BaseList2D::Alloc(Ocamera);
        camera->GetDataInstance()->SetVector(P(Ocamera, "CAMERA_POSITION"), Vector(0, 0, -3));
        doc->InsertObject(camera);
        doc->InsertObject(BaseList2D::Alloc(Osphere), camera);
        BaseContainer* settings = rd()->GetDataInstance();
        settings->SetBool(RDATA_MULTIPASS_ENABLE, true);
        settings->SetFilename(RDATA_MULTIPASS_FILENAME, Filename((out / "passes/shot").c_str()));
        for (const auto& [number, name] : {std::pair{kMaskBuffer, "Mask"}, std::pair{3, "Matte"}}) {
            MultipassObject* entry = MultipassObject::Alloc();
            entry->GetDataInstance()->SetLong(MULTIPASSOBJECT_TYPE, VPBUFFER_OBJECTBUFFER);
            entry->GetDataInstance()->SetLong(MULTIPASSOBJECT_OBJECTBUFFER, number);
            entry->SetName(name);
            MultipassObject* last = rd()->GetFirstMultipass();
            while (last && last->GetNext()) last = last->GetNext();
            rd()->InsertMultipass(entry, last);
        }
        rd()->InsertVideoPost(static_cast<BaseVideoPost*>(BaseList2D::Alloc(kNamingPost)));
        fs::create_directories(out.Path() / "passes");
        options.width = options.height = 8;
        options.threads = 1;
        options.progress = false;
        options.output = Filename((out / "pictures").c_str());
        options.name = "pic";
    }
    void TearDown() override {
        BaseDocument::Free(doc);
        g_plan = nullptr;
    }
    RenderData* rd() const { return doc->GetActiveRenderData(); }

    // The render's files by name, as its report lists them, and the files below out (hidden
    // frame records aside); both sorted.
    void Render(std::vector<std::string>* reported, std::vector<std::string>* on_disk) {
        const kit::RenderReport report = kit::RenderDocument(doc, options);
        ASSERT_EQ(report.result, RENDERRESULT_OK) << report.error;
        for (const Filename& file : report.files)
            reported->push_back(
                fs::path(kit::CurrentFileName(file).GetString().GetStd()).filename().string());
        for (const auto& e : fs::recursive_directory_iterator(out.Path()))
            if (e.is_regular_file() && e.path().filename().string().front() != '.')
                on_disk->push_back(e.path().filename().string());
        std::sort(reported->begin(), reported->end());
        std::sort(on_disk->begin(), on_disk->end());
    }

    test::TempDir out;
    Plan plan;
    BaseDocument* doc = nullptr;
    kit::RenderOptions options;
};

TEST_F(RenderPassFiles, ALayerWhoseSavingAVideoPostTurnedOffGetsNoFile) {
    plan.layers = {{"Kept", true}, {"Unsaved", false}};
    plan.mask_saved = false;
    std::vector<std::string> reported, on_disk;
    Render(&reported, &on_disk);
    const std::vector<std::string> expected = {"pic_0000.png", "shot_Kept_0000.png",
                                               "shot_Matte_0000.png", "shot_RGB_0000.png"};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(on_disk, expected);
}

TEST_F(RenderPassFiles, LayersOfOneNameAreNumberedFromTwo) {
    plan.layers = {{"Twin", true}, {"Twin", true}, {"Twin", true}};
    std::vector<std::string> reported, on_disk;
    Render(&reported, &on_disk);
    const std::vector<std::string> expected = {
        "pic_0000.png",       "shot_Mask_0000.png",   "shot_Matte_0000.png", "shot_RGB_0000.png",
        "shot_Twin_0000.png", "shot_Twin_2_0000.png", "shot_Twin_3_0000.png"};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(on_disk, expected);
}

// The picture, pictures/shot_RGB_0000.png, has the name that the RGB pass wants when both go
// into one folder: the pass is written as shot_RGB_0000_2.png, and the callback, which renames
// the frame's second file, moves the pass and leaves the picture.
TEST_F(RenderPassFiles, TheSaveCallbackIsToldTheNameThatTheHostGaveARenumberedFile) {
    options.name = "shot_RGB";
    rd()->GetDataInstance()->SetFilename(RDATA_MULTIPASS_FILENAME,
                                         Filename((out / "pictures/shot").c_str()));
    plan.rename_second_file = true;
    std::vector<std::string> reported, on_disk;
    Render(&reported, &on_disk);
    EXPECT_EQ(plan.told.size(), 4u);
    ASSERT_GE(plan.told.size(), 2u);
    EXPECT_EQ(plan.told[0], "shot_RGB_0000.png");
    EXPECT_EQ(plan.told[1], "shot_RGB_0000_2.png");
    const std::vector<std::string> expected = {"moved.png", "shot_Mask_0000.png",
                                               "shot_Matte_0000.png", "shot_RGB_0000.png"};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(on_disk, expected);
}

// Without a picture folder the frames' records lie beside their pass files: a second render
// that skips existing frames renders none, and a record cut short is no record of a whole frame.
TEST_F(RenderPassFiles, PassFilesAloneLeaveRecordsThatASecondRenderTrusts) {
    options.output = Filename();
    options.has_frames = true;
    options.first_frame = 0;
    options.last_frame = 1;
    ASSERT_EQ(kit::RenderDocument(doc, options).result, RENDERRESULT_OK);
    EXPECT_FALSE(fs::exists(out.Path() / "pictures"));
    const fs::path record = out.Path() / "passes/.pic_0000.frame";
    ASSERT_TRUE(fs::exists(record));
    const std::string whole = test::ReadFile(record.string());

    options.skip_existing = true;
    kit::RenderReport again = kit::RenderDocument(doc, options);
    ASSERT_EQ(again.result, RENDERRESULT_OK) << again.error;
    EXPECT_EQ(again.skipped, (std::vector<Int32>{0, 1}));
    EXPECT_EQ(again.frames, 0);

    for (const int lines : {1, 2}) {
        SCOPED_TRACE(lines);
        std::size_t end = 0;
        for (int i = 0; i < lines; ++i) end = whole.find('\n', end) + 1;
        test::WriteFile(record.string(), whole.substr(0, end));
        again = kit::RenderDocument(doc, options);
        ASSERT_EQ(again.result, RENDERRESULT_OK) << again.error;
        EXPECT_EQ(again.skipped, (std::vector<Int32>{1})) << "a record of " << lines << " lines";
        EXPECT_EQ(test::ReadFile(record.string()), whole) << "frame 0 is recorded again";
    }
}

// A stop that comes while a frame's files are being reported stops the render before the next
// frame, which it names; the frames before keep their files.
TEST_F(RenderPassFiles, AStopBetweenFramesNamesTheNextFrame) {
    std::atomic<bool> stop{false};
    options.stop = &stop;
    options.has_frames = true;
    options.first_frame = 5;
    options.last_frame = 9;
    options.frame_done = [&](Int32 frame, const std::vector<Filename>&) {
        if (frame == 6) stop = true;
    };
    const kit::RenderReport report = kit::RenderDocument(doc, options);
    EXPECT_EQ(report.result, RENDERRESULT_USERBREAK);
    EXPECT_EQ(report.stopped_at, 7);
    EXPECT_EQ(report.complete, (std::vector<Int32>{5, 6}));
    EXPECT_TRUE(fs::exists(out.Path() / "pictures/pic_0006.png"));
    EXPECT_FALSE(fs::exists(out.Path() / "pictures/pic_0007.png"));
}

}  // namespace
