// Building the render's scene: parameters by symbol, material layouts, the render protocol for
// the materials' shaders, and the gathering of the document's objects.
#include "render/kit_render_build.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>

#include "core/kit_resource.h"
#include "core/kit_text.h"
#include "core/kit_world.h"

namespace kit {
namespace {

// Stores the lookup's result in *out even when it is null, and writes *why only on failure, so a
// caller may chain calls and keep the message of the one that failed.
bool FindParam(Int32 type, std::string_view symbol, const ResParameter** out, std::string* why) {
    *out = FindParameter(type, symbol);
    if (*out) return true;
    *why =
        "the host's description of type " + std::to_string(type) + " lacks " + std::string(symbol);
    return false;
}

}  // namespace

bool LoadSceneParams(SceneParams* p, std::string* why) {
    // The && chain stops at the first missing symbol: *why names that one, and the members after
    // it are left unset. After a false answer nothing in *p may be used.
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
    // Lets callers pass a parameter that a type's description lacks, such as a null MaterialLayout
    // member; the getters below then answer their fallback.
    if (!p) return nullptr;
    const GeData* data = node ? node->GetDataInstance()->GetDataPointer(p->id) : nullptr;
    if (data) return data;
    // DA_NIL marks a description without a default. The default is handed out by address, so the
    // pointer is good only as long as the description itself.
    return p->default_value.GetType() != DA_NIL ? &p->default_value : nullptr;
}
// The fallback counts only when neither the node nor the description has a value. A description's
// default therefore wins over the fallback that a caller passes here.
Vector GetVector(const BaseList2D* node, const ResParameter* p, const Vector& fallback) {
    const GeData* d = Value(node, p);
    return d ? d->GetVector() : fallback;
}
Float GetReal(const BaseList2D* node, const ResParameter* p, Float fallback) {
    const GeData* d = Value(node, p);
    return d ? d->GetReal() : fallback;
}
Int32 GetLong(const BaseList2D* node, const ResParameter* p) {
    const GeData* d = Value(node, p);
    return d ? d->GetLong() : 0;
}
bool GetBool(const BaseList2D* node, const ResParameter* p, bool fallback) {
    const GeData* d = Value(node, p);
    return d ? d->GetBool() : fallback;
}
Filename GetFilename(const BaseList2D* node, const ResParameter* p) {
    const GeData* d = Value(node, p);
    return d ? d->GetFilename() : Filename();
}

namespace {

// --- Materials -----------------------------------------------------------------------------

// A shader field of a material type with the switch of its channel: the Boolean "MATERIAL_USE_"
// parameter of the field's group (null: the channel is always on).
struct ChannelField {
    // Id of the container entry that holds the link to the channel's shader.
    Int32 link_id = 0;
    const ResParameter* on = nullptr;
};

// What the renderer reads of a material type, from its description: every shader field, and
// the fields and values of the Color, Diffusion and Luminance channels (none or null when the
// type lacks them).
struct MaterialLayout {
    // Key by which MaterialLayouts finds the layout again. The pointers below lead into the type's
    // description, which must outlive the layout.
    Int32 type = 0;
    std::vector<ChannelField> fields;
    std::optional<ChannelField> color, diffusion, luminance;
    const ResParameter* color_color = nullptr;
    const ResParameter* color_brightness = nullptr;
    const ResParameter* diffusion_brightness = nullptr;
    const ResParameter* luminance_color = nullptr;
    const ResParameter* luminance_brightness = nullptr;
};

// Walks the type's parameters once for the shader links, looking up each one's switch by its
// group, then fetches the plain values by symbol. Symbols that the description lacks stay null,
// which Value accepts.
MaterialLayout LoadLayout(Int32 type) {
    MaterialLayout layout;
    layout.type = type;
    const DescriptionResource* res = DescriptionResourceOfType(type);
    // A type without a description still gets a layout that carries its type, so it is cached like
    // the others. Its materials then have no shader fields, their channels are off and their
    // values come from the fallbacks in ResolveMaterial.
    if (!res) return layout;
    for (const ResParameter& p : res->parameters) {
        if (p.kind != ParamKind::ShaderLink) continue;
        ChannelField field{p.id, nullptr};
        // Pairs a link with the switch in its own group: a shader link in group 7 gets the Bool
        // "MATERIAL_USE_..." that also has group 7. Group 0 is taken as no group, so links there
        // get no switch and count as always on. If a group held several such Bools, the last would
        // be used.
        for (const ResParameter& q : res->parameters)
            if (q.kind == ParamKind::Bool && p.group_id != 0 && q.group_id == p.group_id &&
                q.symbol.starts_with("MATERIAL_USE_"))
                field.on = &q;
        layout.fields.push_back(field);
        // The three channels get copies of the field, switch included. They also stay in fields,
        // which is the list that InitMaterialShaders walks, so a channel's shader is prepared and
        // later resolved from the same link id.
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
    // The reference stays valid while further types are added, and lasts as long as this object. A
    // linear search is enough for the few types a render uses.
    const MaterialLayout& Of(Int32 type) {
        for (const MaterialLayout& layout : layouts_)
            if (layout.type == type) return layout;
        return layouts_.emplace_back(LoadLayout(type));
    }

private:
    // A deque, because emplace_back leaves references to its existing elements valid; a vector
    // would move them when it grows.
    std::deque<MaterialLayout> layouts_;
};

// --- The render protocol -----------------------------------------------------------------------

// For a shader that could not prepare: the texture that is not found, when the shader is a bitmap
// shader or links to one, as the scene names it and with every place it was looked for.
std::string MissingTexture(const BaseShader* shader, const InitRenderStruct& irs) {
    // An empty answer means that no missing texture explains the failure. The report entry is then
    // made with an empty text.
    const ResParameter* file = FindParameter(Xbitmap, "BITMAPSHADER_FILENAME");
    if (!file) return std::string();
    const auto missing = [&](const BaseList2D* bitmap, const std::string& of) {
        const Filename name = GetFilename(bitmap, file);
        Filename found;
        // An unset file name is reported on its own, before any search, since there would be no
        // name to quote.
        if (!name.Content()) return "the bitmap shader" + of + " names no texture file";
        // The texture can be found, so the shader failed for some other reason and this bitmap is
        // no explanation.
        if (GenerateTexturePath(irs.docpath, name, &found)) return std::string();
        std::vector<std::string> places;
        // The same place can come up more than once among the candidates. Each is listed once, in
        // the order of the search.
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
    // Looks one link deep: the bitmap shaders that this shader links to directly, not what those
    // link to in turn. The first one with a missing texture ends the search.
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

}  // namespace

ShaderInits::~ShaderInits() {
    // Reverse order, so that a shader prepared later, perhaps on top of an earlier one, is
    // released first. Entries with a failed InitRender are skipped, as they have nothing to free.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->code != INITRENDERRESULT_OK) continue;
        // The stored pointer may be stale by now, so it is only compared with what the link
        // resolves to and is called through only when both agree.
        GeAtom* atom = it->link.GetLinkAtom(nullptr);
        if (atom == it->shader) it->shader->FreeRender();
    }
}

// Each shader is tried once per picture, however many channels or materials share it. A failed one
// is remembered as well, so true means "called now", not "succeeded", and the report names the
// material through which the shader was first reached.
bool ShaderInits::Ensure(BaseShader* shader, const InitRenderStruct& irs,
                         const BaseMaterial* material, Int32 frame, RenderReport* report) {
    if (Find(shader)) return false;
    Entry entry{shader, BaseLink(), INITRENDERRESULT_OK};
    entry.link.SetLink(shader);
    // Recorded before InitRender is called: if memory for the entry runs out, the exception leaves
    // no prepared shader that the destructor does not know of.
    entries_.push_back(entry);
    const Int32 code = shader->InitRender(irs);
    entries_.back().code = code;
    if (code != INITRENDERRESULT_OK) {
        report->failures.push_back(
            {shader->GetName(), material->GetName(), frame, code, MissingTexture(shader, irs)});
        // The first failure decides the picture's result; later ones only add to the failures
        // list.
        if (report->result == RENDERRESULT_OK) report->result = code;
    }
    return true;
}

// Tells three cases apart: no shader linked gives an empty slot, a prepared shader gives a slot
// with it, and a shader that failed or was never initialised gives a null shader with the flag
// set. Sampling can thus distinguish a broken texture from none, and never gets an unprepared
// shader.
ChannelSlot ShaderInits::Slot(BaseShader* shader) const {
    if (!shader) return ChannelSlot{};
    const Entry* entry = Find(shader);
    if (!entry || entry->code != INITRENDERRESULT_OK) return ChannelSlot{nullptr, true};
    return ChannelSlot{shader, false};
}

const ShaderInits::Entry* ShaderInits::Find(const BaseShader* shader) const {
    // Compares addresses only and does not touch the shaders, so a stale entry does no harm here.
    for (const Entry& e : entries_)
        if (e.shader == shader) return &e;
    return nullptr;
}

namespace {

bool ChannelOn(const BaseMaterial* mat, const ChannelField& field) {
    return !field.on || GetBool(mat, field.on);
}

BaseShader* ChannelShader(const BaseMaterial* mat, const ChannelField& field,
                          const BaseDocument* doc) {
    // Asks for a link to an Xbase node, which is what the cast relies on. The answer is null for
    // an empty link, and callers check for that.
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
    // Works towards a state where nothing new turns up. With one material and one shader, sweep 0
    // initialises it in pass 0 and finds nothing in pass 1, then sweep 1 finds nothing and
    // returns. The loop ends because Ensure answers true only once per shader; the limit is for
    // shaders that keep making new ones.
    for (Int32 sweep = 0; sweep < kMaxInitSweeps; ++sweep) {
        bool sweep_initialised = false;
        for (BaseMaterial* mat : materials) {
            const MaterialLayout& layout = layouts->Of(mat->GetType());
            for (Int32 pass = 0; pass < kMaxInitSweeps; ++pass) {
                bool initialised = false;
                for (const ChannelField& field : layout.fields) {
                    // The switch and the link are read again in each pass, since an InitRender
                    // call may have changed either. A channel that is switched off does not get
                    // its shader prepared.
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

// Must run after InitMaterialShaders, because Slot marks a shader that has not been initialised as
// failed. Colours and brightness are filled in even for a channel that is off, so readers have to
// check the _on flags.
MaterialSlot ResolveMaterial(const BaseMaterial* mat, MaterialLayouts* layouts,
                             const BaseDocument* doc, const ShaderInits& inits) {
    const MaterialLayout& l = layouts->Of(mat->GetType());
    // A channel that the type lacks counts as off. An off channel gets an empty slot, so its
    // shader is neither looked up nor reported as failed.
    const auto texture = [&](const std::optional<ChannelField>& field, bool* on) {
        *on = field && ChannelOn(mat, *field);
        return *on ? inits.Slot(ChannelShader(mat, *field, doc)) : ChannelSlot{};
    };
    const Vector white(1.0, 1.0, 1.0);
    MaterialSlot slot;
    slot.color_texture = texture(l.color, &slot.color_on);
    // The brightness is multiplied in here, so sampling sees one colour: (0.8, 0.4, 0) at
    // brightness 0.5 becomes (0.4, 0.2, 0). The product is not clamped. The grey of 0.8 is used
    // only when the type offers no colour at all.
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
    // Siblings are walked in a loop and children by recursion, so the stack grows with the depth
    // of the hierarchy, not with the number of objects.
    for (GeListNode* node = first; node; node = node->GetNext()) {
        fn(static_cast<BaseList2D*>(node));
        if (node->GetDown()) ForEachObject(static_cast<BaseList2D*>(node->GetDown()), fn);
    }
}

// Gather fills the geometry and, on the way, collects the materials in the order of first use. The
// material slots themselves are pushed later by BuildRenderScene, in that same order, or the
// indices stored in the objects would point at the wrong slots.
struct SceneBuilder {
    const SceneParams& params;
    BaseDocument* doc;
    RenderScene* scene;
    std::vector<BaseMaterial*> materials;  // materials[i] fills scene->materials[i + 1]

    size_t MaterialIndex(const BaseList2D* object, const ResParameter* link) {
        auto* mat =
            static_cast<BaseMaterial*>(object->GetDataInstance()->GetLink(link->id, doc, Mbase));
        // Index 0 stands for "no material". Real ones count from 1: the first material met gets 1,
        // the second 2, and an object that uses the first again gets 1 as well. This relies on
        // scene->materials already holding its entry 0 before the others are pushed.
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
                    // Spheres without a positive radius are left out. Their material is not
                    // registered either, so its shaders get no InitRender on their account.
                    if (radius > 0.0)
                        scene->spheres.push_back({GetVector(op, params.sphere_position), radius,
                                                  MaterialIndex(op, params.sphere_material)});
                    break;
                }
                case Oplane:
                    scene->AddPlane(GetVector(op, params.plane_position),
                                    GetVector(op, params.plane_normal),
                                    MaterialIndex(op, params.plane_material));
                    break;
                case Ocamera:
                    // The first camera in document order wins, with parents before children;
                    // further ones are ignored. The light below is chosen the same way.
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

}  // namespace

void BuildRenderScene(const SceneParams& params, const InitRenderStruct& irs, Int32 frame,
                      RenderScene* scene, ShaderInits* inits, RenderReport* report) {
    BaseDocument* doc = irs.doc;
    scene->time = doc->GetTime().Get();
    SceneBuilder builder{params, doc, scene, {}};
    // The order matters: Gather finds the materials, their shaders are then initialised, and only
    // after that are the slots resolved. Values that an InitRender changes in a material are
    // therefore seen, while changes to objects come too late for this picture.
    builder.Gather();
    MaterialLayouts layouts;
    InitMaterialShaders(builder.materials, &layouts, irs, frame, inits, report);
    for (const BaseMaterial* mat : builder.materials)
        scene->materials.push_back(ResolveMaterial(mat, &layouts, doc, *inits));
}

}  // namespace kit
