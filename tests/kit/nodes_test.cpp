// The host's own node types: the plain shaders, the bitmap shader, the layer shader, the scene
// objects and render settings, and the hand-on of messages to a sub-shader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api_render.h"
#include "core/kit_resource.h"
#include "core/kit_world.h"
#include "node_layer.h"
#include "node_shaders.h"
#include "render/kit_image_io.h"

namespace {

namespace fs = std::filesystem;

// A test shader that records what the host asks of it. InitRender answers its container's
// PROBE_RESULT; Output answers PROBE_COLOR; Message hands every message on to the shader linked
// under PROBE_SUB the way a shader with one sub-shader does.
enum : Int32 {
    // The first value is the type id under which the probe is registered; the other three are
    // parameter ids in a probe's own container.
    ID_PROBE_SHADER = 1990101,
    PROBE_RESULT = 1000,
    PROBE_COLOR = 1001,
    PROBE_SUB = 1002,
};

class ProbeShader final : public ShaderData {
public:
    static NodeData* Alloc() { return new ProbeShader; }
    // The colour is taken from the container here and not in Output, so a colour set later shows
    // only after the next InitRender. It is taken even when the answer is an error code, so a
    // probe that failed would still give its colour if a caller sampled it.
    Int32 InitRender(BaseShader* sh, const InitRenderStruct&) override {
        ++inits;
        color = sh->GetDataInstance()->GetVector(PROBE_COLOR);
        return sh->GetDataInstance()->GetLong(PROBE_RESULT);
    }
    void FreeRender(BaseShader*) override { ++frees; }
    Vector Output(BaseShader*, ChannelData*) override { return color; }
    // The message is recorded before it is handed on, so a probe's record shows arrival and not
    // what became of the message further down. A probe without a link under PROBE_SUB passes a
    // null sub-shader, which HandleShaderMessage has to accept.
    bool Message(GeListNode* node, Int32 type, void* data) override {
        messages.push_back(type);
        auto* self = static_cast<BaseList2D*>(node);
        auto* sub =
            static_cast<BaseShader*>(self->GetDataInstance()->GetLink(PROBE_SUB, nullptr, Xbase));
        HandleShaderMessage(node, sub, type, data);
        return true;
    }

    // The counters run over the whole life of the node and are not reset by FreeRender, so tests
    // compare totals across several rounds of preparing.
    Int32 inits = 0;
    Int32 frees = 0;
    Vector color;
    std::vector<Int32> messages;
};

// SetUp calls this before each test, but the static local runs the registration once per process
// and keeps its result. A failed registration is thus reported again in each later test of the
// fixture.
void RegisterProbe() {
    static const bool done = [] {
        kit::NodeType t;
        t.id = ID_PROBE_SHADER;
        t.kind = kit::NodeKind::Shader;
        t.name = "Probe";
        t.alloc = ProbeShader::Alloc;
        return kit::RegisterNodeType(t);
    }();
    ASSERT_TRUE(done);
}

// The shader must be of type ID_PROBE_SHADER, as the node data is taken to be a ProbeShader.
ProbeShader* Record(BaseShader* sh) { return sh->GetNodeData<ProbeShader>(); }

// Owns the shaders a test makes.
class Shaders : public ::testing::Test {
protected:
    void SetUp() override { RegisterProbe(); }
    // Only shaders without an owner above them belong in this list. One that also hangs below
    // another shader would be freed a second time through its parent.
    void TearDown() override {
        for (BaseShader*& sh : made_) BaseShader::Free(sh);
    }

    BaseShader* Make(Int32 type) {
        BaseShader* sh = BaseShader::Alloc(type);
        EXPECT_NE(sh, nullptr) << type;
        return Own(sh);
    }
    // Answers the pointer in its own type, so that a LayerShader can be taken over and used in one
    // expression. The shader must not be in the list yet.
    template <class T>
    T* Own(T* sh) {
        made_.push_back(sh);
        return sh;
    }
    // The values go into the container only; the probe answers with them once InitRender has run.
    BaseShader* NewProbe(const Vector& color, Int32 result = INITRENDERRESULT_OK) {
        BaseShader* sh = BaseShader::Alloc(ID_PROBE_SHADER);
        EXPECT_NE(sh, nullptr);
        sh->GetDataInstance()->SetVector(PROBE_COLOR, color);
        sh->GetDataInstance()->SetLong(PROBE_RESULT, result);
        return sh;  // tests hang probes below other shaders, which then own them
    }
    LayerShader* MakeLayer() { return static_cast<LayerShader*>(Make(Xlayer)); }

    // Each call builds its own ChannelData on the stack, so several threads can sample through
    // this helper without sharing anything here.
    static Vector At(BaseShader* sh, Float u, Float v, Float w = 0.0) {
        ChannelData cd;
        cd.p = Vector(u, v, w);
        return sh->Sample(&cd);
    }

    // gtest builds a new fixture for each test, so a document path set in one test does not reach
    // the next.
    InitRenderStruct irs;

private:
    std::vector<BaseShader*> made_;
};

// The tolerance of 1e-9 allows for rounding in double arithmetic only. Tests that need bit-equal
// results compare with EXPECT_EQ instead.
void ExpectNear(const Vector& a, const Vector& b, const char* what = "") {
    EXPECT_NEAR(a.x, b.x, 1e-9) << what;
    EXPECT_NEAR(a.y, b.y, 1e-9) << what;
    EXPECT_NEAR(a.z, b.z, 1e-9) << what;
}

// A fresh folder for files that a test writes, removed at its end.
class TempDir {
public:
    // The process id keeps test programs that run side by side apart, and the counter keeps apart
    // the folders made within one process.
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("nodes_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        fs::create_directories(path_);
    }
    // Takes the files inside along. As a local of the test body, the folder goes before TearDown
    // frees the shaders that read from it.
    ~TempDir() { fs::remove_all(path_); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    std::string Path() const { return path_.string(); }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

// --- Parameters and resources --------------------------------------------------------------------

TEST(HostNodeTypes, SceneObjectsAndRenderSettingsAreDescribedWithDefaults) {
    // One row is one parameter of one type, so a type with two parameters to check, such as
    // Trenderdata, has two rows. The value is what a node must hold straight after Alloc.
    struct Row {
        Int32 type;
        kit::NodeKind kind;
        const char* description;
        Int32 family;
        Int32 param;
        GeData value;
    };
    const Row rows[] = {
        {Osphere, kit::NodeKind::Object, "Osphere", Obase, 1001, GeData(1.0)},
        {Oplane, kit::NodeKind::Object, "Oplane", Obase, 1001, GeData(Vector(0, 1, 0))},
        {Ocamera, kit::NodeKind::Object, "Ocamera", Obase, 1002, GeData(45.0)},
        {Olight, kit::NodeKind::Object, "Olight", Obase, 1003, GeData::FromBool(true)},
        {Trenderdata, kit::NodeKind::RenderData, "Rbase", Trenderdata, 1000, GeData(320)},
        {Trenderdata, kit::NodeKind::RenderData, "Rbase", Trenderdata, 5210,
         GeData::FromBool(true)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        const kit::NodeType* t = kit::FindNodeType(row.type);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->kind, row.kind);
        EXPECT_EQ(t->description_name, String(row.description));
        // Compares pointers: the lookup by description name must lead to the same registered entry
        // as the lookup by id.
        EXPECT_EQ(kit::FindNodeTypeByDescription(row.description), t);
        BaseList2D* node = BaseList2D::Alloc(row.type);
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(node->IsInstanceOf(row.family));
        // Nothing has been set on the node, so the value read here can only be the default that
        // Alloc put in.
        EXPECT_EQ(node->GetDataInstance()->GetData(row.param), row.value);
        // This is a plain TEST without the fixture's list, so each node is freed by hand.
        BaseList2D::Free(node);
    }
}

TEST(HostNodeTypes, MaterialLinksOfObjectsAcceptMaterials) {
    for (Int32 type : {Osphere, Oplane}) {
        // Parameter ids count per type: 1002 is a material link here, while for Ocamera in the
        // table above it holds the number 45.
        const kit::ResParameter* p = kit::FindParameter(type, 1002);
        ASSERT_NE(p, nullptr) << type;
        EXPECT_EQ(p->kind, kit::ParamKind::Link);
        EXPECT_EQ(p->accept, Mbase);
    }
}

// --- Plain shaders -------------------------------------------------------------------------------

TEST_F(Shaders, ColorAnswersColorTimesBrightnessEverywhere) {
    // Nothing is set before the first round, so white proves both defaults at once: colour times
    // brightness must come to (1, 1, 1).
    BaseShader* sh = Make(Xcolor);
    ASSERT_EQ(sh->InitRender(irs), INITRENDERRESULT_OK);
    ExpectNear(At(sh, 0.3, 0.7), Vector(1, 1, 1), "default white");
    sh->FreeRender();

    // Parameters are changed between FreeRender and the next InitRender. Half of (0.2, 0.4, 0.8)
    // gives the expected (0.1, 0.2, 0.4), also for coordinates far outside 0 to 1.
    sh->GetDataInstance()->SetVector(kit::COLORSHADER_COLOR, Vector(0.2, 0.4, 0.8));
    sh->GetDataInstance()->SetReal(kit::COLORSHADER_BRIGHTNESS, 0.5);
    ASSERT_EQ(sh->InitRender(irs), INITRENDERRESULT_OK);
    for (Float u : {-3.0, 0.0, 0.5, 1.0, 42.0}) ExpectNear(At(sh, u, u), Vector(0.1, 0.2, 0.4));
    sh->FreeRender();
}

TEST_F(Shaders, GradientRunsBetweenItsKnotsAlongUOrV) {
    BaseShader* sh = Make(Xgradient);
    BaseContainer* bc = sh->GetDataInstance();
    bc->SetVector(kit::GRADIENTSHADER_COLOR1, Vector(1, 0, 0));
    bc->SetVector(kit::GRADIENTSHADER_COLOR2, Vector(0, 0, 1));
    struct Case {
        Int32 direction;
        Float u, v;
        Vector expected;
    };
    // The coordinate that should not count is given a misleading value: along U, u = 0 with v =
    // 0.9 must still be pure red. At u = 0.25 the mix is 0.75 red and 0.25 blue.
    const Case plain[] = {
        {kit::GRADIENT_DIRECTION_U, 0.0, 0.9, Vector(1, 0, 0)},
        {kit::GRADIENT_DIRECTION_U, 1.0, 0.1, Vector(0, 0, 1)},
        {kit::GRADIENT_DIRECTION_U, 0.25, 0.0, Vector(0.75, 0, 0.25)},
        {kit::GRADIENT_DIRECTION_U, -2.0, 0.0, Vector(1, 0, 0)},  // the ends hold outside
        {kit::GRADIENT_DIRECTION_U, 7.0, 0.0, Vector(0, 0, 1)},
        {kit::GRADIENT_DIRECTION_V, 0.9, 0.0, Vector(1, 0, 0)},
        {kit::GRADIENT_DIRECTION_V, 0.1, 1.0, Vector(0, 0, 1)},
        {kit::GRADIENT_DIRECTION_V, 0.0, 0.5, Vector(0.5, 0, 0.5)},
    };
    // The direction changes from case to case, so the shader is prepared and freed anew for each
    // one.
    for (const Case& c : plain) {
        bc->SetLong(kit::GRADIENTSHADER_DIRECTION, c.direction);
        ASSERT_EQ(sh->InitRender(irs), INITRENDERRESULT_OK);
        ExpectNear(At(sh, c.u, c.v), c.expected);
        sh->FreeRender();
    }

    // A green knot in the middle, given out of order with one at 0.75.
    BaseContainer knots;
    BaseContainer late, mid;
    late.SetReal(kit::GRADIENTKNOT_POSITION, 0.75);
    late.SetVector(kit::GRADIENTKNOT_COLOR, Vector(1, 1, 1));
    mid.SetReal(kit::GRADIENTKNOT_POSITION, 0.5);
    mid.SetVector(kit::GRADIENTKNOT_COLOR, Vector(0, 1, 0));
    // The sub-container at 0.75 goes in first, so the shader has to order the knots by position.
    // Taken in the order given, the stretches between them would be wrong.
    knots.SetContainer(1, late);
    knots.SetContainer(2, mid);
    bc->SetContainer(kit::GRADIENTSHADER_KNOTS, knots);
    bc->SetLong(kit::GRADIENTSHADER_DIRECTION, kit::GRADIENT_DIRECTION_U);
    ASSERT_EQ(sh->InitRender(irs), INITRENDERRESULT_OK);
    ExpectNear(At(sh, 0.0, 0), Vector(1, 0, 0));
    // Each point in between lies halfway along its stretch. With knots at 0, 0.5, 0.75 and 1, the
    // middle of red and green is 0.25, that of green and white 0.625 and that of white and blue
    // 0.875. The two end colours stay in place as knots at 0 and 1.
    ExpectNear(At(sh, 0.25, 0), Vector(0.5, 0.5, 0));
    ExpectNear(At(sh, 0.5, 0), Vector(0, 1, 0));
    ExpectNear(At(sh, 0.625, 0), Vector(0.5, 1, 0.5));
    ExpectNear(At(sh, 0.875, 0), Vector(0.5, 0.5, 1));
    ExpectNear(At(sh, 1.0, 0), Vector(0, 0, 1));
    sh->FreeRender();
}

TEST_F(Shaders, NoiseIsReproducibleWithinItsColoursAndFollowsTheSeed) {
    // The shader comes back already prepared, so whoever calls this owes it a FreeRender.
    auto make = [&](Int32 seed, Int32 octaves) {
        BaseShader* sh = Make(Xnoise);
        BaseContainer* bc = sh->GetDataInstance();
        bc->SetVector(kit::NOISESHADER_COLOR1, Vector(0.2, 0.1, 0.0));
        bc->SetVector(kit::NOISESHADER_COLOR2, Vector(0.8, 0.3, 1.0));
        bc->SetLong(kit::NOISESHADER_SEED, seed);
        bc->SetLong(kit::NOISESHADER_OCTAVES, octaves);
        EXPECT_EQ(sh->InitRender(irs), INITRENDERRESULT_OK);
        return sh;
    };
    // Two shaders with equal parameters, one that differs only in its seed and one that differs
    // only in its octaves. Each comparison below therefore has a single cause.
    BaseShader* a = make(7, 3);
    BaseShader* b = make(7, 3);
    BaseShader* other_seed = make(8, 3);
    BaseShader* one_octave = make(7, 1);
    Int32 seed_differs = 0, octaves_differ = 0;
    // Both start at the wrong end of the range, so the first sample replaces each of them.
    Float lo = 1.0, hi = 0.0;
    // The walk runs u from -3 to about 11.8, v from 0 to about 5.2 and w from 0.5 down to about
    // -0.3. It crosses many cells and covers negative coordinates as well.
    for (Int32 i = 0; i < 400; ++i) {
        const Float u = -3.0 + 0.0371 * i, v = 0.013 * i, w = 0.5 - 0.002 * i;
        const Vector va = At(a, u, v, w);
        EXPECT_EQ(va, At(b, u, v, w)) << "equal parameters give equal noise";
        EXPECT_EQ(va, At(a, u, v, w)) << "sampling again gives the same";
        // Every answer lies on the line between the two colours; blue runs from 0 to 1.
        const Float t = va.z;
        // Blue is 0 in the first colour and 1 in the second, so it is itself the mixing factor.
        // Red then has to be 0.2 + 0.6t and green 0.1 + 0.2t; at t = 0.5 that is (0.5, 0.2, 0.5).
        ASSERT_GE(t, 0.0);
        ASSERT_LE(t, 1.0);
        ExpectNear(va, Vector(0.2 + 0.6 * t, 0.1 + 0.2 * t, t));
        lo = std::min(lo, t);
        hi = std::max(hi, t);
        // The comparison adds 0 or 1. Single points may agree by chance, so the checks below ask
        // for more than 300 of the 400 to differ and not for all.
        seed_differs += At(other_seed, u, v, w) != va;
        octaves_differ += At(one_octave, u, v, w) != va;
    }
    EXPECT_GT(hi - lo, 0.3) << "the noise varies";
    EXPECT_GT(seed_differs, 300);
    EXPECT_GT(octaves_differ, 300);
    // Points that are not finite give the middle colour rather than garbage.
    const Vector mid = At(a, NAN, 0, 0);
    ExpectNear(mid, Vector(0.5, 0.2, 0.5));
    // Prepared again with another seed, a shader follows it, from one seed of its own to another
    // and back to seed 0 too.
    const auto reseed = [&](BaseShader* sh, Int32 seed, BaseShader* like) {
        // The shader to compare with must already be prepared with the same seed and otherwise
        // equal parameters. A shader that kept its tables from the earlier seed would differ from
        // it at some of the 20 points.
        sh->FreeRender();
        sh->GetDataInstance()->SetLong(kit::NOISESHADER_SEED, seed);
        EXPECT_EQ(sh->InitRender(irs), INITRENDERRESULT_OK);
        for (Int32 i = 0; i < 20; ++i)
            EXPECT_EQ(At(sh, 0.37 * i, 0.11 * i, 0.0), At(like, 0.37 * i, 0.11 * i, 0.0))
                << "seed " << seed;
    };
    BaseShader* eight = make(8, 3);
    BaseShader* zero = make(0, 3);
    reseed(a, 8, eight);
    // Zero is tested on its own because it is easily taken for "no seed set", which would leave
    // the old noise in place.
    reseed(other_seed, 0, zero);
    for (BaseShader* sh : {a, b, other_seed, one_octave, zero, eight}) sh->FreeRender();
}

TEST_F(Shaders, NoiseIsZeroOnTheLatticeAndRepeatsEvery256Cells) {
    BaseShader* sh = Make(Xnoise);
    ASSERT_EQ(sh->InitRender(irs), INITRENDERRESULT_OK);
    // Goes past the colours to the raw noise value, where zero on the lattice can be checked
    // exactly.
    const auto* noise = sh->GetNodeData<kit::NoiseShader>();
    EXPECT_EQ(noise->Noise(Vector(0, 0, 0)), 0.0) << "zero at lattice points";
    EXPECT_EQ(noise->Noise(Vector(3, -7, 12)), 0.0);
    // 0.5 + 256 is 256.5 and 0.5 - 256 is -255.5, so both points sit at the same place within
    // their cells. These numbers are exact in binary, which allows a comparison without tolerance.
    EXPECT_EQ(noise->Noise(Vector(0.5, 0.5, 0.5)), noise->Noise(Vector(256.5, 0.5, -255.5)))
        << "the lattice repeats every 256 cells";
    sh->FreeRender();
}

// --- Bitmap shader -------------------------------------------------------------------------------

// A 3 x 2 picture: red, green, black (top row), blue, white, black (bottom row).
void WritePicture(const std::string& path) {
    // 18 floats are 3 columns times 2 rows times 3 channels, top row first. The values are only 0
    // and 1, the ends of the range a PNG can hold, so the file gives them back without rounding.
    const float px[] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0};
    kit::ImageView view{3, 2, 3, 8, px};
    std::string why;
    // A failed ASSERT leaves this helper only. The calling test goes on and then fails at its own
    // InitRender.
    ASSERT_EQ(kit::WritePng(view, Filename(String(path)), &why), IMAGERESULT_OK) << why;
}

TEST_F(Shaders, BitmapWithoutItsFileAnswersAssetMissingAndSamplesBlack) {
    TempDir dir;
    BaseShader* sh = Make(Xbitmap);
    for (const std::string& file :
         {std::string(), dir.File("nowhere/none.png"), std::string("none_anywhere.png")}) {
        SCOPED_TRACE(file);
        sh->GetDataInstance()->SetFilename(kit::BITMAPSHADER_FILENAME, Filename(String(file)));
        // The folder exists but holds no picture, so a bare file name has a place to be looked for
        // and is still not found.
        irs.docpath = Filename(String(dir.Path()));
        EXPECT_EQ(sh->InitRender(irs), INITRENDERRESULT_ASSETMISSING);
        EXPECT_EQ(At(sh, 0.25, 0.25), Vector());
        // FreeRender is called after a failed InitRender too and has to cope with there being
        // nothing to free.
        sh->FreeRender();
    }
}

TEST_F(Shaders, BitmapThatCannotBeReadSaysSo) {
    TempDir dir;
    const std::string path = dir.File("broken.png");
    // The stream is a temporary that ends with this statement, so the text is written and the file
    // closed before InitRender opens it.
    std::ofstream(path) << "not a picture";
    BaseShader* sh = Make(Xbitmap);
    sh->GetDataInstance()->SetFilename(kit::BITMAPSHADER_FILENAME, Filename(String(path)));
    // Emptied first, so the single line expected below can only come from this InitRender.
    kit::ClearConsole();
    // A file that is there but holds no picture gives a different code from one that is missing.
    // The console line must name the path so that the user can find the file.
    EXPECT_EQ(sh->InitRender(irs), INITRENDERRESULT_UNKNOWNERROR);
    const std::vector<std::string> lines = kit::ConsoleLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
    EXPECT_EQ(At(sh, 0.25, 0.25), Vector());
    sh->FreeRender();
}

TEST_F(Shaders, BitmapSamplesItsPictureRepeatedOverTheTextureSquare) {
    TempDir dir;
    WritePicture(dir.File("picture.png"));
    BaseShader* sh = Make(Xbitmap);
    BaseContainer* bc = sh->GetDataInstance();
    bc->SetFilename(kit::BITMAPSHADER_FILENAME, Filename(String(dir.File("picture.png"))));
    struct Case {
        Int32 mode;
        Float u, v;
        Vector expected;
    };
    constexpr Int32 kNearest = kit::BITMAP_INTERPOLATION_NONE;
    constexpr Int32 kBilinear = kit::BITMAP_INTERPOLATION_BILINEAR;
    // With three texels across, the centre of texel i lies at (i + 0.5) / 3. The two rows have
    // theirs at v = 0.25 and 0.75.
    const Float c0 = 1.0 / 6, c1 = 0.5, c2 = 5.0 / 6;  // texel centres along u
    // Whole steps drop out: u = 1.5 and v = -0.75 mean 0.5 and 0.25, the green texel. Between two
    // centres bilinear takes half of each: u = 1/3 lies between red and green and gives (0.5, 0.5,
    // 0). At u = 0 red mixes with black from the right edge to (0.5, 0, 0). At the corner red,
    // blue and two blacks count a quarter each, which gives (0.25, 0, 0.25).
    const Case cases[] = {
        {kNearest, c0, 0.25, Vector(1, 0, 0)},
        {kNearest, c1, 0.25, Vector(0, 1, 0)},
        {kNearest, c0, 0.75, Vector(0, 0, 1)},
        {kNearest, c1 + 0.1, 0.75 + 0.2, Vector(1, 1, 1)},
        {kNearest, 0.01, 0.01, Vector(1, 0, 0)},
        {kNearest, 0.99, 0.99, Vector(0, 0, 0)},
        {kNearest, 1 + c1, -0.75, Vector(0, 1, 0)},  // repeated
        {kBilinear, c0, 0.25, Vector(1, 0, 0)},
        {kBilinear, c1, 0.75, Vector(1, 1, 1)},
        {kBilinear, c2, 0.25, Vector(0, 0, 0)},
        {kBilinear, 2 + c0, 3.25, Vector(1, 0, 0)},  // repeated
        {kBilinear, (c0 + c1) / 2, 0.25, Vector(0.5, 0.5, 0)},
        {kBilinear, c1, 0.5, Vector(0.5, 1, 0.5)},
        // At the edges the neighbours come from the other side, as the picture repeats.
        {kBilinear, 0.0, 0.25, Vector(0.5, 0, 0)},
        {kBilinear, 0.0, 0.0, Vector(0.25, 0, 0.25)},
    };
    // -1 stands for "not prepared yet", so the first case prepares without a FreeRender before it.
    Int32 prepared_mode = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + ": " + std::to_string(c.u) + ", " +
                     std::to_string(c.v));
        // The cases are grouped by mode, so the picture is loaded once for each mode and then
        // sampled many times, as in a render.
        if (c.mode != prepared_mode) {
            if (prepared_mode >= 0) sh->FreeRender();
            bc->SetLong(kit::BITMAPSHADER_INTERPOLATION, c.mode);
            ASSERT_EQ(sh->InitRender(irs), INITRENDERRESULT_OK);
            prepared_mode = c.mode;
        }
        const Vector got = At(sh, c.u, c.v);
        // Checked here and not through ExpectNear because the tolerance is wider, 1e-6 in place of
        // 1e-9.
        EXPECT_NEAR(got.x, c.expected.x, 1e-6);
        EXPECT_NEAR(got.y, c.expected.y, 1e-6);
        EXPECT_NEAR(got.z, c.expected.z, 1e-6);
    }
    sh->FreeRender();
    EXPECT_EQ(At(sh, c0, 0.25), Vector()) << "nothing left after FreeRender";
}

TEST_F(Shaders, BitmapFindsABareFileNameNextToTheDocument) {
    TempDir dir;
    WritePicture(dir.File("picture.png"));
    BaseShader* sh = Make(Xbitmap);
    sh->GetDataInstance()->SetFilename(kit::BITMAPSHADER_FILENAME, Filename("picture.png"));
    // The document path is the folder and not a file in it; the shader joins it with the bare
    // name. The sample below then hits the middle of the top row, which is green.
    irs.docpath = Filename(String(dir.Path()));
    ASSERT_EQ(sh->InitRender(irs), INITRENDERRESULT_OK);
    ExpectNear(At(sh, 0.5, 0.25), Vector(0, 1, 0));
    sh->FreeRender();
    EXPECT_EQ(sh->GetDataInstance()->GetFilename(kit::BITMAPSHADER_FILENAME),
              Filename("picture.png"))
        << "the parameter keeps what the user gave";
}

// --- Layer shader --------------------------------------------------------------------------------

TEST_F(Shaders, LayersListBottomFirstWithTheirShaderLinks) {
    LayerShader* ls = MakeLayer();
    EXPECT_EQ(ls->GetFirstLayer(), nullptr);
    BaseShader* red = NewProbe(Vector(1, 0, 0));
    BaseShader* green = NewProbe(Vector(0, 1, 0));
    LayerShaderLayer* bottom = kit::AddShaderLayer(ls, red);
    LayerShaderLayer* image = kit::AddLayer(ls, LayerShaderLayer::TypeImage);
    LayerShaderLayer* empty = kit::AddShaderLayer(ls, nullptr);
    LayerShaderLayer* top = kit::AddShaderLayer(ls, green);

    EXPECT_EQ(red->GetUp(), ls);
    EXPECT_EQ(green->GetUp(), ls);
    // The image layer and the empty layer between the two bring no child with them, so green
    // follows red directly.
    EXPECT_EQ(red->GetNext(), green) << "children in the order of their layers";

    struct Expect {
        LayerShaderLayer* layer;
        Int32 type;
        BaseShader* shader;
    };
    const Expect expected[] = {{bottom, LayerShaderLayer::TypeShader, red},
                               {image, LayerShaderLayer::TypeImage, nullptr},
                               {empty, LayerShaderLayer::TypeShader, nullptr},
                               {top, LayerShaderLayer::TypeShader, green}};
    LayerShaderLayer* layer = ls->GetFirstLayer();
    for (const Expect& e : expected) {
        ASSERT_EQ(layer, e.layer);
        EXPECT_EQ(layer->GetType(), e.type);
        // Declared inside the loop, so a GetParameter that fails cannot leave the link of the
        // layer before to be read.
        GeData data;
        // An image layer has no shader link at all, whereas a shader layer without a shader has
        // one that leads to null. The two cases must stay distinct.
        const bool has_link = layer->GetParameter(LAYER_PARAM_SHADERLINK, data);
        EXPECT_EQ(has_link, e.type == LayerShaderLayer::TypeShader);
        if (has_link) {
            EXPECT_EQ(data.GetType(), CUSTOMDATA_SHADERLINK);
            auto* link =
                static_cast<ShaderLinkData*>(data.GetCustomDataType(CUSTOMDATA_SHADERLINK));
            ASSERT_NE(link, nullptr);
            EXPECT_EQ(link->GetLink(nullptr, Xbase), e.shader);
        }
        layer = layer->GetNext();
    }
    // After the four expected layers the list has to end, so a layer too many is noticed as well.
    EXPECT_EQ(layer, nullptr);
}

TEST_F(Shaders, LayerParametersCanBeChangedButKeepTheirKind) {
    LayerShader* ls = MakeLayer();
    BaseShader* red = NewProbe(Vector(1, 0, 0));
    BaseShader* blue = NewProbe(Vector(0, 0, 1));
    // Setting a link does not give the shader an owner. Blue is therefore hung below the layer
    // shader by hand, which also sees to its being freed.
    blue->InsertUnderLast(ls);
    LayerShaderLayer* layer = kit::AddShaderLayer(ls, red);
    // Read after the layer was added, so only the SetParameter below can raise it. A change made
    // in a layer must show on the shader that holds it, or nobody would know to prepare it again.
    const UInt32 dirty = ls->GetDirty(DIRTYFLAGS_DATA);

    ShaderLinkData relinked;
    relinked.link.SetLink(blue);
    EXPECT_TRUE(layer->SetParameter(LAYER_PARAM_SHADERLINK, GeData(relinked)));
    EXPECT_GT(ls->GetDirty(DIRTYFLAGS_DATA), dirty);
    GeData data;
    ASSERT_TRUE(layer->GetParameter(LAYER_PARAM_SHADERLINK, data));
    EXPECT_EQ(static_cast<ShaderLinkData*>(data.GetCustomDataType(CUSTOMDATA_SHADERLINK))
                  ->GetLink(nullptr, Xbase),
              blue);

    // A number is no shader link and is refused, and the type of a layer cannot be changed once it
    // exists. Both refusals must leave the layer as it was, which the type check below confirms.
    EXPECT_FALSE(layer->SetParameter(LAYER_PARAM_SHADERLINK, GeData(7)));
    EXPECT_FALSE(layer->SetParameter(kit::LAYER_PARAM_TYPE, GeData(LayerShaderLayer::TypeFolder)));
    EXPECT_EQ(layer->GetType(), LayerShaderLayer::TypeShader);
    EXPECT_TRUE(layer->SetParameter(kit::LAYER_PARAM_OPACITY, GeData(0.25)));
    ASSERT_TRUE(layer->GetParameter(kit::LAYER_PARAM_OPACITY, data));
    EXPECT_EQ(data.GetReal(), 0.25);
    EXPECT_FALSE(layer->GetParameter(4711, data));
}

TEST_F(Shaders, LayerOutputBlendsFromTheBottomUp) {
    struct Case {
        Int32 mode;
        Float opacity;
        Vector expected;  // grey 0.5 below, (0.2, 0.6, 1.0) above
    };
    // At opacity 0.5 each channel is half of each layer, for red 0.5 * 0.5 + 0.5 * 0.2 = 0.35.
    // Screen is 1 - (1 - 0.5) * (1 - 0.2) = 0.6. Subtract takes the upper layer from the lower,
    // 0.5 - 0.6 = -0.1. Results below 0 and above 1 stay as they are and are not clamped.
    const Case cases[] = {
        {kit::LAYER_BLEND_NORMAL, 1.0, Vector(0.2, 0.6, 1.0)},
        {kit::LAYER_BLEND_NORMAL, 0.5, Vector(0.35, 0.55, 0.75)},
        {kit::LAYER_BLEND_MULTIPLY, 1.0, Vector(0.1, 0.3, 0.5)},
        {kit::LAYER_BLEND_SCREEN, 1.0, Vector(0.6, 0.8, 1.0)},
        {kit::LAYER_BLEND_ADD, 1.0, Vector(0.7, 1.1, 1.5)},
        {kit::LAYER_BLEND_SUBTRACT, 1.0, Vector(0.3, -0.1, -0.5)},
        {kit::LAYER_BLEND_ADD, 0.0, Vector(0.5, 0.5, 0.5)},
    };
    for (const Case& c : cases) {
        // A new layer shader for each case, so no blend mode or opacity is left from the one
        // before. TearDown frees them together.
        LayerShader* ls = MakeLayer();
        kit::AddShaderLayer(ls, NewProbe(Vector(0.5, 0.5, 0.5)));
        kit::AddLayer(ls, LayerShaderLayer::TypeFolder);  // draws nothing
        LayerShaderLayer* top = kit::AddShaderLayer(ls, NewProbe(Vector(0.2, 0.6, 1.0)));
        top->SetParameter(kit::LAYER_PARAM_BLENDMODE, GeData(c.mode));
        top->SetParameter(kit::LAYER_PARAM_OPACITY, GeData(c.opacity));
        ASSERT_EQ(ls->InitRender(irs), INITRENDERRESULT_OK);
        ExpectNear(At(ls, 0.3, 0.3), c.expected);
        ls->FreeRender();
    }
}

TEST_F(Shaders, LayerSkipsInactiveEmptyAndSelfLinkedLayers) {
    LayerShader* ls = MakeLayer();
    kit::AddShaderLayer(ls, NewProbe(Vector(0.1, 0.2, 0.3)));
    LayerShaderLayer* off = kit::AddShaderLayer(ls, NewProbe(Vector(1, 1, 1)));
    off->SetParameter(kit::LAYER_PARAM_ACTIVE, GeData::FromBool(false));
    kit::AddShaderLayer(ls, nullptr);
    // Made without a shader first and linked afterwards, since the layer shader cannot be hung
    // below itself. If the link were followed, preparing and sampling would call themselves
    // without end.
    LayerShaderLayer* self = kit::AddShaderLayer(ls, nullptr);
    ShaderLinkData to_self;
    to_self.link.SetLink(ls);
    self->SetParameter(LAYER_PARAM_SHADERLINK, GeData(to_self));
    ASSERT_EQ(ls->InitRender(irs), INITRENDERRESULT_OK);
    // Only the bottom layer may count; the white layer that was switched off would brighten the
    // result if it were drawn.
    ExpectNear(At(ls, 0.5, 0.5), Vector(0.1, 0.2, 0.3));
    ls->FreeRender();
}

TEST_F(Shaders, LayerPreparesEachShaderOnceAndFreesWhatItPrepared) {
    LayerShader* ls = MakeLayer();
    // One shader in two layers. Preparing it once for each layer would also call for two
    // FreeRender calls, so the counts must be 1 and 1.
    BaseShader* shared = NewProbe(Vector(0.5, 0.5, 0.5));
    kit::AddShaderLayer(ls, shared);
    kit::AddShaderLayer(ls, shared);
    ASSERT_EQ(ls->InitRender(irs), INITRENDERRESULT_OK);
    ls->FreeRender();
    EXPECT_EQ(Record(shared)->inits, 1);
    EXPECT_EQ(Record(shared)->frees, 1);

    // A layer whose shader fails: the layer shader answers its code, and what was prepared
    // before is freed again at once.
    BaseShader* failing = NewProbe(Vector(), INITRENDERRESULT_ASSETMISSING);
    // Added last and so on top, which means the shared shader is already prepared when this one
    // fails.
    kit::AddShaderLayer(ls, failing);
    EXPECT_EQ(ls->InitRender(irs), INITRENDERRESULT_ASSETMISSING);
    // The counters still hold the first round, so 2 and 2 mean one more InitRender and one more
    // FreeRender.
    EXPECT_EQ(Record(shared)->inits, 2);
    EXPECT_EQ(Record(shared)->frees, 2);
    EXPECT_EQ(Record(failing)->frees, 0) << "a shader that failed is not freed by its caller";
    // The shared probe would still answer grey if it were asked, so black shows that the layer
    // shader samples nothing after a failure.
    EXPECT_EQ(At(ls, 0.5, 0.5), Vector());
    // Nothing is prepared any more at this point, so this call must not free the shared shader a
    // third time.
    ls->FreeRender();
    EXPECT_EQ(Record(shared)->frees, 2);
}

TEST_F(Shaders, LayerOverAMissingBitmapAnswersAssetMissing) {
    LayerShader* ls = MakeLayer();
    BaseShader* ok = NewProbe(Vector(1, 0, 0));
    kit::AddShaderLayer(ls, ok);
    // Allocated without Make, as the layer shader becomes its owner and frees it.
    BaseShader* bitmap = BaseShader::Alloc(Xbitmap);
    bitmap->GetDataInstance()->SetFilename(kit::BITMAPSHADER_FILENAME, Filename("/no/such.png"));
    kit::AddShaderLayer(ls, bitmap);
    EXPECT_EQ(ls->InitRender(irs), INITRENDERRESULT_ASSETMISSING);
    EXPECT_EQ(Record(ok)->inits, 1);
    EXPECT_EQ(Record(ok)->frees, 1);
}

TEST_F(Shaders, CopiedLayerShaderLinksItsOwnChildren) {
    LayerShader* ls = MakeLayer();
    BaseShader* child = NewProbe(Vector(0, 1, 0));
    kit::AddShaderLayer(ls, child);
    // Collects the links met while cloning. Translate then turns those that lead to a copied node
    // over to its copy, so it has to come after GetClone and before Free. Without it the layer of
    // the copy would go on pointing at the child of the original.
    AliasTrans* trn = AliasTrans::Alloc();
    ASSERT_TRUE(trn->Init(nullptr));
    auto* copy = Own(static_cast<LayerShader*>(ls->GetClone(0, trn)));
    ASSERT_NE(copy, nullptr);
    trn->Translate(true);
    AliasTrans::Free(trn);
    BaseShader* copied_child = copy->GetDown();
    ASSERT_NE(copied_child, nullptr);
    LayerShaderLayer* layer = copy->GetFirstLayer();
    ASSERT_NE(layer, nullptr);
    GeData data;
    ASSERT_TRUE(layer->GetParameter(LAYER_PARAM_SHADERLINK, data));
    auto* link = static_cast<ShaderLinkData*>(data.GetCustomDataType(CUSTOMDATA_SHADERLINK));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetLink(nullptr, Xbase), copied_child);
    // The original must come out of the cloning with its one layer and no more.
    EXPECT_EQ(ls->GetFirstLayer()->GetNext(), nullptr);
}

// --- Messages to a sub-shader --------------------------------------------------------------------

TEST_F(Shaders, ShaderMessagesReachTheSubShaderButNotThoseAboutTheNode) {
    BaseShader* top = Make(ID_PROBE_SHADER);
    BaseShader* sub = NewProbe(Vector());
    sub->InsertUnder(top);
    top->GetDataInstance()->SetLink(PROBE_SUB, sub);
    // Types that the function gives no special treatment go on to the sub-shader, including bare
    // numbers without a named constant.
    const Int32 handed_on[] = {MSG_MULTI_DOCUMENTIMPORTED, 1029153, 777};
    const Int32 kept[] = {MSG_UPDATE,
                          MSG_DESCRIPTION_COMMAND,
                          MSG_DESCRIPTION_POSTSETPARAMETER,
                          MSG_DESCRIPTION_REMOVE_ENTRY,
                          MSG_DESCRIPTION_CHECKDRAGANDDROP,
                          MSG_DESCRIPTION_INITUNDO,
                          MSG_INITIALCHANNEL};
    // The function answers true for both lists, so its result does not tell whether a message went
    // on. Only the sub-shader's record does.
    for (Int32 type : handed_on) EXPECT_TRUE(HandleShaderMessage(top, sub, type, nullptr));
    for (Int32 type : kept) EXPECT_TRUE(HandleShaderMessage(top, sub, type, nullptr));
    // Compares the whole list, so a lost message, a doubled one, a wrong order or one from the
    // kept list all show.
    EXPECT_EQ(Record(sub)->messages,
              std::vector<Int32>(std::begin(handed_on), std::end(handed_on)));
    EXPECT_TRUE(HandleShaderMessage(top, nullptr, MSG_MULTI_DOCUMENTIMPORTED, nullptr));
}

TEST_F(Shaders, ShaderMessagesStopWhenTheyComeRound) {
    // Two shaders that are each other's sub-shader: a message goes round once and stops.
    BaseShader* a = Make(ID_PROBE_SHADER);
    BaseShader* b = Make(ID_PROBE_SHADER);
    // The two are joined by links only and neither hangs below the other, so TearDown can free
    // each on its own.
    a->GetDataInstance()->SetLink(PROBE_SUB, b);
    b->GetDataInstance()->SetLink(PROBE_SUB, a);
    // The message is recorded in the first shader, goes to the second, is recorded there and is
    // sent back, where it has to stop. Without that stop the two would call each other until the
    // stack ran out.
    EXPECT_TRUE(a->Message(MSG_MULTI_DOCUMENTIMPORTED));
    EXPECT_EQ(Record(a)->messages, std::vector<Int32>{MSG_MULTI_DOCUMENTIMPORTED});
    EXPECT_EQ(Record(b)->messages, std::vector<Int32>{MSG_MULTI_DOCUMENTIMPORTED});
}

// --- Render threads ------------------------------------------------------------------------------

TEST_F(Shaders, RenderThreadsSampleTheSameAsOneThread) {
    TempDir dir;
    WritePicture(dir.File("picture.png"));
    BaseShader* noise = Make(Xnoise);
    noise->GetDataInstance()->SetLong(kit::NOISESHADER_OCTAVES, 4);
    BaseShader* bitmap = Make(Xbitmap);
    bitmap->GetDataInstance()->SetFilename(kit::BITMAPSHADER_FILENAME,
                                           Filename(String(dir.File("picture.png"))));
    LayerShader* ls = MakeLayer();
    // The two shaders below come straight from Alloc, since the layer shader owns them. They keep
    // their default parameters.
    kit::AddShaderLayer(ls, BaseShader::Alloc(Xgradient));
    LayerShaderLayer* top = kit::AddShaderLayer(ls, BaseShader::Alloc(Xnoise));
    top->SetParameter(kit::LAYER_PARAM_BLENDMODE, GeData(kit::LAYER_BLEND_MULTIPLY));
    const std::vector<BaseShader*> shaders{noise, bitmap, ls};
    // Everything is prepared on this thread before the others start and freed after they have
    // ended, so the threads only ever sample.
    for (BaseShader* sh : shaders) ASSERT_EQ(sh->InitRender(irs), INITRENDERRESULT_OK);

    constexpr Int32 kPoints = 2000;
    // Writes only to the vector it is given, so calls on different vectors can run at once. Three
    // shaders with 2000 points each give 6000 colours, with u up to about 27.4 and v up to about
    // 14.2, which covers many noise cells and repeats of the picture.
    auto sample_all = [&](std::vector<Vector>& out) {
        out.clear();
        for (BaseShader* sh : shaders)
            for (Int32 i = 0; i < kPoints; ++i) out.push_back(At(sh, i * 0.0137, i * 0.0071));
    };
    std::vector<Vector> expected;
    // Done before any thread starts, as the answer to measure the others by.
    sample_all(expected);
    // Sized before the threads start, because each of them holds a reference to its element and
    // growing the vector would move the elements.
    std::vector<std::vector<Vector>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&sample_all, &r] { sample_all(r); });
    // All threads must have ended before their results are read and before FreeRender takes away
    // what they sample.
    for (std::thread& t : threads) t.join();
    // Exact equality is asked for, as the same points through the same arithmetic must agree to
    // the last bit. Any state shared while sampling could show up as a difference here.
    for (const auto& r : results) EXPECT_EQ(r, expected);
    for (BaseShader* sh : shaders) sh->FreeRender();
}

}  // namespace
