// The multipass side of a final render: the multipass image with the host's layers, the
// samples' multipass records, the video posts' calls and the pass files that a saving thread
// writes after each frame.
//
// With the render settings' multipass switch (RDATA_MULTIPASS_ENABLE) on, the image gets, for
// each entry of the top level of the multipass list, in order: an object-buffer layer per
// distinct number of the VPBUFFER_OBJECTBUFFER entries, a diffuse layer for the first
// VPBUFFER_DIFFUSE entry and a shadow layer for the first VPBUFFER_SHADOW entry, each named
// after its entry and saved. Other entry types (and child lists) make no layer of the host.
// At most kMaxLayers layers are made; entries beyond that get none, and one warning says so.
// Video posts then add layers of their own in AllocateBuffers.
//
// Each sample's record has a layer slot (three values) for every layer that a video post
// added and an object-buffer slot for every object-buffer layer; the host clears the values
// before the sample and puts them into the layers' pixels after it, so a pixel that no shader
// wrote is 0. A pixel where no ray hits anything takes no sample of the layers at all: the
// renderer clears its pixels in every layer instead, so that each pixel of a layer is written
// once per picture. Records are kept per picture row: no sample allocates.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api_multipass.h"
#include "render/kit_image_io.h"

namespace kit {

// What the host's own passes receive from one sample.
struct HostPassValues {
    Vector diffuse;
    Vector shadow;
};

class MultipassRender final : public Render {
public:
    static constexpr Int32 kMaxLayers = 256;

    MultipassRender();
    ~MultipassRender() override;
    MultipassRender(const MultipassRender&) = delete;
    MultipassRender& operator=(const MultipassRender&) = delete;

    // Reads doc's active render settings and makes the w x h image (with an alpha channel when
    // asked) with the host's layers (multipass only for a final render with the switch on), the
    // video posts' list and, with layers, calls their AllocateBuffers. A pass_path takes the place
    // of the settings' multipass image path in what the video posts see (an output folder given to
    // the render). false (with *why) when memory runs out.
    bool Prepare(BaseDocument* doc, Int32 w, Int32 h, bool alpha, bool final_render,
                 std::string* why, const Filename& pass_path = Filename());

    MultipassBitmap* Image() const { return image_; }
    bool Active() const { return active_; }
    // Layers that video posts asked for in Prepare and that could not be made.
    Int64 LostLayers() const { return lost_layers_; }

    // Calls every video post's Execute for a stage; answers the first failure's code.
    Int32 Execute(Int32 stage, bool open, Int32 frame, Int32 subframe = 0);

    // A frame of several sub-frames: after each sub-frame's picture, AddSubFrame adds the image's
    // and its layers' pixels to a sum; StoreAverage puts the sum divided by the number of
    // sub-frames back into them and empties the sum. false when memory runs out.
    bool AddSubFrame();
    void StoreAverage();

    // Before the samples of row y: sets the row to 0 in every layer that the samples do not
    // write (one that a video post added after the render was prepared).
    void BeginRow(Int32 y);
    // Sets the pixels from x = from to x = to - 1 of row y to 0 in every layer: pixels that take
    // no sample.
    void ClearPixels(Int32 y, Int32 from, Int32 to);
    // The record of a sample in row y, its values cleared; null without multipass. EndSample
    // puts what the sample wrote, and the host's pass values, into the layers at (x, y).
    MultipassRecord* BeginSample(Int32 y);
    void EndSample(Int32 y, Int32 x, const HostPassValues& passes);

    // A picture file of a frame: its name, its format (FILTER_*) and its bits per channel
    // (SAVEBIT_*; 0: 8, float for OpenEXR).
    struct PictureFile {
        Filename name;
        Int32 format;
        Int32 savebits = 0;
    };

    // Writes the frame's files on the saving thread (on the calling one without multipass or
    // files), calling the settings' save callback around and for each file: the picture in each of
    // pictures, then, with multipass and a pass folder, the main picture and every saved layer
    // into pass_folder as `<stem>_<layer name>_<frame>.<suffix>` — or, with the settings'
    // multi-layer choice, one OpenEXR file of the picture and every saved layer named after the
    // stem, the frame and the settings' name format (MultiLayerFileName). Every file carries the
    // frame, the program and plug-ins, and render_seconds as metadata. No file replaces one that
    // this render wrote before, whatever name it has come to bear: it takes a free name instead
    // (FreeRenderFileName). Files already written stay when one fails. false (with *why) at the
    // first file that cannot be written.
    bool SaveFrame(const std::vector<PictureFile>& pictures, const Filename& pass_folder,
                   const String& stem, Int32 frame, double render_seconds,
                   std::vector<Filename>* written, std::string* why);

    MultipassBitmap* GetBuffer(Int32 type, Int32 sub) override;
    BaseContainer GetRenderData() const override { return settings_; }
    void SetRenderData(const BaseContainer& bc) override { settings_ = bc; }

private:
    struct HostLayer {
        Int32 type;
        Int32 sub;
        MultipassBitmap* layer;
    };
    struct VideoPost {
        BaseVideoPost* node;
        VideoPostData* data;
    };
    class SavingThread;
    struct FrameToSave {
        const std::vector<PictureFile>& pictures;
        Filename pass_folder;  // empty: no pass files
        String stem;
        Int32 frame;
        double render_seconds;
    };
    struct SavedFile {
        MultipassBitmap* bmp;
        Filename name;
        Int32 filter;
        Int32 savebits;
        bool layered;  // the picture and every saved layer in one OpenEXR file
    };
    // A file being written: its name, where it is in flight, and how its writing went.
    struct FileSlot {
        Filename file;
        Filename where;
        bool started = false;
        Int32 saved = IMAGERESULT_FILEERROR;
        std::string reason;
    };
    struct Layer {
        MultipassBitmap* bmp;
        String name;  // distinct among the saved layers, and not "RGB"
    };

    bool AddHostLayers(const RenderData* rd);
    bool MakeRecords(Int32 rows);
    std::vector<SavedFile> FilesOf(const FrameToSave& job) const;
    std::vector<Layer> SavedLayers(String (*clean)(const String&)) const;
    Int32 WriteFile(const SavedFile& f, const Filename& where, const ImageInfo& info,
                    std::string* why) const;
    void WriteFiles(const std::vector<SavedFile>& files, const ImageInfo& info,
                    std::vector<FileSlot>* slots) const;
    bool SaveFiles(const FrameToSave& job, std::vector<Filename>* written, std::string* why);

    BaseDocument* doc_ = nullptr;
    BaseContainer settings_;
    MultipassBitmap* image_ = nullptr;
    bool active_ = false;
    Int64 lost_layers_ = 0;
    std::vector<HostLayer> host_layers_;
    MultipassBitmap* diffuse_ = nullptr;
    MultipassBitmap* shadow_ = nullptr;
    std::vector<VideoPost> video_posts_;
    // One record per row, sharing the slot lists; values_ holds every row's values.
    std::vector<MultipassLayerSlot> layer_slots_;
    std::vector<MultipassBufferSlot> buffer_slots_template_;
    std::vector<MultipassBitmap*> buffer_layers_;  // the layer of each object-buffer slot
    Int32 sampled_layers_ = 0;  // the image's layers when the records were made (EndSample's)
    std::vector<MultipassBufferSlot> buffer_slots_;  // each row's, one row after the other
    std::vector<MultipassRecord> records_;
    std::vector<Float> values_;
    size_t values_per_row_ = 0;
    std::vector<double> sums_;  // the sub-frames' pixels of the image, then of each layer
    Int32 summed_ = 0;
    std::unique_ptr<SavingThread> saver_;
};

// The file name part of a layer name: characters that cannot stand in a file name become "_";
// an empty name becomes "layer".
String PassFileName(const String& layer_name);
// A layer's name in a multi-layer OpenEXR file: as its file name part, with "_" for a dot.
String ExrLayerName(const String& layer_name);
// The multi-layer file of a frame: `<folder>/<stem><frame>` as the name format (RDATA_NAMEFORMAT)
// says: 0 `shot0007.exr`, 1 `shot0007`, 2 `shot.0007`, 3 `shot007.exr`, 4 `shot007`, 5
// `shot.007`, 6 `shot.0007.exr`.
Filename MultiLayerFileName(const Filename& folder, const String& stem, Int32 frame,
                            Int32 name_format);

}  // namespace kit
