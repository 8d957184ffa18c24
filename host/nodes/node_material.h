// The host's material (Mmaterial): its channels and the node data that owns its shader list.
#pragma once

#include <array>
#include <memory>

#include "api_material.h"

namespace kit {

// One shader channel of the material: the link parameter that holds its shader, the switch that
// turns it on (0: none) and the host's channel ID (-1: none). The values are the IDs of
// host/res/description/Mmaterial.res; Translucency and Sheen have neither switch nor channel ID.
struct MaterialChannel {
    Int32 link_id;
    Int32 switch_id;
    Int32 channel_id;
};

inline constexpr std::array<MaterialChannel, 13> kMaterialChannels{{
    {8000, 2000, CHANNEL_COLOR},
    {8001, 2001, CHANNEL_DIFFUSION},
    {8002, 2002, CHANNEL_LUMINANCE},
    {8003, 2003, CHANNEL_TRANSPARENCY},
    {8004, 2004, CHANNEL_REFLECTION},
    {8005, 2005, CHANNEL_ENVIRONMENT},
    {8006, 2007, CHANNEL_BUMP},
    {8007, 2008, CHANNEL_ALPHA},
    {8008, 2010, CHANNEL_SPECULARCOLOR},
    {8009, 2012, CHANNEL_DISPLACEMENT},
    {8010, 0, -1},
    {8011, 0, -1},
    {8012, 2013, CHANNEL_NORMAL},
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

    ~MaterialData() override;

private:
    static constexpr Int32 kChannelCount = CHANNEL_NORMAL + 1;
    GeListHead* shaders_ = nullptr;
    std::array<std::unique_ptr<BaseChannel>, kChannelCount> channels_{};
};

}  // namespace kit
