// Materials are told of changes (the update message, which makes the host refresh their
// previews) exactly when the plug-in changed what they show, and not otherwise.
#include <functional>

#include "description/xchannel.h"
#include "description/xlink.h"
#include "node_material.h"
#include "plugin_env.h"
#include "ui/kit_functable.h"

using test::Scene;

namespace {

// A noise in "Source", a link shader to it in "Target" registered with the scene hook, and a
// channel shader in "Channels" fed by a colour shader.
struct Materials {
    // Members are initialised in declaration order, and each initialiser below uses the scene or a
    // material declared above it, so the order here must stay.
    Scene scene;
    BaseMaterial* source = scene.AddMaterial("Source");
    BaseMaterial* target = scene.AddMaterial("Target");
    BaseMaterial* channels = scene.AddMaterial("Channels");
    BaseShader* noise = scene.AddShader(source, Xnoise, 8000, "Noise");
    BaseShader* link = scene.AddLink(target, 8000, noise, "Link");
    BaseShader* channel = scene.AddShader(channels, ID_XCHANNEL, 8000, "Channel");
    BaseShader* colour = scene.AddColour(channels, 0, Vector(0, 1, 0), "Colour");

    Materials() {
        // The passes run once while the link shader is not yet registered, so the hook first meets
        // it in a pass that a case runs itself.
        Execute();
        // Location and ID name the place where the noise sits, field 8000 of "Source". The
        // replacement case depends on them: it puts a new shader in that same place.
        link->GetDataInstance()->SetLink(XLINK_LOCATION, source);
        link->GetDataInstance()->SetLong(XLINK_LOCATION_ID, 8000);
        AddShaderToSceneHook(link, scene.doc());
        channel->GetDataInstance()->SetLink(XCHANNEL_SHADER, colour);
        channel->Message(MSG_UPDATE);  // builds the channel list
        // The copy buffer is not part of the fixture and outlives it, so a link left by an earlier
        // case is cleared here.
        copy_buffer->SetLink(nullptr);
    }
    void Execute() { scene.doc()->ExecutePasses(nullptr, false, true, false, 0); }
    void RenderChannel() {
        channel->InitRender(test::RenderFor(scene.doc()));
        channel->FreeRender();
    }
    // Writes the value first and then sends the message that follows a parameter edit, so the node
    // handles the message with the new value already stored. A bare SetParameter, as the hook
    // cases use on the noise, sends no such message from here.
    void Set(BaseShader* node, Int32 id, const GeData& value) {
        node->SetParameter(DescID(id), value, 0);
        const DescID descid(id);
        DescriptionPostSetValue set{&descid};
        node->Message(MSG_DESCRIPTION_POSTSETPARAMETER, &set);
    }
};

struct UpdateCase {
    const char* what;
    std::function<void(Materials&)> prepare;  // done before counting
    std::function<void(Materials&)> act;
    // A member pointer, because the table exists before any fixture does; the test applies it to
    // its own Materials.
    BaseMaterial* Materials::*told;
    int times;
    // Found by googletest through argument lookup; a failure then shows the case's words instead
    // of the struct's raw bytes.
    friend void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.what; }
};

const UpdateCase kCases[] = {
    {"the hook after the linked shader was edited", nullptr,
     [](Materials& m) {
         m.noise->SetParameter(DescID(1002), GeData(8.0), 0);
         m.Execute();
     },
     &Materials::target, 1},
    {"the hook when the linked shader did not change",
     [](Materials& m) {
         // The same edit as in the case above, but its pass runs before counting starts, so the
         // counted pass finds nothing new.
         m.noise->SetParameter(DescID(1002), GeData(8.0), 0);
         m.Execute();
     },
     [](Materials& m) { m.Execute(); }, &Materials::target, 0},
    {"the hook after the linked shader was replaced", nullptr,
     [](Materials& m) {
         BaseList2D* gone = m.noise;
         // Only the local pointer is handed over; m.noise still holds the old address, so nothing
         // may use it from here on.
         BaseList2D::Free(gone);
         m.scene.AddShader(m.source, Xgradient, 8000, "Gradient");
         m.Execute();
     },
     &Materials::target, 1},
    {"clearing the link shader's link", nullptr,
     [](Materials& m) { m.Set(m.link, XLINK_SHADER, GeData(BaseLink())); }, &Materials::target, 1},
    {"ticking an empty channel of the channel shader", nullptr,
     [](Materials& m) { m.Set(m.channel, 8001, GeData::FromBool(true)); }, &Materials::channels, 1},
    {"the channel shader's render with a ticked channel emptied since",
     [](Materials& m) {
         m.Set(m.channel, 8001, GeData::FromBool(true));
         // Written straight into the container, with no message to the channel shader: the tick
         // stays set while the field is empty, and the render is what has to react.
         m.channels->GetDataInstance()->SetLink(8001, nullptr);
     },
     [](Materials& m) { m.RenderChannel(); }, &Materials::channels, 1},
    {"the channel shader's second render",
     [](Materials& m) {
         m.Set(m.channel, 8001, GeData::FromBool(true));
         m.RenderChannel();
     },
     [](Materials& m) { m.RenderChannel(); }, &Materials::channels, 0},
    // Without a source the render changes nothing: the channel list waits for its return.
    {"a render of a channel shader without source",
     [](Materials& m) { m.channel->GetDataInstance()->SetLink(XCHANNEL_SHADER, nullptr); },
     [](Materials& m) { m.RenderChannel(); }, &Materials::channels, 0},
    {"Link Here into a material's field", [](Materials& m) { copy_buffer->SetLink(m.noise); },
     [](Materials& m) { kit::ChooseShaderPopupEntry(m.channels, DescID(8002), 1029226); },
     &Materials::channels, 1},
    {"Link Here into a field of a shader of the material",
     [](Materials& m) { copy_buffer->SetLink(m.noise); },
     [](Materials& m) { kit::ChooseShaderPopupEntry(m.channel, DescID(XCHANNEL_SHADER), 1029226); },
     &Materials::channels, 1},
    {"Paste as Link Shader", [](Materials& m) { copy_buffer->SetLink(m.noise); },
     [](Materials& m) { kit::ChooseShaderPopupEntry(m.channels, DescID(8002), 1029209); },
     &Materials::channels, 1},
};

class MaterialUpdates : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(MaterialUpdates, TellTheMaterialExactlyWhenItChanged) {
    const UpdateCase& c = GetParam();
    Materials m;
    if (c.prepare) c.prepare(m);
    BaseMaterial* told = m.*c.told;
    // Read after prepare, so updates from the set-up cancel out: a count of 3 here and 4 after act
    // gives 1.
    const Int32 before = kit::PreviewRefreshes(told);
    c.act(m);
    // Equality catches a repeated update as well as a missing one.
    EXPECT_EQ(kit::PreviewRefreshes(told) - before, c.times);
}

INSTANTIATE_TEST_SUITE_P(Cases, MaterialUpdates, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return test::CaseName(info.param.what); });

}  // namespace
