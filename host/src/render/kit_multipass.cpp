// Multipass images and their layers, the render settings' multipass and video post lists, the
// video posts' default callbacks and the host's colour transformation.
#include "render/kit_multipass.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "core/kit_nodes.h"
#include "render/kit_pixel_pool.h"

namespace kit {

GeListHead* RenderDataList(const RenderData* rd, Int32 branch_id) {
    if (!rd) return nullptr;
    BranchInfo info[HostNodes::kMaxBranches];
    const Int32 count = rd->GetBranchInfo(info, HostNodes::kMaxBranches, 0);
    for (Int32 i = 0; i < count; ++i)
        if (info[i].id == branch_id) return info[i].head;
    return nullptr;
}

namespace {

// Inserts node after pred when pred sits in the list of head (at any depth), else first.
void InsertInList(GeListHead* head, GeListNode* node, GeListNode* pred) {
    if (!head || !node) return;
    if (pred && pred != node && pred->GetListHead() == head)
        node->InsertAfter(pred);
    else
        head->InsertFirst(node);
}

std::atomic<Int64> refused_layers{0};

}  // namespace

Int64 RefusedLayers() { return refused_layers.load(); }

}  // namespace kit

// ---- Render settings' lists ---------------------------------------------------------------------

MultipassObject* RenderData::GetFirstMultipass() const {
    GeListHead* head = kit::RenderDataList(this, kit::RENDERDATA_BRANCH_MULTIPASS);
    return head ? static_cast<MultipassObject*>(head->GetFirst()) : nullptr;
}

void RenderData::InsertMultipass(MultipassObject* obj, MultipassObject* pred) {
    kit::InsertInList(kit::RenderDataList(this, kit::RENDERDATA_BRANCH_MULTIPASS), obj, pred);
}

BaseVideoPost* RenderData::GetFirstVideoPost() const {
    GeListHead* head = kit::RenderDataList(this, kit::RENDERDATA_BRANCH_VIDEOPOSTS);
    return head ? static_cast<BaseVideoPost*>(head->GetFirst()) : nullptr;
}

void RenderData::InsertVideoPost(BaseVideoPost* vp, BaseVideoPost* pred) {
    kit::InsertInList(kit::RenderDataList(this, kit::RENDERDATA_BRANCH_VIDEOPOSTS), vp, pred);
}

MultipassObject* MultipassObject::Alloc() {
    return static_cast<MultipassObject*>(BaseList2D::Alloc(Tmultipass));
}

// ---- Video posts --------------------------------------------------------------------------------

void VideoPostData::AllocateBuffers(BaseVideoPost*, Render*, BaseDocument*) {}

Int32 VideoPostData::GetRenderInfo(BaseVideoPost*) { return 0; }

Int32 VideoPostData::Execute(BaseVideoPost*, VideoPostStruct*) { return RENDERRESULT_OK; }

// ---- MultipassBitmap ----------------------------------------------------------------------------

namespace {

// The main image keeps the depth of a normal picture; layers keep float values of any size.
constexpr Int32 kImageDepth = 24;

}  // namespace

MultipassBitmap* MultipassBitmap::Alloc(Int32 w, Int32 h, Int32 colormode) {
    if (colormode != COLORMODE_RGB && colormode != COLORMODE_GRAY) return nullptr;
    auto* bmp = new (std::nothrow) MultipassBitmap;
    if (!bmp) return nullptr;
    if (bmp->Init(w, h, kImageDepth) != IMAGERESULT_OK) {
        delete bmp;
        return nullptr;
    }
    return bmp;
}

void MultipassBitmap::Free(MultipassBitmap*& bmp) {
    delete bmp;
    bmp = nullptr;
}

MultipassBitmap::~MultipassBitmap() {
    for (MultipassBitmap* layer : layers_) delete layer;
    kit::PixelPool::GiveBack(this);
    BaseList2D::Free(paint_);
}

MultipassBitmap* MultipassBitmap::GetLayerNum(Int32 num) const {
    if (num < 0 || num >= GetLayerCount()) return nullptr;
    return layers_[static_cast<size_t>(num)];
}

MultipassBitmap* MultipassBitmap::AddLayer(MultipassBitmap* insertafter, Int32 colormode,
                                           bool hidden) {
    MultipassBitmap* layer = nullptr;
    if (!is_layer_ && (colormode == COLORMODE_RGB || colormode == COLORMODE_GRAY))
        layer = new (std::nothrow) MultipassBitmap;
    if (!layer) {
        ++kit::refused_layers;
        return nullptr;
    }
    layer->is_layer_ = true;
    if (!kit::PixelPool::InitLayer(this, layer, colormode == COLORMODE_GRAY ? 1 : 3)) {
        delete layer;
        ++kit::refused_layers;
        return nullptr;
    }
    // A layer without its paint bitmap is still a layer; GetPaintBitmap then answers null.
    layer->paint_ = BaseList2D::Alloc(Tpaintbitmap);
    const auto after = std::find(layers_.begin(), layers_.end(), insertafter);
    try {
        layer->parameters_.SetLong(MPBTYPE_SHOW, hidden ? 0 : 1);
        layer->parameters_.SetLong(MPBTYPE_SAVE, 1);
        layers_.insert(after == layers_.end() ? layers_.begin() : after + 1, layer);
    } catch (const std::bad_alloc&) {
        delete layer;
        ++kit::refused_layers;
        return nullptr;
    }
    return layer;
}

bool MultipassBitmap::DeleteLayer(MultipassBitmap* layer) {
    const auto it = std::find(layers_.begin(), layers_.end(), layer);
    if (it == layers_.end()) return false;
    layers_.erase(it);
    delete layer;
    return true;
}

bool MultipassBitmap::SetParameter(Int32 id, const GeData& data) {
    try {
        return parameters_.SetData(id, data) != nullptr;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

GeData MultipassBitmap::GetParameter(Int32 id) const { return parameters_.GetData(id); }

// ---- Colour transformation ----------------------------------------------------------------------

Vector TransformColor(const Vector& color, Int32 transformation) {
    if (transformation != COLORSPACETRANSFORMATION_LINEAR_TO_VIEW) return color;
    const auto view = [](Float c) {
        if (!(c > 0.0)) return 0.0;  // negative and NaN
        // White, the multipass shader's object value by default, needs no power: 1 to any power
        // is 1.
        if (c == 1.0) return 1.055 - 0.055;
        return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    };
    const Float x = view(color.x);
    // Grey, the most common case (object buffers), needs the curve once.
    if (color.y == color.x && color.z == color.x) return Vector(x, x, x);
    return Vector(x, view(color.y), view(color.z));
}
