/*
 * Computes the colours of the flat colour, noise, gradient and bitmap shaders. InitRender reads
 * the parameter container and keeps derived values in members; Output then uses only those members
 * and the sample, so a parameter change needs a new InitRender to show. The noise keeps its
 * permutation table from render to render while the seed stays the same, whereas the bitmap's
 * pixels last until FreeRender.
 */
#include "node_shaders.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
#include <string>

#include "api_plugin.h"
#include "api_render.h"
#include "core/kit_resource.h"
#include "render/kit_colour.h"
#include "render/kit_image_io.h"

namespace kit {
namespace {

Vector Scale(const Vector& v, Float s) { return {v.x * s, v.y * s, v.z * s}; }

// t is not limited here: 0 gives a, 1 gives b, and values outside that range would extrapolate, so
// callers pass a fraction.
Vector Mix(const Vector& a, const Vector& b, Float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// NaN is tested first because every comparison in clamp is false for it, which would let it
// through. Infinities end at 0 or 1.
Float Clamp01(Float t) { return std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0); }

// The fractional part, so that the texture repeats; 0 for values that are not finite.
Float Wrap(Float t) { return std::isfinite(t) ? t - std::floor(t) : 0.0; }

}  // namespace

bool DescribedShader::Init(GeListNode* node) {
    return ApplyDescriptionDefaults(static_cast<BaseList2D*>(node));
}

// --- Flat colour ---------------------------------------------------------------------------------

NodeData* ColorShader::Alloc() { return new (std::nothrow) ColorShader; }

Int32 ColorShader::InitRender(BaseShader* sh, const InitRenderStruct&) {
    const BaseContainer* bc = sh->GetDataInstance();
    // Brightness is multiplied in once here rather than per sample. The product is not clamped:
    // 0.5 at brightness 3 gives 1.5.
    color_ = Scale(bc->GetVector(COLORSHADER_COLOR, Vector(1.0, 1.0, 1.0)),
                   bc->GetReal(COLORSHADER_BRIGHTNESS, 1.0));
    return INITRENDERRESULT_OK;
}

Vector ColorShader::Output(BaseShader*, ChannelData*) { return color_; }

// --- Noise ---------------------------------------------------------------------------------------

namespace {

// The slope and curvature of this curve are zero at 0 and 1, so neighbouring noise cells join
// without creases. Fade(0.5) is 0.5.
Float Fade(Float t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

Float Lerp(Float t, Float a, Float b) { return a + t * (b - a); }

// One of twelve gradient directions, picked by the hash, dotted with (x, y, z).
Float Grad(Int32 hash, Float x, Float y, Float z) {
    // Sixteen values share twelve directions, so four directions occur twice. A hash of 5 takes u
    // = x and v = z; bit 0 is set and bit 1 is not, which gives z - x.
    const Int32 h = hash & 15;
    const Float u = h < 8 ? x : y;
    const Float v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

UInt64 NextRandom(UInt64& state) {
    // The state moves on by a fixed step and the lines below only mix a copy, so the caller must
    // keep the same state variable between draws.
    UInt64 z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The permutation table of a seed: splitmix64 gives a fixed sequence on every platform
// (std::shuffle's is not); doubled so that the lookups of one lattice cell never need a wrap.
std::array<std::uint8_t, 512> Permutation(Int32 seed) {
    std::array<std::uint8_t, 256> p{};
    std::iota(p.begin(), p.end(), std::uint8_t{0});
    // Going through 32 unsigned bits keeps a negative seed from being sign-extended: -1 becomes
    // 4294967295.
    UInt64 state = static_cast<UInt32>(seed);
    for (Int32 i = 255; i > 0; --i) {
        // The range includes i itself, so an entry may stay where it is. Since entries are only
        // swapped, each value from 0 to 255 remains in the table exactly once.
        const auto j = static_cast<Int32>(NextRandom(state) % static_cast<UInt64>(i + 1));
        std::swap(p[i], p[j]);
    }
    std::array<std::uint8_t, 512> table{};
    for (Int32 i = 0; i < 512; ++i) table[i] = p[i & 255];
    return table;
}

const std::array<std::uint8_t, 512>& SeedZeroTable() {
    // Built on the first call; the language guarantees that threads arriving together wait for one
    // construction.
    static const std::array<std::uint8_t, 512> table = Permutation(0);
    return table;
}

}  // namespace

NodeData* NoiseShader::Alloc() { return new (std::nothrow) NoiseShader; }

// A new noise shader (and every copy that a render makes) starts with seed 0's table, made once.
NoiseShader::NoiseShader() : perm_(&SeedZeroTable()) {}

bool NoiseShader::Shuffle(Int32 seed) {
    if (seed == seed_) return true;
    if (seed == 0) {
        // perm_ may point into the table freed here, so it must be redirected before the next
        // lookup.
        own_perm_.reset();
        perm_ = &SeedZeroTable();
    } else {
        // An existing table is refilled in place for another non-zero seed. If the allocation
        // fails, perm_ and seed_ keep their former values.
        if (!own_perm_) own_perm_.reset(new (std::nothrow) Table);
        if (!own_perm_) return false;
        *own_perm_ = Permutation(seed);
        perm_ = own_perm_.get();
    }
    seed_ = seed;
    return true;
}

Int32 NoiseShader::InitRender(BaseShader* sh, const InitRenderStruct&) {
    const BaseContainer* bc = sh->GetDataInstance();
    color1_ = bc->GetVector(NOISESHADER_COLOR1, Vector());
    color2_ = bc->GetVector(NOISESHADER_COLOR2, Vector(1.0, 1.0, 1.0));
    scale_ = bc->GetReal(NOISESHADER_SCALE, 1.0);
    // At least one octave is needed: with none, Output would divide a zero sum by a zero total.
    octaves_ = std::clamp(bc->GetLong(NOISESHADER_OCTAVES, 1), 1, 8);
    speed_ = bc->GetReal(NOISESHADER_SPEED, 0.0);
    return Shuffle(bc->GetLong(NOISESHADER_SEED, 0)) ? INITRENDERRESULT_OK
                                                     : INITRENDERRESULT_OUTOFMEMORY;
}

Float NoiseShader::Noise(const Vector& p) const {
    // Converting an infinite or NaN coordinate to an integer below would be undefined.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return 0.0;
    // The lattice repeats every 256 cells; reducing first keeps the integer parts in range.
    auto cell = [](Float t, Int32& index) {
        // For t = -0.25 this gives 255.75, so the index is 255 and the fraction 0.75. A tiny
        // negative t can round to exactly 256, which the mask below turns into index 0.
        t -= 256.0 * std::floor(t / 256.0);
        const Float f = std::floor(t);
        index = static_cast<Int32>(f) & 255;
        return t - f;
    };
    Int32 xi = 0, yi = 0, zi = 0;
    const Float x = cell(p.x, xi), y = cell(p.y, yi), z = cell(p.z, zi);
    const Float u = Fade(x), v = Fade(y), w = Fade(z);
    const Table& P = *perm_;
    // Hashes the cell's eight corners one axis at a time. Table values and cell indices reach 255,
    // so the largest lookup is 255 + 255 + 1 = 511, the last entry of the doubled table.
    const Int32 a = P[xi] + yi, aa = P[a] + zi, ab = P[a + 1] + zi;
    const Int32 b = P[xi + 1] + yi, ba = P[b] + zi, bb = P[b + 1] + zi;
    // Each gradient is dotted with the offset from its own corner, hence x - 1 for the corners at
    // xi + 1. The eight results are blended along x, then y, then z; exactly on a lattice point
    // the noise is 0.
    return Lerp(
        w,
        Lerp(v, Lerp(u, Grad(P[aa], x, y, z), Grad(P[ba], x - 1, y, z)),
             Lerp(u, Grad(P[ab], x, y - 1, z), Grad(P[bb], x - 1, y - 1, z))),
        Lerp(v, Lerp(u, Grad(P[aa + 1], x, y, z - 1), Grad(P[ba + 1], x - 1, y, z - 1)),
             Lerp(u, Grad(P[ab + 1], x, y - 1, z - 1), Grad(P[bb + 1], x - 1, y - 1, z - 1))));
}

Vector NoiseShader::Output(BaseShader*, ChannelData* cd) {
    Float sum = 0.0, amplitude = 1.0, total = 0.0;
    // The pattern drifts along u as time goes on, speed_ texture units a second.
    Vector p = Scale(Vector(cd->p.x - speed_ * cd->t, cd->p.y, cd->p.z), scale_);
    // Each octave has twice the frequency and half the weight of the one before. Three octaves
    // weigh 1 + 0.5 + 0.25 = 1.75, and dividing by that total keeps the range independent of the
    // octave count.
    for (Int32 i = 0; i < octaves_; ++i) {
        sum += amplitude * Noise(p);
        total += amplitude;
        amplitude *= 0.5;
        p = Scale(p, 2.0);
    }
    // Noise is centred on 0, so 0 maps to 0.5, midway between the two colours.
    return Mix(color1_, color2_, Clamp01(0.5 + 0.5 * sum / total));
}

// --- Gradient ------------------------------------------------------------------------------------

NodeData* GradientShader::Alloc() { return new (std::nothrow) GradientShader; }

Int32 GradientShader::InitRender(BaseShader* sh, const InitRenderStruct&) {
    const BaseContainer* bc = sh->GetDataInstance();
    direction_ = bc->GetLong(GRADIENTSHADER_DIRECTION, GRADIENT_DIRECTION_U);
    const BaseContainer* extra = bc->GetContainerInstance(GRADIENTSHADER_KNOTS);
    knots_.clear();
    try {
        // Two places are for the end colours. If this fails, the list stays empty, which Output
        // checks for.
        knots_.reserve(2 + (extra ? extra->GetCount() : 0));
    } catch (const std::bad_alloc&) {
        return INITRENDERRESULT_OUTOFMEMORY;
    }
    knots_.push_back({0.0, bc->GetVector(GRADIENTSHADER_COLOR1, Vector())});
    if (extra) {
        for (Int32 i = 0; i < extra->GetCount(); ++i) {
            const GeData* d = extra->GetIndexData(i);
            const BaseContainer* knot = d ? d->GetContainer() : nullptr;
            if (!knot) continue;
            // A position outside the range moves to the nearer end, 1.3 to 1 for instance, so the
            // first knot stays at 0 and the last at 1.
            knots_.push_back({Clamp01(knot->GetReal(GRADIENTKNOT_POSITION)),
                              knot->GetVector(GRADIENTKNOT_COLOR)});
        }
    }
    knots_.push_back({1.0, bc->GetVector(GRADIENTSHADER_COLOR2, Vector(1.0, 1.0, 1.0))});
    // Stable, so knots at the same place keep their order and the end colours stay outermost.
    std::stable_sort(knots_.begin(), knots_.end(),
                     [](const Knot& a, const Knot& b) { return a.position < b.position; });
    return INITRENDERRESULT_OK;
}

Vector GradientShader::Output(BaseShader*, ChannelData* cd) {
    if (knots_.empty()) return {};  // a failed InitRender
    // Clamped, so the gradient holds its end colours outside 0 to 1 instead of repeating. Any
    // direction other than V runs along u.
    const Float t = Clamp01(direction_ == GRADIENT_DIRECTION_V ? cd->p.y : cd->p.x);
    for (std::size_t i = 1; i < knots_.size(); ++i) {
        const Knot& lo = knots_[i - 1];
        const Knot& hi = knots_[i];
        // With knots at 0, 0.25 and 1, t = 0.4 skips the first pair and lands (0.4 - 0.25) / 0.75
        // = 0.2 of the way through the second.
        if (t > hi.position) continue;
        const Float span = hi.position - lo.position;
        // The span is zero only when t is 0 and a second knot also sits at 0; that knot's colour
        // is then used instead of dividing by zero.
        return Mix(lo.color, hi.color, span > 0.0 ? (t - lo.position) / span : 1.0);
    }
    return knots_.back().color;
}

// --- Bitmap --------------------------------------------------------------------------------------

NodeData* BitmapShader::Alloc() { return new (std::nothrow) BitmapShader; }

Int32 BitmapShader::InitRender(BaseShader* sh, const InitRenderStruct& irs) {
    // Drops the old image first, so that an early return below leaves a size of 0 and Output does
    // not show stale pixels.
    FreeRender(sh);
    const BaseContainer* bc = sh->GetDataInstance();
    interpolation_ = bc->GetLong(BITMAPSHADER_INTERPOLATION, BITMAP_INTERPOLATION_BILINEAR);
    const Filename file = bc->GetFilename(BITMAPSHADER_FILENAME);
    if (!file.Content()) return INITRENDERRESULT_ASSETMISSING;
    // The path is tried as given, then as resolved from the document's folder; a resolved path
    // must exist as well.
    Filename found = file;
    if (!GeFExist(found) && !(GenerateTexturePath(irs.docpath, file, &found) && GeFExist(found)))
        return INITRENDERRESULT_ASSETMISSING;

    Image image;
    std::string why;
    // Texel reads three floats per pixel, so images with fewer channels are refused.
    if (ReadImage(found, &image, &why) != IMAGERESULT_OK || image.width <= 0 || image.height <= 0 ||
        image.channels < 3) {
        // The file is there but unusable: say why, since the render only sees the code.
        GePrint("Bitmap shader: cannot read " + found.GetString() + ": " + String(why));
        return INITRENDERRESULT_UNKNOWNERROR;
    }
    // The renderer shades in linear light: 8 and 16-bit files hold their colour through the sRGB
    // curve, float files hold it linear.
    if (image.bits != 32)
        for (std::size_t i = 0; i < image.pixels.size();
             i += static_cast<std::size_t>(image.channels))
            for (std::size_t c = 0; c < 3; ++c)
                image.pixels[i + c] = static_cast<float>(LinearFromSrgb(image.pixels[i + c]));
    width_ = image.width;
    height_ = image.height;
    channels_ = image.channels;
    pixels_ = std::move(image.pixels);
    return INITRENDERRESULT_OK;
}

// The zero size is what makes Output return before it touches the emptied pixels.
void BitmapShader::FreeRender(BaseShader*) {
    pixels_ = {};
    width_ = height_ = 0;
}

Vector BitmapShader::Texel(Int32 x, Int32 y) const {
    // x and y must already lie inside the image. The cast comes first so that the product is not
    // computed in 32 bits, which a 50000 by 50000 image would overflow. At width 100 with 4
    // channels, x = 3 and y = 2 start at float 812.
    const float* px = &pixels_[(static_cast<std::size_t>(y) * width_ + x) * channels_];
    return {px[0], px[1], px[2]};
}

Vector BitmapShader::Output(BaseShader*, ChannelData* cd) {
    if (width_ <= 0 || height_ <= 0) return {};
    const Float u = Wrap(cd->p.x), v = Wrap(cd->p.y);
    if (interpolation_ == BITMAP_INTERPOLATION_NONE) {
        // Wrap can round a tiny negative coordinate up to exactly 1, which would index one past
        // the last texel without the min.
        return Texel(std::min(static_cast<Int32>(u * width_), width_ - 1),
                     std::min(static_cast<Int32>(v * height_), height_ - 1));
    }
    // Texel centres sit at half-integers; neighbours wrap around the edges like the texture.
    const Float fx = u * width_ - 0.5, fy = v * height_ - 0.5;
    const Float x0f = std::floor(fx), y0f = std::floor(fy);
    const Float tx = fx - x0f, ty = fy - y0f;
    // Adding the width keeps the remainder from going negative. At width 4, u = 0.05 gives fx =
    // -0.3, so x0f is -1 and tx is 0.7; x0 becomes 3 and x1 becomes 0, blending across the edge.
    const Int32 x0 = (static_cast<Int32>(x0f) + width_) % width_, x1 = (x0 + 1) % width_;
    const Int32 y0 = (static_cast<Int32>(y0f) + height_) % height_, y1 = (y0 + 1) % height_;
    return Mix(Mix(Texel(x0, y0), Texel(x1, y0), tx), Mix(Texel(x0, y1), Texel(x1, y1), tx), ty);
}

}  // namespace kit
