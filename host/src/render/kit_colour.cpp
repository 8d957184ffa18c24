#include "render/kit_colour.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kit {

double LinearFromSrgb(double encoded) {
    if (!(encoded > 0.0)) return 0.0;  // negative and NaN
    if (encoded >= 1.0) return 1.0;
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

namespace {

// Positive floats order as their bits do; the top bits pick a bucket of values.
constexpr int kBucketShift = 16;
constexpr std::uint32_t kOneBits = 0x3f800000u;  // 1.0f

std::uint32_t BitsOf(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    return bits;
}

}  // namespace

SrgbCodes::SrgbCodes(UInt32 max) : starts_(max), first_((kOneBits >> kBucketShift) + 1) {
    // Code k is the nearest for every encoded value from (k - 0.5) / max on; in double precision,
    // as 16-bit codes lie closer together than float's steps of the curve.
    for (UInt32 k = 1; k <= max; ++k)
        starts_[k - 1] = static_cast<float>(LinearFromSrgb((k - 0.5) / max));
    for (std::uint32_t b = 0; b < first_.size(); ++b) {
        float least;
        const std::uint32_t bits = b << kBucketShift;
        std::memcpy(&least, &bits, sizeof(least));
        first_[b] = static_cast<UInt32>(std::upper_bound(starts_.begin(), starts_.end(), least) -
                                        starts_.begin());
    }
}

const SrgbCodes& SrgbCodes::Of(Int32 bits) {
    // Each table is made when it is first wanted: the 16-bit one costs a power function per code.
    if (bits == 16) {
        static const SrgbCodes sixteen(65535);
        return sixteen;
    }
    static const SrgbCodes eight(255);
    return eight;
}

UInt32 SrgbCodes::operator()(float linear) const {
    if (!(linear > 0.0f)) return 0;
    if (linear >= 1.0f) return static_cast<UInt32>(starts_.size());  // every code starts below 1
    // The code lies between the codes of this value's bucket and of the next: a search among a
    // few codes instead of all.
    const std::uint32_t bucket = BitsOf(linear) >> kBucketShift;
    const auto from = starts_.begin() + first_[bucket];
    const auto to = starts_.begin() + first_[bucket + 1];
    return static_cast<UInt32>(std::upper_bound(from, to, linear) - starts_.begin());
}

}  // namespace kit
