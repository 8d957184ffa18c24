// The render settings' lists (multipass entries and video posts) as branches of the render
// settings node, and the kit's side of multipass images.
#pragma once

#include "api_multipass.h"

namespace kit {

// Branch IDs of a render settings node.
enum : Int32 {
    RENDERDATA_BRANCH_MULTIPASS = 1,
    RENDERDATA_BRANCH_VIDEOPOSTS = 2,
};

// The head of one of the render settings' lists; null when the node has none.
GeListHead* RenderDataList(const RenderData* rd, Int32 branch_id);

// How many layers MultipassBitmap::AddLayer could not make since the process began.
Int64 RefusedLayers();

}  // namespace kit
