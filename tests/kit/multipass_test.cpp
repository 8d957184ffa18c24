// Multipass renders in the host kit: multipass images and layers, the render settings' lists,
// the colour transformation, and renders that fill object buffers, host passes and video-post
// layers and write them as pass files on a saving thread, with the video posts' stages around.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../fixtures/test_files.h"
#include "api_multipass.h"
#include "core/kit_registry.h"
#include "core/kit_resource.h"
#include "render/kit_image_io.h"
#include "render/kit_pixel_pool.h"
#include "render/kit_render.h"

namespace {

namespace fs = std::filesystem;

enum : Int32 {
    ID_RECORD_WRITER = 1990301,
    ID_LAYER_MAKER = 1990302,
    ID_LATE_POST = 1990303,
    TEST_LAYER_USERID = 77,
    TEST_BUFFER = 3,
};

// Writes into every sample's record: (0.25 + f, 2.5, 0.75) into the layers whose user ID is
// TEST_LAYER_USERID, f being how far the document's time lies past a whole frame (0 at whole
// frames), and 0.5 into object buffer TEST_BUFFER. Counts the samples that had a record.
class RecordWriter : public ShaderData {
public:
    static NodeData* Alloc() { return new RecordWriter; }
    Vector Output(BaseShader*, ChannelData* cd) override {
        const MultipassRecord* record = cd->vd ? cd->vd->multipass : nullptr;
        if (!record) return Vector(1.0, 1.0, 1.0);
        with_record.fetch_add(1, std::memory_order_relaxed);
        for (Int32 i = 0; i < record->layer_count; ++i) {
            const MultipassLayerSlot& slot = record->layers[i];
            if (slot.layer->GetParameter(MPBTYPE_USERID).GetLong() != TEST_LAYER_USERID) continue;
            const Float frames = cd->t * kit::kFramesPerSecond;
            record->values[slot.index] = 0.25 + (frames - std::floor(frames + 1e-9));
            record->values[slot.index + 1] = 2.5;
            record->values[slot.index + 2] = 0.75;
        }
        for (Int32 i = 0; i < record->buffer_count; ++i)
            if (record->buffers[i].number == TEST_BUFFER) *record->buffers[i].value = 0.5;
        return Vector(1.0, 1.0, 1.0);
    }
    std::atomic<Int64> with_record{0};
};

// What the test video posts saw, in order, across both of them.
struct Call {
    Int32 post;  // ID_LAYER_MAKER or ID_LATE_POST
    Int32 stage;
    bool open;
    Int32 frame;
    Int32 subframe;
};
struct Journal {
    std::mutex mutex;
    std::vector<Call> calls;
    std::vector<std::thread::id> execute_threads;
    std::vector<Int32> callback_commands;
    std::vector<std::thread::id> callback_threads;
    std::vector<std::string> callback_files;
    std::vector<bool> callback_file_existed;
    std::vector<std::string> missing_at_close;  // pass files absent when a frame closed
    std::vector<std::string> written;           // files the callback saw, for the closing check
    std::vector<Int32> callback_frames;
    BaseContainer settings_in_allocate;
    bool image_in_allocate = false;
    bool diffuse_in_allocate = false;
    bool nested_buffer_in_allocate = true;
};
Journal* journal = nullptr;

bool SaveCallback(Int32 cmd, void* userdata, BaseDocument*, Int32 frame, BaseBitmap* bmp,
                  Filename& fn) {
    auto* j = static_cast<Journal*>(userdata);
    std::lock_guard lock(j->mutex);
    j->callback_commands.push_back(cmd);
    j->callback_threads.push_back(std::this_thread::get_id());
    j->callback_frames.push_back(frame);
    if (cmd == RDATA_SAVECALLBACK_CMD_FILE) {
        j->callback_files.push_back(fn.GetString().GetStd());
        j->callback_file_existed.push_back(bmp && GeFExist(fn));
        j->written.push_back(fn.GetString().GetStd());
    }
    return true;
}

// Adds one layer ("Glow", user ID TEST_LAYER_USERID) and installs the save callback; records
// its stages.
class LayerMaker : public VideoPostData {
public:
    static NodeData* Alloc() { return new LayerMaker; }
    void AllocateBuffers(BaseVideoPost*, Render* render, BaseDocument*) override {
        std::lock_guard lock(journal->mutex);
        MultipassBitmap* image = render->GetBuffer(VPBUFFER_RGBA, -1);
        journal->image_in_allocate = image != nullptr;
        journal->diffuse_in_allocate = render->GetBuffer(VPBUFFER_DIFFUSE, 0) != nullptr;
        journal->nested_buffer_in_allocate = render->GetBuffer(VPBUFFER_OBJECTBUFFER, 9) != nullptr;
        if (!image) return;
        MultipassBitmap* layer = image->AddLayer(nullptr, COLORMODE_RGB);
        layer->SetParameter(MPBTYPE_NAME, GeData(String("Glow")));
        layer->SetParameter(MPBTYPE_USERID, GeData(Int32{TEST_LAYER_USERID}));
        BaseContainer settings = render->GetRenderData();
        journal->settings_in_allocate = settings;
        settings.SetPointer(RDATA_SAVECALLBACK_FUNC, reinterpret_cast<void*>(&SaveCallback));
        settings.SetPointer(RDATA_SAVECALLBACK_USERDATA, journal);
        render->SetRenderData(settings);
    }
    Int32 Execute(BaseVideoPost*, VideoPostStruct* vps) override {
        std::lock_guard lock(journal->mutex);
        journal->calls.push_back({ID_LAYER_MAKER, vps->vp, vps->open, vps->frame, vps->subframe});
        journal->execute_threads.push_back(std::this_thread::get_id());
        if (vps->vp == VIDEOPOSTCALL_FRAME && !vps->open)
            for (const std::string& file : journal->written)
                if (!GeFExist(Filename(file.c_str()))) journal->missing_at_close.push_back(file);
        return RENDERRESULT_OK;
    }
};

// A video post of lower priority: called after LayerMaker.
class LatePost : public VideoPostData {
public:
    static NodeData* Alloc() { return new LatePost; }
    Int32 Execute(BaseVideoPost*, VideoPostStruct* vps) override {
        std::lock_guard lock(journal->mutex);
        journal->calls.push_back({ID_LATE_POST, vps->vp, vps->open, vps->frame, vps->subframe});
        return RENDERRESULT_OK;
    }
};

void RegisterTestTypes() {
    static const bool done = [] {
        kit::NodeType shader;
        shader.id = ID_RECORD_WRITER;
        shader.kind = kit::NodeKind::Shader;
        shader.name = "Record Writer";
        shader.alloc = RecordWriter::Alloc;
        kit::NodeType maker;
        maker.id = ID_LAYER_MAKER;
        maker.kind = kit::NodeKind::VideoPost;
        maker.name = "Layer Maker";
        maker.alloc = LayerMaker::Alloc;
        maker.priority = 500;
        kit::NodeType late = maker;
        late.id = ID_LATE_POST;
        late.name = "Late Post";
        late.alloc = LatePost::Alloc;
        late.priority = 10;
        return kit::RegisterNodeType(shader) && kit::RegisterNodeType(maker) &&
               kit::RegisterNodeType(late);
    }();
    ASSERT_TRUE(done);
}

Int32 P(Int32 type, const char* symbol) {
    const kit::ResParameter* p = kit::FindParameter(type, symbol);
    EXPECT_NE(p, nullptr) << symbol;
    return p ? p->id : 0;
}

MultipassObject* Entry(Int32 type, Int32 number, const char* name) {
    MultipassObject* entry = MultipassObject::Alloc();
    EXPECT_NE(entry, nullptr);
    entry->GetDataInstance()->SetLong(MULTIPASSOBJECT_TYPE, type);
    entry->GetDataInstance()->SetLong(MULTIPASSOBJECT_OBJECTBUFFER, number);
    entry->SetName(name);
    return entry;
}

MultipassObject* Last(RenderData* rd) {
    MultipassObject* last = rd->GetFirstMultipass();
    while (last && last->GetNext()) last = last->GetNext();
    return last;
}

// ---- Images, lists, colours ---------------------------------------------------------------------

TEST(MultipassBitmap, LayersKeepTheirOrderParametersAndSize) {
    MultipassBitmap* image = MultipassBitmap::Alloc(8, 4, COLORMODE_RGB);
    ASSERT_NE(image, nullptr);
    MultipassBitmap* a = image->AddLayer(nullptr, COLORMODE_RGB);
    MultipassBitmap* c = image->AddLayer(a, COLORMODE_GRAY, true);
    MultipassBitmap* b = image->AddLayer(a, COLORMODE_RGB);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(image->GetLayerCount(), 3);
    EXPECT_EQ(image->GetLayerNum(0), a);
    EXPECT_EQ(image->GetLayerNum(1), b);
    EXPECT_EQ(image->GetLayerNum(2), c);
    EXPECT_EQ(image->GetLayerNum(3), nullptr);
    EXPECT_EQ(image->GetLayerNum(-1), nullptr);
    EXPECT_EQ(b->GetBw(), 8);
    EXPECT_EQ(b->GetBh(), 4);
    EXPECT_EQ(a->GetParameter(MPBTYPE_SHOW).GetLong(), 1);
    EXPECT_EQ(c->GetParameter(MPBTYPE_SHOW).GetLong(), 0);  // hidden
    EXPECT_EQ(c->GetParameter(MPBTYPE_SAVE).GetLong(), 1);
    EXPECT_TRUE(b->SetParameter(MPBTYPE_USERSUBID, GeData(Int32{7})));
    EXPECT_EQ(b->GetParameter(MPBTYPE_USERSUBID).GetLong(), 7);
    b->SetPixelColor(1, 1, Vector(3.0, -1.0, 0.5));  // layers keep values beyond 0..1
    EXPECT_EQ(b->GetPixelColor(1, 1), Vector(3.0, -1.0, 0.5));
    EXPECT_EQ(b->AddLayer(nullptr, COLORMODE_RGB), nullptr);  // layers have no layers
    EXPECT_EQ(image->AddLayer(nullptr, 99), nullptr);
    // Each layer has a paint bitmap node of its own, which it frees with itself; the image none.
    EXPECT_EQ(image->GetPaintBitmap(), nullptr);
    ASSERT_NE(b->GetPaintBitmap(), nullptr);
    EXPECT_EQ(b->GetPaintBitmap()->GetType(), Tpaintbitmap);
    EXPECT_NE(a->GetPaintBitmap(), b->GetPaintBitmap());
    BaseLink paint;
    paint.SetLink(b->GetPaintBitmap());
    EXPECT_TRUE(b->GetPaintBitmap()->SetParameter(
        DescID(DescLevel(P(Tpaintbitmap, "PAINTBITMAP_NAME"))), GeData(String("Glow")), 0));
    EXPECT_EQ(b->GetPaintBitmap()->GetDataInstance()->GetString(1006), "Glow");
    EXPECT_TRUE(image->DeleteLayer(b));
    EXPECT_EQ(paint.GetLinkAtom(nullptr), nullptr);
    EXPECT_FALSE(image->DeleteLayer(b));
    EXPECT_EQ(image->GetLayerCount(), 2);
    MultipassBitmap::Free(image);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(MultipassBitmap::Alloc(0, 4, COLORMODE_RGB), nullptr);
}

TEST(TransformColor, LinearToViewFollowsTheDisplayCurve) {
    const struct {
        Float in, out;
    } cases[] = {{0.0, 0.0},      {-0.5, 0.0},      {0.002, 0.02584}, {0.0031308, 0.04045},
                 {0.5, 0.735357}, {0.18, 0.461356}, {1.0, 1.0},       {2.0, 1.353256}};
    for (const auto& c : cases) {
        const Vector v = TransformColor(Vector(c.in, c.in, c.in), 10);
        EXPECT_NEAR(v.x, c.out, 1e-5) << c.in;
        EXPECT_EQ(v.x, v.z);
    }
    EXPECT_EQ(TransformColor(Vector(0.5, -1.0, 2.0), 11), Vector(0.5, -1.0, 2.0));
}

TEST(RenderDataLists, EntriesNestAndUndoRestoresThem) {
    BaseDocument* doc = BaseDocument::Alloc();
    RenderData* rd = doc->GetActiveRenderData();
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(rd->GetFirstMultipass(), nullptr);
    MultipassObject* a = Entry(VPBUFFER_OBJECTBUFFER, 1, "a");
    MultipassObject* c = Entry(VPBUFFER_OBJECTBUFFER, 3, "c");
    MultipassObject* child = Entry(VPBUFFER_OBJECTBUFFER, 9, "child");
    MultipassObject* grandchild = Entry(VPBUFFER_OBJECTBUFFER, 10, "grandchild");
    rd->InsertMultipass(a);
    rd->InsertMultipass(c, a);
    child->InsertUnder(a);
    grandchild->InsertUnder(child);
    MultipassObject* b = Entry(VPBUFFER_SHADOW, 0, "b");
    rd->InsertMultipass(b, a);
    EXPECT_EQ(rd->GetFirstMultipass(), a);
    EXPECT_EQ(a->GetNext(), b);
    EXPECT_EQ(b->GetNext(), c);
    EXPECT_EQ(a->GetDown(), child);
    EXPECT_EQ(child->GetDown(), grandchild);
    EXPECT_EQ(grandchild->GetDocument(), doc);
    // A predecessor in a child list puts the new entry into that list.
    MultipassObject* sibling = Entry(VPBUFFER_OBJECTBUFFER, 11, "sibling");
    rd->InsertMultipass(sibling, child);
    EXPECT_EQ(child->GetNext(), sibling);
    EXPECT_EQ(sibling->GetUp(), a);

    // One undo step takes a new entry out again; another puts a deleted subtree back.
    MultipassObject* added = Entry(VPBUFFER_OBJECTBUFFER, 4, "added");
    ASSERT_TRUE(doc->StartUndo());
    rd->InsertMultipass(added, Last(rd));
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_NEW, added));
    ASSERT_TRUE(doc->EndUndo());
    ASSERT_TRUE(doc->StartUndo());
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_DELETE, a));
    BaseList2D* freed = a;
    BaseList2D::Free(freed);
    ASSERT_TRUE(doc->EndUndo());
    EXPECT_EQ(rd->GetFirstMultipass(), b);
    ASSERT_TRUE(doc->DoUndo());
    MultipassObject* back = rd->GetFirstMultipass();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetName(), String("a"));
    ASSERT_NE(back->GetDown(), nullptr);
    EXPECT_EQ(back->GetDown()->GetName(), String("child"));
    ASSERT_NE(back->GetDown()->GetDown(), nullptr);
    EXPECT_EQ(back->GetDown()->GetDown()->GetName(), String("grandchild"));
    ASSERT_TRUE(doc->DoUndo());
    EXPECT_EQ(Last(rd)->GetName(), String("c"));

    // A copy of the render settings copies the whole list.
    auto* copy = static_cast<RenderData*>(rd->GetClone(0, nullptr));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->GetFirstMultipass(), nullptr);
    EXPECT_EQ(copy->GetFirstMultipass()->GetDown()->GetDown()->GetName(), String("grandchild"));
    RenderData::Free(copy);
    BaseDocument::Free(doc);
}

TEST(LockWord, SpinLockExcludesOtherThreadsThread) {
    Int32 word = 0;
    Int64 counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                GeSpinLock(&word);
                ++counter;
                GeSpinUnlock(&word);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(word, 0);
}

TEST(Files, KillFlagsDecideWhatGoes) {
    test::TempDir dir;
    test::WriteFile(dir / "full/x.txt", "x");
    test::WriteFile(dir / "locked.txt", "l");
    fs::create_directories(dir.Path() / "empty");
    chmod((dir / "locked.txt").c_str(), 0444);
    EXPECT_FALSE(GeFKill(Filename((dir / "locked.txt").c_str())));
    EXPECT_TRUE(GeFKill(Filename((dir / "locked.txt").c_str()), GE_FKILL_FORCE));
    EXPECT_FALSE(GeFKill(Filename((dir / "empty").c_str())));
    EXPECT_TRUE(GeFKill(Filename((dir / "empty").c_str()), GE_FKILL_DIRECTORY));
    EXPECT_FALSE(GeFKill(Filename((dir / "full").c_str()), GE_FKILL_DIRECTORY));
    EXPECT_TRUE(GeFKill(Filename((dir / "full").c_str()), GE_FKILL_RECURSIVE));
    EXPECT_FALSE(fs::exists(dir / "full/x.txt"));
    EXPECT_FALSE(GeFKill(Filename((dir / "none").c_str()), GE_FKILL_RECURSIVE));
}

// ---- Renders ------------------------------------------------------------------------------------

constexpr Int32 kSize = 24;

// A unit sphere that fills the middle of the picture, its colour channel sampling a
// RecordWriter; the render settings have multipass on with an object buffer, a diffuse pass, an
// entry of an unknown type and a nested object buffer, and the two test video posts.
class MultipassRender : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestTypes();
        journal = &journal_;
        doc = BaseDocument::Alloc();
        ASSERT_NE(doc, nullptr);
        BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
        doc->InsertMaterial(mat);
        writer = BaseShader::Alloc(ID_RECORD_WRITER);
        mat->InsertShader(writer);
        mat->GetDataInstance()->SetLink(P(Mmaterial, "MATERIAL_COLOR_SHADER"), writer);
        BaseList2D* camera = BaseList2D::Alloc(Ocamera);
        camera->GetDataInstance()->SetVector(P(Ocamera, "CAMERA_POSITION"), Vector(0, 0, -3));
        doc->InsertObject(camera);
        BaseList2D* sphere = BaseList2D::Alloc(Osphere);
        sphere->GetDataInstance()->SetLink(P(Osphere, "SPHERE_MATERIAL"), mat);
        doc->InsertObject(sphere);

        rd = doc->GetActiveRenderData();
        BaseContainer* settings = rd->GetDataInstance();
        settings->SetBool(RDATA_MULTIPASS_ENABLE, true);
        settings->SetFilename(RDATA_MULTIPASS_FILENAME, Filename((out / "passes/shot").c_str()));
        rd->InsertMultipass(Entry(VPBUFFER_OBJECTBUFFER, TEST_BUFFER, "Mask"));
        rd->InsertMultipass(Entry(VPBUFFER_DIFFUSE, 0, "Diffuse"), Last(rd));
        rd->InsertMultipass(Entry(4242, 1, "Unknown"), Last(rd));
        Entry(VPBUFFER_OBJECTBUFFER, 9, "Nested")->InsertUnder(Last(rd));
        rd->InsertVideoPost(static_cast<BaseVideoPost*>(BaseList2D::Alloc(ID_LATE_POST)));
        rd->InsertVideoPost(static_cast<BaseVideoPost*>(BaseList2D::Alloc(ID_LAYER_MAKER)));
        fs::create_directories(out.Path() / "passes");

        options.width = options.height = kSize;
        options.threads = 2;
        options.output = Filename((out / "pictures").c_str());
        options.name = "pic";
    }
    void TearDown() override {
        BaseDocument::Free(doc);
        journal = nullptr;
    }

    std::string Pass(const char* layer, Int32 frame, const char* suffix) const {
        char digits[8];
        std::snprintf(digits, sizeof(digits), "%04d", frame);
        return out / (std::string("pictures/shot_") + layer + "_" + digits + "." + suffix);
    }

    test::TempDir out;
    Journal journal_;
    BaseDocument* doc = nullptr;
    RenderData* rd = nullptr;
    BaseShader* writer = nullptr;
    kit::RenderOptions options;
};

struct FormatCase {
    const char* name;
    Int32 setting;
    const char* suffix;
    Int32 bits;       // what the file stores per channel
    Float tolerance;  // of a read value
};

void PrintTo(const FormatCase& f, std::ostream* os) { *os << f.name; }

class MultipassRenderFormats : public MultipassRender,
                               public ::testing::WithParamInterface<FormatCase> {};

// The pass files hold what the shader wrote (0 where it was not sampled), in the chosen format;
// OpenEXR keeps values above 1.
TEST_P(MultipassRenderFormats, PassFilesHoldTheWrittenValues) {
    const FormatCase& f = GetParam();
    rd->GetDataInstance()->SetLong(RDATA_MULTIPASS_SAVEFORMAT, f.setting);
    const kit::RenderReport report = kit::RenderDocument(doc, options);
    ASSERT_EQ(report.result, RENDERRESULT_OK) << report.error;

    const std::vector<std::string> expected = {
        out / "pictures/pic_0000.png", Pass("RGB", 0, f.suffix), Pass("Glow", 0, f.suffix),
        Pass("Mask", 0, f.suffix), Pass("Diffuse", 0, f.suffix)};
    std::vector<std::string> files;
    for (const Filename& file : report.files) files.push_back(file.GetString().GetStd());
    EXPECT_EQ(files, expected);

    const auto read = [&](const char* layer, kit::Image* image) {
        ASSERT_EQ(kit::ReadImage(Filename(Pass(layer, 0, f.suffix).c_str()), image), IMAGERESULT_OK)
            << layer;
        EXPECT_EQ(image->bits, f.bits);
        EXPECT_EQ(image->width, kSize);
    };
    const auto at = [](const kit::Image& image, Int32 x, Int32 y, Int32 c) {
        return image.pixels[(static_cast<size_t>(y) * image.width + x) * image.channels + c];
    };
    const Int32 mid = kSize / 2;
    kit::Image mask, glow, diffuse;
    read("Mask", &mask);
    read("Glow", &glow);
    read("Diffuse", &diffuse);
    EXPECT_NEAR(at(mask, mid, mid, 0), 0.5, f.tolerance);
    EXPECT_NEAR(at(mask, mid, mid, 2), 0.5, f.tolerance);
    EXPECT_EQ(at(mask, 0, 0, 0), 0.0f);  // the corner misses the sphere
    EXPECT_NEAR(at(glow, mid, mid, 0), 0.25, f.tolerance);
    EXPECT_NEAR(at(glow, mid, mid, 1), f.setting == MULTIPASS_SAVEFORMAT_EXR ? 2.5 : 1.0,
                f.tolerance);
    EXPECT_NEAR(at(glow, mid, mid, 2), 0.75, f.tolerance);
    EXPECT_EQ(at(glow, 0, 0, 1), 0.0f);
    EXPECT_GT(at(diffuse, mid, mid, 0), 0.1f);  // lit from the default light
    EXPECT_EQ(at(diffuse, 0, 0, 0), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MultipassRenderFormats,
    ::testing::Values(FormatCase{"Png", MULTIPASS_SAVEFORMAT_PNG, "png", 8, 1.0 / 255},
                      FormatCase{"Tiff8", MULTIPASS_SAVEFORMAT_TIFF8, "tif", 8, 1.0 / 255},
                      FormatCase{"Tiff16", MULTIPASS_SAVEFORMAT_TIFF16, "tif", 16, 1.0 / 65535},
                      FormatCase{"Exr", MULTIPASS_SAVEFORMAT_EXR, "exr", 32, 1e-6}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Video posts run in priority order around the whole render and each frame; the save callback
// runs on another thread than Execute, sees every file after it exists, and every frame's files
// exist before the frame closes.
// A render takes the pixel memory of the render before as it is, so every pixel of its picture and
// of each pass must come from itself: after a render with the sphere, one without it shows nothing
// of the sphere anywhere. Renders of one size keep no more memory than the first.
TEST_F(MultipassRender, PooledPicturesShowNothingOfTheRenderBefore) {
    ASSERT_EQ(kit::RenderDocument(doc, options).result, RENDERRESULT_OK);
    const std::size_t kept = kit::PixelPool::KeptBytes();
    EXPECT_GT(kept, 0u);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(kit::RenderDocument(doc, options).result, RENDERRESULT_OK);
    EXPECT_EQ(kit::PixelPool::KeptBytes(), kept);

    BaseList2D* sphere = doc->GetFirstObject();
    while (sphere && sphere->GetType() != Osphere)
        sphere = static_cast<BaseList2D*>(sphere->GetNext());
    ASSERT_NE(sphere, nullptr);
    sphere->Remove();
    BaseList2D::Free(sphere);
    ASSERT_EQ(kit::RenderDocument(doc, options).result, RENDERRESULT_OK);
    for (const std::string& file : {out / "pictures/pic_0000.png", Pass("Mask", 0, "png"),
                                    Pass("Glow", 0, "png"), Pass("Diffuse", 0, "png")}) {
        kit::Image image;
        ASSERT_EQ(kit::ReadImage(Filename(file.c_str()), &image), IMAGERESULT_OK) << file;
        EXPECT_EQ(std::count(image.pixels.begin(), image.pixels.end(), 0.0f),
                  static_cast<std::ptrdiff_t>(image.pixels.size()))
            << file;
    }
}

// The same holds in rows with both hits and misses: a render with the sphere on the left after
// one with it on the right (and the other way round) gives the passes of a render after one that
// hit nothing, pixel for pixel (right of the sphere, then left of it).
TEST_F(MultipassRender, PassesOfRowsWithHitsAndMissesShowNothingOfTheRenderBefore) {
    BaseList2D* sphere = doc->GetFirstObject();
    while (sphere && sphere->GetType() != Osphere)
        sphere = static_cast<BaseList2D*>(sphere->GetNext());
    ASSERT_NE(sphere, nullptr);
    const auto render_at = [&](Float x) {
        sphere->GetDataInstance()->SetVector(P(Osphere, "SPHERE_POSITION"), Vector(x, 0, 0));
        EXPECT_EQ(kit::RenderDocument(doc, options).result, RENDERRESULT_OK);
        std::vector<std::vector<float>> passes;
        for (const char* layer : {"Mask", "Glow", "Diffuse"}) {
            kit::Image image;
            EXPECT_EQ(kit::ReadImage(Filename(Pass(layer, 0, "png").c_str()), &image),
                      IMAGERESULT_OK)
                << layer;
            passes.push_back(image.pixels);
        }
        return passes;
    };
    constexpr Float kAway = 100.0;  // out of the picture
    render_at(kAway);
    const std::vector<std::vector<float>> left = render_at(-0.6);
    const std::vector<std::vector<float>> right_after_left = render_at(0.6);
    render_at(kAway);
    const std::vector<std::vector<float>> right = render_at(0.6);
    const std::vector<std::vector<float>> left_after_right = render_at(-0.6);
    for (size_t i = 0; i < left.size(); ++i) EXPECT_NE(left[i], right[i]) << i;
    EXPECT_EQ(right_after_left, right);
    EXPECT_EQ(left_after_right, left);
}

TEST_F(MultipassRender, StagesAndTheSaveCallbackFollowTheFrames) {
    options.has_frames = true;
    options.first_frame = 4;
    options.last_frame = 5;
    const kit::RenderReport report = kit::RenderDocument(doc, options);
    ASSERT_EQ(report.result, RENDERRESULT_OK) << report.error;
    EXPECT_EQ(report.files.size(), 10u);

    EXPECT_TRUE(journal_.image_in_allocate);
    EXPECT_TRUE(journal_.diffuse_in_allocate);
    EXPECT_FALSE(journal_.nested_buffer_in_allocate);  // child lists make no layer
    EXPECT_TRUE(journal_.settings_in_allocate.GetBool(RDATA_MULTIPASS_ENABLE));

    const std::vector<std::tuple<Int32, Int32, bool, Int32>> expected = {
        {ID_LAYER_MAKER, 0, true, 4}, {ID_LATE_POST, 0, true, 4},    {ID_LAYER_MAKER, 1, true, 4},
        {ID_LATE_POST, 1, true, 4},   {ID_LAYER_MAKER, 1, false, 4}, {ID_LATE_POST, 1, false, 4},
        {ID_LAYER_MAKER, 1, true, 5}, {ID_LATE_POST, 1, true, 5},    {ID_LAYER_MAKER, 1, false, 5},
        {ID_LATE_POST, 1, false, 5},  {ID_LAYER_MAKER, 0, false, 5}, {ID_LATE_POST, 0, false, 5}};
    std::vector<std::tuple<Int32, Int32, bool, Int32>> calls;
    for (const Call& c : journal_.calls) calls.emplace_back(c.post, c.stage, c.open, c.frame);
    EXPECT_EQ(calls, expected);

    // Per frame: open, one call per file (the picture, then the passes RGB, Glow, Mask, Diffuse),
    // close.
    const std::vector<Int32> commands = {1, 2, 2, 2, 2, 2, 3, 1, 2, 2, 2, 2, 2, 3};
    EXPECT_EQ(journal_.callback_commands, commands);
    EXPECT_EQ(journal_.callback_frames.front(), 4);
    EXPECT_EQ(journal_.callback_frames.back(), 5);
    ASSERT_FALSE(journal_.execute_threads.empty());
    for (const std::thread::id& id : journal_.callback_threads)
        EXPECT_NE(id, journal_.execute_threads.front());
    for (bool existed : journal_.callback_file_existed) EXPECT_TRUE(existed);
    EXPECT_EQ(journal_.callback_files.at(0), report.files.at(0).GetString().GetStd());
    EXPECT_EQ(journal_.callback_files.at(7), Pass("Glow", 5, "png"));
    EXPECT_TRUE(journal_.missing_at_close.empty());
    // Once the frames are closed, every file lies under the name the callback gave it, and
    // nothing else is left in the folder: no file was written under another name to stay.
    std::set<std::string> names;
    for (const std::string& file : journal_.callback_files) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
        names.insert(fs::path(file).filename().string());
    }
    for (const auto& e : fs::directory_iterator(out / "pictures"))
        EXPECT_TRUE(names.count(e.path().filename().string()) ||
                    e.path().filename().string().ends_with(".frame"))
            << e.path();
}

// With sub-frames, each frame's sub-frames run inside the frame's stage, each in a sub-frame stage
// of its own, at times spread evenly over the frame; the pictures and layers are their average,
// so a still scene gives the files of a render without sub-frames, byte for byte.
TEST_F(MultipassRender, SubFramesRunInTheirStagesAndAverageIntoTheFrame) {
    // Without their render times and dates, the files of two renders compare byte for byte.
    struct Reproducible {
        Reproducible() { setenv("SOURCE_DATE_EPOCH", "0", 1); }
        ~Reproducible() { unsetenv("SOURCE_DATE_EPOCH"); }
    } reproducible;
    options.has_frames = true;
    options.first_frame = options.last_frame = 4;
    kit::RenderReport report = kit::RenderDocument(doc, options);
    ASSERT_EQ(report.result, RENDERRESULT_OK) << report.error;
    const std::string whole = test::ReadFile(Pass("Mask", 4, "png"));
    const std::string picture = test::ReadFile(out / "pictures/pic_0004.png");
    journal_.calls.clear();

    rd->GetDataInstance()->SetLong(P(Trenderdata, "RENDER_SUBFRAMES"), 4);
    rd->GetDataInstance()->SetLong(RDATA_MULTIPASS_SAVEFORMAT, MULTIPASS_SAVEFORMAT_EXR);
    options.output = Filename((out / "sub").c_str());
    report = kit::RenderDocument(doc, options);
    ASSERT_EQ(report.result, RENDERRESULT_OK) << report.error;
    EXPECT_EQ(report.frames, 1);
    EXPECT_EQ(doc->GetTime().numerator, 0);  // the document gets its time back

    std::vector<std::tuple<Int32, bool, Int32>> calls;  // stage, opens, sub-frame
    for (const Call& c : journal_.calls)
        if (c.post == ID_LAYER_MAKER && c.frame == 4)
            calls.emplace_back(c.stage, c.open, c.subframe);
    const std::vector<std::tuple<Int32, bool, Int32>> expected = {
        {0, true, 0}, {1, true, 0},  {2, true, 0}, {2, false, 0}, {2, true, 1},  {2, false, 1},
        {2, true, 2}, {2, false, 2}, {2, true, 3}, {2, false, 3}, {1, false, 0}, {0, false, 0}};
    EXPECT_EQ(calls, expected);

    // The shader wrote 0.25 plus 0, 1/4, 2/4 and 3/4 of a frame: 0.625 on average.
    kit::Image glow;
    const std::string sub_pass = out / "sub/shot_Glow_0004.exr";
    ASSERT_EQ(kit::ReadImage(Filename(sub_pass.c_str()), &glow), IMAGERESULT_OK);
    const size_t mid = (static_cast<size_t>(kSize / 2) * glow.width + kSize / 2) * glow.channels;
    EXPECT_FLOAT_EQ(glow.pixels[mid], 0.625f);
    EXPECT_FLOAT_EQ(glow.pixels[mid + 1], 2.5f);

    rd->GetDataInstance()->SetLong(RDATA_MULTIPASS_SAVEFORMAT, MULTIPASS_SAVEFORMAT_PNG);
    options.output = Filename((out / "sub-png").c_str());
    report = kit::RenderDocument(doc, options);
    ASSERT_EQ(report.result, RENDERRESULT_OK) << report.error;
    EXPECT_EQ(test::ReadFile(out / "sub-png/shot_Mask_0004.png"), whole);
    EXPECT_EQ(test::ReadFile(out / "sub-png/pic_0004.png"), picture);
}

// Sub-frames outside 1 to 64 are refused before anything renders.
TEST_F(MultipassRender, SubFramesOutOfRangeAreRefused) {
    for (const Int32 n : {0, -3, kit::kMaxSubFrames + 1}) {
        rd->GetDataInstance()->SetLong(P(Trenderdata, "RENDER_SUBFRAMES"), n);
        const kit::RenderReport report = kit::RenderDocument(doc, options);
        EXPECT_EQ(report.result, RENDERRESULT_INVALIDPARAMETERS) << n;
        EXPECT_NE(report.error.find("sub-frames are outside 1 to 64"), std::string::npos)
            << report.error;
        EXPECT_TRUE(report.files.empty());
        EXPECT_TRUE(journal_.calls.empty());
    }
}

// Without the switch, or in a preview, no sample carries a record and no pass file is written.
TEST_F(MultipassRender, NoRecordWithoutTheSwitchOrInPreviews) {
    rd->GetDataInstance()->SetBool(RDATA_MULTIPASS_ENABLE, false);
    kit::RenderReport report = kit::RenderDocument(doc, options);
    ASSERT_EQ(report.result, RENDERRESULT_OK) << report.error;
    EXPECT_EQ(report.files.size(), 1u);
    EXPECT_EQ(writer->GetNodeData<RecordWriter>()->with_record.load(), 0);
    EXPECT_FALSE(fs::exists(Pass("Mask", 0, "png")));
    EXPECT_FALSE(journal_.calls.empty());  // video posts run in final renders all the same
    journal_.calls.clear();

    rd->GetDataInstance()->SetBool(RDATA_MULTIPASS_ENABLE, true);
    options.flags = RENDERFLAGS_PREVIEWRENDER;
    report = kit::RenderDocument(doc, options);
    ASSERT_EQ(report.result, RENDERRESULT_OK) << report.error;
    EXPECT_EQ(writer->GetNodeData<RecordWriter>()->with_record.load(), 0);
    EXPECT_FALSE(fs::exists(Pass("Mask", 0, "png")));
    EXPECT_TRUE(journal_.calls.empty());  // video posts belong to final renders
}

// The pass folder is made as the pictures' folder is; one that cannot be made fails the render
// before any file is written, in one line naming the folder.
TEST_F(MultipassRender, APassFolderIsMadeOrTheRenderFailsBeforeWriting) {
    options.output = Filename();
    rd->GetDataInstance()->SetFilename(P(Trenderdata, "RENDER_PATH"),
                                       Filename((out / "pictures/pic.png").c_str()));
    rd->GetDataInstance()->SetFilename(RDATA_MULTIPASS_FILENAME,
                                       Filename((out / "missing/folder/shot").c_str()));
    kit::RenderReport report = kit::RenderDocument(doc, options);
    ASSERT_EQ(report.result, RENDERRESULT_OK) << report.error;
    EXPECT_TRUE(fs::exists(out / "missing/folder/shot_RGB_0000.png"));

    test::WriteFile(out / "blocked", "a file where a folder should be");
    rd->GetDataInstance()->SetFilename(RDATA_MULTIPASS_FILENAME,
                                       Filename((out / "blocked/folder/shot").c_str()));
    rd->GetDataInstance()->SetFilename(P(Trenderdata, "RENDER_PATH"),
                                       Filename((out / "other/pic.png").c_str()));
    report = kit::RenderDocument(doc, options);
    EXPECT_EQ(report.result, RENDERRESULT_SAVINGFAILED);
    EXPECT_NE(report.error.find("cannot make the folder " + (out / "blocked/folder")),
              std::string::npos)
        << report.error;
    EXPECT_EQ(report.error.find('\n'), std::string::npos);
    EXPECT_TRUE(report.files.empty());
    EXPECT_TRUE(fs::is_empty(out / "other"));
}

}  // namespace
