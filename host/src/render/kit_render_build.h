// Building the render's scene from a document: the parameters of the scene's node types, the
// objects the camera sees, and the render protocol for the shaders of their materials (see
// kit_render.h for the order of InitRender and FreeRender).
#pragma once

#include <string>
#include <vector>

#include "api_render.h"
#include "render/kit_render.h"
#include "render/kit_render_scene.h"

namespace kit {

struct ResParameter;

// The parameters of the host's object and render-settings types that the renderer reads.
struct SceneParams {
    const ResParameter *sphere_position, *sphere_radius, *sphere_material;
    const ResParameter *plane_position, *plane_normal, *plane_material;
    const ResParameter *camera_position, *camera_target, *camera_fov;
    const ResParameter *light_position, *light_color, *light_intensity, *light_shadows;
    const ResParameter *render_width, *render_height, *render_path, *render_format;
    const ResParameter *render_alpha, *frame_start, *frame_end, *subframes;
};

// Finds them by symbol in the host's resources; false with *why when one is missing.
bool LoadSceneParams(SceneParams* p, std::string* why);

// A node's value of a parameter: its container's entry, else (and for a null node) the
// description's default; null when there is neither (or no such parameter).
const GeData* Value(const BaseList2D* node, const ResParameter* p);
Vector GetVector(const BaseList2D* node, const ResParameter* p, const Vector& fallback = {});
Float GetReal(const BaseList2D* node, const ResParameter* p, Float fallback = 0.0);
Int32 GetLong(const BaseList2D* node, const ResParameter* p);
bool GetBool(const BaseList2D* node, const ResParameter* p, bool fallback = false);
Filename GetFilename(const BaseList2D* node, const ResParameter* p);

// The shaders that got InitRender in this picture, in order, with their answers. A link guards
// FreeRender against a shader that was freed meanwhile.
class ShaderInits {
public:
    ShaderInits() = default;
    // FreeRender for every shader whose InitRender succeeded, in reverse order.
    ~ShaderInits();
    ShaderInits(const ShaderInits&) = delete;
    ShaderInits& operator=(const ShaderInits&) = delete;

    // InitRender for a shader not initialised yet; true when it was called now.
    bool Ensure(BaseShader* shader, const InitRenderStruct& irs, const BaseMaterial* material,
                Int32 frame, RenderReport* report);

    // The slot that sampling uses for a channel's shader.
    ChannelSlot Slot(BaseShader* shader) const;

private:
    struct Entry {
        BaseShader* shader;
        BaseLink link;
        Int32 code;
    };
    const Entry* Find(const BaseShader* shader) const;
    std::vector<Entry> entries_;
};

// Fills scene with irs.doc as it stands at its time: its spheres and planes, camera and light,
// and the materials that the objects use, whose channel shaders get InitRender through inits
// (which must outlive the sampling); failures go into report.
void BuildRenderScene(const SceneParams& params, const InitRenderStruct& irs, Int32 frame,
                      RenderScene* scene, ShaderInits* inits, RenderReport* report);

}  // namespace kit
