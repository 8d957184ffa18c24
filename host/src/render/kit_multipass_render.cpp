// Multipass renders (see kit_multipass_render.h).
#include "render/kit_multipass_render.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "api_plugin.h"
#include "core/kit_plugins.h"
#include "core/kit_registry.h"
#include "core/kit_resource.h"
#include "render/kit_image_encode.h"
#include "render/kit_multipass.h"
#include "render/kit_pixel_pool.h"
#include "render/kit_render.h"
#include "render/kit_render_files.h"

namespace kit {

// Runs jobs on a thread of its own, one at a time, while the caller waits. When no thread can be
// started, the caller runs them itself.
class MultipassRender::SavingThread {
public:
    // If the system refuses a thread, thread_ stays unjoinable, and Run and the destructor take
    // that as the sign that no thread exists.
    SavingThread() {
        try {
            thread_ = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
            // Jobs then run on the calling thread.
        }
    }
    ~SavingThread() {
        if (!thread_.joinable()) return;
        {
            // stop_ changes under the mutex so that Loop cannot test it, miss the change and then
            // sleep through the notification.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    SavingThread(const SavingThread&) = delete;
    SavingThread& operator=(const SavingThread&) = delete;

    // Blocks until the job is done, so the job may refer to the caller's locals. It takes one
    // caller at a time, as there is a single job_ slot. A job must not call Run itself: Loop holds
    // the mutex while the job runs.
    void Run(const std::function<void()>& job) {
        if (!thread_.joinable()) {
            job();
            return;
        }
        std::unique_lock lock(mutex_);
        job_ = &job;
        wake_.notify_all();
        // Loop clears job_ after the job returns. The mutex orders the job's writes before the
        // caller's reads, so results need no atomics.
        wake_.wait(lock, [this] { return job_ == nullptr; });
    }

private:
    void Loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || job_ != nullptr; });
            // A waiting job goes before stop_, so a job already handed over is still run when the
            // destructor sets stop_.
            if (job_) {
                (*job_)();
                job_ = nullptr;
                // Both directions share one condition variable, and each side's predicate sorts
                // out whose turn it is.
                wake_.notify_all();
            } else {
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    const std::function<void()>* job_ = nullptr;
    bool stop_ = false;
    // Declared last so that the mutex, the condition variable and both flags are initialised
    // before Loop starts to use them.
    std::thread thread_;
};

namespace {

// The video posts of the render settings, highest priority first (list order among equals).
template <class Out>
void CollectVideoPosts(const RenderData* rd, Out* out) {
    // Null settings give an empty list; a node whose data is no VideoPostData is passed over.
    for (BaseVideoPost* vp = rd ? rd->GetFirstVideoPost() : nullptr; vp; vp = vp->GetNext())
        if (auto* data = dynamic_cast<VideoPostData*>(vp->GetNodeData()))
            out->push_back({vp, data});
    // A type that is not registered counts as priority 0. Priorities 0, 5, 0 in list order come
    // out as 5 and then the two zeros in their old order.
    std::stable_sort(out->begin(), out->end(), [](const auto& a, const auto& b) {
        const NodeType* ta = FindNodeType(a.node->GetType());
        const NodeType* tb = FindNodeType(b.node->GetType());
        return (ta ? ta->priority : 0) > (tb ? tb->priority : 0);
    });
}

// The pass format beyond the interface's: OpenEXR with 16-bit half floats.
constexpr Int32 kSaveFormatExrHalf = 4;

// A render-settings value that the description declares (the saving stage's own choices).
Int32 SettingOf(const BaseContainer& settings, const char* symbol) {
    // A symbol that the description lacks answers 0, which for the OpenEXR compression means none
    // and for the multi-layer switch means off.
    const ResParameter* p = FindParameter(Trenderdata, symbol);
    return p ? settings.GetLong(p->id, p->default_value.GetLong()) : 0;
}

// The program and the plug-ins that made a file, with their versions.
std::string Software() {
    // The parts are joined as "program; plug-in; plug-in"; a plug-in with an empty banner adds
    // nothing.
    std::string text = ProgramName();
    for (const StartedPlugin& plugin : StartedPlugins())
        if (!plugin.banner.empty()) text += "; " + plugin.banner;
    return text;
}

// One pass format setting split into the file type and the channel depth. FilesOf also uses the
// depth alone, when the passes go into one OpenEXR file.
struct SaveFormat {
    Int32 filter;
    Int32 savebits;
};

SaveFormat SaveFormatOf(Int32 setting) {
    switch (setting) {
        case MULTIPASS_SAVEFORMAT_TIFF8:
            return {FILTER_TIF, SAVEBIT_8BITCHANNELS};
        case MULTIPASS_SAVEFORMAT_TIFF16:
            return {FILTER_TIF, SAVEBIT_16BITCHANNELS};
        case MULTIPASS_SAVEFORMAT_EXR:
            return {FILTER_EXR, SAVEBIT_32BITCHANNELS};
        case kSaveFormatExrHalf:
            return {FILTER_EXR, SAVEBIT_16BITCHANNELS};
        // An unknown setting is written as 8-bit PNG too.
        default:
            return {FILTER_PNG, SAVEBIT_8BITCHANNELS};
    }
}

}  // namespace

// Makes a layer name usable as part of one file name: "a/b" becomes "a_b". Different names can
// come out equal, which SavedLayers resolves afterwards.
String PassFileName(const String& layer_name) {
    std::string name = layer_name.GetStd();
    // The comparison goes through unsigned char because bytes of 0x80 and above can be negative as
    // plain char; they would then count as control characters and be replaced in UTF-8 names.
    for (char& c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    if (name.empty() || name == "." || name == "..") name = "layer";
    return String(name);
}

// Constructor and destructor stand in this file because SavingThread is a complete type only here,
// and the owning pointer saver_ has to be able to destroy one.
MultipassRender::MultipassRender() = default;

MultipassRender::~MultipassRender() {
    // Deleting the image also deletes its layers and gives their pixel memory back to the pool, so
    // this comes before EndRender. The layer pointers kept in host_layers_, diffuse_ and shadow_
    // own nothing.
    MultipassBitmap::Free(image_);
    PixelPool::EndRender();
}

// Sets up one render in a fixed order: image, video posts, host layers, the video posts' own
// layers, then the records that are laid out from all of them. On false, *why holds the reason;
// why must not be null.
bool MultipassRender::Prepare(BaseDocument* doc, Int32 w, Int32 h, bool alpha, bool final_render,
                              std::string* why, const Filename& pass_path) {
    doc_ = doc;
    const RenderData* rd = doc ? doc->GetActiveRenderData() : nullptr;
    if (rd) settings_ = rd->GetData();
    if (pass_path.Content()) settings_.SetFilename(RDATA_MULTIPASS_FILENAME, pass_path);
    // The renderer writes every pixel of the image and of its layers in every frame, so their
    // memory may come back from the render before, as it is.
    image_ = PixelPool::AllocImage(w, h, alpha);
    if (!image_) {
        *why = "no memory for a picture of " + std::to_string(w) + " x " + std::to_string(h);
        return false;
    }
    // A render that is not final gets the image alone: no video posts are collected, so Execute
    // has none to call, and no layers are made.
    if (!final_render) return true;
    // Collected before the multipass switch is read, so Execute reaches the video posts even when
    // passes are off. Only AllocateBuffers depends on the switch.
    CollectVideoPosts(rd, &video_posts_);
    active_ = settings_.GetBool(RDATA_MULTIPASS_ENABLE);
    if (!active_) return true;
    // The host's layers come before AllocateBuffers, so a video post can already find them through
    // GetBuffer.
    if (!AddHostLayers(rd)) {
        *why = "no memory for the multipass layers";
        return false;
    }
    // The counter runs for the whole process, so only its growth across the AllocateBuffers calls
    // tells how many layers were lost here. A lost layer brings a warning and does not stop the
    // render.
    const Int64 refused = RefusedLayers();
    for (const VideoPost& vp : video_posts_) vp.data->AllocateBuffers(vp.node, this, doc);
    lost_layers_ = RefusedLayers() - refused;
    if (lost_layers_ > 0)
        GePrintWarning(
            "multipass: " + std::to_string(lost_layers_) +
            (lost_layers_ == 1 ? " layer" : " layers") +
            " that video posts asked for could not be made; their passes are not written");
    // Comes after AllocateBuffers, because the layers that exist now decide how many values each
    // row needs.
    if (!MakeRecords(h)) {
        *why = "no memory for the multipass records";
        return false;
    }
    return true;
}

// Makes one layer for each distinct object buffer, diffuse or shadow entry. Going over kMaxLayers
// is only warned about; false means that a layer or its colour mark could not be made.
bool MultipassRender::AddHostLayers(const RenderData* rd) {
    bool reported = false;
    for (const MultipassObject* entry = rd->GetFirstMultipass(); entry; entry = entry->GetNext()) {
        const BaseContainer* bc = entry->GetDataInstance();
        const Int32 type = bc->GetLong(MULTIPASSOBJECT_TYPE);
        // Only object buffers are told apart by number; for the other types it is left at 0.
        const Int32 sub =
            type == VPBUFFER_OBJECTBUFFER ? bc->GetLong(MULTIPASSOBJECT_OBJECTBUFFER) : 0;
        if (type != VPBUFFER_OBJECTBUFFER && type != VPBUFFER_DIFFUSE && type != VPBUFFER_SHADOW)
            continue;
        // A repeated entry shares the first one's layer: two entries for object buffer 3 give one
        // layer, under the first entry's name.
        if (GetBuffer(type, sub)) continue;
        if (image_->GetLayerCount() >= kMaxLayers) {
            if (!reported)
                GePrintWarning("multipass: more than " + std::to_string(kMaxLayers) +
                               " layers; further entries get none");
            reported = true;
            continue;
        }
        // Inserting after the last layer keeps the order of the settings' list. For the first
        // layer GetLayerNum(-1) answers null, and AddLayer then inserts at the front.
        MultipassBitmap* layer =
            image_->AddLayer(image_->GetLayerNum(image_->GetLayerCount() - 1),
                             type == VPBUFFER_OBJECTBUFFER ? COLORMODE_GRAY : COLORMODE_RGB);
        if (!layer) return false;
        layer->SetParameter(MPBTYPE_NAME, GeData(entry->GetName()));
        // Object buffers (grey layers) carry data; diffuse and shadow are lit colour.
        if (type != VPBUFFER_OBJECTBUFFER &&
            !layer->SetData(BITMAPDATA_KIT_LINEAR_COLOR, GeData(Int32{1})))
            return false;
        host_layers_.push_back({type, sub, layer});
        if (type == VPBUFFER_DIFFUSE) diffuse_ = layer;
        if (type == VPBUFFER_SHADOW) shadow_ = layer;
        if (type == VPBUFFER_OBJECTBUFFER) {
            // The two lists grow together, and EndSample relies on it: slot i of a record belongs
            // to buffer_layers_[i]. The value pointer stays null in the template, and MakeRecords
            // sets it for each row.
            buffer_slots_template_.push_back({sub, nullptr});
            buffer_layers_.push_back(layer);
        }
    }
    return true;
}

// Gives each row a block of values: three for each layer that is not the host's, then one for each
// object buffer. With two such layers and three object buffers a row has 9 values: the layers
// start at 0 and 3, the buffers lie at 6, 7 and 8.
bool MultipassRender::MakeRecords(Int32 rows) {
    try {
        for (Int32 i = 0; i < image_->GetLayerCount(); ++i) {
            MultipassBitmap* layer = image_->GetLayerNum(i);
            const bool host = std::any_of(host_layers_.begin(), host_layers_.end(),
                                          [&](const HostLayer& h) { return h.layer == layer; });
            if (!host) layer_slots_.push_back({layer, static_cast<Int32>(layer_slots_.size() * 3)});
        }
        // BeginRow compares against this count to notice layers that were added later and have no
        // place in the records.
        sampled_layers_ = image_->GetLayerCount();
        values_per_row_ = layer_slots_.size() * 3 + buffer_slots_template_.size();
        values_.assign(values_per_row_ * static_cast<size_t>(rows), 0.0);
        buffer_slots_.resize(static_cast<size_t>(rows) * buffer_slots_template_.size());
        records_.resize(static_cast<size_t>(rows));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Pointers into the vectors are taken only now that they have their final size; growing one of
    // them later would leave the records pointing at freed memory.
    const size_t count = buffer_slots_template_.size();
    for (size_t y = 0; y < records_.size(); ++y) {
        Float* values = values_.data() + y * values_per_row_;
        MultipassBufferSlot* slots = buffer_slots_.data() + y * count;
        for (size_t i = 0; i < count; ++i)
            slots[i] = {buffer_slots_template_[i].number, values + layer_slots_.size() * 3 + i};
        // Every record shares the one list of layer slots, whose indices are relative to the row's
        // own values.
        records_[y] = MultipassRecord{layer_slots_.data(), static_cast<Int32>(layer_slots_.size()),
                                      slots, static_cast<Int32>(count), values};
    }
    return true;
}

// Layers added after MakeRecords are written by no sample, and their pooled memory may still hold
// an earlier picture, so their row is cleared here. When the layer count is unchanged, there is
// nothing to look for.
void MultipassRender::BeginRow(Int32 y) {
    if (!active_ || image_->GetLayerCount() == sampled_layers_) return;
    for (Int32 i = 0; i < image_->GetLayerCount(); ++i) {
        MultipassBitmap* layer = image_->GetLayerNum(i);
        const bool sampled =
            std::any_of(layer_slots_.begin(), layer_slots_.end(),
                        [&](const MultipassLayerSlot& slot) { return slot.layer == layer; }) ||
            std::any_of(host_layers_.begin(), host_layers_.end(),
                        [&](const HostLayer& h) { return h.layer == layer; });
        if (!sampled) PixelPool::ClearPixels(layer, y, 0, layer->GetBw());
    }
}

// Clears part of a row in all layers but not in the image itself. BeginRow passes 0 and the width
// for a full row, so `to` is one past the last pixel.
void MultipassRender::ClearPixels(Int32 y, Int32 from, Int32 to) {
    if (!active_) return;
    for (Int32 i = 0; i < image_->GetLayerCount(); ++i)
        PixelPool::ClearPixels(image_->GetLayerNum(i), y, from, to);
}

// Answers the row's record, or null when passes are off or y lies outside the image. The record is
// used again for each sample of its row, so EndSample has to copy it out before the next
// BeginSample there.
MultipassRecord* MultipassRender::BeginSample(Int32 y) {
    if (!active_ || y < 0 || static_cast<size_t>(y) >= records_.size()) return nullptr;
    MultipassRecord& record = records_[static_cast<size_t>(y)];
    // Whatever the shading leaves unset must end as 0 and not as the value of the sample before.
    std::fill_n(record.values, values_per_row_, 0.0);
    return &record;
}

// Copies the row's record into pixel x of the layers. Diffuse and shadow come from passes instead,
// since the host's colour layers have no slots in the record.
void MultipassRender::EndSample(Int32 y, Int32 x, const HostPassValues& passes) {
    if (!active_ || y < 0 || static_cast<size_t>(y) >= records_.size()) return;
    const MultipassRecord& record = records_[static_cast<size_t>(y)];
    for (Int32 i = 0; i < record.layer_count; ++i) {
        // index is the first of three neighbouring values: a layer with index 3 takes values 3, 4
        // and 5.
        const Float* v = record.values + record.layers[i].index;
        record.layers[i].layer->SetPixelColor(x, y, Vector(v[0], v[1], v[2]));
    }
    for (Int32 i = 0; i < record.buffer_count; ++i) {
        const Float v = *record.buffers[i].value;
        buffer_layers_[static_cast<size_t>(i)]->SetPixelColor(x, y, Vector(v, v, v));
    }
    if (diffuse_) diffuse_->SetPixelColor(x, y, passes.diffuse);
    if (shadow_) shadow_->SetPixelColor(x, y, passes.shadow);
}

// Calls the video posts in priority order; the first code other than RENDERRESULT_OK is returned,
// and the posts after it are not called.
Int32 MultipassRender::Execute(Int32 stage, bool open, Int32 frame, Int32 subframe) {
    VideoPostStruct vps;
    vps.vp = stage;
    vps.open = open;
    vps.doc = doc_;
    vps.render = this;
    vps.frame = frame;
    vps.subframe = subframe;
    for (const VideoPost& vp : video_posts_) {
        const Int32 code = vp.data->Execute(vp.node, &vps);
        if (code != RENDERRESULT_OK) return code;
    }
    return RENDERRESULT_OK;
}

namespace {

// Calls fn(bitmap, x, y, index of the pixel's first value in a sum) for every pixel of the image
// and of each of its layers; a pixel takes three values in the sum, four with alpha.
template <class Fn>
void ForEachPixel(MultipassBitmap* image, Fn&& fn) {
    // The index runs on from the image into its layers. For 2 x 1 pixels, an image with alpha
    // starts at 0 and 4 and a layer without alpha at 8 and 11, 14 values in all. Sums match their
    // pixels only while the layers stay the same between AddSubFrame and StoreAverage.
    size_t index = 0;
    for (Int32 i = -1; i < image->GetLayerCount(); ++i) {
        MultipassBitmap* bmp = i < 0 ? image : image->GetLayerNum(i);
        const size_t values = bmp->HasAlpha() ? 4 : 3;
        for (Int32 y = 0; y < bmp->GetBh(); ++y)
            for (Int32 x = 0; x < bmp->GetBw(); ++x, index += values) fn(bmp, x, y, index);
    }
}

}  // namespace

// Adds the current pixels of the image and its layers to running sums, which StoreAverage later
// divides. False can come only from the first subframe, when the sums are allocated, and summed_
// then stays 0.
bool MultipassRender::AddSubFrame() {
    if (summed_ == 0) {
        size_t values = 0;
        ForEachPixel(image_, [&](MultipassBitmap* bmp, Int32, Int32, size_t) {
            values += bmp->HasAlpha() ? 4 : 3;
        });
        try {
            // assign also zeroes what an earlier frame left in the sums.
            sums_.assign(values, 0.0);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    ForEachPixel(image_, [&](MultipassBitmap* bmp, Int32 x, Int32 y, size_t i) {
        const Vector c = bmp->GetPixelColor(x, y);
        sums_[i] += c.x;
        sums_[i + 1] += c.y;
        sums_[i + 2] += c.z;
        if (bmp->HasAlpha()) sums_[i + 3] += bmp->GetAlpha(x, y);
    });
    ++summed_;
    return true;
}

void MultipassRender::StoreAverage() {
    // Without subframes the pixels stay as rendered, and nothing is divided by 0.
    if (summed_ == 0) return;
    const double n = summed_;
    ForEachPixel(image_, [&](MultipassBitmap* bmp, Int32 x, Int32 y, size_t i) {
        bmp->SetPixelColor(x, y, Vector(sums_[i] / n, sums_[i + 1] / n, sums_[i + 2] / n));
        if (bmp->HasAlpha()) bmp->SetAlpha(x, y, sums_[i + 3] / n);
    });
    // Makes the next AddSubFrame begin a new frame with fresh sums.
    summed_ = 0;
}

// The image itself answers only to VPBUFFER_RGBA with sub -1. Otherwise only the host's layers are
// searched, and sub counts for object buffers alone; null means there is no such buffer.
MultipassBitmap* MultipassRender::GetBuffer(Int32 type, Int32 sub) {
    if (type == VPBUFFER_RGBA) return sub == -1 ? image_ : nullptr;
    for (const HostLayer& h : host_layers_)
        if (h.type == type && (type != VPBUFFER_OBJECTBUFFER || h.sub == sub)) return h.layer;
    return nullptr;
}

// Answers only once the files are written, whichever thread does it. With passes off, the pass
// folder is dropped and only the pictures are saved.
bool MultipassRender::SaveFrame(const std::vector<PictureFile>& pictures,
                                const Filename& pass_folder, const String& stem, Int32 frame,
                                double render_seconds, std::vector<Filename>* written,
                                std::string* why) {
    const FrameToSave job{pictures, active_ ? pass_folder : Filename(), stem, frame,
                          render_seconds};
    // A frame without files only calls the save callback around nothing: no thread to wake.
    if (!active_ || (pictures.empty() && !pass_folder.Content()))
        return SaveFiles(job, written, why);
    // Started by the first frame that needs it and kept for later ones.
    if (!saver_) saver_ = std::make_unique<SavingThread>();
    bool ok = true;
    saver_->Run([&] { ok = SaveFiles(job, written, why); });
    return ok;
}

// The order of this list matters: SaveFiles pairs files with slots by index, reports them in this
// order and stops counting at the first failure. The pictures come first, then the passes.
std::vector<MultipassRender::SavedFile> MultipassRender::FilesOf(const FrameToSave& job) const {
    const SaveFormat format = SaveFormatOf(settings_.GetLong(RDATA_MULTIPASS_SAVEFORMAT));
    const bool one_file = SettingOf(settings_, "RENDER_MULTIPASS_MULTILAYER") != 0;
    std::vector<SavedFile> files;
    for (const PictureFile& picture : job.pictures)
        files.push_back({image_, picture.name, picture.format, picture.savebits, false});
    if (!job.pass_folder.Content()) return files;
    if (one_file) {
        const Filename name = MultiLayerFileName(job.pass_folder, job.stem, job.frame,
                                                 settings_.GetLong(RDATA_NAMEFORMAT));
        // The multi-layer file is OpenEXR whatever pass format is set; only the depth carries
        // over. 16-bit TIFF gives half floats, while 8-bit formats give 32-bit floats.
        files.push_back({image_, name, FILTER_EXR,
                         format.savebits == SAVEBIT_16BITCHANNELS ? SAVEBIT_16BITCHANNELS
                                                                  : SAVEBIT_32BITCHANNELS,
                         true});
        return files;
    }
    files.push_back({image_,
                     FrameFileName(job.pass_folder, job.stem + "_RGB", job.frame, format.filter),
                     format.filter, format.savebits, false});
    for (const Layer& layer : SavedLayers(PassFileName))
        files.push_back(
            {layer.bmp,
             FrameFileName(job.pass_folder, job.stem + "_" + layer.name, job.frame, format.filter),
             format.filter, format.savebits, false});
    return files;
}

// clean turns a layer's name into a file name part or an OpenEXR layer name, and names are made
// distinct after cleaning, since cleaning can make two of them equal. "RGB" is taken from the
// start because the image's own pass file ends in it.
std::vector<MultipassRender::Layer> MultipassRender::SavedLayers(
    String (*clean)(const String&)) const {
    // Layers of the same name must not overwrite each other's files or channels.
    std::set<std::string> names{"RGB"};
    std::vector<Layer> layers;
    for (Int32 i = 0; i < image_->GetLayerCount(); ++i) {
        MultipassBitmap* layer = image_->GetLayerNum(i);
        // A layer that is not saved takes no name either, so it does not push another one to a
        // number.
        if (layer->GetParameter(MPBTYPE_SAVE).GetLong() == 0) continue;
        const String base = clean(layer->GetParameter(MPBTYPE_NAME).GetString());
        String name = base;
        // Counts up until a name is free: layers "a", "a_2" and "a" become "a", "a_2" and "a_3",
        // and a layer called "RGB" becomes "RGB_2".
        for (Int32 k = 2; !names.insert(name.GetStd()).second; ++k)
            name = base + "_" + String::IntToString(k);
        layers.push_back({layer, name});
    }
    return layers;
}

Int32 MultipassRender::WriteFile(const SavedFile& f, const Filename& where, const ImageInfo& info,
                                 std::string* why) const {
    const Int32 compression = SettingOf(settings_, "RENDER_EXR_COMPRESSION");
    if (!f.layered) {
        ImageView view = BitmapView(*f.bmp, f.savebits);
        view.exr_compression = compression;
        view.info = &info;
        return WriteImage(view, where, f.filter, why);
    }
    // The picture goes first and without a name, so its channels are plain R, G, B.
    // WriteLayeredExr takes compression and metadata from the first layer, so they are set on this
    // one alone. The views ask for 32 bits; the half argument below decides what is stored.
    std::vector<ExrLayer> layers{{"", BitmapView(*image_, SAVEBIT_32BITCHANNELS)}};
    layers.front().view.exr_compression = compression;
    layers.front().view.info = &info;
    for (const Layer& layer : SavedLayers(ExrLayerName))
        layers.push_back({layer.name.GetStd(), BitmapView(*layer.bmp, SAVEBIT_32BITCHANNELS)});
    return WriteLayeredExr(layers, f.savebits == SAVEBIT_16BITCHANNELS, where, why);
}

// Runs on the saving thread.
bool MultipassRender::SaveFiles(const FrameToSave& job, std::vector<Filename>* written,
                                std::string* why) {
    // The callback travels through the settings as a plain pointer; when it is null, call does
    // nothing.
    const auto callback =
        reinterpret_cast<SaveCallbackFunc>(settings_.GetPointer(RDATA_SAVECALLBACK_FUNC));
    void* userdata = settings_.GetPointer(RDATA_SAVECALLBACK_USERDATA);
    const auto call = [&](Int32 cmd, BaseBitmap* bmp, Filename fn) {
        if (callback) callback(cmd, userdata, doc_, job.frame, bmp, fn);
    };
    const std::vector<SavedFile> files = FilesOf(job);
    // The render time differs from run to run, so it is left out (-1 means not said) when
    // image::Reproducible() holds.
    const ImageInfo info{true, job.frame, Software(),
                         image::Reproducible() ? -1.0 : job.render_seconds};

    // Each file is written in flight and takes its name when the frame closes (unless a video
    // post renames it first); the save callback and the render's list know it by that name. The
    // names are given one after the other, so that no two files want one.
    std::vector<FileSlot> slots(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        FileSlot& slot = slots[i];
        slot.file = FreeRenderFileName(files[i].name);
        slot.started = StartFileInFlight(slot.file, &slot.where, &slot.reason);
    }
    // The callback sees OPEN, then FILE for each file that counts as saved, then CLOSE, which
    // comes after a failure too. All writing is over before the first FILE.
    call(RDATA_SAVECALLBACK_CMD_OPEN, nullptr, Filename());
    WriteFiles(files, info, &slots);
    bool ok = true;
    for (size_t i = 0; i < files.size(); ++i) {
        const FileSlot& slot = slots[i];
        // After the first file that failed, the render stops as if the later ones had not
        // been written.
        if (!ok || slot.saved != IMAGERESULT_OK) {
            // Only a file that was started has something in flight to drop. Files saved before the
            // first failure stay in the list, and *why keeps that first reason.
            if (slot.started) DropFileInFlight(slot.file);
            if (ok) *why = "cannot write " + slot.file.GetString().GetStd() + ": " + slot.reason;
            ok = false;
            continue;
        }
        // The note takes the name in flight, while the list and the callback get the final name.
        NoteRenderFile(slot.where);
        written->push_back(slot.file);
        // The multi-layer file is the whole image, no labelled layer: a video post that renames
        // the files of its layers leaves it alone.
        call(RDATA_SAVECALLBACK_CMD_FILE, files[i].bmp, slot.file);
    }
    call(RDATA_SAVECALLBACK_CMD_CLOSE, nullptr, Filename());
    return ok;
}

void MultipassRender::WriteFiles(const std::vector<SavedFile>& files, const ImageInfo& info,
                                 std::vector<FileSlot>* slots) const {
    // Each call touches only its own slot, so the threads need no lock between them.
    const auto write = [&](size_t i) {
        FileSlot& slot = (*slots)[i];
        if (!slot.started) return;
        // An exception that leaves a thread's function ends the process, so running out of memory
        // becomes this file's reason instead.
        try {
            slot.saved = WriteFile(files[i], slot.where, info, &slot.reason);
        } catch (const std::bad_alloc&) {
            slot.reason = "out of memory";
        }
    };
    // The files of a large frame are written at once, each on a thread of its own (the first on
    // this one); their compression shares the pool. A thread that cannot start leaves its file to
    // this one. A small frame's files are written here one after the other: starting threads
    // would cost more.
    const size_t values = static_cast<size_t>(image_->GetBw()) * image_->GetBh() * files.size();
    // The cast makes the product size_t from the start. It counts pixels times files: four files
    // of 1920 x 1080 give 8,294,400, which is compared with image::kPoolValues.
    std::vector<std::thread> threads;
    // The first file always belongs to this thread; the bounds check in the loop below covers an
    // empty list.
    std::vector<size_t> here{0};
    for (size_t i = 1; i < files.size(); ++i) {
        if (values < image::kPoolValues) {
            here.push_back(i);
            continue;
        }
        try {
            threads.emplace_back(write, i);
        } catch (const std::system_error&) {
            here.push_back(i);
        } catch (const std::bad_alloc&) {
            here.push_back(i);
        }
    }
    for (const size_t i : here)
        if (i < files.size()) write(i);
    // Joined only after this thread's own files, so that the writing overlaps, and before
    // returning, because the threads use the caller's files, info and slots.
    for (std::thread& t : threads) t.join();
}

String ExrLayerName(const String& layer_name) {
    // A dot would split the name into a layer and a channel of its own.
    std::string name = PassFileName(layer_name).GetStd();
    // "key.light" becomes "key_light", with channels such as key_light.R. If another layer already
    // has that name, SavedLayers numbers the later one.
    std::replace(name.begin(), name.end(), '.', '_');
    return String(name);
}

Filename MultiLayerFileName(const Filename& folder, const String& stem, Int32 frame,
                            Int32 name_format) {
    // With stem "shot" and frame 12, formats 0 to 6 give shot0012.exr, shot0012, shot.0012,
    // shot012.exr, shot012, shot.012 and shot.0012.exr. Any other value acts like 1.
    const bool three = name_format >= 3 && name_format <= 5;
    const bool dot = name_format == 2 || name_format == 5 || name_format == 6;
    const bool suffix = name_format == 0 || name_format == 3 || name_format == 6;
    char digits[24];
    // The sign is printed apart so that it takes none of the padded digits: frame -5 gives -0005,
    // where %04lld alone would give -005. Widening before llabs gives even the lowest Int32 a
    // positive counterpart.
    std::snprintf(digits, sizeof(digits), three ? "%s%03lld" : "%s%04lld", frame < 0 ? "-" : "",
                  std::llabs(static_cast<long long>(frame)));
    return folder + Filename(stem + (dot ? "." : "") + digits + (suffix ? ".exr" : ""));
}

}  // namespace kit
