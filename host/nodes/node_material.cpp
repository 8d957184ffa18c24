#include "node_material.h"

#include <new>

#include "core/kit_resource.h"

namespace kit {

NodeData* MaterialData::Alloc() { return new (std::nothrow) MaterialData; }

bool MaterialData::Init(GeListNode* node) {
    auto* mat = static_cast<BaseMaterial*>(node);
    shaders_ = GeListHead::Alloc();
    if (!shaders_) return false;
    // The owner of a shader is the parent of the list head that holds it: the material.
    shaders_->SetParent(mat);
    for (const MaterialChannel& ch : kMaterialChannels)
        channels_[ch.channel_id].emplace(mat, ch.channel_id);
    // The description's defaults switch the Color channel on.
    return ApplyDescriptionDefaults(mat);
}

bool MaterialData::Message(GeListNode* node, Int32 type, void* data) {
    // A change notice marks the material changed and owes a refresh of its previews, as a host
    // redraws them on this message.
    if (type == MSG_UPDATE) {
        static_cast<BaseList2D*>(node)->SetDirty(DIRTYFLAGS_DATA);
        ++preview_refreshes_;
        return true;
    }
    return NodeData::Message(node, type, data);
}

Int32 MaterialData::GetBranchInfo(GeListNode*, BranchInfo* info, Int32 max, Int32) {
    if (!shaders_ || !info || max < 1) return 0;
    info[0].head = shaders_;
    info[0].name = "Shaders";
    info[0].id = kShaderBranchId;
    return 1;
}

BaseChannel* MaterialData::Channel(Int32 channel_id) {
    if (channel_id < 0 || channel_id >= kChannelCount) return nullptr;
    return channels_[channel_id] ? &*channels_[channel_id] : nullptr;
}

Int32 PreviewRefreshes(const BaseList2D* material) {
    const auto* data =
        material ? dynamic_cast<const MaterialData*>(material->GetNodeData()) : nullptr;
    return data ? data->PreviewRefreshes() : 0;
}

MaterialData::~MaterialData() { GeListHead::Free(shaders_); }

}  // namespace kit
