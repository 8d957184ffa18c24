// The host's render settings (Trenderdata): their parameters and the two lists they own, the
// multipass entries and the video posts, answered as branches.
#pragma once

#include "api_multipass.h"

namespace kit {

class RenderSettingsData final : public NodeData {
public:
    static NodeData* Alloc();

    bool Init(GeListNode* node) override;
    Int32 GetBranchInfo(GeListNode* node, BranchInfo* info, Int32 max, Int32 flags) override;

    ~RenderSettingsData() override;

private:
    GeListHead* multipass_ = nullptr;
    GeListHead* video_posts_ = nullptr;
};

}  // namespace kit
