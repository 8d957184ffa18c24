// The multipass shader: its model of the render settings' multipass entries (check boxes, free
// numbers, the render state), its Output into a sample's multipass record for every value mode,
// its buttons and check-box removals with undo, and Output from several threads.
#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "api_multipass.h"
#include "core/kit_world.h"
#include "description/xmultipass.h"
#include "multipass.h"
#include "plugin_env.h"
#include "scene/kit_scene.h"

using test::AddMultipassEntry;
using test::Scene;

namespace {

enum : Int32 {
    ID_ALPHA_PROBE = 1990401,
    PROBE_COLOUR = 1000,
};

// Answers its colour (container 1000), or (0.5, 0.25, 0.125) as the alpha when asked for it;
// keeps the last texture flags it saw.
std::atomic<Int32> probe_flags{0};
class AlphaProbe : public ShaderData {
public:
    static NodeData* Alloc() { return new AlphaProbe; }
    Int32 InitRender(BaseShader* sh, const InitRenderStruct&) override {
        colour_ = sh->GetDataInstance()->GetVector(PROBE_COLOUR);
        return INITRENDERRESULT_OK;
    }
    Vector Output(BaseShader*, ChannelData* cd) override {
        probe_flags = cd->texflag;
        return (cd->texflag & TEX_ALPHA) ? Vector(0.5, 0.25, 0.125) : colour_;
    }

private:
    Vector colour_;
};

void RegisterProbe() {
    static const bool done = [] {
        kit::NodeType type;
        type.id = ID_ALPHA_PROBE;
        type.kind = kit::NodeKind::Shader;
        type.name = "Alpha Probe";
        type.alloc = AlphaProbe::Alloc;
        return kit::RegisterNodeType(type);
    }();
    ASSERT_TRUE(done);
}

std::vector<std::string> EntryNames(RenderData* rd) {
    std::vector<std::string> names;
    for (MultipassObject* e = rd->GetFirstMultipass(); e; e = e->GetNext())
        names.push_back(e->GetName().GetStd());
    return names;
}

// A material whose colour channel holds a multipass shader fed by an alpha probe of colour
// (0.3, 0.6, 0.9); the document's render settings are at hand.
struct MultipassFixture {
    Scene scene;
    BaseMaterial* mat = scene.AddMaterial("Mat");
    BaseShader* shader = scene.AddShader(mat, ID_XMULTIPASS, 8000, "Multipass");
    BaseShader* source = nullptr;
    RenderData* rd = scene.doc()->GetActiveRenderData();

    MultipassFixture() {
        RegisterProbe();
        source = scene.AddShader(mat, ID_ALPHA_PROBE, 0, "Noise");
        source->GetDataInstance()->SetVector(PROBE_COLOUR, Vector(0.3, 0.6, 0.9));
        shader->GetDataInstance()->SetLink(XMULTIPASS_SHADER, source);
    }
    BaseContainer* Data() { return shader->GetDataInstance(); }
    void Press(Int32 button) {
        DescriptionCommand command{DescID(button)};
        EXPECT_TRUE(shader->Message(MSG_DESCRIPTION_COMMAND, &command));
    }
    bool Remove(Int32 id) {
        DescriptionDelEntry entry{DescID(id)};
        return shader->Message(MSG_DESCRIPTION_REMOVE_ENTRY, &entry);
    }
    std::string Saved() {
        std::string error;
        std::string text = kit::SaveSceneToString(scene.doc(), &error);
        EXPECT_TRUE(error.empty()) << error;
        return text;
    }
};

// ---- Check boxes, numbers and the render state --------------------------------------------------

struct CheckBox {
    Int32 id;
    Int32 group;
    std::string name;
    bool operator==(const CheckBox&) const = default;
};

void PrintTo(const CheckBox& b, std::ostream* os) {
    *os << b.id << " in " << b.group << " \"" << b.name << "\"";
}

// Every top-level entry gets the check box that its number gives it (N + 2004, M + 3004),
// whatever the number's sign or size, unless two different entries, or an entry and one of the
// shader's own parameters, would share the ID.
TEST(MultipassStates, CheckBoxesForEveryTopLevelEntryThatSharesNoId) {
    MultipassFixture f;
    MultipassObject* ob3 = AddMultipassEntry(f.rd, 110, 3, "Mask");
    AddMultipassEntry(f.rd, 110, 5, "Nested", ob3);
    AddMultipassEntry(f.rd, 999, 1, "Glow");
    AddMultipassEntry(f.rd, 999, 2, "Fog");
    AddMultipassEntry(f.rd, 999, 0, "By Hand");
    AddMultipassEntry(f.rd, 4242, 1, "Unknown");
    AddMultipassEntry(f.rd, 110, 0, "Zero");
    AddMultipassEntry(f.rd, 110, -1, "Negative");
    AddMultipassEntry(f.rd, 110, 1500, "Far");
    AddMultipassEntry(f.rd, 110, 1002, "Overlapping");  // shares 3006 with post effect 2
    AddMultipassEntry(f.rd, 110, 2147483647, "Huge");   // would overflow
    AddMultipassEntry(f.rd, 999, 6996, "Group");        // would take the group's ID 10000
    AddMultipassEntry(f.rd, 110, -1004, "Link");        // would take the source link's ID 1000

    Description* description = Description::Alloc();
    Int32 flags = 0;
    ASSERT_TRUE(f.shader->GetDescription(description, flags));
    std::vector<CheckBox> boxes;
    void* handle = description->BrowseInit();
    const BaseContainer* bc = nullptr;
    DescID id, group;
    while (description->GetNext(handle, &bc, id, group)) {
        if (group[0].id != XMULTIPASS_POSTEFFECTS && group[0].id != XMULTIPASS_OBJECTBUFFERS)
            continue;
        boxes.push_back({id[0].id, group[0].id, bc->GetString(DESC_NAME).GetStd()});
        EXPECT_EQ(id[0].dtype, DTYPE_BOOL);
        EXPECT_TRUE(bc->GetBool(DESC_REMOVEABLE));
        EXPECT_EQ(bc->GetString(DESC_SHORT_NAME), bc->GetString(DESC_NAME));
        EXPECT_EQ(bc->GetLong(DESC_ANIMATE), 0);
    }
    description->BrowseFree(handle);
    Description::Free(description);
    const std::vector<CheckBox> expected = {{2007, 10001, "Mask"},     {3005, 10000, "Glow"},
                                            {3004, 10000, "By Hand"},  {2004, 10001, "Zero"},
                                            {2003, 10001, "Negative"}, {3504, 10001, "Far"}};
    EXPECT_EQ(boxes, expected);
}

TEST(MultipassStates, FreeNumbersCountEveryDepthAndOnlyTheirType) {
    const struct {
        const char* name;
        std::vector<std::pair<Int32, Int32>> top;  // type, number
        Int32 nested;                              // an object buffer below the first entry
        Int32 type;
        Int32 expected;
    } cases[] = {
        {"none", {}, 0, 999, 1},
        {"gap", {{999, 1}, {999, 2}, {999, 4}}, 0, 999, 3},
        {"other type", {{110, 1}, {110, 2}}, 0, 999, 1},
        {"by hand", {{110, 1}, {110, 2}, {999, 3}}, 0, 110, 3},
        {"nested", {{110, 1}}, 2, 110, 3},
        {"repeated", {{110, 1}, {110, 1}, {110, 2}}, 0, 110, 3},
        {"negative zero huge", {{110, -5}, {110, 0}, {110, 2147483647}}, 0, 110, 1},
    };
    for (const auto& c : cases) {
        Scene scene;
        RenderData* rd = scene.doc()->GetActiveRenderData();
        for (const auto& [type, number] : c.top) AddMultipassEntry(rd, type, number, "e");
        if (c.nested) AddMultipassEntry(rd, 110, c.nested, "n", rd->GetFirstMultipass());
        EXPECT_EQ(MultipassStates::GetFreeBufferNumber(rd->GetFirstMultipass(), c.type), c.expected)
            << c.name;
    }
    EXPECT_EQ(MultipassStates::GetFreeBufferNumber(nullptr, 110), 1);
}

// A long list and a deep chain of child lists are walked in one pass, without recursion.
TEST(MultipassStates, FreeNumbersOfLongListsAndDeepChains) {
    Scene scene;
    RenderData* rd = scene.doc()->GetActiveRenderData();
    // Appended after the entry made before, so that building the list is not quadratic itself.
    MultipassObject* last = nullptr;
    for (Int32 n = 1; n <= 100000; ++n) {
        MultipassObject* entry = MultipassObject::Alloc();
        entry->GetDataInstance()->SetLong(MULTIPASSOBJECT_TYPE, 110);
        entry->GetDataInstance()->SetLong(MULTIPASSOBJECT_OBJECTBUFFER, n == 70000 ? 100001 : n);
        rd->InsertMultipass(entry, last);
        last = entry;
    }
    EXPECT_EQ(MultipassStates::GetFreeBufferNumber(rd->GetFirstMultipass(), 110), 70000);

    Scene deep;
    RenderData* deep_rd = deep.doc()->GetActiveRenderData();
    MultipassObject* parent = AddMultipassEntry(deep_rd, 110, 1, "root");
    for (Int32 n = 2; n <= 3000; ++n) parent = AddMultipassEntry(deep_rd, 110, n, "e", parent);
    AddMultipassEntry(deep_rd, 110, 3002, "after");
    EXPECT_EQ(MultipassStates::GetFreeBufferNumber(deep_rd->GetFirstMultipass(), 110), 3001);
}

TEST(MultipassStates, LoadTicksTopLevelEntriesOnceAndWithinTheLists) {
    MultipassFixture f;
    MultipassObject* ob3 = AddMultipassEntry(f.rd, 110, 3, "Mask");
    AddMultipassEntry(f.rd, 110, 3, "Mask again");
    AddMultipassEntry(f.rd, 110, 5, "Nested", ob3);
    AddMultipassEntry(f.rd, 999, 2, "Glow");
    AddMultipassEntry(f.rd, 999, 1, "Fog");
    AddMultipassEntry(f.rd, 999, 4, "Unticked");
    for (Int32 id : {2007, 2009, 3006, 3005}) f.Data()->SetBool(id, true);
    f.Data()->SetLong(XMULTIPASS_POSTMODE, 9);
    f.Data()->SetBool(XMULTIPASS_OBJECTINVERT, true);

    MultipassStates states;
    states.Load(f.Data(), f.scene.doc());
    EXPECT_EQ(states.object_count, 1);  // 3 once; the nested 5 is not ticked
    EXPECT_EQ(states.object_numbers[0], 3);
    ASSERT_EQ(states.post_count, 2);
    EXPECT_EQ(states.post_numbers[0], 2);  // list order
    EXPECT_EQ(states.post_numbers[1], 1);
    EXPECT_EQ(states.post_mode, 9);
    EXPECT_EQ(states.object_mode, 1);
    EXPECT_EQ(states.output_mode, 0);
    EXPECT_TRUE(states.object_invert);
    EXPECT_TRUE(states.output_invert);  // read from the same parameter
    EXPECT_FALSE(states.post_invert);

    // More ticked entries than the lists hold: the first ones are kept, nothing runs over.
    Scene full;
    RenderData* rd = full.doc()->GetActiveRenderData();
    BaseContainer data;
    for (Int32 n = 1; n <= 300; ++n) {
        AddMultipassEntry(rd, 110, n, "o");
        AddMultipassEntry(rd, 999, n, "p");
        data.SetBool(*CheckBoxId(110, n), true);
        data.SetBool(*CheckBoxId(999, n), true);
    }
    states.Load(&data, full.doc());
    EXPECT_EQ(states.object_count, MultipassStates::kMaxObjectNumbers);
    EXPECT_EQ(states.object_numbers[127], 128);
    EXPECT_EQ(states.post_count, MultipassStates::kMaxPostNumbers);
    EXPECT_EQ(states.post_numbers[255], 256);

    states.Load(&data, nullptr);  // no document: empty lists, no crash
    EXPECT_EQ(states.object_count + states.post_count, 0);

    // Object buffers numbered 1001, 0 and -1 are ticked by their check boxes; two entries that
    // share one ID (object buffer 1002 and post effect 2) are ticked by neither.
    Scene unusual;
    rd = unusual.doc()->GetActiveRenderData();
    for (Int32 n : {1001, 0, -1, 1002}) AddMultipassEntry(rd, 110, n, "o");
    AddMultipassEntry(rd, 999, 2, "p");
    BaseContainer ticks;
    for (Int32 id : {3005, 2004, 2003, 3006}) ticks.SetBool(id, true);
    states.Load(&ticks, unusual.doc());
    ASSERT_EQ(states.object_count, 3);
    EXPECT_EQ(states.object_numbers[0], 1001);
    EXPECT_EQ(states.object_numbers[1], 0);
    EXPECT_EQ(states.object_numbers[2], -1);
    EXPECT_EQ(states.post_count, 0);
}

// The ticked numbers that a render looks up per sample: in a table when they span at most
// TickedNumbers::kTableSpan numbers, else in the sorted list; both answer exactly the members.
TEST(MultipassStates, TickedNumbersAnswerTheirMembersOnly) {
    constexpr Int32 kMin = std::numeric_limits<Int32>::min();
    constexpr Int32 kMax = std::numeric_limits<Int32>::max();
    const struct {
        const char* name;
        std::vector<Int32> numbers;
        std::vector<Int32> members, others;
    } cases[] = {
        {"none", {}, {}, {0, 1, -1, kMin, kMax}},
        {"one to three, unsorted, one twice", {3, 1, 2, 3}, {1, 2, 3}, {0, 4, -1, kMin, kMax}},
        {"widest table", {-5, 1018}, {-5, 1018}, {-6, -4, 0, 1017, 1019, kMin, kMax}},
        {"one wider", {-5, 1019}, {-5, 1019}, {-6, -4, 0, 1018, 1020, kMin, kMax}},
        {"the ends of the range", {kMax, kMin, 0}, {kMin, 0, kMax}, {kMin + 1, 1, -1, kMax - 1}},
    };
    for (const auto& c : cases) {
        TickedNumbers set;
        set.Fill(c.numbers.data(), static_cast<Int32>(c.numbers.size()));
        for (Int32 n : c.members) EXPECT_TRUE(set.Has(n)) << c.name << ": " << n;
        for (Int32 n : c.others) EXPECT_FALSE(set.Has(n)) << c.name << ": " << n;
    }

    // Filled again, a set forgets its earlier numbers; beyond kMaxNumbers, numbers are ignored.
    TickedNumbers set;
    const std::vector<Int32> wide = {1, 5000};
    set.Fill(wide.data(), 2);
    std::vector<Int32> many(TickedNumbers::kMaxNumbers + 1);
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<Int32>(10 * i);
    set.Fill(many.data(), static_cast<Int32>(many.size()));
    EXPECT_FALSE(set.Has(5000));
    EXPECT_FALSE(set.Has(1));
    EXPECT_TRUE(set.Has(10 * (TickedNumbers::kMaxNumbers - 1)));
    EXPECT_FALSE(set.Has(10 * TickedNumbers::kMaxNumbers));
}

// ---- Output -------------------------------------------------------------------------------------

// A sample's record with two plug-in layers (sub-IDs 1 and 2), a plug-in layer with sub-ID 0,
// a layer of another user ID, and object buffers 3 and 4. Values start at -1.
struct Record {
    MultipassBitmap* image = MultipassBitmap::Alloc(2, 2, COLORMODE_RGB);
    std::vector<MultipassLayerSlot> layers;
    std::vector<Float> values = std::vector<Float>(14, -1.0);
    std::vector<MultipassBufferSlot> buffers;
    MultipassRecord record;
    VolumeData vd;

    Record() {
        const Int32 ids[][2] = {{999, 1}, {999, 2}, {999, 0}, {77, 1}};
        for (Int32 i = 0; i < 4; ++i) {
            MultipassBitmap* layer = image->AddLayer(nullptr, COLORMODE_RGB);
            layer->SetParameter(MPBTYPE_USERID, GeData(ids[i][0]));
            layer->SetParameter(MPBTYPE_USERSUBID, GeData(ids[i][1]));
            layers.push_back({layer, i * 3});
        }
        layers.push_back({nullptr, 0});
        buffers = {{3, &values[12]}, {4, &values[13]}};
        record = {layers.data(), static_cast<Int32>(layers.size()), buffers.data(), 2,
                  values.data()};
        vd.multipass = &record;
        vd.n = Vector(0.0, 0.0, -1.0);
        vd.light_position = Vector(0.0, 0.0, -10.0);
        vd.light_color = Vector(0.8, 0.8, 0.8);
    }
    ~Record() { MultipassBitmap::Free(image); }
    Vector Layer(Int32 i) const {
        return Vector(values[i * 3], values[i * 3 + 1], values[i * 3 + 2]);
    }
};

struct Rendered {
    Vector returned;
    Vector post;   // layer of sub-ID 1
    Float object;  // buffer 3
};

Rendered RenderOnce(MultipassFixture& f, Record& r, Int32 texflag = 0) {
    EXPECT_EQ(f.shader->InitRender(test::RenderFor(f.scene.doc())), INITRENDERRESULT_OK);
    ChannelData cd;
    cd.vd = &r.vd;
    cd.texflag = texflag;
    const Vector returned = f.shader->Sample(&cd);
    EXPECT_EQ(cd.texflag, texflag);  // put back
    f.shader->FreeRender();
    return {returned, r.Layer(0), r.values[12]};
}

TEST(MultipassOutput, InitValuesPassTheSourceThroughAndWriteNothing) {
    MultipassFixture f;
    AddMultipassEntry(f.rd, 110, 3, "Mask");
    Record r;
    const Rendered out = RenderOnce(f, r);
    EXPECT_EQ(out.returned, Vector(0.3, 0.6, 0.9));
    for (Float v : r.values) EXPECT_EQ(v, -1.0);
}

TEST(MultipassOutput, EveryValueModeSelectsItsColour) {
    const Vector s(0.3, 0.6, 0.9);
    const Vector t(0.5, 0.25, 0.125);
    const Float light = 0.8;  // straight at the light, nothing in between
    const Float third = (0.3 + 0.6 + 0.9) * 0.3333333333333333;
    const struct {
        Int32 mode;
        Vector expected;
    } cases[] = {
        {0, s},
        {1, Vector(1, 1, 1)},
        {2, Vector(third, third, third)},
        {3, Vector(0.9, 0.9, 0.9)},
        {4, Vector(0.3, 0.3, 0.3)},
        {5, Vector(0.6, 0.6, 0.6)},
        {6, Vector(0.9, 0.9, 0.9)},
        {7, t},
        {8, Vector(1, 1, 1)},
        {9, Vector(0.15, 0.15, 0.1125)},
        {10, Vector(light, light, light)},
        {11, s},  // outside the table: as 0, so the source is sampled for it
        {-3, s},
    };
    for (const auto& c : cases) {
        MultipassFixture f;
        AddMultipassEntry(f.rd, 999, 1, "Glow");
        f.Data()->SetBool(3005, true);
        f.Data()->SetLong(XMULTIPASS_POSTMODE, c.mode);
        f.Data()->SetLong(XMULTIPASS_OUTPUTMODE, c.mode);
        Record r;
        const Rendered out = RenderOnce(f, r);
        for (const Vector& v : {out.post, out.returned}) {
            EXPECT_NEAR(v.x, c.expected.x, 1e-12) << c.mode;
            EXPECT_NEAR(v.y, c.expected.y, 1e-12) << c.mode;
            EXPECT_NEAR(v.z, c.expected.z, 1e-12) << c.mode;
        }
        // Layers of sub-ID 0, of another user ID and other numbers stay untouched.
        for (Int32 layer : {1, 2, 3}) EXPECT_EQ(r.Layer(layer), Vector(-1, -1, -1)) << c.mode;
    }
}

TEST(MultipassOutput, ObjectBufferGetsTheViewValueAndInversionFollowsItsSwitch) {
    const struct {
        const char* name;
        bool post_invert, object_invert;
        Int32 object_mode;
        Float object;
        Vector post, returned;
    } cases[] = {
        {"white", false, false, 1, 1.0, Vector(0.3, 0.6, 0.9), Vector(0.3, 0.6, 0.9)},
        {"red through the curve", false, false, 4, 0.583831, Vector(0.3, 0.6, 0.9),
         Vector(0.3, 0.6, 0.9)},
        {"object invert", false, true, 1, 0.0, Vector(0.3, 0.6, 0.9), Vector(0.7, 0.4, 0.1)},
        {"post invert", true, false, 1, 1.0, Vector(0.7, 0.4, 0.1), Vector(0.3, 0.6, 0.9)},
    };
    for (const auto& c : cases) {
        MultipassFixture f;
        AddMultipassEntry(f.rd, 110, 3, "Mask");
        AddMultipassEntry(f.rd, 999, 1, "Glow");
        f.Data()->SetBool(2007, true);
        f.Data()->SetBool(3005, true);
        f.Data()->SetBool(XMULTIPASS_POSTINVERT, c.post_invert);
        f.Data()->SetBool(XMULTIPASS_OBJECTINVERT, c.object_invert);
        f.Data()->SetLong(XMULTIPASS_OBJECTMODE, c.object_mode);
        Record r;
        const Rendered out = RenderOnce(f, r);
        EXPECT_NEAR(out.object, c.object, 1e-6) << c.name;
        EXPECT_EQ(r.values[13], -1.0) << c.name;  // buffer 4 is not ticked
        EXPECT_NEAR(out.post.y, c.post.y, 1e-12) << c.name;
        EXPECT_NEAR(out.returned.x, c.returned.x, 1e-12) << c.name;
        EXPECT_NEAR(out.returned.z, c.returned.z, 1e-12) << c.name;
    }
}

// An inverted value is 1 minus the value clamped to 0..1: a light above 1 inverts to 0, never
// below. A ticked post-effect entry numbered 0 writes no layer: sub-ID 0 marks no entry's layer.
TEST(MultipassOutput, InversionClampsAndSubIdZeroIsNeverWritten) {
    MultipassFixture f;
    AddMultipassEntry(f.rd, 999, 0, "Zero");
    AddMultipassEntry(f.rd, 999, 1, "Glow");
    f.Data()->SetBool(3004, true);
    f.Data()->SetBool(3005, true);
    f.Data()->SetLong(XMULTIPASS_POSTMODE, 10);
    f.Data()->SetLong(XMULTIPASS_OUTPUTMODE, 10);
    f.Data()->SetBool(XMULTIPASS_POSTINVERT, true);
    f.Data()->SetBool(XMULTIPASS_OBJECTINVERT, true);
    Record r;
    r.vd.light_color = Vector(2.5, 1.5, 0.25);
    const Rendered out = RenderOnce(f, r);
    for (const Vector& v : {out.post, out.returned}) {
        EXPECT_EQ(v.x, 0.0);
        EXPECT_EQ(v.y, 0.0);
        EXPECT_NEAR(v.z, 0.75, 1e-12);
    }
    EXPECT_EQ(r.Layer(2), Vector(-1, -1, -1)) << "the layer of sub-ID 0";
}

// The alpha request adds the flag bit: a flag already set stays as it was.
TEST(MultipassOutput, AlphaRequestSetsTheFlagBitOnce) {
    MultipassFixture f;
    f.Data()->SetLong(XMULTIPASS_OUTPUTMODE, 7);
    Record r;
    const Rendered out = RenderOnce(f, r, TEX_ALPHA | 1);
    EXPECT_EQ(out.returned, Vector(0.5, 0.25, 0.125));
    EXPECT_EQ(probe_flags.load(), TEX_ALPHA | 1);
}

// Without a usable source the colour is white and the alpha black; without volume data nothing
// is written.
TEST(MultipassOutput, MissingFailingOrCyclicSourcesRenderAsWithoutSource) {
    const struct {
        const char* name;
        int source;  // 0 none, 1 failing, 2 itself, 3 a channel shader leading back
    } cases[] = {{"none", 0}, {"failing", 1}, {"itself", 2}, {"cycle", 3}};
    for (const auto& c : cases) {
        MultipassFixture f;
        BaseShader* source = nullptr;
        if (c.source == 1) {
            source = f.scene.AddShader(f.mat, test::ID_CODE_SHADER, 0, "Failing");
            source->GetDataInstance()->SetLong(test::CODE_SHADER_RESULT,
                                               INITRENDERRESULT_ASSETMISSING);
        } else if (c.source == 2) {
            source = f.shader;
        } else if (c.source == 3) {
            source = f.scene.AddShader(f.mat, ID_XCHANNEL, 0, "Channel");
            source->GetDataInstance()->SetLink(ID_XCHANNEL, f.shader);
        }
        f.shader->GetDataInstance()->SetLink(XMULTIPASS_SHADER, source);
        f.Data()->SetLong(XMULTIPASS_POSTMODE, 9);
        AddMultipassEntry(f.rd, 999, 1, "Glow");
        f.Data()->SetBool(3005, true);
        Record r;
        const Rendered out = RenderOnce(f, r);
        EXPECT_EQ(out.returned, Vector(1, 1, 1)) << c.name;
        EXPECT_EQ(out.post, Vector(0, 0, 0)) << c.name;  // white times black alpha
    }
    MultipassFixture f;
    ASSERT_EQ(f.shader->InitRender(test::RenderFor(f.scene.doc())), INITRENDERRESULT_OK);
    EXPECT_EQ(test::SampleAt(f.shader, 0.5, 0.5), Vector(0.3, 0.6, 0.9));
    f.shader->FreeRender();
}

// Output shares nothing mutable between threads: each writes its own record.
TEST(MultipassOutput, OutputFromSeveralThreadsThread) {
    MultipassFixture f;
    AddMultipassEntry(f.rd, 110, 3, "Mask");
    AddMultipassEntry(f.rd, 999, 1, "Glow");
    f.Data()->SetBool(2007, true);
    f.Data()->SetBool(3005, true);
    f.Data()->SetLong(XMULTIPASS_POSTMODE, 9);
    ASSERT_EQ(f.shader->InitRender(test::RenderFor(f.scene.doc())), INITRENDERRESULT_OK);
    const Float white = TransformColor(Vector(1, 1, 1), COLORSPACETRANSFORMATION_LINEAR_TO_VIEW).x;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            Record r;
            for (int i = 0; i < 2000; ++i) {
                r.values[0] = r.values[12] = -1.0;
                ChannelData cd;
                cd.vd = &r.vd;
                const Vector v = f.shader->Sample(&cd);
                if (v.x != 0.3 || r.values[0] != 0.15 || r.values[12] != white) ++wrong;
            }
        });
    for (std::thread& t : threads) t.join();
    f.shader->FreeRender();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- Buttons and removals -----------------------------------------------------------------------

TEST(MultipassMessages, PostEffectButtonNumbersNamesTicksAndUndoes) {
    MultipassFixture f;
    const std::string before = f.Saved();
    for (int i = 0; i < 3; ++i) f.Press(XMULTIPASS_ADDPOSTEFFECT);
    EXPECT_EQ(EntryNames(f.rd),
              (std::vector<std::string>{"Post Effect_1", "Post Effect_2", "Post Effect_3"}));
    for (Int32 id : {3005, 3006, 3007}) EXPECT_TRUE(f.Data()->GetBool(id)) << id;
    EXPECT_TRUE(f.rd->GetDataInstance()->GetBool(RDATA_MULTIPASS_ENABLE));
    EXPECT_TRUE(f.rd->GetBit(BIT_MULTIPASS_ON));
    MultipassObject* second = f.rd->GetFirstMultipass()->GetNext();
    EXPECT_EQ(second->GetDataInstance()->GetLong(MULTIPASSOBJECT_TYPE), 999);
    EXPECT_EQ(second->GetDataInstance()->GetLink(MULTIPASS_ENTRY_SHADER, f.scene.doc()), f.shader);

    // Removing check box 3006 deletes entry 2; the next press takes number 2 again.
    EXPECT_TRUE(f.Remove(3006));
    EXPECT_EQ(EntryNames(f.rd), (std::vector<std::string>{"Post Effect_1", "Post Effect_3"}));
    f.Press(XMULTIPASS_ADDPOSTEFFECT);
    EXPECT_EQ(EntryNames(f.rd).back(), "Post Effect_2");

    // Five steps, and undoing them all gives back the saved scene, switch and bit included.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(f.scene.doc()->DoUndo()) << i;
    EXPECT_EQ(f.Saved(), before);
    EXPECT_FALSE(f.rd->GetBit(BIT_MULTIPASS_ON));
}

TEST(MultipassMessages, ObjectBufferButtonNamesAfterTheSourceAndSkipsUsedNumbers) {
    MultipassFixture f;
    f.Press(XMULTIPASS_ADDOBJECTBUFFER);
    EXPECT_EQ(EntryNames(f.rd), (std::vector<std::string>{"Object Buffer_1_Noise"}));
    EXPECT_TRUE(f.Data()->GetBool(2005));

    MultipassFixture g;
    g.shader->GetDataInstance()->SetLink(XMULTIPASS_SHADER, nullptr);
    AddMultipassEntry(g.rd, 110, 1, "By hand 1");
    AddMultipassEntry(g.rd, 999, 3, "Post 3");
    AddMultipassEntry(g.rd, 110, 2, "By hand 2", g.rd->GetFirstMultipass());
    g.Press(XMULTIPASS_ADDOBJECTBUFFER);
    EXPECT_EQ(EntryNames(g.rd).back(), "Object Buffer_3");
    EXPECT_TRUE(g.Data()->GetBool(2007));
}

// A removal deletes the one top-level entry that the removed ID stands for; none when several
// match, and none, with one line that says so, when nothing matches: the check box of post-effect
// entry 0 (3004) deletes nothing.
TEST(MultipassMessages, RemovalsDeleteOnlyAnUnambiguousEntry) {
    const std::vector<std::string> all = {"Mask",   "Glow",    "Fog", "Other",
                                          "Twin 4", "Twin 4b", "Zero"};
    const auto without = [&](const std::string& name) {
        std::vector<std::string> left;
        for (const std::string& n : all)
            if (n != name) left.push_back(n);
        return left;
    };
    const struct {
        const char* name;
        Int32 removed;
        std::vector<std::string> left;
        bool console;
    } cases[] = {
        {"object buffer 3", 2007, without("Mask"), false},
        {"post effect 1", 3005, without("Glow"), false},
        {"other type", 1004 + 500, without("Other"), false},
        {"two entries share it", 2008, all, true},
        {"no match", 2100, all, true},
        {"post effect 0", 3004, all, true},
        {"type 999 by the type rule, three times", 2003, all, true},
    };
    for (const auto& c : cases) {
        MultipassFixture f;
        AddMultipassEntry(f.rd, 110, 3, "Mask");
        AddMultipassEntry(f.rd, 999, 1, "Glow");
        AddMultipassEntry(f.rd, 999, 2, "Fog");
        AddMultipassEntry(f.rd, 500, 0, "Other");
        AddMultipassEntry(f.rd, 110, 4, "Twin 4");
        AddMultipassEntry(f.rd, 110, 4, "Twin 4b");
        AddMultipassEntry(f.rd, 999, 0, "Zero");
        const std::string before = f.Saved();
        kit::ClearConsole();
        EXPECT_TRUE(f.Remove(c.removed)) << c.name;
        EXPECT_EQ(EntryNames(f.rd), c.left) << c.name;
        EXPECT_EQ(kit::ConsoleLines().size(), c.console ? 1u : 0u) << c.name;
        if (c.left.size() < all.size()) {
            EXPECT_TRUE(f.scene.doc()->DoUndo()) << c.name;
            EXPECT_EQ(f.Saved(), before) << c.name;
        }
    }
}

// Without render settings the buttons change nothing and still answer true.
TEST(MultipassMessages, ButtonsWithoutRenderSettingsChangeNothing) {
    MultipassFixture f;
    RenderData* rd = f.rd;
    RenderData::Free(rd);
    ASSERT_EQ(f.scene.doc()->GetActiveRenderData(), nullptr);
    const std::string before = f.Saved();
    f.Press(XMULTIPASS_ADDPOSTEFFECT);
    f.Press(XMULTIPASS_ADDOBJECTBUFFER);
    f.Press(12345);
    EXPECT_EQ(f.Saved(), before);
    EXPECT_EQ(f.scene.doc()->GetUndoCount(), 0);
    f.Remove(3005);
    EXPECT_EQ(f.Saved(), before);
}

TEST(MultipassRegistration, RegisteredAfterTheChannelShaderWithItsName) {
    const auto& types = kit::NodeTypes();
    const auto at = [&](Int32 id) {
        return std::find_if(types.begin(), types.end(),
                            [id](const kit::NodeType& t) { return t.id == id; });
    };
    ASSERT_NE(at(ID_XMULTIPASS), types.end());
    EXPECT_LT(at(ID_XCHANNEL), at(ID_XMULTIPASS));
    EXPECT_EQ(at(ID_XMULTIPASS)->name, GeLoadString(10003));
    EXPECT_EQ(at(ID_XMULTIPASS)->description_name, String("xmultipass"));
    Scene scene;
    BaseList2D* node = BaseList2D::Alloc(ID_XMULTIPASS);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetName(), String("Quiva Multipass"));
    EXPECT_EQ(node->GetDataInstance()->GetLong(XMULTIPASS_OBJECTMODE), 1);
    BaseList2D::Free(node);
}

}  // namespace
