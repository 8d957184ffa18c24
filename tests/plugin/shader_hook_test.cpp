#include "description/xlink.h"
#include "node_layer.h"
#include "plugin_env.h"

using test::Scene;

namespace {

// A link shader registered with its document's hook; a notification shows as a rise of the link
// shader's change counter.
struct Registered {
    Scene scene;
    BaseMaterial* source = scene.AddMaterial("Source");
    BaseMaterial* target = scene.AddMaterial("Target");
    BaseShader* noise = scene.AddShader(source, Xnoise, 8000, "Noise");
    BaseShader* link = scene.AddLink(target, 8000, noise, "Link");

    Registered() {
        Execute();  // the hook is initialised before the first execution
        link->GetDataInstance()->SetLink(XLINK_LOCATION, source);
        link->GetDataInstance()->SetLong(XLINK_LOCATION_ID, 8000);
        EXPECT_TRUE(AddShaderToSceneHook(link, scene.doc()));
    }
    void Execute() { ASSERT_TRUE(scene.doc()->ExecutePasses(nullptr, false, true, false, 0)); }
    BaseContainer* Registry() {
        return scene.doc()
            ->FindSceneHook(ID_SHADERHOOK)
            ->GetDataInstance()
            ->GetContainerInstance(5000);
    }
    const BaseContainer* Entry() {
        const GeData* first = Registry()->GetIndexData(0);
        return first ? first->GetContainer() : nullptr;
    }
};

TEST(ShaderHook, UnchangedPassChangesNothing) {
    Registered r;
    const UInt32 dirty = r.link->GetDirty(DIRTYFLAGS_DATA);
    const BaseContainer before = *r.Registry();
    r.Execute();
    r.Execute();
    EXPECT_EQ(*r.Registry(), before);
    EXPECT_EQ(r.link->GetDirty(DIRTYFLAGS_DATA), dirty);
}

TEST(ShaderHook, EditedShaderNotifiesOnce) {
    Registered r;
    r.noise->SetParameter(DescID(1002), GeData(8.0), 0);
    const UInt32 dirty = r.link->GetDirty(DIRTYFLAGS_DATA);
    r.Execute();
    ASSERT_NE(r.Entry(), nullptr);
    EXPECT_EQ(r.Entry()->GetId(), static_cast<Int32>(r.noise->GetDirty(DIRTYFLAGS_DATA)));
    const UInt32 notified = r.link->GetDirty(DIRTYFLAGS_DATA);
    EXPECT_NE(notified, dirty);
    r.Execute();
    EXPECT_EQ(r.link->GetDirty(DIRTYFLAGS_DATA), notified) << "second pass sends nothing";
}

TEST(ShaderHook, DeletedShaderWithFollowOffIsDropped) {
    Registered r;
    r.link->GetDataInstance()->SetBool(XLINK_FOLLOW, false);
    BaseShader* noise = r.noise;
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
    data->SetLong(XLINK_LOCATION_ID, 2);

    BaseList2D* gone = second;
    BaseList2D::Free(gone);
    BaseShader* replacement = BaseShader::Alloc(Xgradient);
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
    ASSERT_TRUE(scene.doc()->ExecutePasses(nullptr, false, true, false, 0));
    EXPECT_FALSE(AddShaderToSceneHook(link, scene.doc())) << "nothing linked";
    EXPECT_FALSE(AddShaderToSceneHook(nullptr, scene.doc()));
}

TEST(ShaderHook, DeletedLinkShaderKeepsItsEntryAndIsSkipped) {
    Registered r;
    BaseList2D* gone = r.link;
    BaseList2D::Free(gone);
    r.Execute();
    r.Execute();
    EXPECT_EQ(r.Registry()->GetCount(), 1);
}

TEST(ShaderHook, NonContainerEntriesAreSkipped) {
    Registered r;
    r.Registry()->SetLong(77, 5);
    r.Execute();
    EXPECT_EQ(r.Registry()->GetLong(77), 5);
}

}  // namespace
