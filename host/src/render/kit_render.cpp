// The renderer (see kit_render.h for what it draws and in which order it calls the shaders) and
// RenderShaderPreview.
#include "render/kit_render.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <numbers>
#include <optional>
#include <system_error>
#include <thread>

#include "core/kit_file_moves.h"
#include "core/kit_resource.h"
#include "core/kit_text.h"
#include "core/kit_world.h"
#include "render/kit_frame_record.h"
#include "render/kit_image_io.h"
#include "render/kit_multipass_render.h"
#include "render/kit_render_files.h"
#include "render/kit_render_pool.h"
#include "render/kit_render_progress.h"

namespace kit {
namespace {

// --- Vectors ---------------------------------------------------------------------------------

Vector operator+(const Vector& a, const Vector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector operator-(const Vector& a, const Vector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector operator-(const Vector& a) { return {-a.x, -a.y, -a.z}; }
Vector operator*(const Vector& a, Float s) { return {a.x * s, a.y * s, a.z * s}; }
Vector operator*(const Vector& a, const Vector& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
Float Dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector Cross(const Vector& a, const Vector& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Float Length(const Vector& a) { return std::sqrt(Dot(a, a)); }
// fallback when a has no length
Vector Normalize(const Vector& a, const Vector& fallback) {
    const Float len = Length(a);
    return len > 1e-12 ? a * (1.0 / len) : fallback;
}

// Keeps hits and shadow rays off the surface they start from.
constexpr Float kEpsilon = 1e-6;
constexpr Float kShadowOffset = 1e-4;

// --- The prepared scene --------------------------------------------------------------------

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

}  // namespace

// Everything sampling reads; built on the calling thread, then only read by the render threads.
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

    void AimCamera(const Vector& position, const Vector& target, Float fov_degrees) {
        camera_position = position;
        camera_forward = Normalize(target - position, Vector(0.0, 0.0, 1.0));
        Vector up(0.0, 1.0, 0.0);
        if (Length(Cross(up, camera_forward)) < 1e-9) up = Vector(0.0, 0.0, 1.0);
        camera_right = Normalize(Cross(up, camera_forward), Vector(1.0, 0.0, 0.0));
        camera_up = Cross(camera_forward, camera_right);
        const Float fov = std::clamp(fov_degrees, 1.0, 179.0);
        tan_half_fov = std::tan(fov * 0.5 * std::numbers::pi / 180.0);
    }

    Ray CameraRay(Int32 x, Int32 y, Int32 width, Int32 height) const {
        const Float sx = (2.0 * (x + 0.5) / width - 1.0) * tan_half_fov;
        const Float sy = (1.0 - 2.0 * (y + 0.5) / height) * tan_half_fov * height / width;
        return Ray{camera_position,
                   Normalize(camera_forward + camera_right * sx + camera_up * sy, camera_forward)};
    }

    bool Intersect(const Ray& ray, Hit* hit) const {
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
                sphere_hit = nullptr;
            }
        }
        if (!sphere_hit && !plane_hit) return false;
        hit->t = nearest;
        hit->p = ray.p + ray.v * nearest;
        if (sphere_hit) {
            const Vector local = (hit->p - sphere_hit->center) * (1.0 / sphere_hit->radius);
            hit->n = local;
            hit->uv = Vector(0.5 + std::atan2(local.x, -local.z) / (2.0 * std::numbers::pi),
                             std::acos(std::clamp(local.y, -1.0, 1.0)) / std::numbers::pi, 0.0);
            hit->material = sphere_hit->material;
        } else {
            const Vector rel = hit->p - plane_hit->point;
            hit->n = plane_hit->normal;
            hit->uv = Vector(Dot(rel, plane_hit->u_axis), Dot(rel, plane_hit->v_axis), 0.0);
            hit->material = plane_hit->material;
        }
        if (Dot(hit->n, ray.v) > 0.0) hit->n = -hit->n;
        return true;
    }

    bool Occluded(const Vector& from, const Vector& dir, Float distance) const {
        const Ray ray{from, dir};
        for (const Sphere& s : spheres)
            if (SphereDistance(s, ray) < distance) return true;
        for (const Plane& pl : planes)
            if (PlaneDistance(pl, ray) < distance) return true;
        return false;
    }

    static Vector Illuminance(const VolumeData& vd, bool shadows) {
        bool blocked = false;
        const Vector light = Light(vd, shadows ? &blocked : nullptr);
        return blocked ? Vector() : light;
    }

    // The light that reaches vd's point when nothing blocks it; *blocked, when asked for, says
    // whether an object does (with the light's shadows on).
    static Vector Light(const VolumeData& vd, bool* blocked) {
        const Vector to_light = vd.light_position - vd.p;
        const Float distance = Length(to_light);
        if (distance <= kEpsilon) return vd.light_color;
        const Vector dir = to_light * (1.0 / distance);
        const Float cosine = Dot(vd.n, dir);
        if (cosine <= 0.0) return Vector();
        if (blocked && vd.light_shadows_ && vd.scene_)
            *blocked = vd.scene_->Occluded(vd.p + vd.n * kShadowOffset, dir, distance);
        return vd.light_color * cosine;
    }

    // record: the sample's multipass record (null without multipass); passes, when given,
    // receives the host's pass values.
    Vector Shade(const Ray& ray, const Hit& hit, MultipassRecord* record,
                 HostPassValues* passes) const {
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
        cd.vd = &vd;

        Vector result;
        if (m.color_on) {
            Vector color = m.color * Texture(m.color_texture, cd);
            if (m.diffusion_on)
                color = color * (m.diffusion * Grey(Texture(m.diffusion_texture, cd)));
            if (passes) {
                // The light is found once; the shadow test tells lit from unshadowed.
                bool blocked = false;
                const Vector unshadowed = Light(vd, &blocked);
                const Vector lit = blocked ? Vector() : unshadowed;
                result = color * lit;
                passes->diffuse = color * unshadowed;
                passes->shadow = unshadowed - lit;
            } else {
                result = color * RenderScene::Illuminance(vd, true);
            }
        }
        if (m.luminance_on) result = result + m.luminance * Texture(m.luminance_texture, cd);
        return result;
    }

private:
    static Float SphereDistance(const Sphere& s, const Ray& ray) {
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

    static Float PlaneDistance(const Plane& pl, const Ray& ray) {
        const Float denom = Dot(ray.v, pl.normal);
        if (std::fabs(denom) < 1e-12) return std::numeric_limits<Float>::infinity();
        const Float t = Dot(pl.point - ray.p, pl.normal) / denom;
        return t > kEpsilon ? t : std::numeric_limits<Float>::infinity();
    }

    // A channel's texture factor: its shader's sample, white without a shader, black when the
    // shader failed. The sample gets its own copy of the channel data, as shaders may change it.
    static Vector Texture(const ChannelSlot& slot, const ChannelData& cd) {
        if (slot.black) return Vector();
        if (!slot.shader) return Vector(1.0, 1.0, 1.0);
        ChannelData copy = cd;
        return slot.shader->Sample(&copy);
    }

    static Float Grey(const Vector& c) { return (c.x + c.y + c.z) / 3.0; }
};

}  // namespace kit

Vector VolumeData::IlluminanceSurfacePoint(bool shadows) const {
    return kit::RenderScene::Illuminance(*this, shadows);
}

namespace kit {
namespace {

// --- Parameters of the scene's node types, found by symbol in the host's resources -----------

// The parameters of the host's object and render-settings types that the renderer reads.
struct SceneParams {
    const ResParameter *sphere_position, *sphere_radius, *sphere_material;
    const ResParameter *plane_position, *plane_normal, *plane_material;
    const ResParameter *camera_position, *camera_target, *camera_fov;
    const ResParameter *light_position, *light_color, *light_intensity, *light_shadows;
    const ResParameter *render_width, *render_height, *render_path, *render_format;
    const ResParameter *render_alpha, *frame_start, *frame_end, *subframes;
};

bool FindParam(Int32 type, std::string_view symbol, const ResParameter** out, std::string* why) {
    *out = FindParameter(type, symbol);
    if (*out) return true;
    *why =
        "the host's description of type " + std::to_string(type) + " lacks " + std::string(symbol);
    return false;
}

bool LoadSceneParams(SceneParams* p, std::string* why) {
    return FindParam(Osphere, "SPHERE_POSITION", &p->sphere_position, why) &&
           FindParam(Osphere, "SPHERE_RADIUS", &p->sphere_radius, why) &&
           FindParam(Osphere, "SPHERE_MATERIAL", &p->sphere_material, why) &&
           FindParam(Oplane, "PLANE_POSITION", &p->plane_position, why) &&
           FindParam(Oplane, "PLANE_NORMAL", &p->plane_normal, why) &&
           FindParam(Oplane, "PLANE_MATERIAL", &p->plane_material, why) &&
           FindParam(Ocamera, "CAMERA_POSITION", &p->camera_position, why) &&
           FindParam(Ocamera, "CAMERA_TARGET", &p->camera_target, why) &&
           FindParam(Ocamera, "CAMERA_FOV", &p->camera_fov, why) &&
           FindParam(Olight, "LIGHT_POSITION", &p->light_position, why) &&
           FindParam(Olight, "LIGHT_COLOR", &p->light_color, why) &&
           FindParam(Olight, "LIGHT_INTENSITY", &p->light_intensity, why) &&
           FindParam(Olight, "LIGHT_SHADOWS", &p->light_shadows, why) &&
           FindParam(Trenderdata, "RENDER_WIDTH", &p->render_width, why) &&
           FindParam(Trenderdata, "RENDER_HEIGHT", &p->render_height, why) &&
           FindParam(Trenderdata, "RENDER_PATH", &p->render_path, why) &&
           FindParam(Trenderdata, "RENDER_FORMAT", &p->render_format, why) &&
           FindParam(Trenderdata, "RENDER_ALPHA", &p->render_alpha, why) &&
           FindParam(Trenderdata, "RENDER_FRAME_START", &p->frame_start, why) &&
           FindParam(Trenderdata, "RENDER_FRAME_END", &p->frame_end, why) &&
           FindParam(Trenderdata, "RENDER_SUBFRAMES", &p->subframes, why);
}

// A node's value of a parameter: its container's entry, else (and for a null node) the
// description's default; null when there is neither (or no such parameter).
const GeData* Value(const BaseList2D* node, const ResParameter* p) {
    if (!p) return nullptr;
    const GeData* data = node ? node->GetDataInstance()->GetDataPointer(p->id) : nullptr;
    if (data) return data;
    return p->default_value.GetType() != DA_NIL ? &p->default_value : nullptr;
}
Vector GetVector(const BaseList2D* node, const ResParameter* p, const Vector& fallback = {}) {
    const GeData* d = Value(node, p);
    return d ? d->GetVector() : fallback;
}
Float GetReal(const BaseList2D* node, const ResParameter* p, Float fallback = 0.0) {
    const GeData* d = Value(node, p);
    return d ? d->GetReal() : fallback;
}
Int32 GetLong(const BaseList2D* node, const ResParameter* p) {
    const GeData* d = Value(node, p);
    return d ? d->GetLong() : 0;
}
bool GetBool(const BaseList2D* node, const ResParameter* p, bool fallback = false) {
    const GeData* d = Value(node, p);
    return d ? d->GetBool() : fallback;
}
Filename GetFilename(const BaseList2D* node, const ResParameter* p) {
    const GeData* d = Value(node, p);
    return d ? d->GetFilename() : Filename();
}

// --- Materials -----------------------------------------------------------------------------

// A shader field of a material type with the switch of its channel: the Boolean "MATERIAL_USE_"
// parameter of the field's group (null: the channel is always on).
struct ChannelField {
    Int32 link_id = 0;
    const ResParameter* on = nullptr;
};

// What the renderer reads of a material type, from its description: every shader field, and
// the fields and values of the Color, Diffusion and Luminance channels (none or null when the
// type lacks them).
struct MaterialLayout {
    Int32 type = 0;
    std::vector<ChannelField> fields;
    std::optional<ChannelField> color, diffusion, luminance;
    const ResParameter* color_color = nullptr;
    const ResParameter* color_brightness = nullptr;
    const ResParameter* diffusion_brightness = nullptr;
    const ResParameter* luminance_color = nullptr;
    const ResParameter* luminance_brightness = nullptr;
};

MaterialLayout LoadLayout(Int32 type) {
    MaterialLayout layout;
    layout.type = type;
    const DescriptionResource* res = DescriptionResourceOfType(type);
    if (!res) return layout;
    for (const ResParameter& p : res->parameters) {
        if (p.kind != ParamKind::ShaderLink) continue;
        ChannelField field{p.id, nullptr};
        for (const ResParameter& q : res->parameters)
            if (q.kind == ParamKind::Bool && p.group_id != 0 && q.group_id == p.group_id &&
                q.symbol.starts_with("MATERIAL_USE_"))
                field.on = &q;
        layout.fields.push_back(field);
        if (p.symbol == "MATERIAL_COLOR_SHADER") layout.color = field;
        if (p.symbol == "MATERIAL_DIFFUSION_SHADER") layout.diffusion = field;
        if (p.symbol == "MATERIAL_LUMINANCE_SHADER") layout.luminance = field;
    }
    layout.color_color = res->FindBySymbol("MATERIAL_COLOR_COLOR");
    layout.color_brightness = res->FindBySymbol("MATERIAL_COLOR_BRIGHTNESS");
    layout.diffusion_brightness = res->FindBySymbol("MATERIAL_DIFFUSION_BRIGHTNESS");
    layout.luminance_color = res->FindBySymbol("MATERIAL_LUMINANCE_COLOR");
    layout.luminance_brightness = res->FindBySymbol("MATERIAL_LUMINANCE_BRIGHTNESS");
    return layout;
}

// The layouts of the material types of one render, made on first need.
class MaterialLayouts {
public:
    const MaterialLayout& Of(Int32 type) {
        for (const MaterialLayout& layout : layouts_)
            if (layout.type == type) return layout;
        return layouts_.emplace_back(LoadLayout(type));
    }

private:
    std::deque<MaterialLayout> layouts_;
};

// --- Render threads ----------------------------------------------------------------------------

Int32 CoreCount() { return std::max(1, static_cast<Int32>(std::thread::hardware_concurrency())); }

// The pool threads that a picture of `rows` rows on `threads` threads calls up.
Int32 RowHelpers(Int32 rows, Int32 threads) { return std::max(0, std::min(threads, rows) - 1); }

// Runs row(y) for every y in 0..rows-1 on the calling thread and the crew's; each takes the next
// row from a shared counter. Answers the number of threads that ran. Threads that the pool
// cannot start leave their share to the others.
template <class RowFn>
Int32 ForEachRow(RenderCrew& crew, Int32 rows, const RowFn& row) {
    std::atomic<Int32> next{0};
    const std::function<void()> work = [&] {
        for (Int32 y = next.fetch_add(1, std::memory_order_relaxed); y < rows;
             y = next.fetch_add(1, std::memory_order_relaxed))
            row(y);
    };
    return crew.Run(work);
}

// --- The render protocol -----------------------------------------------------------------------

// For a shader that could not prepare: the texture that is not found, when the shader is a bitmap
// shader or links to one, as the scene names it and with every place it was looked for.
std::string MissingTexture(const BaseShader* shader, const InitRenderStruct& irs) {
    const ResParameter* file = FindParameter(Xbitmap, "BITMAPSHADER_FILENAME");
    if (!file) return std::string();
    const auto missing = [&](const BaseList2D* bitmap, const std::string& of) {
        const Filename name = GetFilename(bitmap, file);
        Filename found;
        if (!name.Content()) return "the bitmap shader" + of + " names no texture file";
        if (GenerateTexturePath(irs.docpath, name, &found)) return std::string();
        std::vector<std::string> places;
        for (const Filename& place : TextureSearchPlaces(irs.docpath, name))
            if (std::find(places.begin(), places.end(), place.GetString().GetStd()) == places.end())
                places.push_back(place.GetString().GetStd());
        std::string looked;
        for (const std::string& place : places)
            looked += (looked.empty() ? "" : ", ") + OneLine(place);
        return "the texture " + Quoted(name.GetString().GetStd()) + of +
               " is not found (looked for at " + looked + ")";
    };
    if (shader->GetType() == Xbitmap) return missing(shader, "");
    // A link shader's target, or any other shader that this one links to.
    const BaseContainer* bc = shader->GetDataInstance();
    for (Int32 i = 0; i < bc->GetCount(); ++i) {
        const GeData* d = bc->GetIndexData(i);
        if (!d || d->GetType() != DA_ALIASLINK) continue;
        const BaseList2D* target = d->GetLink(irs.doc, Xbitmap);
        if (!target) continue;
        std::string why = missing(target, " of " + Quoted(target->GetName().GetStd()));
        if (!why.empty()) return why;
    }
    return std::string();
}

// The shaders that got InitRender in this picture, in order, with their answers. A link guards
// FreeRender against a shader that was freed meanwhile.
class ShaderInits {
public:
    ~ShaderInits() {
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (it->code != INITRENDERRESULT_OK) continue;
            GeAtom* atom = it->link.GetLinkAtom(nullptr);
            if (atom == it->shader) it->shader->FreeRender();
        }
    }

    // InitRender for a shader not initialised yet; true when it was called now.
    bool Ensure(BaseShader* shader, const InitRenderStruct& irs, const BaseMaterial* material,
                Int32 frame, RenderReport* report) {
        if (Find(shader)) return false;
        Entry entry{shader, BaseLink(), INITRENDERRESULT_OK};
        entry.link.SetLink(shader);
        entries_.push_back(entry);
        const Int32 code = shader->InitRender(irs);
        entries_.back().code = code;
        if (code != INITRENDERRESULT_OK) {
            report->failures.push_back(
                {shader->GetName(), material->GetName(), frame, code, MissingTexture(shader, irs)});
            if (report->result == RENDERRESULT_OK) report->result = code;
        }
        return true;
    }

    // The slot that sampling uses for a channel's shader.
    ChannelSlot Slot(BaseShader* shader) const {
        if (!shader) return ChannelSlot{};
        const Entry* entry = Find(shader);
        if (!entry || entry->code != INITRENDERRESULT_OK) return ChannelSlot{nullptr, true};
        return ChannelSlot{shader, false};
    }

private:
    struct Entry {
        BaseShader* shader;
        BaseLink link;
        Int32 code;
    };
    const Entry* Find(const BaseShader* shader) const {
        for (const Entry& e : entries_)
            if (e.shader == shader) return &e;
        return nullptr;
    }
    std::vector<Entry> entries_;
};

bool ChannelOn(const BaseMaterial* mat, const ChannelField& field) {
    return !field.on || GetBool(mat, field.on);
}

BaseShader* ChannelShader(const BaseMaterial* mat, const ChannelField& field,
                          const BaseDocument* doc) {
    return static_cast<BaseShader*>(mat->GetDataInstance()->GetLink(field.link_id, doc, Xbase));
}

// A runaway shader that links a new shader into its channels on every InitRender stops here.
constexpr Int32 kMaxInitSweeps = 64;

// InitRender for the shaders of the materials' switched-on channels: per material in passes
// until a pass initialises nothing, and the whole sweep again while any material's InitRender
// calls initialised something (a shader may change another material's channels).
void InitMaterialShaders(const std::vector<BaseMaterial*>& materials, MaterialLayouts* layouts,
                         const InitRenderStruct& irs, Int32 frame, ShaderInits* inits,
                         RenderReport* report) {
    for (Int32 sweep = 0; sweep < kMaxInitSweeps; ++sweep) {
        bool sweep_initialised = false;
        for (BaseMaterial* mat : materials) {
            const MaterialLayout& layout = layouts->Of(mat->GetType());
            for (Int32 pass = 0; pass < kMaxInitSweeps; ++pass) {
                bool initialised = false;
                for (const ChannelField& field : layout.fields) {
                    if (!ChannelOn(mat, field)) continue;
                    BaseShader* shader = ChannelShader(mat, field, irs.doc);
                    if (shader && inits->Ensure(shader, irs, mat, frame, report))
                        initialised = true;
                }
                if (!initialised) break;
                sweep_initialised = true;
            }
        }
        if (!sweep_initialised) return;
    }
}

MaterialSlot ResolveMaterial(const BaseMaterial* mat, MaterialLayouts* layouts,
                             const BaseDocument* doc, const ShaderInits& inits) {
    const MaterialLayout& l = layouts->Of(mat->GetType());
    const auto texture = [&](const std::optional<ChannelField>& field, bool* on) {
        *on = field && ChannelOn(mat, *field);
        return *on ? inits.Slot(ChannelShader(mat, *field, doc)) : ChannelSlot{};
    };
    const Vector white(1.0, 1.0, 1.0);
    MaterialSlot slot;
    slot.color_texture = texture(l.color, &slot.color_on);
    slot.color = GetVector(mat, l.color_color, Vector(0.8, 0.8, 0.8)) *
                 GetReal(mat, l.color_brightness, 1.0);
    slot.diffusion_texture = texture(l.diffusion, &slot.diffusion_on);
    slot.diffusion = GetReal(mat, l.diffusion_brightness, 1.0);
    slot.luminance_texture = texture(l.luminance, &slot.luminance_on);
    slot.luminance =
        GetVector(mat, l.luminance_color, white) * GetReal(mat, l.luminance_brightness, 1.0);
    return slot;
}

// --- Building the scene ------------------------------------------------------------------------

// Calls fn for every object, parents before their children.
template <class Fn>
void ForEachObject(BaseList2D* first, const Fn& fn) {
    for (GeListNode* node = first; node; node = node->GetNext()) {
        fn(static_cast<BaseList2D*>(node));
        if (node->GetDown()) ForEachObject(static_cast<BaseList2D*>(node->GetDown()), fn);
    }
}

struct SceneBuilder {
    const SceneParams& params;
    BaseDocument* doc;
    RenderScene* scene;
    std::vector<BaseMaterial*> materials;  // materials[i] fills scene->materials[i + 1]

    size_t MaterialIndex(const BaseList2D* object, const ResParameter* link) {
        auto* mat =
            static_cast<BaseMaterial*>(object->GetDataInstance()->GetLink(link->id, doc, Mbase));
        if (!mat) return 0;
        for (size_t i = 0; i < materials.size(); ++i)
            if (materials[i] == mat) return i + 1;
        materials.push_back(mat);
        return materials.size();
    }

    void Gather() {
        const BaseList2D* camera = nullptr;
        const BaseList2D* light = nullptr;
        ForEachObject(doc->GetFirstObject(), [&](BaseList2D* op) {
            switch (op->GetType()) {
                case Osphere: {
                    const Float radius = GetReal(op, params.sphere_radius);
                    if (radius > 0.0)
                        scene->spheres.push_back({GetVector(op, params.sphere_position), radius,
                                                  MaterialIndex(op, params.sphere_material)});
                    break;
                }
                case Oplane: {
                    Plane plane;
                    plane.point = GetVector(op, params.plane_position);
                    plane.normal =
                        Normalize(GetVector(op, params.plane_normal), Vector(0.0, 1.0, 0.0));
                    const Vector helper = std::fabs(plane.normal.y) < 0.9 ? Vector(0.0, 1.0, 0.0)
                                                                          : Vector(0.0, 0.0, 1.0);
                    plane.u_axis = Normalize(Cross(plane.normal, helper), Vector(1.0, 0.0, 0.0));
                    plane.v_axis = Cross(plane.u_axis, plane.normal);
                    plane.material = MaterialIndex(op, params.plane_material);
                    scene->planes.push_back(plane);
                    break;
                }
                case Ocamera:
                    if (!camera) camera = op;
                    break;
                case Olight:
                    if (!light) light = op;
                    break;
                default:
                    break;
            }
        });
        // Without a camera or a light, their descriptions' defaults stand in (null nodes).
        scene->AimCamera(GetVector(camera, params.camera_position),
                         GetVector(camera, params.camera_target),
                         GetReal(camera, params.camera_fov));
        scene->light_position = GetVector(light, params.light_position);
        scene->light_color =
            GetVector(light, params.light_color) * GetReal(light, params.light_intensity);
        scene->light_shadows = GetBool(light, params.light_shadows);
    }
};

// --- Settings ------------------------------------------------------------------------------

constexpr Int32 kMaxSide = kMaxPictureSide;
constexpr Int32 kDefaultWidth = 320;
constexpr Int32 kDefaultHeight = 240;

struct Settings {
    Int32 width = kDefaultWidth;
    Int32 height = kDefaultHeight;
    Int32 threads = 1;
    Int32 flags = RENDERFLAGS_FINAL;
    bool alpha = false;  // the picture has an alpha channel: 1 where a ray hit something
    std::vector<Int32> formats;
    Int32 savebits = 0;  // SAVEBIT_* of the pictures; 0: 8 bits, float for OpenEXR
    Int32 first = 0;
    Int32 last = 0;
    Int32 step = 1;       // every step-th frame from first to last
    Int32 subframes = 1;  // pictures averaged into each frame
    Filename folder;      // empty: write nothing
    // Rows rendered, counted for the progress line; null when none is shown.
    std::atomic<Int64>* rows_done = nullptr;
    // Set to stop the render at the next row; null: runs to the end.
    const std::atomic<bool>* stop = nullptr;
    String name;
};

bool Stopped(const Settings& s) { return s.stop && s.stop->load(std::memory_order_relaxed); }

// The frame at the document's time; false when that lies beyond the frames a render can number.
bool CurrentFrame(const BaseDocument* doc, Int32* frame) {
    const Float frames = std::round(doc->GetTime().Get() * kFramesPerSecond);
    if (!(std::fabs(frames) <= std::numeric_limits<Int32>::max())) return false;
    *frame = static_cast<Int32>(frames);
    return true;
}

std::string TimeBeyondFrames(const BaseDocument* doc) {
    const BaseTime t = doc->GetTime();
    return "the document's time " + std::to_string(t.numerator) + "/" +
           std::to_string(t.denominator) + " lies beyond every frame";
}

bool Invalid(RenderReport* report, std::string why) {
    report->result = RENDERRESULT_INVALIDPARAMETERS;
    report->error = std::move(why);
    return false;
}

bool ValidName(const String& name) {
    const std::string& s = name.GetStd();
    if (s.empty() || s == "." || s == "..") return false;
    for (const char c : s)
        if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

String StemOf(const Filename& file) {
    Filename f = file.GetFile();
    f.ClearSuffix();
    return f.GetString();
}

// Options first, then the active render settings, then the defaults.
bool ResolveSettings(BaseDocument* doc, const RenderOptions& options, const SceneParams& params,
                     Settings* s, RenderReport* report) {
    const RenderData* rd = doc->GetActiveRenderData();
    s->width = options.width > 0 ? options.width
               : rd              ? GetLong(rd, params.render_width)
                                 : kDefaultWidth;
    s->height = options.height > 0 ? options.height
                : rd               ? GetLong(rd, params.render_height)
                                   : kDefaultHeight;
    if (s->width < 1 || s->width > kMaxSide || s->height < 1 || s->height > kMaxSide)
        return Invalid(report, "picture size " + std::to_string(s->width) + " x " +
                                   std::to_string(s->height) + " is outside 1 to " +
                                   std::to_string(kMaxSide));
    if (options.threads < 0) return Invalid(report, "a negative thread count");
    s->threads = options.threads > 0 ? options.threads : CoreCount();
    s->flags = options.flags;
    s->stop = options.stop;
    s->alpha = GetBool(rd, params.render_alpha);

    s->formats = options.formats;
    if (s->formats.empty()) {
        // The render settings' format cycle: PNG, TIFF, PNG 16, TIFF 16, OpenEXR half, float.
        const Int32 choice = rd ? GetLong(rd, params.render_format) : 0;
        s->formats.push_back(choice >= 4 ? FILTER_EXR : choice % 2 ? FILTER_TIF : FILTER_PNG);
        s->savebits = choice == 2 || choice == 3 || choice == 4 ? SAVEBIT_16BITCHANNELS : 0;
    }
    for (const Int32 format : s->formats)
        if (format != FILTER_PNG && format != FILTER_TIF && format != FILTER_EXR)
            return Invalid(report, "unknown picture format " + std::to_string(format));

    if (options.has_frames) {
        s->first = options.first_frame;
        s->last = options.last_frame;
        s->step = options.frame_step;
    } else if (rd) {
        s->first = GetLong(rd, params.frame_start);
        s->last = GetLong(rd, params.frame_end);
    } else if (!CurrentFrame(doc, &s->first)) {
        return Invalid(report, TimeBeyondFrames(doc));
    } else {
        s->last = s->first;
    }
    if (s->first > s->last)
        return Invalid(report, "frame range " + std::to_string(s->first) + ":" +
                                   std::to_string(s->last) + " runs backwards");
    if (s->step < 1)
        return Invalid(report, "frame step " + std::to_string(s->step) + " is below 1");
    if ((Int64{s->last} - s->first) / s->step >= kMaxFrames)
        return Invalid(report, "frame range " + std::to_string(s->first) + ":" +
                                   std::to_string(s->last) + " has more than " +
                                   std::to_string(kMaxFrames) + " frames");

    s->subframes = rd ? GetLong(rd, params.subframes) : 1;
    if (s->subframes < 1 || s->subframes > kMaxSubFrames)
        return Invalid(report, std::to_string(s->subframes) + " sub-frames are outside 1 to " +
                                   std::to_string(kMaxSubFrames));

    Filename output_file = rd ? GetFilename(rd, params.render_path) : Filename();
    if (output_file.Content() && output_file.GetString().GetStd().front() != '/' &&
        doc->GetDocumentPath().Content())
        output_file = doc->GetDocumentPath() + output_file;
    if (options.output.Content()) {
        s->folder = options.output;
    } else if (output_file.Content()) {
        s->folder =
            output_file.GetDirectory().Content() ? output_file.GetDirectory() : Filename(".");
    } else {
        s->folder = options.picture_folder;
    }
    if (options.name.Content()) {
        s->name = options.name;
    } else if (output_file.Content()) {
        s->name = StemOf(output_file);
    } else if (doc->GetDocumentName().Content()) {
        s->name = StemOf(doc->GetDocumentName());
    }
    if (!s->name.Content()) s->name = "render";
    if (s->folder.Content() && !ValidName(s->name))
        return Invalid(report, "\"" + s->name.GetStd() + "\" cannot name a picture file");
    return true;
}

// Renders the document as it stands into bmp with the crew's threads (called up for
// RowHelpers(s.height, s.threads)); mp, when given, receives the samples' multipass values.
void RenderFrame(BaseDocument* doc, const SceneParams& params, const Settings& s, Int32 frame,
                 BaseBitmap* bmp, MultipassRender* mp, RenderCrew& crew, RenderReport* report) {
    // Every pixel is written below, so a picture of the right size is used as it is: clearing it
    // anew would touch all its memory on one thread before the rows are shared out.
    const Int32 depth = s.alpha ? 32 : 24;
    const bool ready = bmp->GetBw() == s.width && bmp->GetBh() == s.height && bmp->GetBt() == depth;
    const Int32 init = ready ? IMAGERESULT_OK : bmp->Init(s.width, s.height, depth);
    if (init != IMAGERESULT_OK || !bmp->SetData(BITMAPDATA_KIT_LINEAR_COLOR, GeData(Int32{1}))) {
        report->result = RENDERRESULT_OUTOFMEMORY;
        report->error = "no memory for a picture of " + std::to_string(s.width) + " x " +
                        std::to_string(s.height);
        return;
    }
    RenderScene scene;
    scene.time = doc->GetTime().Get();
    SceneBuilder builder{params, doc, &scene, {}};
    builder.Gather();

    InitRenderStruct irs;
    irs.doc = doc;
    irs.flags = s.flags;
    irs.thread_count = s.threads;
    irs.docpath = doc->GetDocumentPath();
    irs.time = doc->GetTime();
    ShaderInits inits;  // FreeRender when it goes out of scope
    MaterialLayouts layouts;
    InitMaterialShaders(builder.materials, &layouts, irs, frame, &inits, report);
    for (const BaseMaterial* mat : builder.materials)
        scene.materials.push_back(ResolveMaterial(mat, &layouts, doc, inits));

    const Int32 width = s.width;
    const Int32 height = s.height;
    const bool multipass = mp && mp->Active();
    const bool alpha = bmp->HasAlpha();
    const Int32 threads = ForEachRow(crew, height, [&](Int32 y) {
        if (Stopped(s)) return;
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
            if (unsampled < x) mp->ClearPixels(y, unsampled, x);
            unsampled = x + 1;
            MultipassRecord* record = mp->BeginSample(y);
            HostPassValues passes;
            bmp->SetPixelColor(x, y, scene.Shade(ray, hit, record, &passes));
            mp->EndSample(y, x, passes);
        }
        if (multipass && unsampled < width) mp->ClearPixels(y, unsampled, width);
        if (s.rows_done) s.rows_done->fetch_add(1, std::memory_order_relaxed);
    });
    report->threads = std::max(report->threads, threads);
    report->samples += static_cast<Int64>(width) * height;
}

bool SameTime(const BaseTime& a, const BaseTime& b) {
    // Wide enough that no product of two times overflows.
    __extension__ using Wide = __int128;
    return Wide{a.numerator} * b.denominator == Wide{b.numerator} * a.denominator;
}

void Fail(RenderReport* report, Int32 result, std::string why) {
    report->result = result;
    report->error = std::move(why);
}

RenderReport Failed(Int32 result, std::string why) {
    RenderReport report;
    Fail(&report, result, std::move(why));
    return report;
}

// A frame of several sub-frames, each at its own time between the frame and the next, each
// within the video posts' sub-frame stage; the frame's picture and layers are their average.
// false when a video post failed or memory ran out (the report says which).
template <class Stage>
bool RenderSubFrames(BaseDocument* doc, const SceneParams& params, const Settings& s, Int32 frame,
                     MultipassRender* mp, const Stage& stage, BaseTime* time,
                     RenderReport* report) {
    for (Int32 k = 0; k < s.subframes; ++k) {
        RenderCrew crew(RowHelpers(s.height, s.threads));
        if (k > 0) {
            *time = BaseTime{Int64{frame} * s.subframes + k, Int64{kFramesPerSecond} * s.subframes};
            doc->SetTime(*time);
            doc->ExecutePasses(nullptr, true, true, true, 0);
        }
        if (!stage(VIDEOPOSTCALL_SUBFRAME, true, frame, k)) return false;
        RenderFrame(doc, params, s, frame, mp->Image(), mp, crew, report);
        if (report->result > RENDERRESULT_OK || Stopped(s)) return true;
        if (!mp->AddSubFrame()) {
            Fail(report, RENDERRESULT_OUTOFMEMORY, "no memory for the sub-frames' sum");
            return false;
        }
        if (!stage(VIDEOPOSTCALL_SUBFRAME, false, frame, k)) return false;
    }
    mp->StoreAverage();
    return true;
}

bool MakeFolder(const Filename& folder, std::string* why) {
    std::error_code ec;
    std::filesystem::create_directories(folder.GetString().GetStd(), ec);
    if (!ec) return true;
    *why = "cannot make the folder " + OneLine(folder.GetString().GetStd()) + ": " + ec.message();
    return false;
}

// What a frame's record says made it: the kind of render, the size, and a digest of the scene's
// content and of every setting that decides which files the frame writes and what they hold.
// Folders are left out (the record lists where its files lie), so that a shot's folder moved as
// a whole keeps its records.
FrameRecordKey RecordKey(const RenderOptions& options, const Settings& s, const String& pass_stem) {
    std::string decides = options.scene_digest + "\nformats";
    for (const Int32 format : s.formats) decides += " " + std::to_string(format);
    decides += "\nsubframes " + std::to_string(s.subframes) + "\nalpha " + std::to_string(s.alpha) +
               "\nname " + s.name.GetStd() + "\npasses " + pass_stem.GetStd();
    return {(s.flags & RENDERFLAGS_FINAL) == 0, s.width, s.height, RecordDigest(decides)};
}

// Where a render's pass files go: the output folder that the options give, else the folder of
// the render settings' multipass image (relative to the document's folder), else the pictures'
// folder; empty: none are written. The names begin with the multipass image's name, else the
// pictures' name. *video_post_path: the multipass image path that the video posts see, the
// settings' file name in the output folder (made absolute, as a relative path would be taken
// relative to the document's folder); empty: the settings' own.
void PassFileTarget(const BaseDocument* doc, const RenderOptions& options, const Settings& s,
                    Filename* folder, String* stem, Filename* video_post_path) {
    const RenderData* rd = doc->GetActiveRenderData();
    Filename path = rd ? rd->GetDataInstance()->GetFilename(RDATA_MULTIPASS_FILENAME) : Filename();
    if (path.Content() && path.GetString().GetStd().front() != '/' &&
        doc->GetDocumentPath().Content())
        path = doc->GetDocumentPath() + path;
    // A path that names a folder ("dir/", ".", "..", "/") puts the files into that folder.
    const std::string text = path.GetString().GetStd();
    const std::string file = path.GetFile().GetString().GetStd();
    const bool names_folder =
        path.Content() && (text.back() == '/' || file.empty() || file == "." || file == "..");
    *stem = path.Content() && !names_folder && ValidName(StemOf(path)) ? StemOf(path) : s.name;
    *video_post_path = Filename();
    if (options.output.Content() && path.Content()) {
        std::error_code ec;
        const std::filesystem::path absolute =
            std::filesystem::absolute(options.output.GetString().GetStd(), ec);
        if (!ec)
            *video_post_path = names_folder ? Filename(String(absolute.string() + "/"))
                                            : Filename(String(absolute.string())) + path.GetFile();
    }
    if (options.output.Content())
        *folder = options.output;
    else if (names_folder)
        *folder = path;
    else if (path.Content())
        *folder = path.GetDirectory().Content() ? path.GetDirectory() : Filename(".");
    else
        *folder = s.folder;
}

RenderReport RenderDocumentFrames(BaseDocument* doc, const RenderOptions& options) {
    SceneParams params;
    Settings s;
    std::string why;
    if (!doc) return Failed(RENDERRESULT_INVALIDPARAMETERS, "no document");
    if (!LoadSceneParams(&params, &why)) return Failed(RENDERRESULT_INVALIDPARAMETERS, why);
    RenderReport report;
    if (!ResolveSettings(doc, options, params, &s, &report)) return report;
    if (!options.write_files) s.folder = Filename();
    if (s.folder.Content() && !MakeFolder(s.folder, &why))
        return Failed(RENDERRESULT_SAVINGFAILED, why);
    BeginRenderFiles();
    Filename pass_folder;
    String pass_stem;
    Filename video_post_path;
    PassFileTarget(doc, options, s, &pass_folder, &pass_stem, &video_post_path);
    if (!options.write_files) pass_folder = Filename();
    MultipassRender mp;
    if (!mp.Prepare(doc, s.width, s.height, s.alpha, (s.flags & RENDERFLAGS_FINAL) != 0, &why,
                    video_post_path))
        return Failed(RENDERRESULT_OUTOFMEMORY, why);
    BaseBitmap* bmp = mp.Image();
    // The pass files' folder is made as the pictures' is, before anything is written.
    if (mp.Active() && pass_folder.Content() && !MakeFolder(pass_folder, &why))
        return Failed(RENDERRESULT_SAVINGFAILED, why);
    const Filename record_folder = s.folder.Content() ? s.folder : pass_folder;
    const FrameRecordKey key = RecordKey(options, s, pass_stem);
    // Layers that could not be made leave every frame without some of its passes.
    const std::string layers_lost = mp.LostLayers() > 0
                                        ? std::to_string(mp.LostLayers()) +
                                              (mp.LostLayers() == 1 ? " layer" : " layers") +
                                              " that video posts asked for could not be made"
                                        : std::string();

    const BaseTime original = doc->GetTime();
    BaseTime last_time = original;
    const Int32 total = static_cast<Int32>((Int64{s.last} - s.first) / s.step + 1);
    std::optional<ProgressMeter> meter;
    if (options.progress && isatty(STDERR_FILENO) != 0) {
        meter.emplace(stderr, total, Int64{s.height} * s.subframes);
        s.rows_done = meter->Rows();
    }
    const auto stage = [&](Int32 vp, bool open, Int32 frame, Int32 subframe = 0) {
        const Int32 code = mp.Execute(vp, open, frame, subframe);
        if (code != RENDERRESULT_OK && report.result == RENDERRESULT_OK)
            Fail(&report, code, "a video post failed (" + RenderResultName(code) + ")");
        return code == RENDERRESULT_OK;
    };
    if (stage(VIDEOPOSTCALL_FRAMESEQUENCE, true, s.first)) {
        // Counted rather than compared with the last frame, which may be the largest Int32.
        for (Int32 i = 0; i < total; ++i) {
            const Int32 frame = static_cast<Int32>(s.first + Int64{i} * s.step);
            const Filename record = FrameRecordName(record_folder, s.name, frame);
            FrameRecordCheck check;
            if (options.skip_existing && record_folder.Content())
                check = CheckFrameRecord(record, key);
            if (check.complete) {
                report.skipped.push_back(frame);
                report.complete.push_back(frame);
                GePrint(String("frame " + std::to_string(frame) + " skipped: its files exist"));
                continue;
            }
            if (Stopped(s)) {
                Fail(&report, RENDERRESULT_USERBREAK, "stopped");
                report.stopped_at = frame;
                break;
            }
            if (!layers_lost.empty() && !options.write_failed_frames) {
                Fail(&report, RENDERRESULT_OUTOFMEMORY,
                     "frame " + std::to_string(frame) + " failed: " + layers_lost);
                break;
            }
            const std::size_t failures_before = report.failures.size();
            const auto frame_start = std::chrono::steady_clock::now();
            const std::size_t files_before = report.files.size();
            if (meter) meter->StartFrame(i, frame);
            // A frame of one picture calls up its render threads before the document executes,
            // so that they are awake when the rows begin.
            std::optional<RenderCrew> crew;
            if (s.subframes == 1) crew.emplace(RowHelpers(s.height, s.threads));
            last_time = BaseTime{frame, kFramesPerSecond};
            doc->SetTime(last_time);
            doc->ExecutePasses(nullptr, true, true, true, 0);
            if (!stage(VIDEOPOSTCALL_FRAME, true, frame)) break;
            if (crew) {
                RenderFrame(doc, params, s, frame, bmp, &mp, *crew, &report);
            } else if (!RenderSubFrames(doc, params, s, frame, &mp, stage, &last_time, &report)) {
                break;
            }
            if (report.result > RENDERRESULT_OK) break;  // the picture itself failed
            if (Stopped(s)) {
                // The frame's rows are not all there: it writes nothing.
                Fail(&report, RENDERRESULT_USERBREAK, "stopped");
                report.stopped_at = frame;
                break;
            }
            // A shader that could not prepare left its channels black: the frame is not right.
            const bool failed = report.failures.size() > failures_before || !layers_lost.empty();
            if (failed && !options.write_failed_frames) break;
            ++report.frames;
            if (options.frame_image) options.frame_image(frame, *mp.Image());
            std::vector<MultipassRender::PictureFile> pictures;
            if (s.folder.Content())
                for (const Int32 format : s.formats)
                    pictures.push_back(
                        {FrameFileName(s.folder, s.name, frame, format), format, s.savebits});
            // The frame's stage closes only once its files exist.
            const double render_seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - frame_start)
                    .count();
            if (!mp.SaveFrame(pictures, pass_folder, pass_stem, frame, render_seconds,
                              &report.files, &why)) {
                Fail(&report, RENDERRESULT_SAVINGFAILED, why);
                break;
            }
            const bool closed = stage(VIDEOPOSTCALL_FRAME, false, frame);
            // The files that no video post renamed take the names the host gave them.
            if (!SettleFilesInFlight(&why)) {
                Fail(&report, RENDERRESULT_SAVINGFAILED, why);
                break;
            }
            if (!closed) break;
            // Only now do the frame's files carry their final names. A failed frame written all
            // the same is never recorded as done; an older record of it goes.
            if (failed) {
                report.unrecorded.push_back(frame);
                if (record_folder.Content()) ::unlink(record.GetString().GetStd().c_str());
            } else if (record_folder.Content()) {
                std::vector<Filename> files;
                for (std::size_t k = files_before; k < report.files.size(); ++k)
                    files.push_back(CurrentFileName(report.files[k]));
                if (!WriteFrameRecord(record, key, files, &why)) {
                    Fail(&report, RENDERRESULT_SAVINGFAILED, why);
                    break;
                }
            }
            if (!failed) report.complete.push_back(frame);
            const std::vector<Filename> frame_files(
                report.files.begin() + static_cast<std::ptrdiff_t>(files_before),
                report.files.end());
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - frame_start)
                    .count();
            // A console that is no terminal (a file, a pipe, a farm's log), or one that the
            // progress line does not share, gets one line per finished frame as it finishes.
            const bool frame_line = options.progress && !(meter && ConsoleEchoesToTerminal());
            const std::string again = check.why.empty() ? "" : "rendered again: " + check.why;
            const auto report_frame = [&] {
                if (options.frame_done) options.frame_done(frame, frame_files);
                std::string line = FrameDoneLine(frame, seconds, frame_files.size());
                if (frame_line && !again.empty()) line += " (" + again + ")";
                if (frame_line)
                    GePrint(String(line));
                else if (options.progress && !again.empty())
                    GePrint(String("frame " + std::to_string(frame) + " " + again));
            };
            if (meter)
                meter->PrintAbove(report_frame);
            else
                report_frame();
        }
        stage(VIDEOPOSTCALL_FRAMESEQUENCE, false,
              static_cast<Int32>(s.first + Int64{total - 1} * s.step));
    }
    // A frame that failed while saving leaves the files it wrote under their names, not hidden.
    if (!SettleFilesInFlight(&why) && report.result == RENDERRESULT_OK)
        Fail(&report, RENDERRESULT_SAVINGFAILED, why);
    if (!layers_lost.empty() && report.result == RENDERRESULT_OK)
        Fail(&report, RENDERRESULT_OUTOFMEMORY, layers_lost);
    meter.reset();
    // The document gets back its time as it was written: the same moment in other numbers would
    // still change what is saved.
    doc->SetTime(original);
    if (!SameTime(last_time, original)) doc->ExecutePasses(nullptr, true, true, true, 0);
    return report;
}

}  // namespace

// --- Entry points ------------------------------------------------------------------------------

RenderReport RenderDocument(BaseDocument* doc, const RenderOptions& options) {
    try {
        return RenderDocumentFrames(doc, options);
    } catch (const std::bad_alloc&) {
        return Failed(RENDERRESULT_OUTOFMEMORY, "out of memory");
    }
}

RenderReport RenderPicture(BaseDocument* doc, const RenderOptions& options, BaseBitmap* bmp) {
    RenderReport report;
    try {
        SceneParams params;
        Settings s;
        std::string why;
        if (!doc || !bmp) {
            Fail(&report, RENDERRESULT_INVALIDPARAMETERS, "no document or no bitmap");
        } else if (!LoadSceneParams(&params, &why)) {
            Fail(&report, RENDERRESULT_INVALIDPARAMETERS, why);
        } else if (ResolveSettings(doc, options, params, &s, &report)) {
            Int32 frame = 0;
            if (CurrentFrame(doc, &frame)) {
                RenderCrew crew(RowHelpers(s.height, s.threads));
                RenderFrame(doc, params, s, frame, bmp, nullptr, crew, &report);
                if (report.result <= RENDERRESULT_OK) ++report.frames;
            } else
                Fail(&report, RENDERRESULT_INVALIDPARAMETERS, TimeBeyondFrames(doc));
        }
    } catch (const std::bad_alloc&) {
        Fail(&report, RENDERRESULT_OUTOFMEMORY, "out of memory");
    }
    return report;
}

Filename FrameFileName(const Filename& folder, const String& name, Int32 frame, Int32 format) {
    // Pre-roll frames carry a minus sign before the same four digits.
    char digits[24];
    std::snprintf(digits, sizeof(digits), "%s%04lld", frame < 0 ? "-" : "",
                  std::llabs(static_cast<long long>(frame)));
    return folder + Filename(name + "_" + digits + "." + FormatSuffix(format));
}

bool ParseFrameRange(std::string_view text, FrameRange* range, std::string* why) {
    const auto number = [](std::string_view part, bool sign, Int32* out) {
        const bool negative = sign && part.starts_with('-');
        if (negative) part.remove_prefix(1);
        if (part.empty() || part.size() > 9) return false;
        Int32 value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        *out = negative ? -value : value;
        return true;
    };
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t colon = text.find(':', from);
        parts.push_back(text.substr(from, colon - from));
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    FrameRange r;
    const bool ok = parts.size() <= 3 && number(parts[0], true, &r.first) &&
                    number(parts.size() > 1 ? parts[1] : parts[0], true, &r.last) &&
                    (parts.size() < 3 || number(parts[2], false, &r.step)) && r.step >= 1 &&
                    r.first <= r.last;
    if (!ok) {
        if (why)
            *why = "\"" + std::string(text) +
                   "\" is no frame range (FIRST:LAST, FIRST:LAST:STEP or FRAME, FIRST <= LAST, "
                   "STEP >= 1)";
        return false;
    }
    *range = r;
    return true;
}

std::string RenderResultName(Int32 code) {
    switch (code) {
        case RENDERRESULT_OK:
            return "RENDERRESULT_OK";
        case RENDERRESULT_OUTOFMEMORY:
            return "RENDERRESULT_OUTOFMEMORY";
        case RENDERRESULT_SAVINGFAILED:
            return "RENDERRESULT_SAVINGFAILED";
        case RENDERRESULT_USERBREAK:
            return "RENDERRESULT_USERBREAK";
        case RENDERRESULT_INVALIDPARAMETERS:
            return "RENDERRESULT_INVALIDPARAMETERS";
        case INITRENDERRESULT_OUTOFMEMORY:
            return "INITRENDERRESULT_OUTOFMEMORY";
        case INITRENDERRESULT_ASSETMISSING:
            return "INITRENDERRESULT_ASSETMISSING";
        case INITRENDERRESULT_UNKNOWNERROR:
            return "INITRENDERRESULT_UNKNOWNERROR";
        case INITRENDERRESULT_THREADEDLOCK:
            return "INITRENDERRESULT_THREADEDLOCK";
        default:
            return "render result " + std::to_string(code);
    }
}

}  // namespace kit

Int32 RenderShaderPreview(const Filename& docpath, BaseShader* shader,
                          [[maybe_unused]] BaseShader* hostshader, [[maybe_unused]] BaseThread* bt,
                          BaseBitmap* bmp, BaseDocument* doc, Float time, Int32 flags) {
    if (!shader || !bmp || bmp->GetBw() <= 0 || bmp->GetBh() <= 0)
        return RENDERRESULT_INVALIDPARAMETERS;
    try {
        const Int32 threads = kit::CoreCount();
        InitRenderStruct irs;
        irs.doc = doc;
        irs.flags = RENDERFLAGS_PREVIEWRENDER | flags;
        irs.thread_count = threads;
        irs.docpath = docpath;
        irs.time = BaseTime{std::llround(time * 1000000.0), 1000000};
        // The render threads wake while the shader is prepared.
        kit::RenderCrew crew(kit::RowHelpers(bmp->GetBh(), threads));
        const Int32 code = shader->InitRender(irs);
        if (code != INITRENDERRESULT_OK) return code;
        struct FreeGuard {
            BaseShader* shader;
            ~FreeGuard() { shader->FreeRender(); }
        } guard{shader};
        const Int32 width = bmp->GetBw();
        const Int32 height = bmp->GetBh();
        kit::ForEachRow(crew, height, [&](Int32 y) {
            for (Int32 x = 0; x < width; ++x) {
                ChannelData cd;
                cd.p = Vector((x + 0.5) / width, (y + 0.5) / height, 0.0);
                cd.n = Vector(0.0, 0.0, -1.0);
                cd.d = Vector(0.0, 0.0, 1.0);
                cd.t = time;
                bmp->SetPixelColor(x, y, shader->Sample(&cd));
            }
        });
        return RENDERRESULT_OK;
    } catch (const std::bad_alloc&) {
        return RENDERRESULT_OUTOFMEMORY;
    }
}
