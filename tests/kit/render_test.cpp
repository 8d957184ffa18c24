// The renderer: what a scene looks like, how it calls the shaders (InitRender once, Output on
// several threads, FreeRender), failing shaders, frames and files, bad options, shader
// previews, and the crews of render threads called up before the work is ready.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>
#include <vector>

#include "api_render.h"
#include "core/kit_registry.h"
#include "core/kit_resource.h"
#include "render/kit_render.h"
#include "render/kit_render_pool.h"

namespace {

namespace fs = std::filesystem;

enum : Int32 {
    ID_COUNTING_SHADER = 1990201,
    ID_CHANNEL_SETTER = 1990202,
    ID_LIGHT_PROBE = 1990203,
};

// Records how the renderer calls it and answers a fixed colour. Its first Output on each thread
// waits (at most a few seconds) until `meet` threads have sampled it, so a renderer that runs
// several threads shows them all even on a picture that one thread could finish alone.
class CountingShader : public ShaderData {
public:
    static NodeData* Alloc() { return new CountingShader; }

    Int32 InitRender(BaseShader*, const InitRenderStruct& irs) override {
        ++inits;
        flags = irs.flags;
        doc = irs.doc;
        thread_count = irs.thread_count;
        times.push_back(irs.time.Get());
        return init_code;
    }
    void FreeRender(BaseShader*) override { ++frees; }
    Vector Output(BaseShader*, ChannelData* cd) override {
        outputs.fetch_add(1, std::memory_order_relaxed);
        if (!cd->vd) without_volume.fetch_add(1, std::memory_order_relaxed);
        std::unique_lock<std::mutex> lock(mutex_);
        if (threads_.insert(std::this_thread::get_id()).second) {
            met_.notify_all();
            met_.wait_for(lock, std::chrono::seconds(5),
                          [&] { return static_cast<Int32>(threads_.size()) >= meet; });
        }
        return color;
    }
    size_t Threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_.size();
    }

    Int32 init_code = INITRENDERRESULT_OK;
    Vector color{1.0, 1.0, 1.0};
    Int32 meet = 1;
    Int32 inits = 0;
    Int32 frees = 0;
    Int32 flags = -1;
    Int32 thread_count = 0;
    BaseDocument* doc = nullptr;
    std::vector<Float> times;
    std::atomic<Int64> outputs{0};
    std::atomic<Int64> without_volume{0};

private:
    std::mutex mutex_;
    std::condition_variable met_;
    std::set<std::thread::id> threads_;
};

// In InitRender links `target` into its material's Luminance channel and switches it on, as a
// channel shader does with the channels that the user ticked.
class ChannelSetter : public CountingShader {
public:
    static NodeData* Alloc() { return new ChannelSetter; }
    Int32 InitRender(BaseShader* sh, const InitRenderStruct& irs) override {
        material->GetDataInstance()->SetLink(8002, target);
        material->GetDataInstance()->SetBool(2002, true);
        return CountingShader::InitRender(sh, irs);
    }
    BaseMaterial* material = nullptr;
    BaseShader* target = nullptr;
};

// Answers the light that objects keep from the hit: the volume data's illumination without
// shadows minus that with shadows.
class LightProbe : public ShaderData {
public:
    static NodeData* Alloc() { return new LightProbe; }
    Vector Output(BaseShader*, ChannelData* cd) override {
        if (!cd->vd) return Vector(-1.0, -1.0, -1.0);
        const Vector all = cd->vd->IlluminanceSurfacePoint(false);
        const Vector lit = cd->vd->IlluminanceSurfacePoint(true);
        return Vector(all.x - lit.x, all.y - lit.y, all.z - lit.z);
    }
};

void RegisterTestShaders() {
    static const bool done = [] {
        const struct {
            Int32 id;
            const char* name;
            DataAllocator alloc;
        } types[] = {{ID_COUNTING_SHADER, "Counting", CountingShader::Alloc},
                     {ID_CHANNEL_SETTER, "Channel Setter", ChannelSetter::Alloc},
                     {ID_LIGHT_PROBE, "Light Probe", LightProbe::Alloc}};
        bool ok = true;
        for (const auto& t : types) {
            kit::NodeType type;
            type.id = t.id;
            type.kind = kit::NodeKind::Shader;
            type.name = t.name;
            type.alloc = t.alloc;
            ok = kit::RegisterNodeType(type) && ok;
        }
        return ok;
    }();
    ASSERT_TRUE(done);
}

// A parameter's ID, by its symbol in the host's descriptions.
Int32 P(Int32 type, const char* symbol) {
    const kit::ResParameter* p = kit::FindParameter(type, symbol);
    EXPECT_NE(p, nullptr) << symbol;
    return p ? p->id : 0;
}

template <class T>
T* Data(BaseShader* sh) {
    return sh->GetNodeData<T>();
}

Float Cosine(const Vector& point, const Vector& normal, const Vector& light) {
    const Vector d(light.x - point.x, light.y - point.y, light.z - point.z);
    const Float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return (d.x * normal.x + d.y * normal.y + d.z * normal.z) / len;
}

struct Pixel {
    Int32 x, y;
};

constexpr Int32 kSize = 41;  // odd, so the middle pixel looks straight at the sphere's centre
const Vector kLight(5.0, 5.0, -5.0);
const Vector kLitGround(1.0, -1.0, 1.0);      // ground beside the sphere, in the light
const Vector kShadedGround(-1.0, -1.0, 1.0);  // ground behind the sphere as the light sees it

// A unit sphere at the origin on a ground plane at y = -1, seen from (0, 0, -5) with a 45 degree
// field of view, lit from kLight. The sphere's and the ground's materials have only their Color
// channels switched on.
class RenderScene : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestShaders();
        doc = BaseDocument::Alloc();
        ASSERT_NE(doc, nullptr);
        sphere_mat = AddMaterial("Sphere", Vector(0.5, 1.0, 1.0));
        ground_mat = AddMaterial("Ground", Vector(0.2, 0.8, 0.2));

        camera = AddObject(Ocamera);
        camera->GetDataInstance()->SetVector(P(Ocamera, "CAMERA_POSITION"), Vector(0, 0, -5));
        camera->GetDataInstance()->SetVector(P(Ocamera, "CAMERA_TARGET"), Vector());
        camera->GetDataInstance()->SetReal(P(Ocamera, "CAMERA_FOV"), 45.0);
        light = AddObject(Olight);
        light->GetDataInstance()->SetVector(P(Olight, "LIGHT_POSITION"), kLight);
        light->GetDataInstance()->SetVector(P(Olight, "LIGHT_COLOR"), Vector(1, 1, 1));
        light->GetDataInstance()->SetReal(P(Olight, "LIGHT_INTENSITY"), 1.0);
        light->GetDataInstance()->SetBool(P(Olight, "LIGHT_SHADOWS"), true);
        BaseList2D* sphere = AddObject(Osphere);
        sphere->GetDataInstance()->SetVector(P(Osphere, "SPHERE_POSITION"), Vector());
        sphere->GetDataInstance()->SetReal(P(Osphere, "SPHERE_RADIUS"), 1.0);
        sphere->GetDataInstance()->SetLink(P(Osphere, "SPHERE_MATERIAL"), sphere_mat);
        BaseList2D* ground = AddObject(Oplane);
        ground->GetDataInstance()->SetVector(P(Oplane, "PLANE_POSITION"), Vector(0, -1, 0));
        ground->GetDataInstance()->SetVector(P(Oplane, "PLANE_NORMAL"), Vector(0, 1, 0));
        ground->GetDataInstance()->SetLink(P(Oplane, "PLANE_MATERIAL"), ground_mat);

        bmp = BaseBitmap::Alloc();
        ASSERT_NE(bmp, nullptr);
        options.width = kSize;
        options.height = kSize;
        options.threads = 2;
    }
    void TearDown() override {
        BaseBitmap::Free(bmp);
        BaseDocument::Free(doc);
    }

    BaseMaterial* AddMaterial(const char* name, const Vector& color) {
        BaseMaterial* mat = BaseMaterial::Alloc(Mmaterial);
        EXPECT_NE(mat, nullptr);
        mat->SetName(name);
        mat->GetDataInstance()->SetVector(P(Mmaterial, "MATERIAL_COLOR_COLOR"), color);
        mat->GetDataInstance()->SetReal(P(Mmaterial, "MATERIAL_COLOR_BRIGHTNESS"), 1.0);
        doc->InsertMaterial(mat);
        return mat;
    }
    BaseList2D* AddObject(Int32 type) {
        BaseList2D* op = BaseList2D::Alloc(type);
        EXPECT_NE(op, nullptr);
        doc->InsertObject(op);
        return op;
    }
    // A shader in mat's shader list, linked into the given channel links.
    BaseShader* AddShader(BaseMaterial* mat, Int32 type, const char* name,
                          std::initializer_list<Int32> links) {
        BaseShader* sh = BaseShader::Alloc(type);
        EXPECT_NE(sh, nullptr);
        sh->SetName(name);
        mat->InsertShader(sh);
        for (const Int32 link : links) mat->GetDataInstance()->SetLink(link, sh);
        return sh;
    }
    void SwitchOn(BaseMaterial* mat, const char* symbol, bool on = true) {
        mat->GetDataInstance()->SetBool(P(Mmaterial, symbol), on);
    }

    kit::RenderReport Render() { return kit::RenderPicture(doc, options, bmp); }
    Vector At(const Pixel& px) const { return bmp->GetPixelColor(px.x, px.y); }

    // The pixel that shows a world point, for the camera above.
    static Pixel Project(const Vector& p) {
        const Float tan_half = std::tan(22.5 * std::numbers::pi / 180.0);
        const Float sx = p.x / (p.z + 5.0) / tan_half;
        const Float sy = p.y / (p.z + 5.0) / tan_half;
        return Pixel{static_cast<Int32>(std::floor((sx + 1.0) / 2.0 * kSize)),
                     static_cast<Int32>(std::floor((1.0 - sy) / 2.0 * kSize))};
    }

    BaseDocument* doc = nullptr;
    BaseMaterial* sphere_mat = nullptr;
    BaseMaterial* ground_mat = nullptr;
    BaseList2D* camera = nullptr;
    BaseList2D* light = nullptr;
    BaseBitmap* bmp = nullptr;
    kit::RenderOptions options;
};

// A picture that already has the render's size is rendered into as it is (not cleared first), so
// every pixel, background included, must come from the render.
TEST_F(RenderScene, RenderWritesEveryPixelOfAPictureOfTheRightSize) {
    ASSERT_EQ(Render().result, RENDERRESULT_OK);
    BaseBitmap* fresh = bmp->GetClone();
    ASSERT_NE(fresh, nullptr);
    const Vector stale(0.3, 0.9, 0.1);
    for (Int32 y = 0; y < kSize; ++y)
        for (Int32 x = 0; x < kSize; ++x) bmp->SetPixelColor(x, y, stale);
    ASSERT_EQ(Render().result, RENDERRESULT_OK);
    Int32 differing = 0;
    for (Int32 y = 0; y < kSize; ++y)
        for (Int32 x = 0; x < kSize; ++x)
            if (bmp->GetPixelColor(x, y) != fresh->GetPixelColor(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
    BaseBitmap::Free(fresh);
}

TEST_F(RenderScene, RenderShadesTheSphereTheGroundAndTheShadow) {
    BaseShader* color = AddShader(sphere_mat, Xcolor, "Orange", {8000});
    color->GetDataInstance()->SetVector(P(Xcolor, "COLORSHADER_COLOR"), Vector(1.0, 0.5, 0.25));

    kit::RenderReport report = Render();
    ASSERT_EQ(report.result, RENDERRESULT_OK) << report.error;
    EXPECT_EQ(bmp->GetBw(), kSize);
    EXPECT_EQ(report.samples, kSize * kSize);

    // The sphere's nearest point: material colour times texture times the light's cosine.
    const Float front = Cosine(Vector(0, 0, -1), Vector(0, 0, -1), kLight);
    const Vector centre = At(Pixel{kSize / 2, kSize / 2});
    EXPECT_NEAR(centre.x, 0.5 * 1.0 * front, 1e-6);
    EXPECT_NEAR(centre.y, 1.0 * 0.5 * front, 1e-6);
    EXPECT_NEAR(centre.z, 1.0 * 0.25 * front, 1e-6);

    // The ground has its own colour; the pixel covers a little of the plane around the point.
    const Float lit = Cosine(kLitGround, Vector(0, 1, 0), kLight);
    const Vector ground = At(Project(kLitGround));
    EXPECT_NEAR(ground.x, 0.2 * lit, 0.02);
    EXPECT_NEAR(ground.y, 0.8 * lit, 0.02);
    EXPECT_NEAR(ground.z, 0.2 * lit, 0.02);

    // Behind the sphere the ground gets no light; nothing at all is hit in the top corner.
    const Vector shaded = At(Project(kShadedGround));
    EXPECT_LT(shaded.y, 0.01);
    EXPECT_EQ(At(Pixel{0, 0}), Vector());

    // Without shadows the same pixel is lit.
    light->GetDataInstance()->SetBool(P(Olight, "LIGHT_SHADOWS"), false);
    ASSERT_EQ(Render().result, RENDERRESULT_OK);
    const Float unshaded = Cosine(kShadedGround, Vector(0, 1, 0), kLight);
    EXPECT_NEAR(At(Project(kShadedGround)).y, 0.8 * unshaded, 0.02);
}

TEST_F(RenderScene, RenderWithoutCameraOrLightTakesTheirDefaults) {
    // The fixture's camera and light stand where the descriptions' defaults put them.
    ASSERT_EQ(Render().result, RENDERRESULT_OK);
    BaseBitmap* with = bmp->GetClone();
    ASSERT_NE(with, nullptr);
    BaseList2D::Free(camera);
    BaseList2D::Free(light);
    ASSERT_EQ(Render().result, RENDERRESULT_OK);
    EXPECT_GT(At(Pixel{kSize / 2, kSize / 2}).x, 0.1);
    for (Int32 y = 0; y < kSize; ++y)
        for (Int32 x = 0; x < kSize; ++x)
            ASSERT_EQ(bmp->GetPixelColor(x, y), with->GetPixelColor(x, y)) << x << "," << y;
    BaseBitmap::Free(with);
}

TEST_F(RenderScene, RenderCallsInitRenderOncePerShaderAndOutputOnSeveralThreads) {
    // One shader in two channels of the sphere and in the ground's colour channel.
    BaseShader* shared = AddShader(sphere_mat, ID_COUNTING_SHADER, "Shared", {8000, 8002});
    ground_mat->GetDataInstance()->SetLink(8000, shared);
    SwitchOn(sphere_mat, "MATERIAL_USE_LUMINANCE");
    Data<CountingShader>(shared)->meet = 2;
    // A channel that is switched off, and a material that no object uses.
    BaseShader* off = AddShader(sphere_mat, ID_COUNTING_SHADER, "Off", {8003});
    BaseMaterial* unused = AddMaterial("Unused", Vector(1, 1, 1));
    BaseShader* idle = AddShader(unused, ID_COUNTING_SHADER, "Idle", {8000});

    kit::RenderReport report = Render();
    ASSERT_EQ(report.result, RENDERRESULT_OK) << report.error;
    EXPECT_EQ(report.threads, 2);

    CountingShader* s = Data<CountingShader>(shared);
    EXPECT_EQ(s->inits, 1);
    EXPECT_EQ(s->frees, 1);
    EXPECT_EQ(s->doc, doc);
    EXPECT_EQ(s->flags, RENDERFLAGS_FINAL);
    EXPECT_EQ(s->thread_count, 2);
    EXPECT_GT(s->outputs.load(), kSize);
    EXPECT_EQ(s->without_volume.load(), 0);
    EXPECT_EQ(s->Threads(), 2u);
    for (BaseShader* sh : {off, idle}) {
        EXPECT_EQ(Data<CountingShader>(sh)->inits, 0) << sh->GetName().GetStd();
        EXPECT_EQ(Data<CountingShader>(sh)->outputs.load(), 0);
    }

    // A preview render passes its flag on.
    options.flags = RENDERFLAGS_PREVIEWRENDER;
    options.threads = 1;
    s->meet = 1;
    ASSERT_EQ(Render().result, RENDERRESULT_OK);
    EXPECT_EQ(s->inits, 2);
    EXPECT_EQ(s->frees, 2);
    EXPECT_EQ(s->flags, RENDERFLAGS_PREVIEWRENDER);
}

TEST_F(RenderScene, RenderInitialisesShadersThatAnInitRenderLinksIn) {
    BaseShader* setter = AddShader(sphere_mat, ID_CHANNEL_SETTER, "Setter", {8000});
    BaseShader* blue = AddShader(sphere_mat, ID_COUNTING_SHADER, "Blue", {});
    Data<ChannelSetter>(setter)->material = sphere_mat;
    Data<ChannelSetter>(setter)->target = blue;
    Data<CountingShader>(blue)->color = Vector(0.0, 0.0, 1.0);

    ASSERT_EQ(Render().result, RENDERRESULT_OK);
    EXPECT_EQ(Data<CountingShader>(setter)->inits, 1);
    EXPECT_EQ(Data<CountingShader>(blue)->inits, 1);
    EXPECT_EQ(Data<CountingShader>(blue)->frees, 1);
    EXPECT_GT(Data<CountingShader>(blue)->outputs.load(), 0);
    // Luminance (white x the blue sample) is added to the lit colour.
    const Float front = Cosine(Vector(0, 0, -1), Vector(0, 0, -1), kLight);
    const Vector centre = At(Pixel{kSize / 2, kSize / 2});
    EXPECT_NEAR(centre.x, 0.5 * front, 1e-6);
    EXPECT_NEAR(centre.z, front + 1.0, 1e-6);
}

TEST_F(RenderScene, RenderReportsAFailingInitRenderAndBlackensItsChannel) {
    for (const Int32 code : {INITRENDERRESULT_OUTOFMEMORY, INITRENDERRESULT_ASSETMISSING,
                             INITRENDERRESULT_UNKNOWNERROR, INITRENDERRESULT_THREADEDLOCK}) {
        SCOPED_TRACE(kit::RenderResultName(code));
        TearDown();
        SetUp();
        BaseShader* failing = AddShader(sphere_mat, ID_COUNTING_SHADER, "Failing", {8000});
        Data<CountingShader>(failing)->init_code = code;
        BaseShader* healthy = AddShader(ground_mat, ID_COUNTING_SHADER, "Healthy", {8000});

        kit::RenderReport report = Render();
        EXPECT_EQ(report.result, code);
        ASSERT_EQ(report.failures.size(), 1u);
        EXPECT_EQ(report.failures[0].shader, String("Failing"));
        EXPECT_EQ(report.failures[0].material, String("Sphere"));
        EXPECT_EQ(report.failures[0].code, code);
        EXPECT_EQ(Data<CountingShader>(failing)->inits, 1);
        EXPECT_EQ(Data<CountingShader>(failing)->frees, 0);
        EXPECT_EQ(Data<CountingShader>(failing)->outputs.load(), 0);
        EXPECT_EQ(Data<CountingShader>(healthy)->frees, 1);
        // The picture is finished: the sphere's colour channel is black, the ground is lit.
        EXPECT_EQ(At(Pixel{kSize / 2, kSize / 2}), Vector());
        EXPECT_GT(At(Project(kLitGround)).y, 0.3);
    }
}

TEST_F(RenderScene, RenderVolumeDataKnowsWhereTheLightIsBlocked) {
    SwitchOn(ground_mat, "MATERIAL_USE_COLOR", false);
    SwitchOn(ground_mat, "MATERIAL_USE_LUMINANCE");
    AddShader(ground_mat, ID_LIGHT_PROBE, "Probe", {8002});

    ASSERT_EQ(Render().result, RENDERRESULT_OK);
    EXPECT_NEAR(At(Project(kShadedGround)).x, Cosine(kShadedGround, Vector(0, 1, 0), kLight), 0.02);
    EXPECT_EQ(At(Project(kLitGround)), Vector());

    // Outside a render: the light's cosine, shadows or not; nothing behind the surface.
    VolumeData vd;
    vd.p = Vector(0, 0, 0);
    vd.n = Vector(0, 1, 0);
    vd.light_position = Vector(0, 2, 2);
    vd.light_color = Vector(1.0, 0.5, 0.0);
    const Float c = std::sqrt(0.5);
    for (const bool shadows : {false, true}) {
        const Vector got = vd.IlluminanceSurfacePoint(shadows);
        EXPECT_NEAR(got.x, c, 1e-12);
        EXPECT_NEAR(got.y, 0.5 * c, 1e-12);
        EXPECT_EQ(got.z, 0.0);
    }
    vd.light_position = Vector(0, -1, 0);
    EXPECT_EQ(vd.IlluminanceSurfacePoint(false), Vector());
}

// The render settings' output file and format, and the frames of a range, each with the document
// set to the frame's time and executed.
class RenderFiles : public RenderScene {
protected:
    void SetUp() override {
        RenderScene::SetUp();
        dir = fs::temp_directory_path() /
              ("render_test_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        options.progress = false;
    }
    void TearDown() override {
        fs::remove_all(dir);
        RenderScene::TearDown();
    }
    Filename In(const std::string& name) const { return Filename((dir / name).string()); }

    fs::path dir;
};

TEST_F(RenderFiles, RenderDocumentWritesEveryFrame) {
    BaseShader* counter = AddShader(sphere_mat, ID_COUNTING_SHADER, "Counter", {8000});
    doc->SetTime(BaseTime{10, kit::kFramesPerSecond});
    options.width = 16;
    options.height = 12;
    options.output = In("out");
    options.name = "shot";
    options.formats = {FILTER_PNG, FILTER_TIF};
    options.has_frames = true;
    options.first_frame = 1;
    options.last_frame = 3;

    kit::RenderReport report = kit::RenderDocument(doc, options);
    ASSERT_EQ(report.result, RENDERRESULT_OK) << report.error;
    EXPECT_EQ(report.frames, 3);
    std::vector<Filename> expected;
    for (const char* name : {"shot_0001.png", "shot_0001.tif", "shot_0002.png", "shot_0002.tif",
                             "shot_0003.png", "shot_0003.tif"})
        expected.push_back(In(std::string("out/") + name));
    EXPECT_EQ(report.files, expected);
    for (const Filename& file : expected) {
        BaseBitmap* back = BaseBitmap::Alloc();
        ASSERT_EQ(back->Init(file), IMAGERESULT_OK) << file.GetString().GetStd();
        EXPECT_EQ(back->GetBw(), 16);
        EXPECT_EQ(back->GetBh(), 12);
        BaseBitmap::Free(back);
    }
    CountingShader* s = Data<CountingShader>(counter);
    EXPECT_EQ(s->inits, 3);
    EXPECT_EQ(s->frees, 3);
    ASSERT_EQ(s->times.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(s->times[i], (i + 1.0) / 30.0);
    EXPECT_EQ(doc->GetTime().Get(), 10.0 / 30.0);  // the document's own time is back
}

TEST_F(RenderFiles, RenderDocumentFollowsTheRenderSettings) {
    RenderData* rd = RenderData::Alloc();
    ASSERT_NE(rd, nullptr);
    rd->GetDataInstance()->SetLong(P(Trenderdata, "RENDER_WIDTH"), 8);
    rd->GetDataInstance()->SetLong(P(Trenderdata, "RENDER_HEIGHT"), 6);
    rd->GetDataInstance()->SetFilename(P(Trenderdata, "RENDER_PATH"), Filename("pictures/pic.png"));
    rd->GetDataInstance()->SetLong(P(Trenderdata, "RENDER_FORMAT"), 1);  // TIFF
    rd->GetDataInstance()->SetLong(P(Trenderdata, "RENDER_FRAME_START"), 4);
    rd->GetDataInstance()->SetLong(P(Trenderdata, "RENDER_FRAME_END"), 5);
    doc->InsertRenderData(rd);
    doc->SetActiveRenderData(rd);
    doc->SetDocumentPath(Filename(dir.string()));
    options = kit::RenderOptions();
    options.progress = false;

    kit::RenderReport report = kit::RenderDocument(doc, options);
    ASSERT_EQ(report.result, RENDERRESULT_OK) << report.error;
    const std::vector<Filename> expected{In("pictures/pic_0004.tif"), In("pictures/pic_0005.tif")};
    EXPECT_EQ(report.files, expected);
    BaseBitmap* back = BaseBitmap::Alloc();
    ASSERT_EQ(back->Init(expected[1]), IMAGERESULT_OK);
    EXPECT_EQ(back->GetBw(), 8);
    EXPECT_EQ(back->GetBh(), 6);
    BaseBitmap::Free(back);
}

TEST_F(RenderFiles, RenderRefusesBadOptionsAndWritesNothing) {
    std::ofstream(dir / "a_file") << "x";
    struct Case {
        const char* what;
        void (*change)(kit::RenderOptions&, const fs::path&);
        Int32 result;
    };
    const Case cases[] = {
        {"too wide", [](kit::RenderOptions& o, const fs::path&) { o.width = 20000; },
         RENDERRESULT_INVALIDPARAMETERS},
        {"negative threads", [](kit::RenderOptions& o, const fs::path&) { o.threads = -2; },
         RENDERRESULT_INVALIDPARAMETERS},
        {"backwards frames",
         [](kit::RenderOptions& o, const fs::path&) {
             o.has_frames = true;
             o.first_frame = 3;
             o.last_frame = 1;
         },
         RENDERRESULT_INVALIDPARAMETERS},
        {"more frames than one render covers",
         [](kit::RenderOptions& o, const fs::path&) {
             o.has_frames = true;
             o.first_frame = 1;
             o.last_frame = kit::kMaxFrames + 1;
         },
         RENDERRESULT_INVALIDPARAMETERS},
        {"frames up to the integer limit",
         [](kit::RenderOptions& o, const fs::path&) {
             o.has_frames = true;
             o.first_frame = 0;
             o.last_frame = std::numeric_limits<Int32>::max();
         },
         RENDERRESULT_INVALIDPARAMETERS},
        {"unknown format", [](kit::RenderOptions& o, const fs::path&) { o.formats = {4711}; },
         RENDERRESULT_INVALIDPARAMETERS},
        {"name with a folder", [](kit::RenderOptions& o, const fs::path&) { o.name = "../up"; },
         RENDERRESULT_INVALIDPARAMETERS},
        {"output is a file",
         [](kit::RenderOptions& o, const fs::path& d) {
             o.output = Filename((d / "a_file" / "sub").string());
         },
         RENDERRESULT_SAVINGFAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::RenderOptions o = options;
        o.output = In("out");
        c.change(o, dir);
        const kit::RenderReport report = kit::RenderDocument(doc, o);
        EXPECT_EQ(report.result, c.result);
        EXPECT_FALSE(report.error.empty());
        EXPECT_TRUE(report.files.empty());
        EXPECT_FALSE(fs::exists(dir / "out") && !fs::is_empty(dir / "out"));
    }
    EXPECT_EQ(kit::RenderDocument(nullptr, options).result, RENDERRESULT_INVALIDPARAMETERS);
    EXPECT_EQ(kit::RenderPicture(doc, options, nullptr).result, RENDERRESULT_INVALIDPARAMETERS);
}

// Frames and times at the integer limits render exactly what they name, or are refused before
// anything renders.
TEST_F(RenderFiles, RenderAtTheLimitsOfFramesAndTimes) {
    constexpr Int32 kLast = std::numeric_limits<Int32>::max();
    options.width = 4;
    options.height = 3;
    options.output = In("out");
    options.name = "shot";
    options.has_frames = true;
    options.first_frame = kLast;
    options.last_frame = kLast;
    const BaseTime far{std::numeric_limits<Int64>::max(), 1};
    doc->SetTime(far);
    kit::RenderReport report = kit::RenderDocument(doc, options);
    ASSERT_EQ(report.result, RENDERRESULT_OK) << report.error;
    EXPECT_EQ(report.frames, 1);
    EXPECT_EQ(report.files, std::vector<Filename>{In("out/shot_2147483647.png")});
    EXPECT_EQ(doc->GetTime().numerator, far.numerator);

    // Without a range or render settings the document's time names the frame: this one names none.
    options.has_frames = false;
    while (RenderData* rd = doc->GetFirstRenderData()) RenderData::Free(rd);
    for (const kit::RenderOptions& o : {options, kit::RenderOptions()}) {
        report = kit::RenderDocument(doc, o);
        EXPECT_EQ(report.result, RENDERRESULT_INVALIDPARAMETERS);
        EXPECT_EQ(report.error,
                  "the document's time 9223372036854775807/1 lies beyond every frame");
        EXPECT_EQ(report.frames, 0);
    }
    BaseBitmap* bmp = BaseBitmap::Alloc();
    EXPECT_EQ(kit::RenderPicture(doc, options, bmp).result, RENDERRESULT_INVALIDPARAMETERS);
    BaseBitmap::Free(bmp);
    // Only the first render wrote: its picture and the record of its frame.
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
        written.insert(entry.path().filename());
    EXPECT_EQ(written, (std::set<std::string>{"shot_2147483647.png", ".shot_2147483647.frame"}));
}

TEST(RenderFrames, RangesParseOrExplainWhyNot) {
    struct Case {
        const char* text;
        bool ok;
        Int32 first, last, step;
    };
    const Case cases[] = {{"1:3", true, 1, 3, 1},         {"7", true, 7, 7, 1},
                          {"0:0", true, 0, 0, 1},         {"1001:1010:3", true, 1001, 1010, 3},
                          {"-5:2", true, -5, 2, 1},       {"-3", true, -3, -3, 1},
                          {"-10:-4:2", true, -10, -4, 2}, {"3:1", false, 0, 0, 0},
                          {"a:b", false, 0, 0, 0},        {"", false, 0, 0, 0},
                          {"1:", false, 0, 0, 0},         {"1:2:0", false, 0, 0, 0},
                          {"1:2:-1", false, 0, 0, 0},     {"1:2:3:4", false, 0, 0, 0},
                          {"--1", false, 0, 0, 0},        {"-", false, 0, 0, 0},
                          {"1000000000", false, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kit::FrameRange range{-5, -5, -5};
        std::string why;
        EXPECT_EQ(kit::ParseFrameRange(c.text, &range, &why), c.ok);
        if (c.ok) {
            EXPECT_EQ(range.first, c.first);
            EXPECT_EQ(range.last, c.last);
            EXPECT_EQ(range.step, c.step);
        } else {
            EXPECT_FALSE(why.empty());
            EXPECT_EQ(range.first, -5);
        }
    }
}

// A crew holds its threads while its caller prepares the work; other work meanwhile gets threads
// of its own. Both threads of that work must be inside it at once, which the crew's thread cannot
// be until the crew runs; the crew then runs its work on its own two threads.
TEST(RenderCrew, ACrewWaitingForItsWorkHoldsUpNoOtherWork) {
    using Clock = std::chrono::steady_clock;
    kit::RenderCrew waiting(1);
    std::atomic<Int32> inside{0};
    std::atomic<Int32> met{0};  // threads that found the other one inside in time
    std::thread other([&] {
        kit::RunOnRenderThreads(1, [&] {
            ++inside;
            const auto until = Clock::now() + std::chrono::seconds(5);
            while (inside.load() < 2 && Clock::now() < until) std::this_thread::yield();
            if (inside.load() == 2) ++met;
        });
    });
    const auto until = Clock::now() + std::chrono::seconds(6);
    while (met.load() < 2 && Clock::now() < until) std::this_thread::yield();

    std::mutex mutex;
    std::set<std::thread::id> runners;
    Int32 runs = 0;
    const Int32 ran = waiting.Run([&] {
        const std::lock_guard lock(mutex);
        runners.insert(std::this_thread::get_id());
        ++runs;
    });
    other.join();
    EXPECT_EQ(met.load(), 2);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(runners.size(), 2u);
}

// A crew whose work never comes lets its threads go before it is gone (else they would wait
// forever or read a crew that no longer exists), and they serve the next crew.
TEST(RenderCrew, ACrewThatNeverRunsLetsItsThreadsGo) {
    { kit::RenderCrew unused(3); }
    std::atomic<Int32> runs{0};
    EXPECT_EQ(kit::RunOnRenderThreads(3, [&] { ++runs; }), 4);
    EXPECT_EQ(runs.load(), 4);
}

class RenderPreview : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestShaders();
        bmp = BaseBitmap::Alloc();
        ASSERT_EQ(bmp->Init(16, 8, 24), IMAGERESULT_OK);
    }
    void TearDown() override { BaseBitmap::Free(bmp); }
    BaseBitmap* bmp = nullptr;
};

TEST_F(RenderPreview, RenderShaderPreviewOfAGradientIsTheGradient) {
    for (const Int32 direction : {0, 1}) {  // along u, along v
        SCOPED_TRACE(direction);
        BaseShader* gradient = BaseShader::Alloc(Xgradient);
        ASSERT_NE(gradient, nullptr);
        gradient->GetDataInstance()->SetLong(P(Xgradient, "GRADIENTSHADER_DIRECTION"), direction);
        gradient->GetDataInstance()->SetVector(P(Xgradient, "GRADIENTSHADER_COLOR1"), Vector());
        gradient->GetDataInstance()->SetVector(P(Xgradient, "GRADIENTSHADER_COLOR2"),
                                               Vector(1, 1, 1));
        ASSERT_EQ(
            RenderShaderPreview(Filename(), gradient, gradient, nullptr, bmp, nullptr, 0.0, 0),
            RENDERRESULT_OK);
        for (Int32 y = 0; y < 8; ++y)
            for (Int32 x = 0; x < 16; ++x) {
                const Float want = direction == 0 ? (x + 0.5) / 16 : (y + 0.5) / 8;
                const Vector got = bmp->GetPixelColor(x, y);
                EXPECT_NEAR(got.x, want, 1e-6) << x << "," << y;
                EXPECT_NEAR(got.z, want, 1e-6) << x << "," << y;
            }
        BaseShader::Free(gradient);
    }
}

TEST_F(RenderPreview, RenderShaderPreviewFollowsTheRenderProtocol) {
    BaseShader* sh = BaseShader::Alloc(ID_COUNTING_SHADER);
    ASSERT_NE(sh, nullptr);
    CountingShader* s = Data<CountingShader>(sh);
    s->color = Vector(0.25, 0.5, 0.75);
    BaseDocument* doc = BaseDocument::Alloc();

    EXPECT_EQ(RenderShaderPreview(Filename("/docs"), sh, sh, nullptr, bmp, doc, 2.0, 0),
              RENDERRESULT_OK);
    EXPECT_EQ(s->inits, 1);
    EXPECT_EQ(s->frees, 1);
    EXPECT_EQ(s->flags, RENDERFLAGS_PREVIEWRENDER);
    EXPECT_EQ(s->doc, doc);
    EXPECT_EQ(s->times.back(), 2.0);
    EXPECT_EQ(s->outputs.load(), 16 * 8);
    EXPECT_EQ(s->without_volume.load(), 16 * 8);  // previews carry no volume data
    EXPECT_EQ(bmp->GetPixelColor(15, 7), Vector(0.25, 0.5, 0.75));

    // A failing InitRender: its code comes back, the bitmap stays, no FreeRender.
    bmp->SetPixelColor(3, 3, Vector(0.125, 0.125, 0.125));
    s->init_code = INITRENDERRESULT_ASSETMISSING;
    EXPECT_EQ(RenderShaderPreview(Filename(), sh, sh, nullptr, bmp, doc, 0.0, 0),
              INITRENDERRESULT_ASSETMISSING);
    EXPECT_EQ(s->inits, 2);
    EXPECT_EQ(s->frees, 1);
    EXPECT_EQ(bmp->GetPixelColor(3, 3), Vector(0.125, 0.125, 0.125));

    EXPECT_EQ(RenderShaderPreview(Filename(), nullptr, sh, nullptr, bmp, doc, 0.0, 0),
              RENDERRESULT_INVALIDPARAMETERS);
    BaseBitmap* empty = BaseBitmap::Alloc();
    EXPECT_EQ(RenderShaderPreview(Filename(), sh, sh, nullptr, empty, doc, 0.0, 0),
              RENDERRESULT_INVALIDPARAMETERS);
    EXPECT_EQ(s->inits, 2);
    BaseBitmap::Free(empty);
    BaseShader::Free(sh);
    BaseDocument::Free(doc);
}

}  // namespace
