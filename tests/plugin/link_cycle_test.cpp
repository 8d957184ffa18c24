// Cycles and long chains among link, channel and layer shaders: a cycle is found before anything
// is cloned, a chain without a cycle renders to the guard's bound, and a shader prepared twice in
// one render leaves nothing behind.
#include <algorithm>
#include <string>
#include <vector>

#include "description/xchannel.h"
#include "description/xlink.h"
#include "description/xmultipass.h"
#include "node_layer.h"
#include "plugin_env.h"

using test::Scene;

namespace {

constexpr Vector kColour(0.2, 0.4, 0.6);
constexpr Vector kBlack(0.0, 0.0, 0.0);

BaseShader* Probe() {
    BaseShader* probe = BaseShader::Alloc(test::ID_CODE_SHADER);
    probe->GetDataInstance()->SetVector(test::CODE_SHADER_COLOR, kColour);
    return probe;
}

// A layer shader in the material's field whose layers show the given shaders; each shader that
// sits nowhere yet goes below the layer shader.
BaseShader* AddLayers(Scene& scene, BaseMaterial* mat, Int32 field, const char* name,
                      std::initializer_list<BaseShader*> shown) {
    BaseShader* layer = scene.AddShader(mat, Xlayer, field, name);
    for (BaseShader* shader : shown) {
        LayerShaderLayer* slot = kit::AddShaderLayer(static_cast<LayerShader*>(layer),
                                                     shader->GetDocument() ? nullptr : shader);
        ShaderLinkData link;
        link.link.SetLink(shader);
        slot->SetParameter(LAYER_PARAM_SHADERLINK, GeData(link));
    }
    return layer;
}

BaseShader* LooseLink(BaseList2D* target) {
    BaseShader* link = BaseShader::Alloc(ID_XLINK);
    link->GetDataInstance()->SetLink(XLINK_SHADER, target);
    return link;
}

void LinkTo(BaseShader* link, BaseList2D* target) {
    link->GetDataInstance()->SetLink(XLINK_SHADER, target);
}

// Every shader in a material channel, prepared as the renderer prepares them: each once, in
// material order, freed in the opposite order.
class Render {
public:
    explicit Render(BaseDocument* doc) {
        for (BaseMaterial* mat = doc->GetFirstMaterial(); mat; mat = mat->GetNext()) {
            for (Int32 field = 8000; field <= 8012; ++field) {
                auto* shader =
                    static_cast<BaseShader*>(mat->GetDataInstance()->GetLink(field, doc, Xbase));
                if (!shader ||
                    std::find(prepared_.begin(), prepared_.end(), shader) != prepared_.end())
                    continue;
                prepared_.push_back(shader);
                codes_.push_back(shader->InitRender(test::RenderFor(doc)));
            }
        }
    }
    ~Render() {
        for (auto it = prepared_.rbegin(); it != prepared_.rend(); ++it) (*it)->FreeRender();
    }
    const std::vector<BaseShader*>& Prepared() const { return prepared_; }
    const std::vector<Int32>& Codes() const { return codes_; }

private:
    std::vector<BaseShader*> prepared_;
    std::vector<Int32> codes_;
};

struct CycleCase {
    const char* what;
    void (*build)(Scene& scene);
    friend void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.what; }
};

// Each set-up is one a user can build; every shader of a channel leads into a cycle.
const CycleCase kCycles[] = {
    {"a link shader linking to itself",
     [](Scene& s) {
         BaseShader* link = s.AddLink(s.AddMaterial("A"), 8000, nullptr, "Self");
         LinkTo(link, link);
     }},
    {"a layer shader holding a link shader to it",
     [](Scene& s) {
         BaseShader* link = LooseLink(nullptr);
         BaseShader* layer = AddLayers(s, s.AddMaterial("A"), 8000, "X", {Probe(), link});
         LinkTo(link, layer);
     }},
    {"one layer shader with two link shaders to it",
     [](Scene& s) {
         BaseShader* first = LooseLink(nullptr);
         BaseShader* second = LooseLink(nullptr);
         BaseShader* layer = AddLayers(s, s.AddMaterial("A"), 8000, "X", {Probe(), first, second});
         LinkTo(first, layer);
         LinkTo(second, layer);
     }},
    {"two materials whose layer shaders hold link shaders to each other",
     [](Scene& s) {
         BaseShader* to_b = LooseLink(nullptr);
         BaseShader* to_a = LooseLink(nullptr);
         BaseShader* xa = AddLayers(s, s.AddMaterial("A"), 8000, "XA", {Probe(), to_b});
         BaseShader* xb = AddLayers(s, s.AddMaterial("B"), 8000, "XB", {Probe(), to_a});
         LinkTo(to_b, xb);
         LinkTo(to_a, xa);
     }},
    {"a layer shader showing another material's link shader that links back",
     [](Scene& s) {
         BaseMaterial* a = s.AddMaterial("A");
         BaseShader* back = s.AddLink(s.AddMaterial("B"), 8000, nullptr, "Back");
         BaseShader* layer = AddLayers(s, a, 8000, "X", {Probe(), back});
         LinkTo(back, layer);
     }},
    {"a channel shader whose source links back to it",
     [](Scene& s) {
         BaseShader* channel = s.AddShader(s.AddMaterial("A"), ID_XCHANNEL, 8000, "C");
         BaseShader* back = s.AddLink(s.AddMaterial("B"), 8000, channel, "Back");
         channel->GetDataInstance()->SetLink(XCHANNEL_SHADER, back);
     }},
    {"five shaders in a ring: link, channel, layer, link, link",
     [](Scene& s) {
         BaseMaterial* a = s.AddMaterial("A");
         BaseMaterial* b = s.AddMaterial("B");
         BaseMaterial* c = s.AddMaterial("C");
         BaseShader* l1 = s.AddLink(a, 8000, nullptr, "L1");
         BaseShader* channel = s.AddShader(b, ID_XCHANNEL, 8000, "C");
         BaseShader* l2 = LooseLink(nullptr);
         BaseShader* layer = AddLayers(s, b, 0, "X", {Probe(), l2});
         BaseShader* l3 = s.AddLink(c, 8000, l1, "L3");
         LinkTo(l1, channel);
         channel->GetDataInstance()->SetLink(XCHANNEL_SHADER, layer);
         LinkTo(l2, l3);
     }},
    {"a link shader that leads into a cycle it is not part of",
     [](Scene& s) {
         BaseShader* l1 = s.AddLink(s.AddMaterial("B"), 8000, nullptr, "L1");
         BaseShader* l2 = s.AddLink(s.AddMaterial("C"), 8000, l1, "L2");
         LinkTo(l1, l2);
         s.AddLink(s.AddMaterial("A"), 8000, l1, "Outside");
     }},
};

// Whether the guard is idle on this thread, as between renders: a cycle prepared now is found
// before anything is cloned, which takes the walk of an outermost preparation.
bool GuardIsIdle() {
    Scene scene;
    BaseShader* first = scene.AddLink(scene.AddMaterial("A"), 8000, nullptr, "First");
    BaseShader* second = scene.AddLink(scene.AddMaterial("B"), 8000, first, "Second");
    LinkTo(first, second);
    const int shaders = test::CountShaders(scene.doc());
    first->InitRender(test::RenderFor(scene.doc()));
    const bool idle = test::CountShaders(scene.doc()) == shaders;
    first->FreeRender();
    return idle;
}

class LinkCycles : public ::testing::TestWithParam<CycleCase> {};

// While the shaders are prepared the document holds no clone at all (a clone of the cycle would
// hold the next one), everything samples black, nothing is printed, and afterwards the document
// is as before.
TEST_P(LinkCycles, AreFoundBeforeAnythingIsCloned) {
    Scene scene;
    GetParam().build(scene);
    const int shaders = test::CountShaders(scene.doc());
    std::vector<BaseContainer> before;
    for (BaseMaterial* mat = scene.doc()->GetFirstMaterial(); mat; mat = mat->GetNext())
        before.push_back(mat->GetData());
    kit::ClearConsole();
    {
        Render render(scene.doc());
        ASSERT_FALSE(render.Prepared().empty());
        EXPECT_EQ(test::CountShaders(scene.doc()), shaders) << "a clone was made";
        for (std::size_t i = 0; i < render.Prepared().size(); ++i) {
            EXPECT_EQ(render.Codes()[i], 0) << i;
            EXPECT_EQ(test::SampleAt(render.Prepared()[i], 0.5, 0.5), kBlack) << i;
        }
    }
    EXPECT_EQ(test::CountShaders(scene.doc()), shaders);
    std::size_t i = 0;
    for (BaseMaterial* mat = scene.doc()->GetFirstMaterial(); mat; mat = mat->GetNext())
        EXPECT_EQ(mat->GetData(), before[i++]);
    EXPECT_TRUE(kit::ConsoleLines().empty());
    EXPECT_TRUE(GuardIsIdle());
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkCycles, ::testing::ValuesIn(kCycles),
                         [](const auto& info) { return test::CaseName(info.param.what); });

// n link shaders in a row in one material, the first in its colour channel, the last linking to
// a colour shader of another material.
BaseShader* Chain(Scene& scene, int n) {
    BaseShader* colour = scene.AddColour(scene.AddMaterial("End"), 8000, kColour, "Colour");
    BaseMaterial* mat = scene.AddMaterial("Chain");
    BaseShader* next = colour;
    for (int i = n; i >= 1; --i)
        next = scene.AddLink(mat, i == 1 ? 8000 : 0, next, ("L" + std::to_string(i)).c_str());
    return next;
}

// Chains up to the guard's bound render their end; one link more renders black and says why in
// one line. The guard keeps nothing from one render to the next.
TEST(LinkChains, RenderToTheBoundAndSayWhyPastIt) {
    const int bound = Preparation::kMaxDepth;
    for (int n : {bound, bound + 1}) {
        SCOPED_TRACE(n);
        Scene scene;
        BaseShader* first = Chain(scene, n);
        const int shaders = test::CountShaders(scene.doc());
        kit::ClearConsole();
        ASSERT_EQ(first->InitRender(test::RenderFor(scene.doc())), 0);
        EXPECT_EQ(test::SampleAt(first, 0.5, 0.5), n <= bound ? kColour : kBlack);
        first->FreeRender();
        EXPECT_EQ(test::CountShaders(scene.doc()), shaders);
        const auto lines = kit::ConsoleLines();
        if (n <= bound) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], "(Quiva Link Shader Rendering error. More than " +
                                    std::to_string(bound) +
                                    " link and channel shaders in a chain ) :L1");
        }
        EXPECT_TRUE(GuardIsIdle());
    }
}

// Channel shaders prepare their source inside the guard too, whether the source prepares or
// fails; the guard is idle afterwards.
TEST(LinkChains, ChannelShadersLeaveTheGuardIdle) {
    for (Int32 code : {0, -101}) {
        SCOPED_TRACE(code);
        Scene scene;
        BaseMaterial* mat = scene.AddMaterial("M");
        BaseShader* channel = scene.AddShader(mat, ID_XCHANNEL, 8000, "Channel");
        BaseShader* source = scene.AddColour(mat, 0, kColour, "Source");
        source->GetDataInstance()->SetLong(test::CODE_SHADER_RESULT, code);
        BaseShader* link = scene.AddLink(scene.AddMaterial("L"), 8000, source, "Link");
        channel->GetDataInstance()->SetLink(XCHANNEL_SHADER, link);
        EXPECT_EQ(channel->InitRender(test::RenderFor(scene.doc())), code);
        channel->FreeRender();
        EXPECT_TRUE(GuardIsIdle());
    }
}

// A link shader that sits in a channel and is a channel shader's source is prepared twice in one
// render, in either order; no clone stays behind.
TEST(LinkShader, PreparedTwiceInOneRenderLeavesNoClone) {
    for (bool channel_first : {true, false}) {
        SCOPED_TRACE(channel_first ? "channel shader first" : "link shader first");
        Scene scene;
        BaseShader* colour = scene.AddColour(scene.AddMaterial("Source"), 8000, kColour, "Colour");
        BaseMaterial* mat = scene.AddMaterial("M");
        BaseShader* link = scene.AddLink(mat, 8001, colour, "Link");
        BaseShader* channel = scene.AddShader(mat, ID_XCHANNEL, 8000, "Channel");
        channel->GetDataInstance()->SetLink(XCHANNEL_SHADER, link);
        const int shaders = test::CountShaders(scene.doc());

        BaseShader* order[] = {channel_first ? channel : link, channel_first ? link : channel};
        for (BaseShader* shader : order)
            ASSERT_EQ(shader->InitRender(test::RenderFor(scene.doc())), 0);
        EXPECT_EQ(test::CountShaders(scene.doc()), shaders + 1) << "one clone, shared";
        EXPECT_EQ(test::SampleAt(channel, 0.5, 0.5), kColour);
        EXPECT_EQ(test::SampleAt(link, 0.5, 0.5), kColour);
        order[1]->FreeRender();
        EXPECT_EQ(test::SampleAt(order[0], 0.5, 0.5), kColour) << "still prepared";
        order[0]->FreeRender();
        EXPECT_EQ(test::CountShaders(scene.doc()), shaders);
    }
}

// A channel or multipass shader prepared twice in one render shares its source's preparation: the
// first FreeRender leaves the source prepared, the second frees it (here a link shader, whose
// clone shows whether it is prepared).
TEST(SourceShaders, PreparedTwiceInOneRenderFreeTheirSourceOnce) {
    struct Case {
        const char* name;
        Int32 type;
        Int32 source_field;
    };
    for (const Case& c : {Case{"channel shader", ID_XCHANNEL, XCHANNEL_SHADER},
                          Case{"multipass shader", ID_XMULTIPASS, XMULTIPASS_SHADER}}) {
        SCOPED_TRACE(c.name);
        Scene scene;
        BaseShader* colour = scene.AddColour(scene.AddMaterial("Source"), 8000, kColour, "Colour");
        BaseMaterial* mat = scene.AddMaterial("M");
        BaseShader* link = scene.AddLink(mat, 8001, colour, "Link");
        BaseShader* shader = scene.AddShader(mat, c.type, 8000, c.name);
        shader->GetDataInstance()->SetLink(c.source_field, link);
        const int shaders = test::CountShaders(scene.doc());

        for (int i = 0; i < 2; ++i) ASSERT_EQ(shader->InitRender(test::RenderFor(scene.doc())), 0);
        EXPECT_EQ(test::CountShaders(scene.doc()), shaders + 1) << "the source prepared once";
        shader->FreeRender();
        EXPECT_EQ(test::SampleAt(shader, 0.5, 0.5), kColour) << "still prepared";
        EXPECT_EQ(test::CountShaders(scene.doc()), shaders + 1);
        shader->FreeRender();
        EXPECT_EQ(test::CountShaders(scene.doc()), shaders);
    }
}

}  // namespace
