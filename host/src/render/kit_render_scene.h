// The render's scene as sampling reads it, and the shading of its pictures: the spheres and
// planes that rays hit, the camera that casts them, the light and the materials' channels (see
// kit_render.h for how a hit is shaded). Built on the calling thread (kit_render_build.h), then
// only read by the render threads.
#pragma once

#include <atomic>
#include <cmath>
#include <vector>

#include "api_render.h"

namespace kit {

class MultipassRender;
class RenderCrew;
struct HostPassValues;

// Vector arithmetic of the renderer.
inline Vector operator+(const Vector& a, const Vector& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vector operator-(const Vector& a, const Vector& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vector operator-(const Vector& a) { return {-a.x, -a.y, -a.z}; }
inline Vector operator*(const Vector& a, Float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vector operator*(const Vector& a, const Vector& b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}
inline Float Dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector Cross(const Vector& a, const Vector& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Float Length(const Vector& a) { return std::sqrt(Dot(a, a)); }
// fallback when a has no length
inline Vector Normalize(const Vector& a, const Vector& fallback) {
    const Float len = Length(a);
    return len > 1e-12 ? a * (1.0 / len) : fallback;
}

// A channel as sampling sees it: its shader (initialised), or black when its shader failed.
struct ChannelSlot {
    BaseShader* shader = nullptr;
    bool black = false;
};

struct MaterialSlot {
    bool color_on = true;
    Vector color{0.8, 0.8, 0.8};  // times brightness
    ChannelSlot color_texture;
    bool diffusion_on = false;
    Float diffusion = 1.0;
    ChannelSlot diffusion_texture;
    bool luminance_on = false;
    Vector luminance;  // times brightness
    ChannelSlot luminance_texture;
};

struct Sphere {
    Vector center;
    Float radius = 1.0;
    size_t material = 0;
};

struct Plane {
    Vector point;
    Vector normal{0.0, 1.0, 0.0};
    Vector u_axis{1.0, 0.0, 0.0};
    Vector v_axis{0.0, 0.0, 1.0};
    size_t material = 0;
};

struct Hit {
    Float t = 0.0;
    Vector p;
    Vector n;
    Vector uv;
    size_t material = 0;
};

class RenderScene {
public:
    std::vector<Sphere> spheres;
    std::vector<Plane> planes;
    std::vector<MaterialSlot> materials{MaterialSlot{}};  // [0]: objects without a material
    Vector camera_position;                               // set by AimCamera
    Vector camera_forward;
    Vector camera_right;
    Vector camera_up;
    Float tan_half_fov = 1.0;
    Vector light_position;
    Vector light_color;
    bool light_shadows = false;
    Float time = 0.0;

    void AimCamera(const Vector& position, const Vector& target, Float fov_degrees);
    // A plane through point, its normal made of unit length (+y when it has none), with the
    // axes of its texture squares.
    void AddPlane(const Vector& point, const Vector& normal, size_t material);

    Ray CameraRay(Int32 x, Int32 y, Int32 width, Int32 height) const;
    bool Intersect(const Ray& ray, Hit* hit) const;
    bool Occluded(const Vector& from, const Vector& dir, Float distance) const;

    static Vector Illuminance(const VolumeData& vd, bool shadows);
    // The light that reaches vd's point when nothing blocks it; *blocked, when asked for, says
    // whether an object does (with the light's shadows on).
    static Vector Light(const VolumeData& vd, bool* blocked);

    // record: the sample's multipass record (null without multipass); passes, when given,
    // receives the host's pass values.
    Vector Shade(const Ray& ray, const Hit& hit, MultipassRecord* record,
                 HostPassValues* passes) const;
};

// Shades every pixel of bmp (width x height, made already) with the crew's threads, each row
// taken from a shared counter; mp, when given and active, receives the samples' multipass
// values. A set stop leaves the rows not begun yet; rows_done, when given, counts each row
// finished. Answers the number of threads that ran.
Int32 ShadeRows(const RenderScene& scene, BaseBitmap* bmp, MultipassRender* mp, RenderCrew& crew,
                const std::atomic<bool>* stop, std::atomic<Int64>* rows_done);

}  // namespace kit
