// The host's plain shaders: flat colour, noise, gradient and bitmap. Each reads its parameters
// once in InitRender; Output then only reads members, so it may run on many threads at once and
// allocates, locks and looks up nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "api_material.h"
// Parameter IDs of the shaders, generated from host/res/description/X*.res.
#include "description/Xbitmap.h"
#include "description/Xcolor.h"
#include "description/Xgradient.h"
#include "description/Xnoise.h"

namespace kit {

// Values of GRADIENTSHADER_DIRECTION and BITMAPSHADER_INTERPOLATION.
enum : Int32 {
    GRADIENT_DIRECTION_U = 0,
    GRADIENT_DIRECTION_V = 1,
    BITMAP_INTERPOLATION_NONE = 0,
    BITMAP_INTERPOLATION_BILINEAR = 1,
};

// Keys of one knot, a sub-container of GRADIENTSHADER_KNOTS: an extra colour between the start
// colour (at 0) and the end colour (at 1).
enum : Int32 {
    GRADIENTKNOT_POSITION = 1,
    GRADIENTKNOT_COLOR = 2,
};

// A shader whose Init writes the defaults of its description into its container.
class DescribedShader : public ShaderData {
public:
    bool Init(GeListNode* node) override;
};

class ColorShader final : public DescribedShader {
public:
    static NodeData* Alloc();
    Int32 InitRender(BaseShader* sh, const InitRenderStruct& irs) override;
    Vector Output(BaseShader* sh, ChannelData* cd) override;

private:
    Vector color_{1.0, 1.0, 1.0};
};

// Gradient noise of the texture point (x, y, z), summed over octaves and mapped from -1..1 to a
// blend between two colours. The seed shuffles the permutation table, so equal parameters give
// equal pictures on every machine.
class NoiseShader final : public DescribedShader {
public:
    static NodeData* Alloc();
    NoiseShader();
    Int32 InitRender(BaseShader* sh, const InitRenderStruct& irs) override;
    Vector Output(BaseShader* sh, ChannelData* cd) override;

    // The noise value at p, in -1..1, for the current seed.
    Float Noise(const Vector& p) const;

private:
    // false when a table for the seed could not be made (the old one stays).
    bool Shuffle(Int32 seed);

    using Table = std::array<std::uint8_t, 512>;
    // Seed 0's table is shared by every noise shader that keeps that seed; a shader of another
    // seed owns its table. A scene of many noise shaders then holds one table, not one each.
    const Table* perm_;
    std::unique_ptr<Table> own_perm_;
    Int32 seed_ = 0;  // the seed of perm_
    Vector color1_{0.0, 0.0, 0.0};
    Vector color2_{1.0, 1.0, 1.0};
    Float scale_ = 1.0;
    Int32 octaves_ = 1;
    Float speed_ = 0.0;
};

// Colours along u (the texture point's x) or v (its y), linear between knots; outside 0..1 the
// end colours hold.
class GradientShader final : public DescribedShader {
public:
    static NodeData* Alloc();
    Int32 InitRender(BaseShader* sh, const InitRenderStruct& irs) override;
    Vector Output(BaseShader* sh, ChannelData* cd) override;

private:
    struct Knot {
        Float position;
        Vector color;
    };
    std::vector<Knot> knots_{{0.0, Vector()}, {1.0, Vector(1.0, 1.0, 1.0)}};  // sorted
    Int32 direction_ = GRADIENT_DIRECTION_U;
};

// A picture file mapped over the texture square, repeated outside it. Row 0 of the picture is at
// v = 0. InitRender loads the file (found as given or on the texture paths) and answers
// INITRENDERRESULT_ASSETMISSING when there is none; Output answers black until a picture loaded.
class BitmapShader final : public DescribedShader {
public:
    static NodeData* Alloc();
    Int32 InitRender(BaseShader* sh, const InitRenderStruct& irs) override;
    void FreeRender(BaseShader* sh) override;
    Vector Output(BaseShader* sh, ChannelData* cd) override;

private:
    Vector Texel(Int32 x, Int32 y) const;

    std::vector<float> pixels_;  // rows top first, `channels_` floats per pixel
    Int32 width_ = 0;
    Int32 height_ = 0;
    Int32 channels_ = 3;
    Int32 interpolation_ = BITMAP_INTERPOLATION_BILINEAR;
};

}  // namespace kit
