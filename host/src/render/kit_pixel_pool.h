// Pixel memory that outlives a render. A final render's multipass image and its layers take their
// pixels from this pool and give them back when they are freed, so the next render of the same
// size neither allocates nor clears nor faults its pages in anew. A pooled picture's pixels hold
// whatever the render before left: only pictures whose every pixel a render writes before anything
// reads it may be pooled (the renderer writes every pixel of the image and of each layer in every
// frame). The pool keeps as many buffers as the largest render took, and lets buffers go once
// renders need less than half their size.
#pragma once

#include <cstddef>

#include "api_multipass.h"

namespace kit {

class PixelPool {
public:
    // A main image of w x h pixels (depth 24, 32 with alpha) whose pixels, and those of every
    // layer added to it, come from the pool; null when memory runs out or the size is out of
    // range.
    static MultipassBitmap* AllocImage(Int32 w, Int32 h, bool alpha = false);
    // Gives a pooled bitmap's pixels back; nothing for another bitmap.
    static void GiveBack(MultipassBitmap* bmp);
    // Called once a render's pictures are freed: keeps no more buffers than one render took.
    static void EndRender();
    // Gives a layer of image its pixels: `channels` floats each (1: grey, 3: colour), from the
    // pool when the image is pooled, else new ones of 0; false when memory runs out.
    static bool InitLayer(MultipassBitmap* image, MultipassBitmap* layer, Int32 channels);
    // Sets every value of the pixels from x = from to x = to - 1 of row y of a bitmap to 0, so
    // that a render need write only the pixels that samples gave values to.
    static void ClearPixels(BaseBitmap* bmp, Int32 y, Int32 from, Int32 to);
    // Bytes kept for the next render.
    static std::size_t KeptBytes();

private:
    static bool Take(MultipassBitmap* bmp, Int32 w, Int32 h, Int32 depth, Int32 channels,
                     bool pooled);
};

}  // namespace kit
