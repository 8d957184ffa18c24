/*
 * Lists the host's node types in one table and hands each row to the registry as a NodeType. A row
 * ties an ID and a kind to the allocator of its node data and to the name of its description.
 * Types that need only default parameters share DescribedNode, so adding such a type takes just a
 * new row.
 */
#include "node_register.h"

#include <new>

#include "core/kit_resource.h"
#include "node_layer.h"
#include "node_material.h"
#include "node_renderdata.h"
#include "node_shaders.h"

namespace kit {
namespace {

// Scene objects hold nothing but their parameters, for the renderer to read;
// Init gives them their description's defaults.
class DescribedNode final : public NodeData {
public:
    static NodeData* Alloc() { return new (std::nothrow) DescribedNode; }
    bool Init(GeListNode* node) override {
        return ApplyDescriptionDefaults(static_cast<BaseList2D*>(node));
    }
};

struct HostType {
    Int32 id;
    NodeKind kind;
    const char* name;
    DataAllocator alloc;
    const char* description;
};

// The multipass and paint bitmap rows name no allocator, so no node data class is given for them
// here. The description name equals the ID's name except for the render settings, which use Rbase.
constexpr HostType kHostTypes[] = {
    {Mmaterial, NodeKind::Material, "Material", MaterialData::Alloc, "Mmaterial"},
    {Xcolor, NodeKind::Shader, "Color", ColorShader::Alloc, "Xcolor"},
    {Xnoise, NodeKind::Shader, "Noise", NoiseShader::Alloc, "Xnoise"},
    {Xgradient, NodeKind::Shader, "Gradient", GradientShader::Alloc, "Xgradient"},
    {Xbitmap, NodeKind::Shader, "Bitmap", BitmapShader::Alloc, "Xbitmap"},
    {Xlayer, NodeKind::Layer, "Layer", LayerShaderData::Alloc, "Xlayer"},
    {Osphere, NodeKind::Object, "Sphere", DescribedNode::Alloc, "Osphere"},
    {Oplane, NodeKind::Object, "Plane", DescribedNode::Alloc, "Oplane"},
    {Ocamera, NodeKind::Object, "Camera", DescribedNode::Alloc, "Ocamera"},
    {Olight, NodeKind::Object, "Light", DescribedNode::Alloc, "Olight"},
    {Trenderdata, NodeKind::RenderData, "Render Settings", RenderSettingsData::Alloc, "Rbase"},
    {Tmultipass, NodeKind::Multipass, "Multipass", nullptr, "Tmultipass"},
    {Tpaintbitmap, NodeKind::Generic, "Paint Bitmap", nullptr, "Tpaintbitmap"},
};

}  // namespace

void RegisterHostNodeTypes() {
    // Fetched once, since every row takes its description from the same folder.
    const Filename res_dir = HostResourceDir();
    for (const HostType& t : kHostTypes) {
        NodeType type;
        type.id = t.id;
        type.kind = t.kind;
        type.name = t.name;
        type.alloc = t.alloc;
        type.description_name = t.description;
        type.res_dir = res_dir;
        RegisterNodeType(type);
    }
}

}  // namespace kit
