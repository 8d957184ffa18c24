#include <set>
#include <string>
#include <vector>

#include "description/xlink.h"
#include "node_layer.h"
#include "plugin_env.h"

using test::Scene;

namespace {

// The hook's registry in the document.
BaseContainer* RegistryOf(BaseDocument* doc) {
    // Answers the live container, not a copy, so a test can also write entries through it. Nothing
    // in the chain is tested for null: the hook and its container 5000 have to exist, which the
    // fixtures ensure by executing first.
    return doc->FindSceneHook(ID_SHADERHOOK)->GetDataInstance()->GetContainerInstance(5000);
}

// An edit of a shader's scale as the interface makes it, in an undo step of its own: the next
// pass records its answer in that step.
void EditScale(BaseShader* shader, Float scale) {
    BaseDocument* doc = shader->GetDocument();
    doc->StartUndo();
    doc->AddUndo(UNDOTYPE_CHANGE, shader);
    shader->SetParameter(DescID(1002), GeData(scale), 0);
    doc->EndUndo();
}

// A link shader registered with its document's hook; a notification shows as a rise of the link
// shader's change counter.
struct Registered {
    // Members are initialised in this order, so the scene must stay first: the materials and
    // shaders below are created in it.
    Scene scene;
    BaseMaterial* source = scene.AddMaterial("Source");
    BaseMaterial* target = scene.AddMaterial("Target");
    BaseShader* noise = scene.AddShader(source, Xnoise, 8000, "Noise");
    BaseShader* link = scene.AddLink(target, 8000, noise, "Link");

    Registered() {
        Execute();  // the hook is initialised before the first execution
        // Records where the noise sits, field 8000 of the source material. With this location the
        // pass can find whatever takes the noise's place after it is freed.
        link->GetDataInstance()->SetLink(XLINK_LOCATION, source);
        link->GetDataInstance()->SetLong(XLINK_LOCATION_ID, 8000);
        EXPECT_TRUE(AddShaderToSceneHook(link, scene.doc()));
    }
    void Execute() { ASSERT_TRUE(scene.doc()->ExecutePasses(nullptr, false, true, false, 0)); }
    BaseContainer* Registry() { return RegistryOf(scene.doc()); }
    // Null when the registry is empty; otherwise the entry at position 0, which is the fixture's
    // own link shader as long as it is the first one registered.
    const BaseContainer* Entry() {
        const GeData* first = Registry()->GetIndexData(0);
        return first ? first->GetContainer() : nullptr;
    }
};

TEST(ShaderHook, UnchangedPassChangesNothing) {
    Registered r;
    // No pass has run since the registration, so the first Execute below also proves that
    // registering stored the noise's current counter. A missing or zero value would show up as a
    // change.
    const UInt32 dirty = r.link->GetDirty(DIRTYFLAGS_DATA);
    // A copy, because the pointer from Registry() would later be compared with itself.
    const BaseContainer before = *r.Registry();
    r.Execute();
    r.Execute();
    EXPECT_EQ(*r.Registry(), before);
    EXPECT_EQ(r.link->GetDirty(DIRTYFLAGS_DATA), dirty);
}

TEST(ShaderHook, EditedShaderNotifiesOnce) {
    Registered r;
    EditScale(r.noise, 8.0);
    const UInt32 dirty = r.link->GetDirty(DIRTYFLAGS_DATA);
    r.Execute();
    ASSERT_NE(r.Entry(), nullptr);
    EXPECT_EQ(r.Entry()->GetId(), static_cast<Int32>(r.noise->GetDirty(DIRTYFLAGS_DATA)));
    const UInt32 notified = r.link->GetDirty(DIRTYFLAGS_DATA);
    EXPECT_NE(notified, dirty);
    r.Execute();
    EXPECT_EQ(r.link->GetDirty(DIRTYFLAGS_DATA), notified) << "second pass sends nothing";
}

// A change that no undo step can take the answer of (an undo to the start brought the shader
// back, or it was edited with no undo history): the pass notifies once and leaves the entry's ID
// as the document has it, so that the document undone to the start is the one saved before.
TEST(ShaderHook, AnswerWithNoStepToJoinKeepsTheEntryAndNotifiesOnce) {
    Registered r;
    EditScale(r.noise, 8.0);
    r.Execute();
    const BaseContainer edited = *r.Registry();
    ASSERT_TRUE(r.scene.doc()->DoUndo());
    ASSERT_EQ(r.scene.doc()->GetUndoCount(), 0);
    const BaseContainer undone = *r.Registry();
    EXPECT_NE(undone, edited) << "the undo took the answer back";
    const UInt32 dirty = r.link->GetDirty(DIRTYFLAGS_DATA);
    r.Execute();
    EXPECT_EQ(*r.Registry(), undone);
    const UInt32 notified = r.link->GetDirty(DIRTYFLAGS_DATA);
    EXPECT_NE(notified, dirty) << "what the link shader renders changed back";
    r.Execute();
    EXPECT_EQ(r.link->GetDirty(DIRTYFLAGS_DATA), notified) << "answered once";
    EditScale(r.noise, 9.0);
    r.Execute();
    EXPECT_EQ(r.Entry()->GetId(), static_cast<Int32>(r.noise->GetDirty(DIRTYFLAGS_DATA)))
        << "an edit's step takes the new ID";
}

TEST(ShaderHook, DeletedShaderWithFollowOffIsDropped) {
    Registered r;
    r.link->GetDataInstance()->SetBool(XLINK_FOLLOW, false);
    BaseShader* noise = r.noise;
    // Free gets a separate BaseList2D pointer, since it takes its argument by reference and a
    // BaseShader pointer does not bind to that. The fixture's own noise pointer dangles from here
    // on.
    BaseList2D* gone = noise;
    BaseList2D::Free(gone);
    const UInt32 dirty = r.link->GetDirty(DIRTYFLAGS_DATA);
    r.Execute();
    EXPECT_EQ(r.Registry()->GetCount(), 0);
    EXPECT_NE(r.link->GetDirty(DIRTYFLAGS_DATA), dirty) << "notified";
}

TEST(ShaderHook, ReplacedShaderIsFollowed) {
    Registered r;
    BaseList2D* gone = r.noise;
    BaseList2D::Free(gone);
    // Same material and same field 8000 as the freed noise, so the recorded location leads to it.
    BaseShader* replacement = r.scene.AddShader(r.source, Xgradient, 8000, "Gradient");
    r.Execute();
    EXPECT_EQ(r.link->GetDataInstance()->GetLink(XLINK_SHADER, r.scene.doc(), Xbase), replacement);
    ASSERT_NE(r.Entry(), nullptr);
    EXPECT_EQ(r.Entry()->GetId(), static_cast<Int32>(replacement->GetDirty(DIRTYFLAGS_DATA)));
}

TEST(ShaderHook, ReplacedShaderLayerIsFollowed) {
    Registered r;
    BaseShader* layer = r.scene.AddShader(r.source, Xlayer, 8002, "Layers");
    auto* layers = static_cast<LayerShader*>(layer);
    BaseShader* first = BaseShader::Alloc(Xnoise);
    BaseShader* second = BaseShader::Alloc(Xnoise);
    kit::AddShaderLayer(layers, first);
    LayerShaderLayer* slot = kit::AddShaderLayer(layers, second);
    BaseContainer* data = r.link->GetDataInstance();
    data->SetLink(XLINK_SHADER, second);
    data->SetLink(XLINK_LOCATION, layer);
    // In a layer shader the location id picks a layer instead of a parameter: 2 stands for the
    // second one added, the slot that showed the freed shader.
    data->SetLong(XLINK_LOCATION_ID, 2);

    BaseList2D* gone = second;
    BaseList2D::Free(gone);
    BaseShader* replacement = BaseShader::Alloc(Xgradient);
    // The replacement takes over both roles of the freed shader: it hangs below the layer shader,
    // and the slot links it.
    replacement->InsertUnderLast(layer);
    ShaderLinkData link_data;
    link_data.link.SetLink(replacement);
    slot->SetParameter(LAYER_PARAM_SHADERLINK, GeData(link_data));
    r.Execute();
    EXPECT_EQ(data->GetLink(XLINK_SHADER, r.scene.doc(), Xbase), replacement);
    EXPECT_EQ(r.Registry()->GetCount(), 1);
}

TEST(ShaderHook, SlotHoldingTheLinkShaderItselfIsNotFollowed) {
    Registered r;
    BaseList2D* gone = r.noise;
    BaseList2D::Free(gone);
    // The recorded location now leads back to the link shader, which must not end up linking
    // itself. The result is the same as for an empty location: the link stays empty and the entry
    // goes.
    r.source->GetDataInstance()->SetLink(8000, r.link);
    r.Execute();
    EXPECT_EQ(r.Registry()->GetCount(), 0);
    EXPECT_EQ(r.link->GetDataInstance()->GetLink(XLINK_SHADER, r.scene.doc(), Xbase), nullptr);
}

TEST(ShaderHook, AddTwiceAndRemoveUnregistered) {
    Registered r;
    EXPECT_FALSE(AddShaderToSceneHook(r.link, r.scene.doc()));
    EXPECT_EQ(r.Registry()->GetCount(), 1);
    BaseShader* other = r.scene.AddLink(r.target, 8002, r.noise, "Other");
    const BaseContainer before = *r.Registry();
    // True although this shader was not registered: the answer does not tell that an entry was
    // removed, so the unchanged registry is checked as well.
    EXPECT_TRUE(ReoveAddShaderFromSceneHook(other, r.scene.doc()));
    EXPECT_EQ(*r.Registry(), before);
    EXPECT_TRUE(AddShaderToSceneHook(other, r.scene.doc()));
    EXPECT_EQ(r.Registry()->GetCount(), 2);
    EXPECT_NE(r.Registry()->GetIndexId(0), r.Registry()->GetIndexId(1));
    EXPECT_TRUE(ReoveAddShaderFromSceneHook(r.link, r.scene.doc()));
    EXPECT_EQ(r.Registry()->GetCount(), 1);
}

TEST(ShaderHook, AnswersFalseWithoutHookOrLinkedShader) {
    Scene scene;
    BaseMaterial* mat = scene.AddMaterial("M");
    BaseShader* link = scene.AddLink(mat, 8000, nullptr, "Link");
    // Before the first execution the hook has not been initialised.
    EXPECT_FALSE(AddShaderToSceneHook(link, scene.doc()));
    EXPECT_FALSE(ReoveAddShaderFromSceneHook(link, scene.doc()));
    EXPECT_FALSE(AddShaderToSceneHook(link, nullptr));
    // From here on the hook is ready, so the refusals below come from the arguments: a link shader
    // with nothing linked, then no shader at all.
    ASSERT_TRUE(scene.doc()->ExecutePasses(nullptr, false, true, false, 0));
    EXPECT_FALSE(AddShaderToSceneHook(link, scene.doc())) << "nothing linked";
    EXPECT_FALSE(AddShaderToSceneHook(nullptr, scene.doc()));
}

TEST(ShaderHook, DeletedLinkShaderKeepsItsEntryAndIsSkipped) {
    Registered r;
    BaseList2D* gone = r.link;
    BaseList2D::Free(gone);
    r.Execute();
    // The second pass shows that skipping is a lasting state and does not drop the entry one pass
    // later.
    r.Execute();
    EXPECT_EQ(r.Registry()->GetCount(), 1);
}

TEST(ShaderHook, NonContainerEntriesAreSkipped) {
    Registered r;
    // A plain number beside the real entry: the pass must not treat it as a container, nor remove
    // it.
    r.Registry()->SetLong(77, 5);
    r.Execute();
    EXPECT_EQ(r.Registry()->GetLong(77), 5);
}

// More registered link shaders than the pass reads in one go, each in a material of its own and
// linking that material's noise.
struct ManyRegistered {
    Scene scene;
    std::vector<BaseShader*> noises;
    std::vector<BaseShader*> links;

    explicit ManyRegistered(int n) {
        for (int i = 0; i < n; ++i) {
            const std::string name = std::to_string(i);
            BaseMaterial* mat = scene.AddMaterial(name.c_str());
            noises.push_back(scene.AddShader(mat, Xnoise, 8000, name.c_str()));
            links.push_back(scene.AddLink(mat, 8002, noises.back(), name.c_str()));
        }
        Execute();
        // Registered in order into an empty registry, so link i gets the entry id i + 1. The tests
        // below look entries up by that rule.
        for (BaseShader* link : links) EXPECT_TRUE(AddShaderToSceneHook(link, scene.doc()));
    }
    void Execute() { ASSERT_TRUE(scene.doc()->ExecutePasses(nullptr, false, true, false, 0)); }
    BaseContainer* Registry() { return RegistryOf(scene.doc()); }
    // The positions of the link shaders whose change counter is not the one in dirty.
    std::set<int> Notified(const std::vector<UInt32>& dirty) const {
        std::set<int> notified;
        for (int i = 0; i < static_cast<int>(links.size()); ++i)
            if (links[i] && links[i]->GetDirty(DIRTYFLAGS_DATA) != dirty[i]) notified.insert(i);
        return notified;
    }
    std::vector<UInt32> Dirty() const {
        std::vector<UInt32> dirty;
        // A freed link shader counts as 0, which keeps positions aligned with links; Notified
        // skips such positions.
        for (BaseShader* link : links) dirty.push_back(link ? link->GetDirty(DIRTYFLAGS_DATA) : 0);
        return dirty;
    }
};

// Every entry the pass must answer is answered, wherever it lies in the registry, and no other.
TEST(ShaderHook, LargeRegistryAnswersExactlyTheChangedEntries) {
    ManyRegistered r(200);
    const std::set<int> edited = {0, 63, 64, 127, 130, 199};
    const std::set<int> link_freed = {5, 100, 128};
    const std::set<int> target_freed = {65, 150};  // follow off: the entry is dropped
    for (int i : edited) EditScale(r.noises[i], 8.0);
    for (int i : link_freed) {
        BaseList2D* gone = r.links[i];
        BaseList2D::Free(gone);
        r.links[i] = nullptr;
    }
    for (int i : target_freed) {
        r.links[i]->GetDataInstance()->SetBool(XLINK_FOLLOW, false);
        BaseList2D* gone = r.noises[i];
        BaseList2D::Free(gone);
    }
    const std::vector<UInt32> dirty = r.Dirty();
    r.Execute();

    std::set<int> answered = edited;
    answered.insert(target_freed.begin(), target_freed.end());
    EXPECT_EQ(r.Notified(dirty), answered);
    EXPECT_EQ(r.Registry()->GetCount(), 200 - static_cast<int>(target_freed.size()));
    for (int i : edited) {
        const GeData* entry = r.Registry()->GetDataPointer(i + 1);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetContainer()->GetId(),
                  static_cast<Int32>(r.noises[i]->GetDirty(DIRTYFLAGS_DATA)))
            << "entry " << i;
    }
    for (int i : target_freed) EXPECT_EQ(r.Registry()->GetDataPointer(i + 1), nullptr);

    const std::vector<UInt32> after = r.Dirty();
    r.Execute();
    EXPECT_TRUE(r.Notified(after).empty()) << "a second pass answers nothing";
}

// A link shader that links another link shader hears in the same pass of the notification that
// the other one got, when its entry comes later in the registry: the pass reads each entry as it
// stands after the entries before it were answered.
TEST(ShaderHook, NotificationReachesALaterEntryInTheSamePass) {
    for (const int later : {1, 70, 199}) {
        SCOPED_TRACE(later);
        ManyRegistered r(200);
        BaseContainer* data = r.links[later]->GetDataInstance();
        data->SetLink(XLINK_SHADER, r.links[0]);
        r.Registry()->GetContainerInstance(later + 1)->SetId(
            static_cast<Int32>(r.links[0]->GetDirty(DIRTYFLAGS_DATA)));
        r.Execute();
        const std::vector<UInt32> dirty = r.Dirty();
        ASSERT_TRUE(r.Notified(dirty).empty()) << "nothing to answer yet";

        EditScale(r.noises[0], 8.0);
        r.Execute();
        EXPECT_EQ(r.Notified(dirty), (std::set<int>{0, later}));
        EXPECT_EQ(r.Registry()->GetContainerInstance(later + 1)->GetId(),
                  static_cast<Int32>(r.links[0]->GetDirty(DIRTYFLAGS_DATA)));
    }
}

}  // namespace
