// The render's scene: where rays hit, the light that reaches a point, the shading of a hit and
// of a picture's rows.
#include "render/kit_render_scene.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "render/kit_multipass_render.h"
#include "render/kit_render_pool.h"

namespace kit {
namespace {

// Keeps hits and shadow rays off the surface they start from.
constexpr Float kEpsilon = 1e-6;
constexpr Float kShadowOffset = 1e-4;

// Solves t*t + 2*b*t + c = 0, which holds only for a ray direction of unit length. From 5 units
// before the centre of a sphere of radius 1, b is -5, c is 24 and disc is 1, so t is 4. When the
// near root lies behind the start, as for a ray from inside, the far one counts. A miss is
// infinity, which loses every "nearer than" comparison.
Float SphereDistance(const Sphere& s, const Ray& ray) {
    const Vector oc = ray.p - s.center;
    const Float b = Dot(oc, ray.v);
    const Float c = Dot(oc, oc) - s.radius * s.radius;
    const Float disc = b * b - c;
    if (disc < 0.0) return std::numeric_limits<Float>::infinity();
    const Float root = std::sqrt(disc);
    Float t = -b - root;
    if (t <= kEpsilon) t = -b + root;
    return t > kEpsilon ? t : std::numeric_limits<Float>::infinity();
}

Float PlaneDistance(const Plane& pl, const Ray& ray) {
    const Float denom = Dot(ray.v, pl.normal);
    // A ray parallel to the plane would divide by almost zero; it counts as a miss.
    if (std::fabs(denom) < 1e-12) return std::numeric_limits<Float>::infinity();
    const Float t = Dot(pl.point - ray.p, pl.normal) / denom;
    return t > kEpsilon ? t : std::numeric_limits<Float>::infinity();
}

// A channel's texture factor: its shader's sample, white without a shader, black when the
// shader failed. The sample gets its own copy of the channel data, as shaders may change it.
Vector Texture(const ChannelSlot& slot, const ChannelData& cd) {
    // A failed shader wins over a set pointer, so it is never sampled. Render threads call this at
    // the same time for the same slot, so Sample runs concurrently on one shader.
    if (slot.black) return Vector();
    if (!slot.shader) return Vector(1.0, 1.0, 1.0);
    ChannelData copy = cd;
    return slot.shader->Sample(&copy);
}

Float Grey(const Vector& c) { return (c.x + c.y + c.z) / 3.0; }

}  // namespace

void RenderScene::AimCamera(const Vector& position, const Vector& target, Float fov_degrees) {
    camera_position = position;
    // A target at the camera's own position gives no direction; the camera then looks along +z.
    camera_forward = Normalize(target - position, Vector(0.0, 0.0, 1.0));
    Vector up(0.0, 1.0, 0.0);
    // Looking straight up or down makes the cross product vanish, so z takes over as the helper
    // axis.
    if (Length(Cross(up, camera_forward)) < 1e-9) up = Vector(0.0, 0.0, 1.0);
    camera_right = Normalize(Cross(up, camera_forward), Vector(1.0, 0.0, 0.0));
    camera_up = Cross(camera_forward, camera_right);
    // The tangent of half the angle grows without bound towards 180 degrees; 90 degrees gives 1.
    const Float fov = std::clamp(fov_degrees, 1.0, 179.0);
    tan_half_fov = std::tan(fov * 0.5 * std::numbers::pi / 180.0);
}

void RenderScene::AddPlane(const Vector& point, const Vector& normal, size_t material) {
    Plane plane;
    plane.point = point;
    plane.normal = Normalize(normal, Vector(0.0, 1.0, 0.0));
    // The helper must not be nearly parallel to the normal, or the cross product has no usable
    // length. A normal of +y takes z as helper, which gives u = +x and v = +z, the defaults of
    // Plane.
    const Vector helper =
        std::fabs(plane.normal.y) < 0.9 ? Vector(0.0, 1.0, 0.0) : Vector(0.0, 0.0, 1.0);
    plane.u_axis = Normalize(Cross(plane.normal, helper), Vector(1.0, 0.0, 0.0));
    plane.v_axis = Cross(plane.u_axis, plane.normal);
    plane.material = material;
    planes.push_back(plane);
}

// Goes through the pixel's centre, with row 0 at the top. The field of view spans the width, and
// height / width scales the vertical part so that pixels are square. In a 4 x 2 picture, pixel (0,
// 0) gets sx = -0.75 and sy = 0.25, times tan_half_fov. The result has unit length, as
// SphereDistance needs.
Ray RenderScene::CameraRay(Int32 x, Int32 y, Int32 width, Int32 height) const {
    const Float sx = (2.0 * (x + 0.5) / width - 1.0) * tan_half_fov;
    const Float sy = (1.0 - 2.0 * (y + 0.5) / height) * tan_half_fov * height / width;
    return Ray{camera_position,
               Normalize(camera_forward + camera_right * sx + camera_up * sy, camera_forward)};
}

// Finds the nearest object over both lists; on equal distances the earlier one stays, spheres
// before planes. On a miss *hit is left untouched.
bool RenderScene::Intersect(const Ray& ray, Hit* hit) const {
    Float nearest = std::numeric_limits<Float>::infinity();
    const Sphere* sphere_hit = nullptr;
    const Plane* plane_hit = nullptr;
    for (const Sphere& s : spheres) {
        const Float t = SphereDistance(s, ray);
        if (t < nearest) {
            nearest = t;
            sphere_hit = &s;
        }
    }
    for (const Plane& pl : planes) {
        const Float t = PlaneDistance(pl, ray);
        if (t < nearest) {
            nearest = t;
            plane_hit = &pl;
            // At most one of the two pointers may stay set, since the code below asks for the
            // sphere first.
            sphere_hit = nullptr;
        }
    }
    if (!sphere_hit && !plane_hit) return false;
    hit->t = nearest;
    hit->p = ray.p + ray.v * nearest;
    if (sphere_hit) {
        // Dividing by the radius gives the unit normal, and the texture position follows from it:
        // u is 0.5 on the -z side and 0.75 at +x, v runs from 0 at the top to 1 at the bottom. The
        // clamp keeps rounding errors out of acos, which yields NaN beyond 1.
        const Vector local = (hit->p - sphere_hit->center) * (1.0 / sphere_hit->radius);
        hit->n = local;
        hit->uv = Vector(0.5 + std::atan2(local.x, -local.z) / (2.0 * std::numbers::pi),
                         std::acos(std::clamp(local.y, -1.0, 1.0)) / std::numbers::pi, 0.0);
        hit->material = sphere_hit->material;
    } else {
        const Vector rel = hit->p - plane_hit->point;
        hit->n = plane_hit->normal;
        // Measured in scene units from the plane's point, so the values can be negative or above
        // 1.
        hit->uv = Vector(Dot(rel, plane_hit->u_axis), Dot(rel, plane_hit->v_axis), 0.0);
        hit->material = plane_hit->material;
    }
    // Turns the normal towards the ray's origin, so a sphere's inside and a plane's back are lit
    // like a front.
    if (Dot(hit->n, ray.v) > 0.0) hit->n = -hit->n;
    return true;
}

// Any object nearer than distance is enough, so the search stops at the first. dir must have unit
// length for the distances to compare; objects beyond the light do not count.
bool RenderScene::Occluded(const Vector& from, const Vector& dir, Float distance) const {
    const Ray ray{from, dir};
    for (const Sphere& s : spheres)
        if (SphereDistance(s, ray) < distance) return true;
    for (const Plane& pl : planes)
        if (PlaneDistance(pl, ray) < distance) return true;
    return false;
}

Vector RenderScene::Illuminance(const VolumeData& vd, bool shadows) {
    bool blocked = false;
    // A null pointer makes Light skip the shadow test altogether.
    const Vector light = Light(vd, shadows ? &blocked : nullptr);
    return blocked ? Vector() : light;
}

// The light falls off with the angle only, not with distance. *blocked is written only when the
// shadow test runs, so callers must set it to false beforehand.
Vector RenderScene::Light(const VolumeData& vd, bool* blocked) {
    const Vector to_light = vd.light_position - vd.p;
    const Float distance = Length(to_light);
    // At the light itself there is no direction to measure an angle with, so the full colour
    // applies.
    if (distance <= kEpsilon) return vd.light_color;
    const Vector dir = to_light * (1.0 / distance);
    const Float cosine = Dot(vd.n, dir);
    // A point facing away returns before the shadow test, which saves casting the ray.
    if (cosine <= 0.0) return Vector();
    if (blocked && vd.light_shadows_ && vd.scene_)
        *blocked = vd.scene_->Occluded(vd.p + vd.n * kShadowOffset, dir, distance);
    return vd.light_color * cosine;
}

Vector RenderScene::Shade(const Ray& ray, const Hit& hit, MultipassRecord* record,
                          HostPassValues* passes) const {
    // hit.material is used as an index without a check, so each object's material must exist in
    // materials.
    const MaterialSlot& m = materials[hit.material];
    VolumeData vd;
    vd.p = hit.p;
    vd.n = hit.n;
    vd.uvw = hit.uv;
    vd.ray = ray;
    vd.light_position = light_position;
    vd.light_color = light_color;
    vd.multipass = record;
    vd.scene_ = this;
    vd.light_shadows_ = light_shadows;
    ChannelData cd;
    cd.p = hit.uv;
    cd.n = hit.n;
    cd.d = ray.v;
    cd.t = time;
    // Gives shaders access to the light through vd, which lives on this stack frame and is valid
    // only until Shade returns.
    cd.vd = &vd;

    Vector result;
    if (m.color_on) {
        Vector color = m.color * Texture(m.color_texture, cd);
        // Only the brightness of the diffusion texture counts: a sample of (0.2, 0.4, 0.6) has
        // grey 0.4, and with a diffusion of 0.5 the colour is multiplied by 0.2.
        if (m.diffusion_on) color = color * (m.diffusion * Grey(Texture(m.diffusion_texture, cd)));
        if (passes) {
            // The light is found once; the shadow test tells lit from unshadowed.
            bool blocked = false;
            const Vector unshadowed = Light(vd, &blocked);
            const Vector lit = blocked ? Vector() : unshadowed;
            result = color * lit;
            passes->diffuse = color * unshadowed;
            // The light that the shadow takes away: all of unshadowed when blocked, otherwise
            // zero. With the colour channel off, both pass values stay as the caller made them.
            passes->shadow = unshadowed - lit;
        } else {
            result = color * RenderScene::Illuminance(vd, true);
        }
    }
    // Added after the lighting, so it is neither shadowed nor part of the diffuse and shadow
    // passes.
    if (m.luminance_on) result = result + m.luminance * Texture(m.luminance_texture, cd);
    return result;
}

Int32 ShadeRows(const RenderScene& scene, BaseBitmap* bmp, MultipassRender* mp, RenderCrew& crew,
                const std::atomic<bool>* stop, std::atomic<Int64>* rows_done) {
    const Int32 width = bmp->GetBw();
    const Int32 height = bmp->GetBh();
    const bool multipass = mp && mp->Active();
    const bool alpha = bmp->HasAlpha();
    return ForEachRow(crew, height, [&](Int32 y) {
        // Tested once per row: a row already begun is finished, while the remaining rows are still
        // taken from the counter but return here, unshaded and uncounted.
        if (stop && stop->load(std::memory_order_relaxed)) return;
        if (multipass) mp->BeginRow(y);
        // The row's pixels from here to the current one take no sample (no ray hits there).
        Int32 unsampled = 0;
        for (Int32 x = 0; x < width; ++x) {
            const Ray ray = scene.CameraRay(x, y, width, height);
            Hit hit;
            const bool hit_something = scene.Intersect(ray, &hit);
            if (alpha) bmp->SetAlpha(x, y, hit_something ? 1.0 : 0.0);
            if (!hit_something) {
                bmp->SetPixelColor(x, y, Vector());
                continue;
            }
            if (!multipass) {
                bmp->SetPixelColor(x, y, scene.Shade(ray, hit, nullptr, nullptr));
                continue;
            }
            // Clears the run of misses before this hit. With hits at 3 and 4 in a width of 8, the
            // calls cover 0 to 3 here and 5 to 8 after the loop, the end not included.
            if (unsampled < x) mp->ClearPixels(y, unsampled, x);
            unsampled = x + 1;
            MultipassRecord* record = mp->BeginSample(y);
            HostPassValues passes;
            bmp->SetPixelColor(x, y, scene.Shade(ray, hit, record, &passes));
            mp->EndSample(y, x, passes);
        }
        if (multipass && unsampled < width) mp->ClearPixels(y, unsampled, width);
        // Relaxed order is enough for a bare count, through which no other data is handed over.
        if (rows_done) rows_done->fetch_add(1, std::memory_order_relaxed);
    });
}

}  // namespace kit

// Leads a shader's request for light to the same code that Shade uses, so both get the same light
// at a point.
Vector VolumeData::IlluminanceSurfacePoint(bool shadows) const {
    return kit::RenderScene::Illuminance(*this, shadows);
}
