/*
 * Drives the channel shader inside a material: it links a source shader, ticks channels by id,
 * prepares a render and then looks at what changed in the material. A tick is stored in the
 * channel shader's own data under the same id that the material uses for its link field, so 8001
 * is a tick in one and a link in the other. InitRender is the step that carries ticks over into
 * the material, which is why most cases tick, render and then compare. Sampling belongs between
 * InitRender and FreeRender.
 */
#include <thread>
#include <vector>

#include "description/xchannel.h"
#include "plugin_env.h"
#include "ui/kit_dialog.h"

using test::Scene;

namespace {

constexpr Vector kColour(0.1, 0.7, 0.3);
// Id of the sub-container in the channel shader's data that holds the list; its entries are keyed
// by the material's link ids.
constexpr Int32 kChannelList = 999;

// A material whose colour channel holds a channel shader fed by a colour shader.
struct ChannelFixture {
    // Declared first because the initialisers of mat and channel below call it, and members are
    // initialised in order of declaration.
    Scene scene;
    BaseMaterial* mat = scene.AddMaterial("Mat");
    BaseShader* channel = scene.AddShader(mat, ID_XCHANNEL, 8000, "Channel");
    // Stays null when the fixture is built without a source.
    BaseShader* source = nullptr;

    explicit ChannelFixture(bool with_source = true) {
        if (with_source) {
            source = scene.AddColour(mat, 0, kColour, "Source");
            channel->GetDataInstance()->SetLink(XCHANNEL_SHADER, source);
        }
        // Sent after the source is linked, so the list exists before a test ticks anything.
        Touch();
    }
    // Any message but 18 builds the channel list while none is built yet.
    void Touch() { channel->Message(MSG_UPDATE); }
    // Does what an edit in the interface would: store the value, then tell the shader which
    // parameter was set. The message carries a pointer to the local id, so that id has to live
    // until Message returns.
    void Tick(Int32 cid, bool on) {
        channel->SetParameter(DescID(cid), GeData::FromBool(on), 0);
        const DescID id(cid);
        DescriptionPostSetValue set{&id};
        channel->Message(MSG_DESCRIPTION_POSTSETPARAMETER, &set);
    }
    // Answers InitRender's code, 0 for success. FreeRender runs whatever the code was, so calls
    // can follow each other within a test.
    Int32 Render() {
        const Int32 result = channel->InitRender(test::RenderFor(scene.doc()));
        channel->FreeRender();
        return result;
    }
    // Null when the field is empty or its link does not resolve to a shader in this document.
    BaseList2D* InChannel(Int32 cid) {
        return mat->GetDataInstance()->GetLink(cid, scene.doc(), Xbase);
    }
    // Points into the shader's live data; copy the container to compare it across a render.
    const BaseContainer* List() {
        return channel->GetDataInstance()->GetContainerInstance(kChannelList);
    }
};

TEST(ChannelShader, ListsTheOtherShaderChannelsByGroupName) {
    ChannelFixture f;
    const BaseContainer* list = f.List();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetType(8000), DA_NIL) << "its own channel is never listed";
    for (Int32 cid : {8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8009, 8010, 8011, 8012})
        EXPECT_EQ(list->GetType(cid), DA_CONTAINER) << cid;
    const BaseContainer* diffusion = list->GetContainerInstance(8001);
    EXPECT_EQ(diffusion->GetString(DESC_NAME), String("Diffusion"));
    // The list stores a blank short name, while the check box built from it shows the full name;
    // see CheckBoxesFollowTheList.
    EXPECT_EQ(diffusion->GetString(DESC_SHORT_NAME), String(" "));
    EXPECT_EQ(diffusion->GetLong(DESC_CUSTOMGUI), CUSTOMGUI_BOOL);
    EXPECT_FALSE(diffusion->GetBool(DESC_REMOVEABLE));
}

TEST(ChannelShader, NamesComeFromTheFieldWhereTheGroupHasNoEntry) {
    Scene scene;
    BaseMaterial* mat = BaseMaterial::Alloc(test::ID_TEST_MATERIAL);
    ASSERT_NE(mat, nullptr);
    scene.doc()->InsertMaterial(mat);
    // This channel shader is put into the material without being linked from a field, so 8000 is
    // not its own channel here and is listed too.
    BaseShader* channel = BaseShader::Alloc(ID_XCHANNEL);
    mat->InsertShader(channel);
    BaseShader* source = BaseShader::Alloc(Xnoise);
    mat->InsertShader(source, channel);
    channel->GetDataInstance()->SetLink(XCHANNEL_SHADER, source);
    channel->Message(MSG_UPDATE);
    const BaseContainer* list = channel->GetDataInstance()->GetContainerInstance(kChannelList);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetContainerInstance(8000)->GetString(DESC_NAME), String("Loose Field"));
    EXPECT_EQ(list->GetContainerInstance(8001)->GetString(DESC_NAME), String("Grouped Channel"));
    EXPECT_EQ(list->GetType(8100), DA_NIL) << "only shader links are channels";
}

TEST(ChannelShader, WithoutSourceRendersBlackAndChangesNoChannel) {
    ChannelFixture f(false);
    const BaseContainer before = f.mat->GetData();
    // Called directly instead of through Render(), because the sample has to be taken before
    // FreeRender.
    EXPECT_EQ(f.channel->InitRender(test::RenderFor(f.scene.doc())), 0);
    EXPECT_EQ(test::SampleAt(f.channel, 0.5, 0.5), Vector(0, 0, 0));
    f.channel->FreeRender();
    EXPECT_EQ(f.mat->GetData(), before);

    Description* description = Description::Alloc();
    Int32 flags = 0;
    f.channel->GetNodeData()->GetDDescription(f.channel, description, flags);
    EXPECT_EQ(description->GetParameterI(DescID(8001), nullptr), nullptr) << "no check boxes";
    Description::Free(description);
}

TEST(ChannelShader, TickedEmptyChannelIsFilledAndSwitchedOnOnce) {
    ChannelFixture f;
    f.Tick(8001, true);
    ASSERT_EQ(f.Render(), 0);
    EXPECT_EQ(f.InChannel(8001), f.source);
    EXPECT_EQ(f.mat->GetDataInstance()->GetLong(2001), 1);

    // Read after the first render, which did write; an unchanged count then shows that the second
    // one wrote nothing to the material, not even equal values.
    const UInt32 dirty = f.mat->GetDirty(DIRTYFLAGS_DATA);
    ASSERT_EQ(f.Render(), 0);
    EXPECT_EQ(f.mat->GetDirty(DIRTYFLAGS_DATA), dirty) << "a second render changes nothing";

    f.Tick(8001, false);
    ASSERT_EQ(f.Render(), 0);
    EXPECT_EQ(f.InChannel(8001), nullptr);
    EXPECT_EQ(f.mat->GetDataInstance()->GetLong(2001), 1) << "the switch stays on";
}

// Ticked or not, a channel that holds another shader than the source keeps it: only a channel that
// holds the source is emptied.
TEST(ChannelShader, ChannelHoldingAnotherShaderKeepsItTickedOrNot) {
    ChannelFixture f;
    BaseShader* other = f.scene.AddShader(f.mat, Xnoise, 8002, "Other");
    f.Tick(8002, true);
    ASSERT_EQ(f.Render(), 0);
    EXPECT_EQ(f.InChannel(8002), other);
    f.Tick(8002, false);
    ASSERT_EQ(f.Render(), 0);
    EXPECT_EQ(f.InChannel(8002), other);
}

// A render while the source is gone (deleted, to come back by an undo) changes neither the list
// nor the material: once the source is back, a ticked channel that was emptied is filled again.
// The check boxes show only while a source is linked.
TEST(ChannelShader, RenderWithoutSourceKeepsTheListForTheSourcesReturn) {
    ChannelFixture f;
    f.Tick(8002, true);
    ASSERT_EQ(f.Render(), 0);
    ASSERT_EQ(f.InChannel(8002), f.source);
    // Both are copies by value, since the render below works on the live containers.
    const BaseContainer list = *f.List();
    const BaseContainer material = f.mat->GetData();

    f.channel->GetDataInstance()->SetLink(XCHANNEL_SHADER, nullptr);
    ASSERT_EQ(f.Render(), 0);
    ASSERT_NE(f.List(), nullptr);
    EXPECT_EQ(*f.List(), list);
    EXPECT_EQ(f.mat->GetData(), material);
    Description* description = Description::Alloc();
    Int32 flags = 0;
    f.channel->GetNodeData()->GetDDescription(f.channel, description, flags);
    EXPECT_EQ(description->GetParameterI(DescID(8002), nullptr), nullptr) << "no check boxes";
    Description::Free(description);

    f.channel->GetDataInstance()->SetLink(XCHANNEL_SHADER, f.source);
    // Emptying the field by hand leaves the tick as the sole reason for the next render to fill
    // it.
    f.mat->GetDataInstance()->SetLink(8002, nullptr);
    ASSERT_EQ(f.Render(), 0);
    EXPECT_EQ(f.InChannel(8002), f.source) << "the ticked channel is filled again";
}

TEST(ChannelShader, ChannelsWithoutSwitchGetTheLinkOnly) {
    for (Int32 cid : {8010, 8011}) {
        ChannelFixture f;
        f.Tick(cid, true);
        BaseContainer before = f.mat->GetData();
        ASSERT_EQ(f.Render(), 0);
        EXPECT_EQ(f.InChannel(cid), f.source);
        // The link itself is expected to differ, so it is taken out of both copies; a switch
        // written by mistake would remain as a difference.
        BaseContainer after = f.mat->GetData();
        after.RemoveData(cid);
        before.RemoveData(cid);
        EXPECT_EQ(after, before) << "no switch for " << cid;
    }
}

TEST(ChannelShader, ActivateChannelTable) {
    // The distance between link and switch is not constant: 8005 belongs to 2005, but 8006 to
    // 2007, 8008 to 2010 and 8012 to 2013. Subtracting 6000 would therefore go wrong from 8006 on.
    const std::pair<Int32, Int32> switches[] = {
        {8000, 2000}, {8001, 2001}, {8002, 2002}, {8003, 2003}, {8004, 2004}, {8005, 2005},
        {8006, 2007}, {8007, 2008}, {8008, 2010}, {8009, 2012}, {8012, 2013}};
    for (auto [link, toggle] : switches) {
        Scene scene;
        BaseMaterial* mat = scene.AddMaterial("M");
        // Cleared first, so that the 1 read below must come from ActivateChannel and not from a
        // default.
        mat->GetDataInstance()->SetLong(toggle, 0);
        ActivateChannel(mat, link);
        EXPECT_EQ(mat->GetDataInstance()->GetLong(toggle), 1) << link;
    }
    // 8010 and 8011 are channels without a switch; 7999 and 8013 lie just outside the range at
    // either end.
    for (Int32 link : {8010, 8011, 7999, 8013}) {
        Scene scene;
        BaseMaterial* mat = scene.AddMaterial("M");
        const BaseContainer before = mat->GetData();
        ActivateChannel(mat, link);
        EXPECT_EQ(mat->GetData(), before) << link;
    }
    // A null material must be tolerated; the test passes if the call returns.
    ActivateChannel(nullptr, 8000);
}

TEST(ChannelShader, CheckBoxesFollowTheList) {
    ChannelFixture f;
    Description* description = Description::Alloc();
    Int32 flags = 0;
    f.channel->GetNodeData()->GetDDescription(f.channel, description, flags);
    const BaseContainer* box = description->GetParameterI(DescID(8001), nullptr);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetString(DESC_NAME), String("Diffusion"));
    EXPECT_EQ(box->GetString(DESC_SHORT_NAME), String("Diffusion"));
    // The shader sits in 8000 itself, which is not in the list and so gets no box.
    EXPECT_EQ(description->GetParameterI(DescID(8000), nullptr), nullptr);
    Description::Free(description);
}

TEST(ChannelShader, ButtonOpensTheShaderList) {
    ChannelFixture f;
    // Drops lines left by earlier tests, so that the emptiness check below covers this command
    // alone.
    kit::ClearConsole();
    DescriptionCommand other{DescID(XCHANNEL_SHADER)};
    f.channel->Message(MSG_DESCRIPTION_COMMAND, &other);
    EXPECT_TRUE(kit::ConsoleLines().empty()) << "another button opens nothing";
    EXPECT_EQ(kit::FindDialog(ID_SHADERLIST), nullptr);
    DescriptionCommand command{DescID(XCHANNEL_SHADERLIST)};
    EXPECT_TRUE(f.channel->Message(MSG_DESCRIPTION_COMMAND, &command));
    GeDialog* list = kit::FindDialog(ID_SHADERLIST);
    ASSERT_NE(list, nullptr);
    // The dialog is looked up by id alone, not through the fixture, so the test closes it itself.
    list->Close();
}

TEST(ChannelShader, CopyKeepsTicksAndList) {
    ChannelFixture f;
    f.Tick(8003, true);
    // The clone is in no material, so the test has to free it.
    auto* copy = static_cast<BaseShader*>(f.channel->GetClone(0, nullptr));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->GetDataInstance()->GetBool(8003));
    EXPECT_EQ(*copy->GetDataInstance()->GetContainerInstance(kChannelList), *f.List());
    BaseShader::Free(copy);
}

TEST(ChannelShader, SourceThatLeadsBackRendersBlack) {
    {
        ChannelFixture f;
        // The shortest loop: the shader is its own source. InitRender has to come back with 0
        // instead of calling itself without end.
        f.channel->GetDataInstance()->SetLink(XCHANNEL_SHADER, f.channel);
        EXPECT_EQ(f.Render(), 0);
    }
    {
        // Through a link shader in another material that links back to the channel shader.
        ChannelFixture f;
        BaseMaterial* other = f.scene.AddMaterial("Other");
        BaseShader* link = f.scene.AddLink(other, 8000, f.channel, "Back");
        f.channel->GetDataInstance()->SetLink(XCHANNEL_SHADER, link);
        ASSERT_EQ(f.channel->InitRender(test::RenderFor(f.scene.doc())), 0);
        EXPECT_EQ(test::SampleAt(f.channel, 0.5, 0.5), Vector(0, 0, 0));
        f.channel->FreeRender();
        // The link shader was the one shader in that material before the render, and nothing may
        // be left beside it afterwards.
        EXPECT_EQ(test::CountShaders(other), 1);
    }
}

// The source that failed to prepare is freed before the channel shader answers black.
TEST(ChannelShader, FailingSourceAnswersItsCode) {
    ChannelFixture f;
    f.source->GetDataInstance()->SetLong(test::CODE_SHADER_RESULT, -101);
    // The counter is shared by all code shaders, so the test compares against its value before the
    // render.
    const int frees = test::CodeShaderFrees();
    EXPECT_EQ(f.channel->InitRender(test::RenderFor(f.scene.doc())), -101);
    // Checked before the channel shader's own FreeRender, which shows that the source was freed
    // during the failing InitRender.
    EXPECT_EQ(test::CodeShaderFrees(), frees + 1);
    EXPECT_EQ(test::SampleAt(f.channel, 0.5, 0.5), Vector(0, 0, 0));
    f.channel->FreeRender();
}

TEST(ChannelShaderThreads, OutputFromSeveralThreads) {
    ChannelFixture f;
    ASSERT_EQ(f.channel->InitRender(test::RenderFor(f.scene.doc())), 0);
    std::vector<std::thread> threads;
    // One counter per thread: each thread writes just its own element, so no lock is needed.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // The x coordinate runs from 0 to 96/97 and repeats; i = 100, for example, samples at
            // 3/97. The source has one colour everywhere, so each sample must equal it exactly.
            for (int i = 0; i < 20000; ++i)
                if (!(test::SampleAt(f.channel, (i % 97) / 97.0, 0.5) == kColour)) ++wrong[t];
        });
    }
    // All threads must be done before FreeRender releases what they sample, and before the
    // counters are read.
    for (auto& th : threads) th.join();
    f.channel->FreeRender();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
