// The host's material (Mmaterial): its channels and the node data that owns its shader list.
#pragma once

#include <array>
#include <optional>

#include "api_material.h"

namespace kit {

// A channel of the material that has a host channel ID, with the link parameter that holds its
// shader (an ID of host/res/description/Mmaterial.res). Translucency (8010) and Sheen (8011) have
// shader fields but no channel ID, so no channel object.
struct MaterialChannel {
    Int32 link_id;
    Int32 channel_id;
};

inline constexpr std::array<MaterialChannel, 11> kMaterialChannels{{
    {8000, CHANNEL_COLOR},
    {8001, CHANNEL_DIFFUSION},
    {8002, CHANNEL_LUMINANCE},
    {8003, CHANNEL_TRANSPARENCY},
    {8004, CHANNEL_REFLECTION},
    {8005, CHANNEL_ENVIRONMENT},
    {8006, CHANNEL_BUMP},
    {8007, CHANNEL_ALPHA},
    {8008, CHANNEL_SPECULARCOLOR},
    {8009, CHANNEL_DISPLACEMENT},
    {8012, CHANNEL_NORMAL},
}};

// The branch under which a material answers its shader list.
inline constexpr Int32 kShaderBranchId = 1;

// The node data of Mmaterial. It owns the list head of the material's shaders, answered as the
// branch "Shaders", and one channel object per channel ID that has a link parameter.
class MaterialData final : public NodeData {
public:
    static NodeData* Alloc();

    bool Init(GeListNode* node) override;
    bool Message(GeListNode* node, Int32 type, void* data) override;
    Int32 GetBranchInfo(GeListNode* node, BranchInfo* info, Int32 max, Int32 flags) override;

    // Null for a channel ID that the material has no link for.
    BaseChannel* Channel(Int32 channel_id);

    // The preview refreshes that update messages (MSG_UPDATE) asked for so far.
    Int32 PreviewRefreshes() const { return preview_refreshes_; }

    ~MaterialData() override;

private:
    static constexpr Int32 kChannelCount = CHANNEL_NORMAL + 1;
    GeListHead* shaders_ = nullptr;
    Int32 preview_refreshes_ = 0;
    // Held in the material's data: a scene of many materials makes no allocation per channel.
    std::array<std::optional<BaseChannel>, kChannelCount> channels_{};
};

// The preview refreshes that a material owes for the update messages it received; 0 for a node
// that is no material of the host's kind.
Int32 PreviewRefreshes(const BaseList2D* material);

}  // namespace kit
