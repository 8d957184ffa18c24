#include "render/kit_colour.h"

#include <algorithm>
#include <cmath>

namespace kit {

float SrgbFromLinear(float linear) {
    if (!(linear > 0.0f)) return 0.0f;  // negative and NaN
    if (linear >= 1.0f) return 1.0f;
    return linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

float LinearFromSrgb(float encoded) {
    if (!(encoded > 0.0f)) return 0.0f;
    if (encoded >= 1.0f) return 1.0f;
    return encoded <= 0.04045f ? encoded / 12.92f : std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}

SrgbCodes::SrgbCodes(UInt32 max) : starts_(max) {
    // Code k is the nearest for every encoded value from (k - 0.5) / max on; in double precision,
    // as 16-bit codes lie closer together than float's steps of the curve.
    for (UInt32 k = 1; k <= max; ++k) {
        const double encoded = (k - 0.5) / max;
        starts_[k - 1] = static_cast<float>(
            encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4));
    }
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
