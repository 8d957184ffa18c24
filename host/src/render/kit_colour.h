// The renderer's colour rule. It shades in linear light, and files of 8 or 16 bits per channel
// store colour through the sRGB transfer curve, so that a viewer shows them as they were lit;
// float files keep the linear values. Values that carry data (object buffers, the values that
// video posts put into their layers) are stored as they are, never curved.
#pragma once

#include <vector>

#include "api_types.h"

namespace kit {

// The linear value of an sRGB-encoded one of 0 to 1 (beyond: clamped; NaN: 0).
double LinearFromSrgb(double encoded);

// The code of an 8 or 16-bit channel nearest to a linear value through the sRGB curve, found
// without a power function per value: a search among the linear values at which each code begins,
// narrowed by a table of the codes of the values that share their top bits.
class SrgbCodes {
public:
    static const SrgbCodes& Of(Int32 bits);  // 8 or 16
    UInt32 operator()(float linear) const;

private:
    explicit SrgbCodes(UInt32 max);
    std::vector<float> starts_;  // starts_[k - 1]: the least linear value of code k
    // first_[b]: the code of the least value whose float bits, shifted down, are b (values below
    // 1 only).
    std::vector<UInt32> first_;
};

}  // namespace kit
