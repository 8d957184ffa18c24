// The multipass video post in a render: the layers that it makes for the plug-in's post-effect
// entries, the save callback that it installs, and the labels that it gives every entry's buffer
// at a frame's opening, on the layers and on their paint bitmaps.
#include <string>
#include <vector>

#include "api_multipass.h"
#include "multipass_files.h"
#include "plugin_env.h"
#include "render/kit_multipass_render.h"

using test::AddMultipassEntry;
using test::Scene;

namespace {

enum : Int32 { PAINTBITMAP_NAME = 1006 };

// Render settings with multipass on and the video post in them.
struct VideoPostFixture {
    Scene scene;
    RenderData* rd = scene.doc()->GetActiveRenderData();
    kit::MultipassRender render;

    VideoPostFixture() {
        rd->GetDataInstance()->SetBool(RDATA_MULTIPASS_ENABLE, true);
        rd->InsertVideoPost(static_cast<BaseVideoPost*>(BaseList2D::Alloc(ID_MULTIPASS_VP)));
    }
    void Prepare() {
        std::string why;
        ASSERT_TRUE(render.Prepare(scene.doc(), 8, 8, false, true, &why)) << why;
    }
    bool CallbackInstalled() const {
        return reinterpret_cast<SaveCallbackFunc>(
                   render.GetRenderData().GetPointer(RDATA_SAVECALLBACK_FUNC)) == &MySaveCallback;
    }
};

// The buffer carries the mark and the entry's name as data, as its layer name and on its paint
// bitmap (node name and parameter 1006).
void ExpectLabel(const MultipassBitmap* buffer, const std::string& name) {
    ASSERT_NE(buffer, nullptr) << name;
    EXPECT_EQ(buffer->GetData(PASS_MARK).GetLong(), ID_MULTIPASS_VP) << name;
    EXPECT_EQ(buffer->GetData(PASS_LAYER_NAME).GetString(), name);
    EXPECT_EQ(buffer->GetParameter(MPBTYPE_NAME).GetString(), name);
    const BaseList2D* paint = buffer->GetPaintBitmap();
    ASSERT_NE(paint, nullptr) << name;
    EXPECT_EQ(paint->GetName(), name);
    EXPECT_EQ(paint->GetDataInstance()->GetString(PAINTBITMAP_NAME), name);
}

struct Layer {
    std::string name;
    Int32 sub_id;
    bool operator==(const Layer&) const = default;
};

void PrintTo(const Layer& l, std::ostream* os) { *os << l.name << " " << l.sub_id; }

// Post-effect entries 1 and 2 get a shown, saved, labelled layer each; the entry numbered 0 gets
// none; the save callback is installed. At a frame's opening the host's buffers are labelled too.
TEST(MultipassVideoPost, MakesLayersForNumberedPostEffectsAndLabelsEveryBuffer) {
    VideoPostFixture f;
    AddMultipassEntry(f.rd, 110, 3, "Mask");
    AddMultipassEntry(f.rd, 999, 1, "Glow");
    AddMultipassEntry(f.rd, 999, 0, "By Hand");
    AddMultipassEntry(f.rd, 999, 2, "Fog");
    AddMultipassEntry(f.rd, 103, 0, "Diffuse");
    f.Prepare();

    std::vector<Layer> plugin_layers;
    MultipassBitmap* image = f.render.Image();
    for (Int32 i = 0; i < image->GetLayerCount(); ++i) {
        MultipassBitmap* layer = image->GetLayerNum(i);
        if (layer->GetParameter(MPBTYPE_USERID).GetLong() != 999) continue;
        plugin_layers.push_back({layer->GetParameter(MPBTYPE_NAME).GetString().GetStd(),
                                 layer->GetParameter(MPBTYPE_USERSUBID).GetLong()});
        ExpectLabel(layer, plugin_layers.back().name);
        EXPECT_EQ(layer->GetParameter(MPBTYPE_SHOW).GetLong(), 1);
        EXPECT_EQ(layer->GetParameter(MPBTYPE_SAVE).GetLong(), 1);
    }
    // AddLayer without a predecessor puts each new layer first.
    EXPECT_EQ(plugin_layers, (std::vector<Layer>{{"Fog", 2}, {"Glow", 1}}));
    EXPECT_TRUE(f.CallbackInstalled());

    EXPECT_EQ(f.render.GetBuffer(110, 3)->GetData(PASS_MARK).GetLong(), 0);  // not before the frame
    EXPECT_EQ(f.render.Execute(VIDEOPOSTCALL_FRAMESEQUENCE, true, 0), RENDERRESULT_OK);
    EXPECT_EQ(f.render.GetBuffer(110, 3)->GetData(PASS_MARK).GetLong(), 0);
    EXPECT_EQ(f.render.Execute(VIDEOPOSTCALL_FRAME, true, 0), RENDERRESULT_OK);
    ExpectLabel(f.render.GetBuffer(110, 3), "Mask");
    ExpectLabel(f.render.GetBuffer(103, 0), "Diffuse");
}

// Object buffers and host passes alone: no layer, no save callback, but every frame's opening
// still labels their buffers.
TEST(MultipassVideoPost, WithoutPostEffectsMakesNothingButStillLabels) {
    VideoPostFixture f;
    AddMultipassEntry(f.rd, 110, 3, "Mask");
    AddMultipassEntry(f.rd, 105, 0, "Shadow");
    f.Prepare();
    EXPECT_EQ(f.render.Image()->GetLayerCount(), 2);  // the host's own
    EXPECT_FALSE(f.CallbackInstalled());
    EXPECT_EQ(f.render.Execute(VIDEOPOSTCALL_FRAME, true, 4), RENDERRESULT_OK);
    ExpectLabel(f.render.GetBuffer(110, 3), "Mask");
    ExpectLabel(f.render.GetBuffer(105, 0), "Shadow");
}

}  // namespace
