// What the image writers share: checks of a picture to write, the codes of its rows in files of 8
// or 16 bits per channel, the metadata's text, and work spread over OpenEXR's thread pool.
#pragma once

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <string>

#include "render/kit_colour.h"
#include "render/kit_image_io.h"

namespace kit::image {

inline bool Fail(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return false;
}

inline Int32 Failure(Int32 code, std::string* why, std::string reason) {
    Fail(why, std::move(reason));
    return code;
}

// A picture that a writer can take: 1, 3 or 4 channels of 8, 16 or 32 bits, not too large.
bool ValidView(const ImageView& image, std::string* why);

inline size_t RowValues(const ImageView& image) {
    return static_cast<size_t>(image.width) * static_cast<size_t>(image.channels);
}

inline UInt32 Quantise(float v, UInt32 max) {
    const float c = std::clamp(v, 0.0f, 1.0f);
    return static_cast<UInt32>(std::lround(c * static_cast<float>(max)));
}

// The codes of row y in a file of 8 or 16 bits per channel, in the file's order, through
// store(index, code): linear colour through the sRGB curve with straight alpha, other values as
// they are.
template <class Store>
void EncodeRow(const ImageView& image, Int32 y, int bits, const Store& store) {
    const UInt32 max = bits == 8 ? 255 : 65535;
    const SrgbCodes* curve = image.linear_colour ? &SrgbCodes::Of(bits) : nullptr;
    const bool alpha = image.channels == 4;
    const Int32 colours = alpha ? 3 : image.channels;
    const float* in = image.pixels + static_cast<size_t>(y) * RowValues(image);
    size_t out = 0;
    for (Int32 x = 0; x < image.width; ++x, in += image.channels) {
        const float a = alpha ? in[3] : 1.0f;
        for (Int32 c = 0; c < colours; ++c) {
            if (!curve) {
                store(out++, Quantise(in[c], max));
            } else {
                store(out++, (*curve)(a > 0.0f && a < 1.0f ? in[c] / a : in[c]));
            }
        }
        if (alpha) store(out++, Quantise(a, max));
    }
}

// Whether SOURCE_DATE_EPOCH asks for files that are the same byte for byte in every run, as
// reproducible builds do: they then carry that time (UTC) as their date and no render time.
// *epoch (when given): the seconds it says.
bool Reproducible(std::time_t* epoch = nullptr);
// The time of writing as files say it: "2027:01:05 06:00:00" (local time, as TIFF and OpenEXR
// want it), or SOURCE_DATE_EPOCH's.
std::string DateTimeNow();
// The metadata as one line of text: "frame 12, render time 0.421 s" (empty without either).
std::string Describe(const ImageInfo& info);

// Whether a picture of this many values is worth the pool's threads: below, starting them and
// handing out the work costs more than it saves.
constexpr size_t kPoolValues = size_t{1} << 19;
// Gives OpenEXR's thread pool a thread per core, once; OpenEXR's writers then compress on it.
void StartPool();
// Calls job(0) ... job(count - 1) and returns when all have run: on OpenEXR's thread pool
// (started when it is not yet) for a picture of `values` values from kPoolValues on, else on the
// calling thread. Jobs must not throw.
void RunOnPool(int count, size_t values, const std::function<void(int)>& job);

}  // namespace kit::image
