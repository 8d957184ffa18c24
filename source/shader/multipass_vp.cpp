// The multipass video post: it adds a layer for each of the plug-in's post-effect entries, labels
// every multipass buffer with its entry's name at each frame's opening, and has the layer files
// renamed after their entries at each frame's and sub-frame's closing.
#include <new>

#include "api_plugin.h"
#include "multipass_files.h"
#include "quiva_shaders.h"

namespace {

enum : Int32 {
    ENTRY_OBJECTBUFFER = 110,
    ENTRY_POSTEFFECT = 999,
    PAINT_BITMAP_NAME = 1006,
};

// The first entry of the top level of doc's multipass list; null when there is none.
MultipassObject* FirstEntry(BaseDocument* doc) {
    RenderData* rd = doc ? doc->GetActiveRenderData() : nullptr;
    return rd ? rd->GetFirstMultipass() : nullptr;
}

// Marks a buffer as the plug-in's and names it after its entry, the place-th of the list.
void Label(MultipassBitmap* buffer, const String& name, Int32 place) {
    buffer->SetData(PASS_MARK, GeData(static_cast<Int32>(ID_MULTIPASS_VP)));
    buffer->SetData(PASS_LAYER_NAME, GeData(name));
    buffer->SetData(PASS_ENTRY_PLACE, GeData(place));
    buffer->SetParameter(MPBTYPE_NAME, GeData(name));
    if (BaseList2D* paint = buffer->GetPaintBitmap()) {
        paint->SetName(name);
        paint->SetParameter(DescID(DescLevel(PAINT_BITMAP_NAME)), GeData(name), 0);
    }
}

}  // namespace

class QuivaMultipassVp : public VideoPostData {
public:
    static NodeData* Alloc() { return new (std::nothrow) QuivaMultipassVp; }

    ~QuivaMultipassVp() override = default;

    bool Init(GeListNode* /*node*/) override { return true; }

    void AllocateBuffers(BaseVideoPost* /*node*/, Render* render, BaseDocument* doc) override {
        if (fn_manager) {
            FileManagerLock lock(fn_manager);
            StartRenderFiles(fn_manager);
        }
        if (!render) return;
        BaseContainer settings = render->GetRenderData();
        if (settings.GetLong(RDATA_MULTIPASS_ENABLE) == 0) return;
        MultipassBitmap* image = render->GetBuffer(VPBUFFER_RGBA, -1);
        MultipassObject* first = image ? FirstEntry(doc) : nullptr;
        if (!first) return;

        Int32 made = 0;
        Int32 place = 0;
        for (MultipassObject* entry = first; entry; entry = entry->GetNext(), ++place) {
            const BaseContainer* data = entry->GetDataInstance();
            const Int32 number = data->GetLong(MULTIPASSOBJECT_OBJECTBUFFER);
            if (data->GetLong(MULTIPASSOBJECT_TYPE) != ENTRY_POSTEFFECT || number <= 0) continue;
            MultipassBitmap* layer = image->AddLayer(nullptr, COLORMODE_RGB, false);
            if (!layer) continue;
            Label(layer, entry->GetName(), place);
            layer->SetParameter(MPBTYPE_USERID, GeData(static_cast<Int32>(ENTRY_POSTEFFECT)));
            layer->SetParameter(MPBTYPE_USERSUBID, GeData(number));
            layer->SetParameter(MPBTYPE_SHOW, GeData(1));
            layer->SetParameter(MPBTYPE_SAVE, GeData(1));
            ++made;
        }
        if (made == 0) return;

        // The names are recorded before the callback is installed, so that it never builds a
        // name from an earlier render's settings.
        if (fn_manager) {
            FileManagerLock lock(fn_manager);
            fn_manager->naming.path = PassImagePath(settings.GetFilename(RDATA_MULTIPASS_FILENAME),
                                                    doc->GetDocumentPath());
            fn_manager->naming.name_format = settings.GetLong(RDATA_NAMEFORMAT, 0);
            fn_manager->naming.prefix_name = settings.GetBool(RDATA_MULTIPASS_PREFIX, true);
        }
        const SaveCallbackFunc callback = MySaveCallback;
        settings.SetPointer(RDATA_SAVECALLBACK_FUNC, reinterpret_cast<void*>(callback));
        render->SetRenderData(settings);
    }

    Int32 GetRenderInfo(BaseVideoPost* /*node*/) override { return 0; }

    Int32 Execute(BaseVideoPost* /*node*/, VideoPostStruct* vps) override {
        if (!vps) return RENDERRESULT_OK;
        if (vps->open) {
            // A render begins: nothing that an earlier one left is acted on.
            if (vps->vp == VIDEOPOSTCALL_FRAMESEQUENCE && fn_manager) {
                FileManagerLock lock(fn_manager);
                StartRenderFiles(fn_manager);
            }
            if (vps->vp == VIDEOPOSTCALL_FRAME) LabelBuffers(vps);
            return RENDERRESULT_OK;
        }
        if (!fn_manager || (vps->vp != VIDEOPOSTCALL_FRAME && vps->vp != VIDEOPOSTCALL_SUBFRAME))
            return RENDERRESULT_OK;
        FileManagerLock lock(fn_manager);
        WorkOffRenames(fn_manager);
        return RENDERRESULT_OK;
    }

private:
    // Every buffer of every entry carries its entry's name, so that the save callback names its
    // file after it.
    static void LabelBuffers(VideoPostStruct* vps) {
        if (!vps->render || vps->render->GetRenderData().GetLong(RDATA_MULTIPASS_ENABLE) == 0)
            return;
        Int32 place = 0;
        for (MultipassObject* entry = FirstEntry(vps->doc); entry;
             entry = entry->GetNext(), ++place) {
            const BaseContainer* data = entry->GetDataInstance();
            const Int32 type = data->GetLong(MULTIPASSOBJECT_TYPE);
            const Int32 sub =
                type == ENTRY_OBJECTBUFFER ? data->GetLong(MULTIPASSOBJECT_OBJECTBUFFER) : 0;
            if (MultipassBitmap* buffer = vps->render->GetBuffer(type, sub))
                Label(buffer, entry->GetName(), place);
        }
    }
};

bool RegisterQuivaMultipassVp() {
    // A plug-in started again keeps its manager rather than leaking it.
    if (!fn_manager) fn_manager = new (std::nothrow) MultipassFileManager;
    return RegisterVideoPostPlugin(ID_MULTIPASS_VP, String("QuivaMultipassVp"), 2,
                                   QuivaMultipassVp::Alloc, String(""), 0, 500);
}

void FreeQuivaMultipassVp() {
    delete fn_manager;
    fn_manager = nullptr;
}
