// The channel shader renders a source shader and puts links to the same source into the other
// channels of its material that the user ticks, switching those channels on.
#include <new>

#include "description/xchannel.h"
#include "quiva_shaders.h"

namespace {

enum : Int32 {
    XCHANNEL_CHANNELLIST = 999,  // the channel list: not a parameter, kept in the container
    STRING_CHANNEL_SHADER = 10002,
};

// A channel's link parameter ID and the ID of the material's switch for that channel.
struct ChannelSwitch {
    Int32 link;
    Int32 toggle;
};
constexpr ChannelSwitch kChannelSwitches[] = {
    {8000, 2000}, {8001, 2001}, {8002, 2002}, {8003, 2003}, {8004, 2004}, {8005, 2005},
    {8006, 2007}, {8007, 2008}, {8008, 2010}, {8009, 2012}, {8012, 2013},
};

// The node whose shader list holds the channel shader: in practice its material.
BaseList2D* OwningMaterial(const GeListNode* node) {
    GeListHead* head = node->GetListHead();
    GeListNode* owner = head ? head->GetParent() : nullptr;
    return owner && owner->IsInstanceOf(Tbaselist2d) ? static_cast<BaseList2D*>(owner) : nullptr;
}

// The description container of a check box, before its name is set.
BaseContainer CheckBoxDefaults() {
    BaseContainer entry = GetCustomDataTypeDefault(DTYPE_BOOL);
    entry.SetLong(DESC_CUSTOMGUI, CUSTOMGUI_BOOL);
    entry.SetLong(DESC_ANIMATE, 0);
    entry.SetBool(DESC_REMOVEABLE, false);
    return entry;
}

// Points the material's channel field at target (nothing when null); false when no link could
// be made.
bool SetChannelLink(BaseList2D* material, Int32 link_id, BaseList2D* target) {
    BaseLink* link = BaseLink::Alloc();
    if (!link) return false;
    link->SetLink(target);
    material->SetParameter(DescID(link_id), GeData(*link), 0);
    BaseLink::Free(link);
    return true;
}

}  // namespace

void ActivateChannel(BaseMaterial* material, Int32 link_id) {
    if (!material || !material->GetDataInstance()) return;
    for (const ChannelSwitch& channel : kChannelSwitches) {
        if (channel.link == link_id) {
            material->SetParameter(DescID(channel.toggle), GeData(static_cast<Int32>(1)), 0);
            return;
        }
    }
}

namespace {

class xquivachannel : public ShaderData {
public:
    static NodeData* Alloc() { return new (std::nothrow) xquivachannel; }

    bool Init(GeListNode*) override { return true; }
    bool Message(GeListNode* node, Int32 type, void* data) override;
    bool CopyTo(NodeData* dest, GeListNode* snode, GeListNode* dnode, Int32 flags,
                AliasTrans* trn) override;
    bool GetDDescription(GeListNode* node, Description* description, Int32& flags) override;
    Int32 InitRender(BaseShader* sh, const InitRenderStruct& irs) override;
    void FreeRender(BaseShader* sh) override;
    Vector Output(BaseShader* sh, ChannelData* cd) override;

private:
    void BuildChannelList(BaseList2D* node);
    void SyncOnEdit(BaseList2D* node);
    void SyncChannels(BaseList2D* node, BaseShader* source, BaseDocument* doc, bool undoable);

    PreparedSource prepared;
    Int32 render_result = 0;
    Int32 channels_listed = 0;
};

bool xquivachannel::Message(GeListNode* node, Int32 type, void* data) {
    if (type == MSG_DESCRIPTION_COMMAND) {
        auto* command = static_cast<DescriptionCommand*>(data);
        if (command && command->id[0].id == XCHANNEL_SHADERLIST) {
            CallCommand(ID_SHADERLIST, 0);
            return true;
        }
        return ShaderData::Message(node, type, data);
    }
    // A loaded document has no list yet; a parameter set may have changed the source.
    if (!channels_listed || type == MSG_DESCRIPTION_POSTSETPARAMETER)
        BuildChannelList(static_cast<BaseList2D*>(node));
    // A tick or a source set from the interface fills its channels within the edit's undo step,
    // so that the next render finds them in step and undo takes them back with the edit.
    if (type == MSG_DESCRIPTION_POSTSETPARAMETER) SyncOnEdit(static_cast<BaseList2D*>(node));

    PassToSubShader(node, XCHANNEL_SHADER, type, data);
    return ShaderData::Message(node, type, data);
}

// Lists the material's shader channels, named after their groups, except the channel that holds
// this channel shader.
void xquivachannel::BuildChannelList(BaseList2D* node) {
    BaseList2D* material = OwningMaterial(node);
    if (!material) return;
    BaseDocument* doc = material->GetDocument();
    Description* description = Description::Alloc();
    AtomArray* scratch = AtomArray::Alloc();
    BaseContainer* bc = node->GetDataInstance();

    BaseContainer* list = nullptr;
    if (doc && description && scratch && bc->GetLink(XCHANNEL_SHADER, doc, Xbase)) {
        list = bc->GetContainerInstance(XCHANNEL_CHANNELLIST);
        if (!list) {
            bc->SetContainer(XCHANNEL_CHANNELLIST, BaseContainer());
            list = bc->GetContainerInstance(XCHANNEL_CHANNELLIST);
        }
    }
    if (list && description->LoadDescription(material->GetType())) {
        const BaseContainer* material_data = material->GetDataInstance();
        void* handle = description->BrowseInit();
        const BaseContainer* param = nullptr;
        DescID id, group;
        while (description->GetNext(handle, &param, id, group)) {
            if (id[0].dtype != DA_ALIASLINK || !param || !param->GetBool(DESC_SHADERLINKFLAG))
                continue;
            const Int32 cid = id[0].id;
            if (material_data->GetLink(cid, doc) == node) continue;
            String name = param->GetString(DESC_NAME);
            if (const BaseContainer* group_param = description->GetParameterI(group, scratch))
                name = group_param->GetString(DESC_NAME);
            BaseContainer entry = CheckBoxDefaults();
            entry.SetString(DESC_NAME, name);
            entry.SetString(DESC_SHORT_NAME, " ");
            list->SetContainer(cid, entry);
        }
        description->BrowseFree(handle);
        channels_listed = 1;
    }
    AtomArray::Free(scratch);
    Description::Free(description);
}

bool xquivachannel::CopyTo(NodeData* dest, GeListNode* snode, GeListNode* dnode, Int32 flags,
                           AliasTrans* trn) {
    static_cast<xquivachannel*>(dest)->channels_listed = channels_listed;
    return ShaderData::CopyTo(dest, snode, dnode, flags, trn);
}

bool xquivachannel::GetDDescription(GeListNode* node, Description* description, Int32& flags) {
    if (!(flags & DESCFLAGS_DESC_LOADED) && description->LoadDescription(node->GetType()))
        flags |= DESCFLAGS_DESC_LOADED;
    if (!(flags & DESCFLAGS_DESC_LOADED)) {
        flags |= DESCFLAGS_DESC_LOADED;
        return ShaderData::GetDDescription(node, description, flags);
    }

    const BaseContainer* bc = static_cast<BaseList2D*>(node)->GetDataInstance();
    BaseDocument* doc = node->GetDocument();
    const BaseContainer* list = bc->GetContainerInstance(XCHANNEL_CHANNELLIST);
    if (doc && list && bc->GetLink(XCHANNEL_SHADER, doc, Xbase)) {
        BaseContainer check_box = CheckBoxDefaults();
        BrowseContainer browse(list);
        Int32 cid = 0;
        GeData* value = nullptr;
        while (browse.GetNext(&cid, &value)) {
            const BaseContainer* entry = value->GetContainer();
            const String name = entry ? entry->GetString(DESC_NAME) : String();
            check_box.SetString(DESC_NAME, name);
            check_box.SetString(DESC_SHORT_NAME, name);
            description->SetParameter(DescID(DescLevel(cid, DTYPE_BOOL, 0)), check_box,
                                      DescID(DescLevel(XCHANNEL_CHANNELS, 0, 0)));
        }
    }
    flags |= DESCFLAGS_DESC_LOADED;
    return ShaderData::GetDDescription(node, description, flags);
}

void xquivachannel::SyncOnEdit(BaseList2D* node) {
    BaseDocument* doc = node->GetDocument();
    BaseList2D* source =
        doc ? node->GetDataInstance()->GetLink(XCHANNEL_SHADER, doc, Xbase) : nullptr;
    if (source) SyncChannels(node, static_cast<BaseShader*>(source), doc, true);
}

// Ticked empty channels receive a link to the source and are switched on; unticked channels
// that still hold the source are emptied. At a render this makes no undo step; after an edit
// (undoable) the material is recorded in the edit's step before it changes.
void xquivachannel::SyncChannels(BaseList2D* node, BaseShader* source, BaseDocument* doc,
                                 bool undoable) {
    BaseList2D* material = OwningMaterial(node);
    const BaseContainer* bc = node->GetDataInstance();
    const BaseContainer* list = bc->GetContainerInstance(XCHANNEL_CHANNELLIST);
    if (!material || !list || !material->GetDocument()) return;
    BaseMaterial* as_material =
        material->IsInstanceOf(Mbase) ? static_cast<BaseMaterial*>(material) : nullptr;

    Int32 changes = 0;
    BrowseContainer browse(list);
    Int32 cid = 0;
    GeData* value = nullptr;
    while (browse.GetNext(&cid, &value)) {
        BaseList2D* current = material->GetDataInstance()->GetLink(cid, doc, Xbase);
        const bool ticked = bc->GetBool(cid, false);
        const bool change = ticked ? !current : current == source;
        if (change && undoable && changes == 0) doc->AddUndo(UNDOTYPE_CHANGE_SMALL, material);
        if (ticked && !current) {
            if (!SetChannelLink(material, cid, source)) continue;
            ActivateChannel(as_material, cid);
            ++changes;
        } else if (!ticked && current == source) {
            if (SetChannelLink(material, cid, nullptr)) ++changes;
        }
    }
    if (changes > 0) material->Message(MSG_UPDATE);
}

// A channel shader prepared twice in one render shares the first preparation of its source; only
// the last FreeRender frees it.
Int32 xquivachannel::InitRender(BaseShader* sh, const InitRenderStruct& irs) {
    if (prepared.preparations > 0) {
        ++prepared.preparations;
        return render_result;
    }
    BaseContainer* bc = sh->GetDataInstance();
    auto find_source = [&]() -> BaseShader* {
        return irs.doc ? static_cast<BaseShader*>(bc->GetLink(XCHANNEL_SHADER, irs.doc, Xbase))
                       : nullptr;
    };

    // A link shader's clone of this shader is parked in the link shader's material for the
    // render: it brings no channel of that material in step. Without a source the channel list
    // stays as it is, so that the shader works as before once an undo brings its source back:
    // the render makes no undo step, and the check boxes show only while a source is linked.
    BaseShader* source = find_source();
    if (source && !ClonePreparation::Covers(sh)) SyncChannels(sh, source, irs.doc, false);

    // A source that leads back to this shader would be prepared without end: the channel shader
    // renders black instead. A source that fails passes its failure on.
    prepared.shader = PrepareSource(sh, find_source(), irs, &render_result);
    if (prepared.shader) prepared.preparations = 1;
    return render_result;
}

void xquivachannel::FreeRender(BaseShader*) { prepared.Release(); }

Vector xquivachannel::Output(BaseShader*, ChannelData* cd) {
    return prepared.shader ? prepared.shader->Sample(cd) : Vector(0.0, 0.0, 0.0);
}

}  // namespace

bool Register_xchannel() {
    const String name = GeLoadString(STRING_CHANNEL_SHADER);
    const String description("xchannel");
    return RegisterShaderPlugin(ID_XCHANNEL, name, 0, xquivachannel::Alloc, description, 0);
}
