/*
 * Sends link shaders the messages that the interface sends and calls CreateLinked, Transfer and
 * DiscoverId directly, without preparing any shader for a render. Each test builds its own Scene,
 * places shaders in material fields such as 8000, acts, and then reads the result from a
 * container, from the material's shader list or from the registry of a scene hook. Changes made as
 * a user would make them go through SetFromInterface, where the value has to be stored before the
 * message that reacts to it. Several tests copy the whole container first, so that a stray write
 * to another entry shows as well.
 */
#include "description/xchannel.h"
#include "description/xlink.h"
#include "node_layer.h"
#include "plugin_env.h"
#include "ui/kit_dialog.h"

using test::Scene;

namespace {

// Sets a link shader's parameter the way the interface does: the value, then message 19.
void SetFromInterface(BaseShader* node, Int32 id, const GeData& value) {
    node->SetParameter(DescID(id), value, 0);
    const DescID descid(id);
    // The message carries a pointer to the ID, not the ID itself, so the ID has to be a local that
    // lives until Message returns.
    DescriptionPostSetValue set{&descid};
    node->Message(MSG_DESCRIPTION_POSTSETPARAMETER, &set);
}

// Packs a target as link data, the form SetFromInterface needs for XLINK_SHADER. An empty BaseLink
// in its place clears the field, as the registry test does.
GeData LinkTo(const GeAtom* atom) {
    BaseLink link;
    link.SetLink(atom);
    return GeData(link);
}

// Asks the link shader whether an element may be dropped on its XLINK_SHADER field. The answer is
// read from drop.result; what Message returns plays no part.
bool DropAllowed(BaseShader* link, GeListNode* element) {
    DescriptionCheckDragAndDrop drop;
    drop.id = DescID(DescLevel(XLINK_SHADER, 0, 0));
    drop.element = element;
    link->Message(MSG_DESCRIPTION_CHECKDRAGANDDROP, &drop);
    return drop.result;
}

TEST(LinkMessages, DropChecks) {
    Scene scene;
    BaseMaterial* mat = scene.AddMaterial("M");
    BaseMaterial* other = scene.AddMaterial("Other");
    BaseShader* layer = scene.AddShader(mat, Xlayer, 8000, "Layer");
    BaseShader* link = BaseShader::Alloc(ID_XLINK);
    // The link shader becomes a layer of the layer shader. Linking it to that layer shader would
    // close the circle link, layer, link, which is why the second drop below is refused.
    kit::AddShaderLayer(static_cast<LayerShader*>(layer), link);
    BaseShader* unrelated = scene.AddShader(other, Xnoise, 8000, "Noise");

    EXPECT_FALSE(DropAllowed(link, link)) << "itself";
    EXPECT_FALSE(DropAllowed(link, layer)) << "a layer shader that holds it";
    EXPECT_TRUE(DropAllowed(link, unrelated));
    // Another field of the link shader is not checked.
    DescriptionCheckDragAndDrop drop;
    drop.id = DescID(DescLevel(XLINK_LOCATION, 0, 0));
    // The same element was refused for XLINK_SHADER above, so the field's ID alone makes the
    // difference.
    drop.element = link;
    link->Message(MSG_DESCRIPTION_CHECKDRAGANDDROP, &drop);
    EXPECT_TRUE(drop.result);
}

// A message whose number is the shader's own type ID asks a link shader whether it is the target.
// It raises the count and answers true for itself, and leaves the count alone for another target.
// Null data has to be answered with false, not read.
TEST(LinkMessages, RecursionProbeAnswersOnlyForItsTarget) {
    Scene scene;
    BaseMaterial* mat = scene.AddMaterial("M");
    BaseShader* link = scene.AddLink(mat, 8000, nullptr, "Link");
    BaseShader* other = scene.AddLink(mat, 8001, nullptr, "Other");
    // The type is local to this test, so the receiver reads it through an untyped pointer: order
    // and types of the members have to agree with what it expects.
    struct Probe {
        GeListNode* target;
        Int32 count;
    };
    Probe mine{link, 0};
    EXPECT_TRUE(link->Message(ID_XLINK, &mine));
    EXPECT_EQ(mine.count, 1);
    Probe theirs{other, 0};
    EXPECT_FALSE(link->Message(ID_XLINK, &theirs));
    EXPECT_EQ(theirs.count, 0);
    EXPECT_FALSE(link->Message(ID_XLINK, nullptr));
}

// An override lives in two places under one ID: its value in the link shader's own container, and
// a sub-container inside XLINK_OVERRIDES. Removing it has to clear both, or a value would stay
// behind without its entry.
TEST(LinkMessages, RemovingAnOverrideDropsItEverywhere) {
    Scene scene;
    BaseMaterial* source = scene.AddMaterial("Source");
    BaseMaterial* target = scene.AddMaterial("Target");
    BaseShader* pick = scene.AddShader(source, test::ID_PICK_SHADER, 8000, "Pick");
    pick->GetDataInstance()->SetReal(2001, 0.75);
    BaseShader* link = scene.AddLink(target, 8000, pick, "Link");
    // Picking 2001 copies the linked shader's 0.75 into the link shader and enters the ID in
    // XLINK_OVERRIDES.
    SetFromInterface(link, XLINK_PARAMETERS, GeData(Int32(2001)));
    const BaseContainer* overrides = link->GetDataInstance()->GetContainerInstance(XLINK_OVERRIDES);
    ASSERT_EQ(overrides->GetType(2001), DA_CONTAINER);
    EXPECT_EQ(link->GetDataInstance()->GetReal(2001), 0.75);

    // Read after the pick, so that the comparison below covers the removal alone.
    const UInt32 dirty = link->GetDirty(DIRTYFLAGS_DATA);
    DescriptionDelEntry entry{DescID(2001)};
    link->Message(MSG_DESCRIPTION_REMOVE_ENTRY, &entry);
    EXPECT_EQ(link->GetDataInstance()->GetType(2001), DA_NIL);
    EXPECT_EQ(overrides->GetType(2001), DA_NIL);
    EXPECT_EQ(link->GetDirty(DIRTYFLAGS_DATA), dirty) << "removal is a container write";

    // An override that does not exist: nothing changes.
    DescriptionDelEntry missing{DescID(2005)};
    // 2005 was never picked, and the comparison takes in the whole container, not just that ID.
    const BaseContainer before = link->GetData();
    link->Message(MSG_DESCRIPTION_REMOVE_ENTRY, &missing);
    EXPECT_EQ(link->GetData(), before);
}

TEST(LinkMessages, PickingEntryZeroOrWithoutALinkChangesNothing) {
    Scene scene;
    BaseMaterial* mat = scene.AddMaterial("M");
    BaseShader* link = scene.AddLink(mat, 8000, nullptr, "Link");
    const BaseContainer before = link->GetData();
    SetFromInterface(link, XLINK_PARAMETERS, GeData(Int32(0)));
    EXPECT_EQ(link->GetData(), before);
    // With no linked shader there is no value to take over: the picker goes from 2001 back to 0
    // and no override is entered.
    SetFromInterface(link, XLINK_PARAMETERS, GeData(Int32(2001)));
    EXPECT_EQ(link->GetDataInstance()->GetLong(XLINK_PARAMETERS), 0);
    EXPECT_EQ(link->GetDataInstance()->GetContainerInstance(XLINK_OVERRIDES)->GetCount(), 0);
}

// The location is a pair: the node that refers to the linked shader, and where in that node. For a
// material or an ordinary shader the second part is a field ID, for a layer shader it is the
// number of the layer.
TEST(LinkMessages, LinkingRecordsTheLocation) {
    Scene scene;
    BaseMaterial* source = scene.AddMaterial("Source");
    BaseMaterial* target = scene.AddMaterial("Target");
    BaseShader* noise = scene.AddShader(source, Xnoise, 8000, "Noise");
    BaseShader* link = scene.AddLink(target, 8000, nullptr, "Link");

    SetFromInterface(link, XLINK_SHADER, LinkTo(noise));
    EXPECT_EQ(link->GetDataInstance()->GetLink(XLINK_LOCATION, scene.doc()), source);
    EXPECT_EQ(link->GetDataInstance()->GetLong(XLINK_LOCATION_ID), 8000);

    // The third shader layer of a layer shader in another channel.
    BaseShader* layer = scene.AddShader(source, Xlayer, 8002, "Layers");
    auto* layers = static_cast<LayerShader*>(layer);
    BaseShader* first = BaseShader::Alloc(Xnoise);
    BaseShader* second = BaseShader::Alloc(Xgradient);
    BaseShader* third = BaseShader::Alloc(Xnoise);
    kit::AddShaderLayer(layers, first);
    // Counting shader layers from 1 and passing over this folder gives first 1, second 2, third 3,
    // the number expected below.
    kit::AddLayer(layers, LayerShaderLayer::TypeFolder);
    kit::AddShaderLayer(layers, second);
    kit::AddShaderLayer(layers, third);
    SetFromInterface(link, XLINK_SHADER, LinkTo(third));
    EXPECT_EQ(link->GetDataInstance()->GetLink(XLINK_LOCATION, scene.doc()), layer);
    EXPECT_EQ(link->GetDataInstance()->GetLong(XLINK_LOCATION_ID), 3);

    // A shader in a link field of another shader of the material: that shader and its field.
    BaseShader* channel = scene.AddShader(source, ID_XCHANNEL, 8003, "Channel");
    // Field 0 puts the shader in no material channel, so the channel shader's link is the one
    // place that refers to it.
    BaseShader* fed = scene.AddShader(source, Xgradient, 0, "Fed");
    channel->GetDataInstance()->SetLink(XCHANNEL_SHADER, fed);
    SetFromInterface(link, XLINK_SHADER, LinkTo(fed));
    EXPECT_EQ(link->GetDataInstance()->GetLink(XLINK_LOCATION, scene.doc()), channel);
    EXPECT_EQ(link->GetDataInstance()->GetLong(XLINK_LOCATION_ID), XCHANNEL_SHADER);
}

// The registry is the container under 5000 in the scene hook's data. Null means that the document
// has no such hook or the hook has no such container, so a test checks for null before it counts.
BaseContainer* Registry(BaseDocument* doc) {
    BaseSceneHook* hook = doc->FindSceneHook(ID_SHADERHOOK);
    return hook ? hook->GetDataInstance()->GetContainerInstance(5000) : nullptr;
}

TEST(LinkMessages, SettingAndClearingTheLinkEntersAndLeavesTheRegistry) {
    Scene scene;
    ASSERT_TRUE(scene.doc()->ExecutePasses(nullptr, false, true, false, 0));
    BaseMaterial* source = scene.AddMaterial("Source");
    BaseMaterial* target = scene.AddMaterial("Target");
    BaseShader* noise = scene.AddShader(source, Xnoise, 8000, "Noise");
    BaseShader* link = scene.AddLink(target, 8000, nullptr, "Link");

    SetFromInterface(link, XLINK_SHADER, LinkTo(noise));
    ASSERT_NE(Registry(scene.doc()), nullptr);
    // The scene holds two shaders, but just one entry is made.
    EXPECT_EQ(Registry(scene.doc())->GetCount(), 1);

    SetFromInterface(link, XLINK_SHADER, GeData(BaseLink()));
    EXPECT_EQ(Registry(scene.doc())->GetCount(), 0);
}

TEST(LinkMessages, ButtonOpensTheShaderList) {
    Scene scene;
    BaseMaterial* mat = scene.AddMaterial("M");
    BaseShader* link = scene.AddLink(mat, 8000, nullptr, "Link");
    kit::ClearConsole();
    DescriptionCommand command{DescID(XLINK_SHADERLIST)};
    EXPECT_TRUE(link->Message(MSG_DESCRIPTION_COMMAND, &command));
    GeDialog* list = kit::FindDialog(ID_SHADERLIST);
    ASSERT_NE(list, nullptr) << "the button opens the shader list";
    // FindDialog searches by ID without a document, so a list left open could be found by a later
    // test.
    list->Close();
}

// CreateLinked puts a new link shader into the field and deletes the one that was there. Both
// changes belong to one undo step, so a single DoUndo has to bring the old shader back and remove
// the link shader.
TEST(LinkMessages, CreateLinkedReplacesTheFieldAndUndoesInOneStep) {
    Scene scene;
    BaseMaterial* source = scene.AddMaterial("Source");
    BaseMaterial* target = scene.AddMaterial("Target");
    BaseShader* noise = scene.AddShader(source, Xnoise, 8000, "Noise");
    // A shader that is not replaced, so that the place of the new one in the list can be checked.
    scene.AddShader(target, Xcolor, 0, "First");
    BaseShader* old = scene.AddShader(target, Xgradient, 8000, "Old");
    const int shaders_before = test::CountShaders(target);
    BaseLink held;
    held.SetLink(noise);

    ASSERT_TRUE(CreateLinked(&held, target, DescID(8000)));
    BaseList2D* link = target->GetDataInstance()->GetLink(8000, scene.doc(), Xbase);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetType(), ID_XLINK);
    EXPECT_EQ(target->GetFirstShader()->GetNext(), link) << "after the first shader";
    EXPECT_EQ(test::CountShaders(target), shaders_before) << "old deleted, link added";
    const BaseContainer* bc = link->GetDataInstance();
    EXPECT_EQ(bc->GetLink(XLINK_SHADER, scene.doc()), noise);
    EXPECT_EQ(bc->GetLink(XLINK_LOCATION, scene.doc()), target);
    // The noise sits in Source, while the recorded location is the receiving material, so no field
    // there refers to it.
    EXPECT_EQ(bc->GetLong(XLINK_LOCATION_ID), -1) << "the target is not in the receiving node";

    ASSERT_TRUE(scene.doc()->DoUndo());
    EXPECT_EQ(test::CountShaders(target), shaders_before);
    // Looked up again through the field and compared by name, since the pointer from before the
    // deletion need not be the restored shader.
    BaseList2D* restored = target->GetDataInstance()->GetLink(8000, scene.doc(), Xbase);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetName(), String("Old"));
    (void)old;
}

TEST(LinkMessages, CreateLinkedRefusesWithoutSourceNodeOrDocument) {
    Scene scene;
    BaseMaterial* mat = scene.AddMaterial("M");
    BaseLink held;
    EXPECT_FALSE(CreateLinked(nullptr, mat, DescID(8000)));
    EXPECT_FALSE(CreateLinked(&held, nullptr, DescID(8000)));
    // This material is in no document, so the test itself has to free it.
    BaseMaterial* loose = BaseMaterial::Alloc(Mmaterial);
    EXPECT_FALSE(CreateLinked(&held, loose, DescID(8000)));
    EXPECT_EQ(loose->GetFirstShader(), nullptr);
    BaseMaterial::Free(loose);
}

TEST(LinkMessages, TransferCopiesOnlyOverrideValuesOfMatchingType) {
    Scene scene;
    BaseMaterial* mat = scene.AddMaterial("M");
    BaseShader* link = scene.AddLink(mat, 8000, nullptr, "Link");
    BaseShader* dest = scene.AddShader(mat, test::ID_PICK_SHADER, 0, "Dest");
    BaseContainer* from = link->GetDataInstance();
    BaseContainer* to = dest->GetDataInstance();
    // The first two cases agree in type and are copied. 2005 pairs a string with a vector, so its
    // type stops it. The last three pair real with real, so their IDs alone keep them out.
    struct Case {
        Int32 id;
        GeData from, to;
        bool copied;
    } cases[] = {
        {2001, GeData(0.9), GeData(0.1), true},
        {2006, GeData(Int32(4)), GeData(Int32(1)), true},
        {2005, GeData("text"), GeData(Vector(1, 0, 0)), false},
        {500, GeData(0.9), GeData(0.1), false},
        {1001069, GeData(0.9), GeData(0.1), false},
        {1011153, GeData(0.9), GeData(0.1), false},
    };
    for (const Case& c : cases) {
        from->SetData(c.id, c.from);
        to->SetData(c.id, c.to);
    }
    // Both sides get an entry under XLINK_SHADER, so a missing entry cannot be why the link is not
    // copied.
    to->SetLink(XLINK_SHADER, nullptr);
    from->SetLink(XLINK_SHADER, dest);
    Transfer(link, dest, nullptr);
    for (const Case& c : cases) EXPECT_EQ(to->GetData(c.id), c.copied ? c.from : c.to) << c.id;
    EXPECT_EQ(to->GetLink(XLINK_SHADER, scene.doc()), nullptr) << "own IDs never copied";
}

TEST(LinkMessages, DiscoverIdFindsTheLinkingEntry) {
    Scene scene;
    BaseMaterial* mat = scene.AddMaterial("M");
    BaseShader* noise = scene.AddShader(mat, Xnoise, 8002, "Noise");
    // It belongs to the material but sits in none of its fields. Being in the shader list is not
    // enough, so the answer is -1, as it is for a null node or shader.
    BaseShader* loose = scene.AddShader(mat, Xnoise, 0, "Loose");
    EXPECT_EQ(DiscoverId(mat, noise, scene.doc()), 8002);
    EXPECT_EQ(DiscoverId(mat, loose, scene.doc()), -1);
    EXPECT_EQ(DiscoverId(nullptr, noise, scene.doc()), -1);
    EXPECT_EQ(DiscoverId(mat, nullptr, scene.doc()), -1);
}

}  // namespace
