/*
 * Gives a render settings node two list heads, one for multipass entries and one for video posts,
 * and reports them as branches. Init makes the heads, and they live until the node data is
 * destroyed.
 */
#include "node_renderdata.h"

#include <new>

#include "core/kit_resource.h"
#include "render/kit_multipass.h"

namespace kit {

NodeData* RenderSettingsData::Alloc() { return new (std::nothrow) RenderSettingsData; }

bool RenderSettingsData::Init(GeListNode* node) {
    multipass_ = GeListHead::Alloc();
    video_posts_ = GeListHead::Alloc();
    // If only one head could be made, it stays in its member for the destructor to free.
    if (!multipass_ || !video_posts_) return false;
    // The owner of an entry is the parent of its list head: the render settings.
    multipass_->SetParent(node);
    video_posts_->SetParent(node);
    return ApplyDescriptionDefaults(static_cast<BaseList2D*>(node));
}

Int32 RenderSettingsData::GetBranchInfo(GeListNode*, BranchInfo* info, Int32 max, Int32) {
    if (!multipass_ || !video_posts_ || !info) return 0;
    const BranchInfo branches[] = {
        {multipass_, "Multipass", RENDERDATA_BRANCH_MULTIPASS},
        {video_posts_, "Video Posts", RENDERDATA_BRANCH_VIDEOPOSTS},
    };
    Int32 count = 0;
    // A max of 1 yields the multipass list alone; 0 yields nothing.
    for (const BranchInfo& branch : branches)
        if (count < max) info[count++] = branch;
    return count;
}

RenderSettingsData::~RenderSettingsData() {
    GeListHead::Free(multipass_);
    GeListHead::Free(video_posts_);
}

}  // namespace kit
