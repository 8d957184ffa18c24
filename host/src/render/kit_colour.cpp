#include "render/kit_colour.h"

#include <algorithm>
#include <cmath>

namespace kit {

double LinearFromSrgb(double encoded) {
    if (!(encoded > 0.0)) return 0.0;  // negative and NaN
    if (encoded >= 1.0) return 1.0;
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

SrgbCodes::SrgbCodes(UInt32 max) : starts_(max) {
    // Code k is the nearest for every encoded value from (k - 0.5) / max on; in double precision,
    // as 16-bit codes lie closer together than float's steps of the curve.
    for (UInt32 k = 1; k <= max; ++k)
        starts_[k - 1] = static_cast<float>(LinearFromSrgb((k - 0.5) / max));
}

const SrgbCodes& SrgbCodes::Of(Int32 bits) {
    static const SrgbCodes eight(255);
    static const SrgbCodes sixteen(65535);
    return bits == 16 ? sixteen : eight;
}

UInt32 SrgbCodes::operator()(float linear) const {
    if (!(linear > 0.0f)) return 0;
    return static_cast<UInt32>(std::upper_bound(starts_.begin(), starts_.end(), linear) -
                               starts_.begin());
}

}  // namespace kit
