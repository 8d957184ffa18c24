// The multipass shader: passes its source through to the channel and writes values derived from
// it into the object buffers and post-effect layers of a multipass render; its buttons add
// entries to the render settings' multipass list, and removing one of its check boxes deletes
// the entry.
#include "multipass.h"

#include <algorithm>
#include <limits>
#include <new>
#include <unordered_map>
#include <vector>

#include "description/xmultipass.h"
#include "quiva_shaders.h"

namespace {

enum : Int32 {
    STRING_MULTIPASS_SHADER = 10003,
    STRING_OBJECT_BUFFER = 10010,
    STRING_POST_EFFECT = 10011,
    OBJECTBUFFER_BOX_BASE = 2004,
    POSTEFFECT_BOX_BASE = 3004,
    OTHER_TYPE_BOX_BASE = 1004,  // the removal rule's ID of an entry of another type
    PLUGIN_LAYER_USERID = 999,   // the user ID of the video post's layers
};

// The shader's own parameters: a check box with one of their IDs would stand in for it.
constexpr Int32 kOwnParameters[] = {
    XMULTIPASS_SHADER,        XMULTIPASS_SHADERLIST,   XMULTIPASS_ADDOBJECTBUFFER,
    XMULTIPASS_ADDPOSTEFFECT, XMULTIPASS_POSTMODE,     XMULTIPASS_POSTINVERT,
    XMULTIPASS_OBJECTMODE,    XMULTIPASS_OBJECTINVERT, XMULTIPASS_OUTPUTMODE,
    XMULTIPASS_POSTEFFECTS,   XMULTIPASS_OBJECTBUFFERS};

}  // namespace

std::optional<Int32> CheckBoxId(Int32 type, Int32 number) {
    Int32 base = 0;
    if (type == MULTIPASS_TYPE_OBJECTBUFFER)
        base = OBJECTBUFFER_BOX_BASE;
    else if (type == MULTIPASS_TYPE_POSTEFFECT)
        base = POSTEFFECT_BOX_BASE;
    else
        return std::nullopt;
    if (number > std::numeric_limits<Int32>::max() - base) return std::nullopt;
    return number + base;
}

// ---- MultipassStates ----------------------------------------------------------------------------

namespace {

Int32 EntryType(const MultipassObject* entry) {
    return entry->GetDataInstance()->GetLong(MULTIPASSOBJECT_TYPE);
}
Int32 EntryNumber(const MultipassObject* entry) {
    return entry->GetDataInstance()->GetLong(MULTIPASSOBJECT_OBJECTBUFFER);
}

MultipassObject* FirstEntry(BaseDocument* doc) {
    RenderData* rd = doc ? doc->GetActiveRenderData() : nullptr;
    return rd ? rd->GetFirstMultipass() : nullptr;
}

// The check box of every top-level entry that gets one: an entry whose ID it shares with an entry
// of another type or number, or with one of the shader's own parameters, gets none, since a tick
// could not tell them apart. Entries of one type and number share their check box.
class ClearCheckBoxes {
public:
    explicit ClearCheckBoxes(BaseDocument* doc) {
        try {
            for (MultipassObject* entry = FirstEntry(doc); entry; entry = entry->GetNext()) {
                const std::optional<Int32> id = CheckBoxId(EntryType(entry), EntryNumber(entry));
                if (!id) continue;
                const Owner owner{EntryType(entry), EntryNumber(entry)};
                const auto [place, added] = owners_.try_emplace(*id, owner);
                if (!added && !(place->second == owner)) place->second.shared = true;
            }
        } catch (const std::bad_alloc&) {
            // Without room to compare them, no entry gets a check box.
            owners_.clear();
        }
    }

    // The check box of a top-level entry; none when it has none.
    std::optional<Int32> Of(const MultipassObject* entry) const {
        const std::optional<Int32> id = CheckBoxId(EntryType(entry), EntryNumber(entry));
        if (!id) return std::nullopt;
        const auto owner = owners_.find(*id);
        if (owner == owners_.end() || owner->second.shared ||
            std::find(std::begin(kOwnParameters), std::end(kOwnParameters), *id) !=
                std::end(kOwnParameters))
            return std::nullopt;
        return id;
    }

private:
    struct Owner {
        Int32 type;
        Int32 number;
        bool shared = false;
        bool operator==(const Owner& o) const { return type == o.type && number == o.number; }
    };
    std::unordered_map<Int32, Owner> owners_;
};

// Appends number unless the list holds it already or is full.
void AddNumber(Int32* numbers, Int32* count, Int32 capacity, Int32 number) {
    if (std::find(numbers, numbers + *count, number) != numbers + *count) return;
    if (*count < capacity) numbers[(*count)++] = number;
}

}  // namespace

void MultipassStates::FillDescription(BaseDocument* doc, Description* description) {
    const ClearCheckBoxes boxes(doc);
    for (MultipassObject* entry = FirstEntry(doc); entry; entry = entry->GetNext()) {
        const String name = entry->GetName();
        const Int32 type = EntryType(entry);
        const std::optional<Int32> id = boxes.Of(entry);
        if (!id) continue;
        const Int32 group =
            type == MULTIPASS_TYPE_OBJECTBUFFER ? XMULTIPASS_OBJECTBUFFERS : XMULTIPASS_POSTEFFECTS;
        BaseContainer check_box = GetCustomDataTypeDefault(DTYPE_BOOL);
        check_box.SetLong(DESC_CUSTOMGUI, CUSTOMGUI_BOOL);
        check_box.SetLong(DESC_ANIMATE, 0);
        check_box.SetBool(DESC_REMOVEABLE, true);
        check_box.SetString(DESC_NAME, name);
        check_box.SetString(DESC_SHORT_NAME, name);
        description->SetParameter(DescID(DescLevel(*id, DTYPE_BOOL, 0)), check_box,
                                  DescID(DescLevel(group, 0, 0)));
    }
}

void MultipassStates::GetMultipassBufferNumbers(MultipassObject* first, BaseContainer* used,
                                                Int32 type) {
    ForEachMultipassEntry(first, [&](MultipassObject* entry) {
        if (EntryType(entry) == type) used->SetBool(EntryNumber(entry), true);
    });
}

void TickedNumbers::Fill(const Int32* numbers, Int32 count) {
    count_ = std::min(std::max(count, Int32{0}), kMaxNumbers);
    std::copy(numbers, numbers + count_, sorted_);
    std::sort(sorted_, sorted_ + count_);
    std::fill(std::begin(table_), std::end(table_), false);
    table_span_ = 0;
    if (count_ == 0) return;
    lowest_ = sorted_[0];
    const Int64 span = Int64{sorted_[count_ - 1]} - lowest_ + 1;
    if (span > kTableSpan) return;
    table_span_ = static_cast<UInt64>(span);
    for (Int32 i = 0; i < count_; ++i) table_[Int64{sorted_[i]} - lowest_] = true;
}

// One walk over the used numbers: among n used numbers the smallest free one is at most n + 1.
Int32 MultipassStates::GetFreeBufferNumber(MultipassObject* first, Int32 type) {
    BaseContainer used;
    GetMultipassBufferNumbers(first, &used, type);
    std::vector<bool> taken(static_cast<size_t>(used.GetCount()) + 2, false);
    for (Int32 i = 0; i < used.GetCount(); ++i) {
        const Int32 number = used.GetIndexId(i);
        if (number >= 1 && number <= used.GetCount()) taken[static_cast<size_t>(number)] = true;
    }
    Int32 candidate = 1;
    while (taken[static_cast<size_t>(candidate)]) ++candidate;
    return candidate;
}

void MultipassStates::Load(const BaseContainer* shader_data, BaseDocument* doc) {
    post_mode = shader_data->GetLong(XMULTIPASS_POSTMODE, 0);
    object_mode = shader_data->GetLong(XMULTIPASS_OBJECTMODE, 1);
    output_mode = shader_data->GetLong(XMULTIPASS_OUTPUTMODE, 0);
    post_invert = shader_data->GetBool(XMULTIPASS_POSTINVERT, false);
    object_invert = shader_data->GetBool(XMULTIPASS_OBJECTINVERT, false);
    output_invert = shader_data->GetBool(XMULTIPASS_OBJECTINVERT, false);

    object_count = post_count = 0;
    std::fill(std::begin(object_numbers), std::end(object_numbers), 0);
    std::fill(std::begin(post_numbers), std::end(post_numbers), 0);
    const ClearCheckBoxes boxes(doc);
    for (MultipassObject* entry = FirstEntry(doc); entry; entry = entry->GetNext()) {
        const Int32 type = EntryType(entry);
        const Int32 number = EntryNumber(entry);
        const std::optional<Int32> id = boxes.Of(entry);
        if (!id || !shader_data->GetBool(*id, false)) continue;
        if (type == MULTIPASS_TYPE_OBJECTBUFFER)
            AddNumber(object_numbers, &object_count, kMaxObjectNumbers, number);
        else
            AddNumber(post_numbers, &post_count, kMaxPostNumbers, number);
    }
    object_ticked.Fill(object_numbers, object_count);
    post_ticked.Fill(post_numbers, post_count);
}

// ---- The shader ---------------------------------------------------------------------------------

namespace {

enum ValueMode : Int32 {
    MODE_COLOR = 0,
    MODE_WHITE = 1,
    MODE_AVERAGE = 2,
    MODE_BRIGHTEST = 3,
    MODE_RED = 4,
    MODE_GREEN = 5,
    MODE_BLUE = 6,
    MODE_ALPHA = 7,
    MODE_SHADOW = 8,
    MODE_COLOR_TIMES_ALPHA = 9,
    MODE_LIGHT = 10,
};

bool UsesAlpha(Int32 mode) { return mode == MODE_ALPHA || mode == MODE_COLOR_TIMES_ALPHA; }
bool UsesLight(Int32 mode) { return mode == MODE_SHADOW || mode == MODE_LIGHT; }
// Every mode but white, alpha, shadow and light reads the colour; unknown modes answer it too.
bool UsesColour(Int32 mode) { return mode != MODE_WHITE && mode != MODE_ALPHA && !UsesLight(mode); }

Float Clamp01(Float c) { return std::min(std::max(c, 0.0), 1.0); }

// The colour that a mode selects from the source's colour S, its alpha T, the shadow value U and
// the light value L.
Vector Select(Int32 mode, const Vector& s, const Vector& t, const Vector& u, const Vector& l) {
    switch (mode) {
        case MODE_WHITE:
            return Vector(1.0, 1.0, 1.0);
        case MODE_AVERAGE: {
            const Float grey = (s.x + s.y + s.z) * 0.3333333333333333;
            return Vector(grey, grey, grey);
        }
        case MODE_BRIGHTEST: {
            const Float grey = std::max(std::max(s.x, s.y), s.z);
            return Vector(grey, grey, grey);
        }
        case MODE_RED:
            return Vector(s.x, s.x, s.x);
        case MODE_GREEN:
            return Vector(s.y, s.y, s.y);
        case MODE_BLUE:
            return Vector(s.z, s.z, s.z);
        case MODE_ALPHA:
            return t;
        case MODE_SHADOW:
            return u;
        case MODE_COLOR_TIMES_ALPHA:
            return Vector(s.x * t.x, s.y * t.y, s.z * t.z);
        case MODE_LIGHT:
            return l;
        default:
            return s;
    }
}

Vector Invert(const Vector& c) {
    return Vector(1.0 - Clamp01(c.x), 1.0 - Clamp01(c.y), 1.0 - Clamp01(c.z));
}

Vector SelectValue(Int32 mode, Int32 invert, const Vector& s, const Vector& t, const Vector& u,
                   const Vector& l) {
    const Vector value = Select(mode, s, t, u, l);
    return invert ? Invert(value) : value;
}

// An object buffer's value: the first component of the selected colour through the view curve.
Float ObjectValue(const Vector& vb) {
    return TransformColor(vb, COLORSPACETRANSFORMATION_LINEAR_TO_VIEW).x;
}

class xmultipass : public ShaderData {
public:
    static NodeData* Alloc() { return new (std::nothrow) xmultipass; }

    bool Init(GeListNode* node) override;
    bool Message(GeListNode* node, Int32 type, void* data) override;
    bool GetDDescription(GeListNode* node, Description* description, Int32& flags) override;
    Int32 InitRender(BaseShader* sh, const InitRenderStruct& irs) override;
    void FreeRender(BaseShader* sh) override;
    Vector Output(BaseShader* sh, ChannelData* cd) override;

private:
    bool AddEntry(BaseList2D* node, Int32 type);
    bool RemoveEntry(GeListNode* node, Int32 type, void* data);
    void WritePostLayers(const MultipassRecord& record, const Vector& va) const;
    void WriteObjectBuffers(const MultipassRecord& record, Float w) const;

    PreparedSource prepared;
    Int32 needs_alpha = 0;
    Int32 needs_light = 0;
    Int32 needs_colour = 0;
    // The object buffers' value when the object mode does not depend on the sample (white).
    std::optional<Float> fixed_object_value;
    MultipassStates states;
};

bool xmultipass::Init(GeListNode* node) {
    auto* shader = static_cast<BaseList2D*>(node);
    BaseContainer* bc = shader->GetDataInstance();
    bc->SetLong(XMULTIPASS_POSTMODE, MODE_COLOR);
    bc->SetLong(XMULTIPASS_OBJECTMODE, MODE_WHITE);
    bc->SetBool(XMULTIPASS_POSTINVERT, false);
    bc->SetBool(XMULTIPASS_OBJECTINVERT, false);
    shader->SetName("Quiva Multipass");
    return true;
}

bool xmultipass::GetDDescription(GeListNode* node, Description* description, Int32& flags) {
    if (!(flags & DESCFLAGS_DESC_LOADED) && description->LoadDescription(node->GetType()))
        flags |= DESCFLAGS_DESC_LOADED;
    if (!(flags & DESCFLAGS_DESC_LOADED)) {
        flags |= DESCFLAGS_DESC_LOADED;
        return ShaderData::GetDDescription(node, description, flags);
    }
    if (BaseDocument* doc = node->GetDocument()) states.FillDescription(doc, description);
    flags |= DESCFLAGS_DESC_LOADED;
    return ShaderData::GetDDescription(node, description, flags);
}

// A multipass shader prepared twice in one render shares the first preparation of its source;
// only the last FreeRender frees it.
Int32 xmultipass::InitRender(BaseShader* sh, const InitRenderStruct& irs) {
    if (prepared.preparations++ > 0) return INITRENDERRESULT_OK;
    const BaseContainer* bc = sh->GetDataInstance();
    auto* source = irs.doc
                       ? static_cast<BaseShader*>(bc->GetLink(XMULTIPASS_SHADER, irs.doc, Xbase))
                       : nullptr;
    // A source that leads back to this shader, or fails to prepare, leaves the shader rendering
    // as without a source; its failure is not passed on.
    Int32 source_result = INITRENDERRESULT_OK;
    prepared.shader = PrepareSource(sh, source, irs, &source_result);

    states.Load(bc, irs.doc);
    const Int32 modes[] = {states.post_mode, states.object_mode, states.output_mode};
    needs_alpha = std::any_of(std::begin(modes), std::end(modes), UsesAlpha);
    needs_light = std::any_of(std::begin(modes), std::end(modes), UsesLight);
    needs_colour = std::any_of(std::begin(modes), std::end(modes), UsesColour);
    fixed_object_value.reset();
    if (states.object_mode == MODE_WHITE) {
        const Vector white(1.0, 1.0, 1.0);
        fixed_object_value =
            ObjectValue(SelectValue(MODE_WHITE, states.object_invert, white, white, white, white));
    }
    return INITRENDERRESULT_OK;
}

void xmultipass::FreeRender(BaseShader*) { prepared.Release(); }

Vector xmultipass::Output(BaseShader*, ChannelData* cd) {
    Vector s(1.0, 1.0, 1.0);
    Vector t(0.0, 0.0, 0.0);
    if (prepared.shader) {
        if (needs_colour) s = prepared.shader->Sample(cd);
        if (needs_alpha) {
            const Int32 flags = cd->texflag;
            cd->texflag |= TEX_ALPHA;
            t = prepared.shader->Sample(cd);
            cd->texflag = flags;
        }
    }
    Vector u(1.0, 1.0, 1.0);
    Vector l(1.0, 1.0, 1.0);
    if (const VolumeData* vd = cd->vd) {
        if (needs_light) {
            const Vector shadowed = vd->IlluminanceSurfacePoint(true);
            const Vector unshadowed = vd->IlluminanceSurfacePoint(false);
            u = Vector(1.0 - (Clamp01(unshadowed.x) - Clamp01(shadowed.x)),
                       1.0 - (Clamp01(unshadowed.y) - Clamp01(shadowed.y)),
                       1.0 - (Clamp01(unshadowed.z) - Clamp01(shadowed.z)));
            l = unshadowed;
        }
        if (const MultipassRecord* record = vd->multipass) {
            if (states.post_count > 0 && record->layer_count > 0)
                WritePostLayers(*record,
                                SelectValue(states.post_mode, states.post_invert, s, t, u, l));
            if (states.object_count > 0 && record->buffer_count > 0)
                WriteObjectBuffers(
                    *record, fixed_object_value
                                 ? *fixed_object_value
                                 : ObjectValue(SelectValue(states.object_mode, states.object_invert,
                                                           s, t, u, l)));
        }
    }
    return SelectValue(states.output_mode, states.output_invert, s, t, u, l);
}

void xmultipass::WritePostLayers(const MultipassRecord& record, const Vector& va) const {
    for (Int32 i = 0; i < record.layer_count; ++i) {
        const MultipassLayerSlot& slot = record.layers[i];
        if (!slot.layer ||
            slot.layer->GetParameter(MPBTYPE_USERID).GetLong() != PLUGIN_LAYER_USERID)
            continue;
        const Int32 sub_id = slot.layer->GetParameter(MPBTYPE_USERSUBID).GetLong();
        if (sub_id <= 0 || !states.post_ticked.Has(sub_id)) continue;
        record.values[slot.index] = va.x;
        record.values[slot.index + 1] = va.y;
        record.values[slot.index + 2] = va.z;
    }
}

void xmultipass::WriteObjectBuffers(const MultipassRecord& record, Float w) const {
    for (Int32 i = 0; i < record.buffer_count; ++i)
        if (states.object_ticked.Has(record.buffers[i].number)) *record.buffers[i].value = w;
}

// ---- Messages -----------------------------------------------------------------------------------

bool xmultipass::Message(GeListNode* node, Int32 type, void* data) {
    if (type == MSG_DESCRIPTION_COMMAND) {
        const auto* command = static_cast<const DescriptionCommand*>(data);
        const Int32 button = command ? command->id[0].id : 0;
        if (button == XMULTIPASS_SHADERLIST) {
            CallCommand(ID_SHADERLIST, 0);
            return true;
        }
        if (button == XMULTIPASS_ADDPOSTEFFECT || button == XMULTIPASS_ADDOBJECTBUFFER) {
            AddEntry(static_cast<BaseList2D*>(node), button == XMULTIPASS_ADDPOSTEFFECT
                                                         ? MULTIPASS_TYPE_POSTEFFECT
                                                         : MULTIPASS_TYPE_OBJECTBUFFER);
            EventAdd(0);
            return true;
        }
        EventAdd(0);
        return true;
    }
    if (type == MSG_DESCRIPTION_REMOVE_ENTRY && data) return RemoveEntry(node, type, data);
    PassToSubShader(node, XMULTIPASS_SHADER, type, data);
    return ShaderData::Message(node, type, data);
}

MultipassObject* LastTopLevelEntry(RenderData* rd) {
    MultipassObject* last = rd->GetFirstMultipass();
    while (last && last->GetNext()) last = last->GetNext();
    return last;
}

// Adds an entry of the type to the active render settings, numbered with the smallest free
// number, named, linked to this shader and ticked here; switches multipass on. One undo step,
// which restores the render settings too.
bool xmultipass::AddEntry(BaseList2D* node, Int32 type) {
    BaseDocument* doc = node->GetDocument();
    if (!doc) return false;
    const BaseList2D* source = node->GetDataInstance()->GetLink(XMULTIPASS_SHADER, doc, Xbase);
    const String source_name = source ? source->GetName() : String();
    RenderData* rd = doc->GetActiveRenderData();
    if (!rd || !doc->StartUndo()) return false;
    MultipassObject* entry = MultipassObject::Alloc();
    if (!entry) {
        doc->EndUndo();
        return false;
    }
    const Int32 number = MultipassStates::GetFreeBufferNumber(rd->GetFirstMultipass(), type);
    rd->InsertMultipass(entry, LastTopLevelEntry(rd));
    doc->AddUndo(UNDOTYPE_CHANGE, doc);
    doc->AddUndo(UNDOTYPE_CHANGE, node);
    doc->AddUndo(UNDOTYPE_CHANGE, rd);
    doc->AddUndo(UNDOTYPE_NEW, entry);

    BaseContainer* data = entry->GetDataInstance();
    data->SetLong(MULTIPASSOBJECT_TYPE, type);
    data->SetLong(MULTIPASSOBJECT_OBJECTBUFFER, number);
    data->SetLink(MULTIPASS_ENTRY_SHADER, node);
    String name =
        GeLoadString(type == MULTIPASS_TYPE_POSTEFFECT ? STRING_POST_EFFECT : STRING_OBJECT_BUFFER);
    name += "_";
    name += String::IntToString(number);
    if (type == MULTIPASS_TYPE_OBJECTBUFFER && source_name.Content()) {
        name += "_";
        name += source_name;
    }
    entry->SetName(name);

    if (const std::optional<Int32> id = CheckBoxId(type, number))
        node->GetDataInstance()->SetBool(*id, true);
    node->SetDirty(DIRTYFLAGS_DATA);
    rd->GetDataInstance()->SetBool(RDATA_MULTIPASS_ENABLE, true);
    rd->SetAllBits(rd->GetAllBits() | BIT_MULTIPASS_ON);
    rd->SetDirty(DIRTYFLAGS_DATA);
    doc->EndUndo();
    return true;
}

// Whether a top-level entry is one that the removed check box id stands for: the object buffer
// id - 2004 for an id above 2004, the post-effect entry id - 3004 for one above 3004, and the
// entries of type id - 1004 for an id above 1004. So the check boxes of post-effect entries
// numbered 0 or less, and of object buffers numbered 0 or less, delete no entry of their own.
bool MatchesCheckBox(const MultipassObject* entry, Int32 id) {
    const Int32 type = EntryType(entry);
    const Int64 number = EntryNumber(entry);
    if (type == MULTIPASS_TYPE_POSTEFFECT && id > POSTEFFECT_BOX_BASE)
        return number == Int64{id} - POSTEFFECT_BOX_BASE;
    if (type == MULTIPASS_TYPE_OBJECTBUFFER && id > OBJECTBUFFER_BOX_BASE)
        return number == Int64{id} - OBJECTBUFFER_BOX_BASE;
    return id > OTHER_TYPE_BOX_BASE && Int64{type} == Int64{id} - OTHER_TYPE_BOX_BASE;
}

// Deletes the top-level entry of the removed check box, but only when exactly one entry
// matches its ID: deleting one of several would pick an entry the user may not have meant.
bool xmultipass::RemoveEntry(GeListNode* node, Int32 type, void* data) {
    const Int32 id = static_cast<const DescriptionDelEntry*>(data)->id[0].id;
    BaseDocument* doc = GetActiveDocument();
    RenderData* rd = doc ? doc->GetActiveRenderData() : nullptr;
    if (!rd || !doc->StartUndo()) {
        PassToSubShader(node, XMULTIPASS_SHADER, type, data);
        return ShaderData::Message(node, type, data);
    }
    MultipassObject* match = nullptr;
    Int32 matches = 0;
    for (MultipassObject* entry = rd->GetFirstMultipass(); entry; entry = entry->GetNext()) {
        if (!MatchesCheckBox(entry, id)) continue;
        match = entry;
        ++matches;
    }
    if (matches > 1) {
        GePrint("Quiva Multipass: " + String::IntToString(matches) +
                " multipass entries match the removed check box " + String::IntToString(id) +
                "; none was deleted");
    } else if (matches == 0) {
        GePrint("Quiva Multipass: no top-level multipass entry matches the removed check box " +
                String::IntToString(id) + "; none was deleted");
    } else if (match && doc->AddUndo(UNDOTYPE_DELETE, match)) {
        doc->AddUndo(UNDOTYPE_CHANGE, static_cast<BaseList2D*>(node));
        match->Remove();
        BaseList2D* freed = match;
        BaseList2D::Free(freed);
    }
    doc->EndUndo();
    EventAdd(0);
    node->Message(MSG_UPDATE);
    return ShaderData::Message(node, type, data);
}

}  // namespace

bool Register_xmultipass() {
    const String name = GeLoadString(STRING_MULTIPASS_SHADER);
    const String description("xmultipass");
    return RegisterShaderPlugin(ID_XMULTIPASS, name, 0, xmultipass::Alloc, description, 0);
}
