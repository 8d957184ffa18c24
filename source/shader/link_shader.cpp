// The link shader renders another shader of the same document through a link, with its own
// values for chosen parameters (overrides), an optional marker in previews, and a scene hook
// that keeps every link shader in step with the shader it links to.
#include <algorithm>
#include <new>
#include <unordered_map>
#include <vector>

#include "description/xlink.h"
#include "quiva_shaders.h"
#include "registry_index.h"

namespace {

enum : Int32 {
    MSG_RECURSION_PROBE = ID_XLINK,
    // The clone keeps no bits and no internals of the original.
    COPYFLAGS_LINK_CLONE = COPYFLAGS_NO_BITS | COPYFLAGS_PRIVATE_NO_INTERNALS,
    REGISTRY_ID = 5000,
    REGISTRY_LINK = 1000,
    STRING_LINK_SHADER = 10000,
};

// Sent down from a node: every link shader that is the target adds one to count.
struct RecursionProbe {
    GeListNode* target = nullptr;
    Int32 count = 0;
};

// Which entries of a link shader's container are override values.
bool PassesOverrideFilter(Int32 id) {
    if (id <= 999) return false;
    if (id >= XLINK_SHADER && id <= XLINK_OVERRIDES) return false;
    return id != 1001068 && id != 1001069 && id != 1011153;
}

// What the parameter picker never lists: what the override filter keeps out (the link shader's
// own parameters among them, which a target that is itself a link shader has too), and groups,
// buttons, separators, static texts and the like.
bool IsPickable(Int32 id, Int32 dtype) {
    if (!PassesOverrideFilter(id)) return false;
    switch (dtype) {
        case DA_NIL:
        case DTYPE_GROUP:
        case DTYPE_SUBCONTAINER:
        case DTYPE_BUTTON:
        case DTYPE_SEPARATOR:
        case DTYPE_STATICTEXT:
        case 1011153:
            return false;
        default:
            return true;
    }
}

bool IsParameter(const DescID* id, Int32 param) {
    return id && *id == DescID(DescLevel(param, 0, 0));
}

GeListNode* Owner(const GeListNode* node) {
    GeListHead* head = node->GetListHead();
    return head ? head->GetParent() : nullptr;
}

// Whether node sits directly in holder: below it, or in the shader list that holder keeps.
bool Holds(const BaseList2D* holder, const GeListNode* node) {
    if (const GeListNode* up = node->GetUp()) return up == holder;
    return Owner(node) == holder;
}

// Whether node is ancestor itself or sits somewhere below it.
bool IsAtOrBelow(const GeListNode* node, const GeListNode* ancestor) {
    for (; node; node = node->GetUp())
        if (node == ancestor) return true;
    return false;
}

BaseList2D* AsNamedNode(GeListNode* node) {
    return node && node->IsInstanceOf(Tbaselist2d) ? static_cast<BaseList2D*>(node) : nullptr;
}

// The shader of the n-th shader layer (counted from 1) of a layer shader; null when there is
// none.
BaseList2D* ShaderOfLayer(const LayerShader* layers, Int32 n, BaseDocument* doc) {
    Int32 number = 0;
    for (LayerShaderLayer* layer = layers->GetFirstLayer(); layer; layer = layer->GetNext()) {
        if (layer->GetType() != LayerShaderLayer::TypeShader) continue;
        if (++number != n) continue;
        GeData data;
        if (!layer->GetParameter(LAYER_PARAM_SHADERLINK, data)) return nullptr;
        auto* link = static_cast<ShaderLinkData*>(data.GetCustomDataType(CUSTOMDATA_SHADERLINK));
        return link ? link->GetLink(doc, Xbase) : nullptr;
    }
    return nullptr;
}

// The number of the first shader layer that holds want; 0 when none does.
Int32 LayerHolding(const LayerShader* layers, const BaseList2D* want, BaseDocument* doc) {
    Int32 number = 0;
    for (LayerShaderLayer* layer = layers->GetFirstLayer(); layer; layer = layer->GetNext()) {
        if (layer->GetType() != LayerShaderLayer::TypeShader) continue;
        ++number;
        GeData data;
        if (!layer->GetParameter(LAYER_PARAM_SHADERLINK, data)) continue;
        auto* link = static_cast<ShaderLinkData*>(data.GetCustomDataType(CUSTOMDATA_SHADERLINK));
        if (link && link->GetLink(doc, Xbase) == want) return number;
    }
    return 0;
}

struct XlinkData {
    BaseShader* clone = nullptr;
    BaseList2D* linked = nullptr;
    Int32 result = 0;

    Int32 InitRender(BaseShader* node, const InitRenderStruct& irs);
    void Release();
};

Int32 XlinkData::InitRender(BaseShader* node, const InitRenderStruct& irs) {
    AliasTrans* trn = AliasTrans::Alloc();
    result = INITRENDERRESULT_OK;

    const BaseContainer* data = node->GetDataInstance();
    linked = irs.doc ? data->GetLink(XLINK_SHADER, irs.doc, Xbase) : nullptr;
    if (!linked) {
        BaseDocument* active = GetActiveDocument();
        linked = active ? data->GetLink(XLINK_SHADER, active, Xbase) : nullptr;
    }
    if (!linked) {
        AliasTrans::Free(trn);
        return INITRENDERRESULT_OK;
    }
    if (trn) trn->Init(linked->GetDocument());

    // Nothing is cloned when a cycle is reachable from here: each clone would hold the next.
    if (Preparation::Enter(node, linked->GetDocument()) != Preparation::kGo) {
        AliasTrans::Free(trn);
        return result;
    }
    clone = static_cast<BaseShader*>(linked->GetClone(COPYFLAGS_LINK_CLONE, trn));
    if (!clone) {
        Preparation::Leave();
        AliasTrans::Free(trn);
        return result;
    }

    // Overrides reach the clone only where the clone holds a value of the same type.
    BaseContainer* clone_data = clone->GetDataInstance();
    BrowseContainer browse(data);
    Int32 id = 0;
    GeData* value = nullptr;
    while (browse.GetNext(&id, &value)) {
        if (PassesOverrideFilter(id) && data->GetType(id) == clone_data->GetType(id))
            clone_data->SetData(id, *value);
    }

    clone->InsertAfter(node);
    if (trn) trn->Translate(true);
    {
        const ClonePreparation parked(clone);
        result = clone->InitRender(irs);
    }
    Preparation::Leave();

    if (result != INITRENDERRESULT_OK) {
        const char* name = "";
        switch (result) {
            case INITRENDERRESULT_OUTOFMEMORY:
                name = "INITRENDERRESULT_OUTOFMEMORY";
                break;
            case INITRENDERRESULT_ASSETMISSING:
                name = "INITRENDERRESULT_ASSETMISSING";
                break;
            case INITRENDERRESULT_UNKNOWNERROR:
                name = "INITRENDERRESULT_UNKNOWNERROR";
                break;
            case INITRENDERRESULT_THREADEDLOCK:
                name = "INITRENDERRESULT_THREADEDLOCK";
                break;
            default:
                break;
        }
        if (*name) {
            // Without memory for the line, the code alone tells the host.
            try {
                GePrint(String("(Quiva Link Shader Rendering error. InitShader error ( ") +
                        String(name) + String(" ) :") + clone->GetName());
            } catch (...) {
            }
        }
        Release();
    }
    AliasTrans::Free(trn);
    return result;
}

// Takes the clone out of the document and frees it.
void XlinkData::Release() {
    clone->Remove();
    BaseShader::Free(clone);
}

class Xlinkshader : public ShaderData {
public:
    static NodeData* Alloc() { return new (std::nothrow) Xlinkshader; }

    ~Xlinkshader() override {
        preparations = 0;
        FreeRender(nullptr);
    }
    bool Init(GeListNode* node) override;
    bool Message(GeListNode* node, Int32 type, void* data) override;
    bool CopyTo(NodeData*, GeListNode*, GeListNode*, Int32, AliasTrans*) override { return true; }
    bool GetDDescription(GeListNode* node, Description* description, Int32& flags) override;
    bool GetDEnabling(GeListNode* node, const DescID& id, const GeData& data, Int32 flags,
                      const BaseContainer* itemdesc) override;
    Int32 InitRender(BaseShader* sh, const InitRenderStruct& irs) override;
    void FreeRender(BaseShader* sh) override;
    Vector Output(BaseShader* sh, ChannelData* cd) override;

private:
    void AddOverride(BaseShader* node);
    void LinkChanged(BaseShader* node);

    XlinkData render_data;
    Int32 marker = 0;
    Int32 preparations = 0;  // InitRender calls of this render not yet matched by FreeRender
    BaseContainer param_types;
    Int32 registered = 0;
};

bool Xlinkshader::Init(GeListNode* node) {
    BaseContainer* data = static_cast<BaseList2D*>(node)->GetDataInstance();
    data->SetLink(XLINK_SHADER, nullptr);
    data->SetLink(XLINK_LOCATION, nullptr);
    data->SetLong(XLINK_LOCATION_ID, 0);
    data->SetLong(XLINK_MARKER, 1);
    data->SetBool(XLINK_FOLLOW, true);
    data->SetLong(XLINK_PARAMETERS, 0);
    data->SetContainer(XLINK_OVERRIDES, BaseContainer(ID_XLINK));
    return true;
}

bool Xlinkshader::GetDEnabling(GeListNode* node, const DescID& id, const GeData& data, Int32 flags,
                               const BaseContainer* itemdesc) {
    if (id[0].id == XLINK_LOCATION) return false;
    return ShaderData::GetDEnabling(node, id, data, flags, itemdesc);
}

bool Xlinkshader::GetDDescription(GeListNode* node, Description* description, Int32& flags) {
    if (!(flags & DESCFLAGS_DESC_LOADED)) {
        const bool loaded = description->LoadDescription(node->GetType());
        flags |= DESCFLAGS_DESC_LOADED;
        if (!loaded) return ShaderData::GetDDescription(node, description, flags);
    }
    AtomArray* scratch = AtomArray::Alloc();
    Description* linked_description = Description::Alloc();
    const BaseContainer* data = static_cast<BaseList2D*>(node)->GetDataInstance();
    BaseDocument* doc = node->GetDocument();

    // The picker offers the linked shader's own parameters.
    if (linked_description) {
        BaseContainer* picker = description->GetParameterI(DescID(XLINK_PARAMETERS), scratch);
        BaseContainer* entries = picker ? picker->GetContainerInstance(DESC_CYCLE) : nullptr;
        BaseList2D* linked = doc ? data->GetLink(XLINK_SHADER, doc, Xbase) : nullptr;
        if (entries && linked && linked_description->LoadDescription(linked->GetType())) {
            void* handle = linked_description->BrowseInit();
            const BaseContainer* param = nullptr;
            DescID id, group;
            while (linked_description->GetNext(handle, &param, id, group)) {
                if (!IsPickable(id[0].id, id[0].dtype)) continue;
                entries->SetString(id[0].id, param ? param->GetString(DESC_NAME) : String());
                param_types.SetLong(id[0].id, id[0].dtype);
            }
            linked_description->BrowseFree(handle);
        }
    }

    // Each override shows under the overrides group as the linked shader described it.
    if (const BaseContainer* overrides = data->GetContainerInstance(XLINK_OVERRIDES)) {
        BrowseContainer browse(overrides);
        Int32 id = 0;
        GeData* value = nullptr;
        while (browse.GetNext(&id, &value)) {
            if (!PassesOverrideFilter(id)) continue;
            const Int32 dtype = param_types.GetLong(id, 0);
            BaseContainer entry = GetCustomDataTypeDefault(dtype);
            if (const BaseContainer* saved = value->GetContainer())
                saved->CopyTo(&entry, COPYFLAGS_PRIVATE_CONTAINER_COPY_IDENTICAL, nullptr);
            entry.SetBool(DESC_REMOVEABLE, true);
            description->SetParameter(DescID(DescLevel(id, dtype, 0)), entry,
                                      DescID(DescLevel(XLINK_OVERRIDES_GROUP)));
        }
    }

    Description::Free(linked_description);
    AtomArray::Free(scratch);
    flags |= DESCFLAGS_DESC_LOADED;
    return ShaderData::GetDDescription(node, description, flags);
}

// A link shader may be prepared twice in one render (it sits in a channel and is a channel
// shader's source): the second preparation shares the first one's clone, and only the last
// FreeRender frees it, so that no clone is lost in the document.
Int32 Xlinkshader::InitRender(BaseShader* sh, const InitRenderStruct& irs) {
    if (preparations > 0) {
        ++preparations;
        return render_data.result;
    }
    marker = 0;
    if ((irs.flags & RENDERFLAGS_PREVIEWRENDER) && !(irs.flags & RENDERFLAGS_IRR))
        marker = sh->GetDataInstance()->GetBool(XLINK_MARKER, true) ? 1 : 0;
    const Int32 result = render_data.InitRender(sh, irs);
    if (result == INITRENDERRESULT_OK) preparations = 1;
    return result;
}

void Xlinkshader::FreeRender(BaseShader* /*sh*/) {
    if (preparations > 1) {
        --preparations;
        return;
    }
    preparations = 0;
    if (render_data.clone) {
        render_data.clone->FreeRender();
        render_data.Release();
    }
    render_data.clone = nullptr;
    render_data.linked = nullptr;
}

Vector Xlinkshader::Output(BaseShader* /*sh*/, ChannelData* cd) {
    if (!render_data.clone) return Vector(0.0, 0.0, 0.0);
    // Without the marker the clone's answer is returned as it comes, with no copy in between.
    if (!marker) return render_data.clone->Sample(cd);
    const Vector colour = render_data.clone->Sample(cd);

    // A yellow dot around texture point (0.91, 0.91, 0): exactly yellow at distance 0.03. The
    // weight (0.03 / d)^4 is taken as (0.03^2 / d^2)^2, which needs no square root.
    const Vector& p = cd->p;
    const Float dx = p.x - 0.91;
    const Float dy = p.y - 0.91;
    const Float d2 = dx * dx + dy * dy + p.z * p.z;
    Float t = d2 > 0.0 ? 0.0009 / d2 : 1.0e6;
    t = t * t;
    const Float k = 1.0 - t;
    return Vector(k * colour.x + t, k * colour.y + t, k * colour.z);
}

bool Xlinkshader::Message(GeListNode* node, Int32 type, void* data) {
    if (type == MSG_RECURSION_PROBE) {
        auto* probe = static_cast<RecursionProbe*>(data);
        if (!probe || probe->target != node) return false;
        ++probe->count;
        return true;
    }

    auto* shader = static_cast<BaseShader*>(node);
    BaseContainer* bc = shader->GetDataInstance();
    switch (type) {
        case MSG_DESCRIPTION_COMMAND: {
            auto* command = static_cast<DescriptionCommand*>(data);
            if (command && command->id[0].id == XLINK_SHADERLIST) {
                CallCommand(ID_SHADERLIST, 0);
                return true;
            }
            return ShaderData::Message(node, type, data);
        }
        case MSG_DESCRIPTION_REMOVE_ENTRY: {
            auto* entry = static_cast<DescriptionDelEntry*>(data);
            if (entry && PassesOverrideFilter(entry->id[0].id)) {
                const Int32 id = entry->id[0].id;
                bc->RemoveData(id);
                if (BaseContainer* overrides = bc->GetContainerInstance(XLINK_OVERRIDES))
                    overrides->RemoveData(id);
                param_types.RemoveData(id);
                node->Message(MSG_UPDATE);
            }
            return ShaderData::Message(node, type, data);
        }
        case MSG_DESCRIPTION_CHECKDRAGANDDROP: {
            auto* drop = static_cast<DescriptionCheckDragAndDrop*>(data);
            if (drop && drop->id == DescID(DescLevel(XLINK_SHADER, 0, 0))) {
                // Refused when this link shader is reachable from the element: the link would
                // close a cycle.
                BaseList2D* element = AsNamedNode(drop->element);
                if (drop->element == node ||
                    (element && LeadsTo(element, node, node->GetDocument())))
                    drop->result = false;
            }
            return ShaderData::Message(node, type, data);
        }
        case MSG_DESCRIPTION_POSTSETPARAMETER: {
            auto* set = static_cast<DescriptionPostSetValue*>(data);
            const DescID* id = set ? set->descid : nullptr;
            if (IsParameter(id, XLINK_MARKER)) return ShaderData::Message(node, type, data);
            if (IsParameter(id, XLINK_PARAMETERS)) {
                AddOverride(shader);
                return true;
            }
            if (IsParameter(id, XLINK_SHADER)) {
                LinkChanged(shader);
                return ShaderData::Message(node, type, data);
            }
            break;
        }
        default:
            break;
    }

    // The first registration: a link shader loaded with its document, or made by CreateLinked.
    if (!registered && type == MSG_MULTI_DOCUMENTIMPORTED) {
        BaseDocument* active = GetActiveDocument();
        if (active && bc->GetLink(XLINK_SHADER, active, Xbase)) {
            registered = AddShaderToSceneHook(shader, active) ? 1 : 0;
            return ShaderData::Message(node, type, data);
        }
    }
    PassToSubShader(node, XLINK_SHADER, type, data);
    return ShaderData::Message(node, type, data);
}

// The picked parameter becomes an override: its description is kept, its value copied.
void Xlinkshader::AddOverride(BaseShader* node) {
    BaseContainer* bc = node->GetDataInstance();
    const Int32 id = bc->GetLong(XLINK_PARAMETERS);
    bc->SetLong(XLINK_PARAMETERS, 0);
    if (!PassesOverrideFilter(id)) return;
    BaseDocument* doc = node->GetDocument();
    BaseList2D* linked = doc ? bc->GetLink(XLINK_SHADER, doc, Xbase) : nullptr;
    if (!linked) return;

    Description* description = Description::Alloc();
    AtomArray* scratch = AtomArray::Alloc();
    if (description && scratch) {
        Int32 flags = DESCFLAGS_DESC_NEEDDEFAULTVALUE;
        if (NodeData* linked_data = linked->GetNodeData())
            linked_data->GetDDescription(linked, description, flags);
        const bool loaded =
            (flags & DESCFLAGS_DESC_LOADED) || description->LoadDescription(linked->GetType());
        const BaseContainer* param =
            loaded ? description->GetParameterI(DescID(id), scratch) : nullptr;
        BaseContainer* overrides = bc->GetContainerInstance(XLINK_OVERRIDES);
        if (param && overrides) {
            BaseContainer saved;
            param->CopyTo(&saved, COPYFLAGS_PRIVATE_CONTAINER_COPY_IDENTICAL, nullptr);
            overrides->SetContainer(id, saved);
            bc->SetData(id, linked->GetDataInstance()->GetData(id));
        }
    }
    Description::Free(description);
    AtomArray::Free(scratch);
}

// Records where the newly linked shader sits, so that the scene hook can follow a replacement.
void Xlinkshader::LinkChanged(BaseShader* node) {
    BaseDocument* doc = node->GetDocument();
    AddShaderToSceneHook(node, doc);
    BaseContainer* bc = node->GetDataInstance();
    BaseList2D* linked = doc ? bc->GetLink(XLINK_SHADER, doc, Xbase) : nullptr;
    if (!linked) {
        if (ReoveAddShaderFromSceneHook(node, doc)) {
            if (GeListNode* owner = Owner(node)) owner->Message(MSG_UPDATE);
        }
        return;
    }
    BaseList2D* owner = AsNamedNode(Owner(linked));
    if (!owner) return;
    bc->SetLink(XLINK_LOCATION, owner);

    BrowseContainer browse(owner->GetDataInstance());
    Int32 id = 0;
    GeData* value = nullptr;
    while (browse.GetNext(&id, &value)) {
        if (value->GetType() != DA_ALIASLINK) continue;
        BaseList2D* s = value->GetLink(doc, Xbase);
        if (!s) continue;
        if (s == linked) {
            node->SetParameter(DescID(XLINK_LOCATION_ID), GeData(id), 0);
        } else if (s->GetType() == Xlayer) {
            const Int32 number = LayerHolding(static_cast<LayerShader*>(s), linked, doc);
            if (number > 0) {
                node->SetParameter(DescID(XLINK_LOCATION_ID), GeData(number), 0);
                bc->SetLink(XLINK_LOCATION, s);
            }
        } else {
            BrowseContainer inner(s->GetDataInstance());
            Int32 inner_id = 0;
            GeData* inner_value = nullptr;
            while (inner.GetNext(&inner_id, &inner_value)) {
                if (inner_value->GetType() == DA_ALIASLINK &&
                    inner_value->GetLink(doc, Xbase) == linked) {
                    node->SetParameter(DescID(XLINK_LOCATION_ID), GeData(inner_id), 0);
                    bc->SetLink(XLINK_LOCATION, s);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The scene hook: a registry of the document's link shaders, checked in every execution.

class ShaderHook : public SceneHookData {
public:
    static NodeData* Alloc() { return new (std::nothrow) ShaderHook; }

    Int32 InitSceneHook(BaseSceneHook* node, BaseDocument* doc, BaseThread*) override {
        hook_data = node->GetDataInstance();
        document = doc;
        return EXECUTIONRESULT_OK;
    }
    void FreeSceneHook(BaseSceneHook*, BaseDocument*) override {}
    Int32 Execute(BaseSceneHook* node, BaseDocument* doc, BaseThread* bt, Int32 priority,
                  Int32 flags) override;

    // Whether a pass has answered this counter of the linked shader of the link shader of serial
    // while no undo step was there to take the entry's new ID (after an undo to the start, after a
    // load): the entry then keeps the ID the document had, so that undo gives back the document
    // exactly, and the counter is answered only once.
    // false when there is no memory for it: the entry then takes the new ID after all.
    bool Remember(UInt64 serial, Int32 dirty) {
        try {
            unrecorded[serial] = dirty;
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    bool Answered(UInt64 serial, Int32 dirty) const {
        const auto it = unrecorded.find(serial);
        return it != unrecorded.end() && it->second == dirty;
    }

    BaseContainer* hook_data = nullptr;
    BaseDocument* document = nullptr;
    RegistryIndex index{REGISTRY_LINK};
    std::unordered_map<UInt64, Int32> unrecorded;  // link shader serial -> counter answered
};

// Tells a link shader and its material that what it renders changed.
void Notify(BaseList2D* link_shader) {
    link_shader->SetDirty(DIRTYFLAGS_DATA);
    link_shader->Message(MSG_UPDATE);
    if (GeListNode* owner = Owner(link_shader)) owner->Message(MSG_UPDATE);
}

// The shader now at the link shader's stored location; null when none may be followed.
BaseList2D* ShaderAtLocation(BaseList2D* link_shader, BaseDocument* doc) {
    const BaseContainer* data = link_shader->GetDataInstance();
    BaseList2D* location = data->GetLink(XLINK_LOCATION, doc);
    const Int32 location_id = data->GetLong(XLINK_LOCATION_ID, 0);
    if (!location || location_id == 0) return nullptr;
    if (location->GetType() == Xlayer)
        return ShaderOfLayer(static_cast<LayerShader*>(location), location_id, doc);
    const GeData* slot = location->GetDataInstance()->GetDataPointer(location_id);
    if (!slot || slot->GetType() != DA_ALIASLINK) return nullptr;
    BaseList2D* shader = slot->GetLink(doc, Xbase);
    return shader != link_shader ? shader : nullptr;
}

// The link of an entry under id; null when there is none.
const BaseLink* LinkOf(const BaseContainer* bc, Int32 id) {
    const GeData* value = bc ? bc->GetDataPointer(id) : nullptr;
    return value ? value->GetBaseLink() : nullptr;
}

// The position of the first registry entry, at or after from, that the pass must answer: its link
// shader's link is gone, or the linked shader's change counter is not the entry's. The count when
// there is none. Reading changes nothing, so every entry before the answer is one that the pass
// would have passed over. Entries are read in batches, each step for the whole batch before the
// next, and its reads are asked for ahead, so that the misses of a large document overlap.
Int32 FirstToAnswer(const ShaderHook& hook, const BaseContainer* registry, const BaseDocument* doc,
                    Int32 from) {
    constexpr Int32 kBatch = 64;
    const BaseContainer* entries[kBatch];
    const BaseLink* links[kBatch];
    BaseList2D* link_shaders[kBatch];
    BaseList2D* linked[kBatch];
    const Int32 count = registry->GetCount();
    for (Int32 start = from; start < count; start += kBatch) {
        const Int32 n = std::min(kBatch, count - start);
        for (Int32 i = 0; i < n; ++i) {
            entries[i] = registry->GetIndexData(start + i)->GetContainer();
            __builtin_prefetch(entries[i]);
        }
        for (Int32 i = 0; i < n; ++i)
            if (entries[i]) __builtin_prefetch(entries[i]->GetIndexData(0));
        for (Int32 i = 0; i < n; ++i) links[i] = LinkOf(entries[i], REGISTRY_LINK);
        BaseLink::GetLinks(links, n, doc, Xbase, link_shaders);
        for (Int32 i = 0; i < n; ++i)
            if (link_shaders[i])
                __builtin_prefetch(link_shaders[i]->GetDataInstance()->GetIndexData(0));
        for (Int32 i = 0; i < n; ++i)
            links[i] = link_shaders[i] ? LinkOf(link_shaders[i]->GetDataInstance(), XLINK_SHADER)
                                       : nullptr;
        BaseLink::GetLinks(links, n, doc, Xbase, linked);
        for (Int32 i = 0; i < n; ++i) {
            if (!entries[i] || !link_shaders[i]) continue;
            if (!linked[i]) return start + i;
            const auto dirty = static_cast<Int32>(linked[i]->GetDirty(DIRTYFLAGS_DATA));
            if (dirty != entries[i]->GetId() && !hook.Answered(link_shaders[i]->GetSerial(), dirty))
                return start + i;
        }
    }
    return count;
}

// What the pass changes is recorded before it changes, with no undo group of its own: the host
// adds it to the step of the edit that the pass answers, so undo takes the edit and the answer back
// together.
Int32 ShaderHook::Execute(BaseSceneHook* node, BaseDocument* doc, BaseThread*, Int32, Int32) {
    BaseContainer* registry = hook_data ? hook_data->GetContainerInstance(REGISTRY_ID) : nullptr;
    if (!registry) return EXECUTIONRESULT_OK;
    bool recorded = false, recordable = false;
    const auto record_registry = [&] {
        if (!recorded) recordable = doc->AddUndo(UNDOTYPE_CHANGE_SMALL, node);
        recorded = true;
        return recordable;
    };

    // Entries are removed after the pass, so the pass never sees the registry change. Answering an
    // entry may change anything, so the next one to answer is looked for afresh after each.
    std::vector<Int32> removals;
    for (Int32 position = FirstToAnswer(*this, registry, doc, 0); position < registry->GetCount();
         position = FirstToAnswer(*this, registry, doc, position + 1)) {
        const Int32 number = registry->GetIndexId(position);
        BaseContainer* entry = registry->GetIndexData(position)->GetContainer();
        if (!entry) continue;
        BaseList2D* link_shader = entry->GetLink(REGISTRY_LINK, doc, Xbase);
        if (!link_shader) continue;
        BaseContainer* data = link_shader->GetDataInstance();

        const UInt64 serial = link_shader->GetSerial();
        if (BaseList2D* linked = data->GetLink(XLINK_SHADER, doc, Xbase)) {
            const auto dirty = static_cast<Int32>(linked->GetDirty(DIRTYFLAGS_DATA));
            if (dirty == entry->GetId() || Answered(serial, dirty)) continue;
            if (!record_registry() && Remember(serial, dirty)) {
                Notify(link_shader);
                continue;
            }
            entry->SetId(dirty);
        } else if (BaseList2D* replacement = data->GetBool(XLINK_FOLLOW, true)
                                                 ? ShaderAtLocation(link_shader, doc)
                                                 : nullptr) {
            record_registry();
            doc->AddUndo(UNDOTYPE_CHANGE_SMALL, link_shader);
            data->SetLink(XLINK_SHADER, replacement);
            entry->SetId(static_cast<Int32>(replacement->GetDirty(DIRTYFLAGS_DATA)));
        } else {
            record_registry();
            // A number that cannot be collected stays until a later pass.
            try {
                removals.push_back(number);
            } catch (const std::bad_alloc&) {
            }
        }
        unrecorded.erase(serial);
        Notify(link_shader);
    }
    for (Int32 n : removals) registry->RemoveData(n);
    return EXECUTIONRESULT_OK;
}

ShaderHook* FindHook(BaseDocument* document, BaseSceneHook** node = nullptr) {
    BaseSceneHook* hook_node = document ? document->FindSceneHook(ID_SHADERHOOK) : nullptr;
    ShaderHook* hook = hook_node ? hook_node->GetNodeData<ShaderHook>() : nullptr;
    if (node) *node = hook_node;
    return hook && hook->hook_data && hook->document ? hook : nullptr;
}

// Finds the registry entry of the link shader: through the hook's index, else by browsing.
bool FindEntry(ShaderHook* hook, const BaseList2D* hook_node, const BaseContainer* registry,
               const BaseShader* link_shader, Int32* found) {
    BaseDocument* document = hook->document;
    // An entry's link reaches only a link shader of the hook's document.
    if (link_shader->GetDocument() != document) return false;
    bool usable = false;
    *found = hook->index.Find(*registry, *hook_node, link_shader->GetSerial(), &usable);
    if (usable) return *found != 0;
    BrowseContainer browse(registry);
    Int32 number = 0;
    GeData* value = nullptr;
    while (browse.GetNext(&number, &value)) {
        const BaseContainer* entry = value->GetContainer();
        if (entry && entry->GetLink(REGISTRY_LINK, document, Xbase) == link_shader) {
            *found = number;
            return true;
        }
    }
    return false;
}

}  // namespace

// Adding and removing an entry record the hook node in the undo step that is open (a link set
// or cleared from the interface), so that undo and redo restore the registry with the link.
bool AddShaderToSceneHook(BaseShader* link_shader, BaseDocument* document) {
    BaseSceneHook* hook_node = nullptr;
    ShaderHook* hook = FindHook(document, &hook_node);
    if (!hook || !link_shader) return false;
    BaseContainer* registry = hook->hook_data->GetContainerInstance(REGISTRY_ID);
    if (!registry) {
        hook->hook_data->SetContainer(REGISTRY_ID, BaseContainer());
        registry = hook->hook_data->GetContainerInstance(REGISTRY_ID);
        if (!registry) return false;
    }
    Int32 found = 0;
    if (FindEntry(hook, hook_node, registry, link_shader, &found)) return false;
    BaseList2D* linked =
        link_shader->GetDataInstance()->GetLink(XLINK_SHADER, hook->document, Xbase);
    if (!linked) return false;
    BaseContainer entry(static_cast<Int32>(linked->GetDirty(DIRTYFLAGS_DATA)));
    entry.SetLink(REGISTRY_LINK, link_shader);
    hook->document->AddUndo(UNDOTYPE_CHANGE_SMALL, hook_node);
    // Entry numbers start at 1; each new entry takes the last one's number plus one.
    const Int32 count = registry->GetCount();
    const Int32 number = (count > 0 ? registry->GetIndexId(count - 1) : 0) + 1;
    registry->SetContainer(number, entry);
    hook->index.Added(*registry, *hook_node, link_shader->GetSerial(), number);
    return true;
}

bool ReoveAddShaderFromSceneHook(BaseShader* link_shader, BaseDocument* document) {
    BaseSceneHook* hook_node = nullptr;
    ShaderHook* hook = FindHook(document, &hook_node);
    if (!hook || !link_shader) return false;
    BaseContainer* registry = hook->hook_data->GetContainerInstance(REGISTRY_ID);
    if (!registry) return false;
    Int32 number = 0;
    if (!FindEntry(hook, hook_node, registry, link_shader, &number)) return true;
    hook->document->AddUndo(UNDOTYPE_CHANGE_SMALL, link_shader);
    hook->document->AddUndo(UNDOTYPE_CHANGE_SMALL, hook_node);
    registry->RemoveData(number);
    return true;
}

Int32 DiscoverId(BaseList2D* owner, BaseShader* shader, BaseDocument* doc) {
    if (!owner || !shader) return -1;
    const BaseContainer* data = owner->GetDataInstance();
    if (!data) return -1;
    BrowseContainer browse(data);
    Int32 id = 0;
    GeData* value = nullptr;
    while (browse.GetNext(&id, &value)) {
        if (value->GetType() == DA_ALIASLINK && value->GetLink(doc, Xbase) == shader) return id;
    }
    return -1;
}

void Transfer(BaseShader* source, BaseShader* destination, AliasTrans* /*trn*/) {
    const BaseContainer* from = source->GetDataInstance();
    BaseContainer* to = destination->GetDataInstance();
    BrowseContainer browse(from);
    Int32 id = 0;
    GeData* value = nullptr;
    while (browse.GetNext(&id, &value)) {
        if (PassesOverrideFilter(id) && from->GetType(id) == to->GetType(id))
            to->SetData(id, *value);
    }
}

bool CreateLinked(BaseLink* source, BaseList2D* receiving, const DescID& field) {
    if (!source || !receiving) return false;
    BaseShader* link_shader = BaseShader::Alloc(ID_XLINK);
    if (!link_shader) return false;

    const Int32 id = field[0].id;
    BaseDocument* doc = receiving->GetDocument();
    BaseContainer* hc = receiving->GetDataInstance();
    // The copied shader is read for the receiving node's own document: a shader of another
    // document could not be rendered from here.
    BaseList2D* target = doc ? source->GetLink(doc, Xbase) : nullptr;
    BaseList2D* old = doc && hc ? hc->GetLink(id, doc, Xbase) : nullptr;
    if (!doc || !hc || !target || !doc->StartUndo()) {
        BaseShader::Free(link_shader);
        EventAdd(0);
        return false;
    }

    // The field's shader is deleted only when the receiving node holds it and it is not the
    // pasted shader nor holds it; a shader that the field only refers to stays.
    if (old && Holds(receiving, old) && !IsAtOrBelow(target, old) &&
        doc->AddUndo(UNDOTYPE_DELETE, old)) {
        old->Remove();
        BaseList2D::Free(old);
    }
    doc->AddUndo(UNDOTYPE_CHANGE, receiving);
    if (receiving->IsInstanceOf(Mbase)) {
        auto* material = static_cast<BaseMaterial*>(receiving);
        material->InsertShader(link_shader, material->GetFirstShader());
    } else if (GeListHead* head = receiving->GetListHead()) {
        if (GeListNode* first = head->GetFirst())
            link_shader->InsertAfter(first);
        else
            head->InsertFirst(link_shader);
    }
    doc->AddUndo(UNDOTYPE_NEW, link_shader);

    BaseContainer* data = link_shader->GetDataInstance();
    data->SetLong(XLINK_LOCATION_ID, DiscoverId(receiving, static_cast<BaseShader*>(target), doc));
    hc->SetLink(id, link_shader);
    data->SetLink(XLINK_SHADER, target);
    data->SetLink(XLINK_LOCATION, receiving);
    doc->EndUndo();
    receiving->Message(MSG_UPDATE);

    EventAdd(0);
    return true;
}

bool Register_xlink() {
    const String hook_name("xlinkshader");
    RegisterSceneHookPlugin(ID_SHADERHOOK, hook_name, 0, ShaderHook::Alloc, 1000, 0);
    const String name = GeLoadString(STRING_LINK_SHADER);
    const String description("xlink");
    return RegisterShaderPlugin(ID_XLINK, name, 0, Xlinkshader::Alloc, description, 0);
}
