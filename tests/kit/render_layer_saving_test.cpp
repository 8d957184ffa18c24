// A video post decides which layers become files: a layer whose saving it turned off, one of its
// own or one the host made, gets no pass file; the others keep theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../fixtures/test_files.h"
#include "api_multipass.h"
#include "core/kit_registry.h"
#include "core/kit_resource.h"
#include "render/kit_render.h"

namespace {

namespace fs = std::filesystem;

// The test registers a video post, renders one small frame of a document that holds it, and
// compares file names. While the render sets up its buffers, the post adds two layers to the image
// and switches saving off for one of them and for one object buffer. The names in the render's
// report and the names found on disk must then both match one fixed list.
constexpr Int32 kSavingPost = 1990401;
// Ties the "Mask" multipass entry to the buffer the post looks up; if the two numbers differed,
// the post would not reach that entry's buffer.
constexpr Int32 kMaskBuffer = 2;

// Adds the layers "Kept" and "Unsaved", and turns the saving of "Unsaved" and of the host's
// object buffer off.
class SavingPost : public VideoPostData {
public:
    static NodeData* Alloc() { return new SavingPost; }
    void AllocateBuffers(BaseVideoPost*, Render* render, BaseDocument*) override {
        MultipassBitmap* image = render->GetBuffer(VPBUFFER_RGBA, -1);
        if (!image) return;
        for (const char* name : {"Kept", "Unsaved"}) {
            MultipassBitmap* layer = image->AddLayer(nullptr, COLORMODE_RGB);
            if (layer) layer->SetParameter(MPBTYPE_NAME, GeData(String(name)));
            // The std::string makes this a comparison of text; == on two const char* would compare
            // addresses.
            if (layer && std::string(name) == "Unsaved")
                layer->SetParameter(MPBTYPE_SAVE, GeData(Int32{0}));
        }
        if (MultipassBitmap* mask = render->GetBuffer(VPBUFFER_OBJECTBUFFER, kMaskBuffer))
            mask->SetParameter(MPBTYPE_SAVE, GeData(Int32{0}));
    }
    // Draws nothing, since the test looks at file names and not at pixels.
    Int32 Execute(BaseVideoPost*, VideoPostStruct*) override { return RENDERRESULT_OK; }
};

Int32 P(Int32 type, const char* symbol) {
    const kit::ResParameter* p = kit::FindParameter(type, symbol);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in
    // a function that returns Int32.
    EXPECT_NE(p, nullptr) << symbol;
    return p ? p->id : 0;
}

TEST(RenderLayerSaving, ALayerWhoseSavingAVideoPostTurnedOffGetsNoFile) {
    // The static runs the registration once per process, so repeating the test does not register
    // the id again.
    static const bool registered = [] {
        kit::NodeType post;
        post.id = kSavingPost;
        post.kind = kit::NodeKind::VideoPost;
        post.name = "Saving Post";
        post.alloc = SavingPost::Alloc;
        return kit::RegisterNodeType(post);
    }();
    ASSERT_TRUE(registered);
    test::TempDir out;
    BaseDocument* doc = BaseDocument::Alloc();
    BaseList2D* camera = BaseList2D::Alloc(Ocamera);
    camera->GetDataInstance()->SetVector(P(Ocamera, "CAMERA_POSITION"), Vector(0, 0, -3));
    doc->InsertObject(camera);
    doc->InsertObject(BaseList2D::Alloc(Osphere), camera);
    RenderData* rd = doc->GetActiveRenderData();
    BaseContainer* settings = rd->GetDataInstance();
    settings->SetBool(RDATA_MULTIPASS_ENABLE, true);
    settings->SetFilename(RDATA_MULTIPASS_FILENAME, Filename((out / "passes/shot").c_str()));
    for (const auto& [number, name] : {std::pair{kMaskBuffer, "Mask"}, std::pair{3, "Matte"}}) {
        MultipassObject* entry = MultipassObject::Alloc();
        entry->GetDataInstance()->SetLong(MULTIPASSOBJECT_TYPE, VPBUFFER_OBJECTBUFFER);
        entry->GetDataInstance()->SetLong(MULTIPASSOBJECT_OBJECTBUFFER, number);
        entry->SetName(name);
        // Appending after the last entry keeps the order Mask, Matte; for the first entry the list
        // is empty and last is null.
        MultipassObject* last = rd->GetFirstMultipass();
        while (last && last->GetNext()) last = last->GetNext();
        rd->InsertMultipass(entry, last);
    }
    rd->InsertVideoPost(static_cast<BaseVideoPost*>(BaseList2D::Alloc(kSavingPost)));
    fs::create_directories(out.Path() / "passes");

    kit::RenderOptions options;
    options.width = options.height = 8;
    options.threads = 1;
    options.progress = false;
    options.output = Filename((out / "pictures").c_str());
    options.name = "pic";
    const kit::RenderReport report = kit::RenderDocument(doc, options);
    ASSERT_EQ(report.result, RENDERRESULT_OK) << report.error;
    std::vector<std::string> files;
    for (const Filename& file : report.files)
        files.push_back(fs::path(file.GetString().GetStd()).filename().string());
    std::sort(files.begin(), files.end());
    // Buffer 3, "Matte", keeps its file and so shows that only buffer 2 was switched off. The list
    // must stay in sorted order, as files was sorted above.
    EXPECT_EQ(files, (std::vector<std::string>{"pic_0000.png", "shot_Kept_0000.png",
                                               "shot_Matte_0000.png", "shot_RGB_0000.png"}));
    std::vector<std::string> on_disk;
    // Names that begin with a dot, such as the render's frame records, are left out because the
    // report is not expected to list them.
    for (const auto& e : fs::recursive_directory_iterator(out.Path()))
        if (e.is_regular_file() && e.path().filename().string().front() != '.')
            on_disk.push_back(e.path().filename().string());
    // Directory iteration has no specified order.
    std::sort(on_disk.begin(), on_disk.end());
    // Catches a file that was written but not reported, and one reported but never written.
    EXPECT_EQ(on_disk, files);
    BaseDocument::Free(doc);
}

}  // namespace
