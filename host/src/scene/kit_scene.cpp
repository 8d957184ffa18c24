// Scene files. Loading builds a new document as it checks the file, most of it while the parser
// reads the file; the document is freed on any fault, before anyone sees it.
#include "scene/kit_scene.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api_material.h"
#include "api_plugin.h"
#include "core/kit_document.h"
#include "core/kit_nodes.h"
#include "core/kit_registry.h"
#include "core/kit_resource.h"
#include "core/kit_temp_file.h"
#include "core/kit_text.h"
#include "scene/kit_json_scan.h"
#include "scene/kit_json_text.h"

namespace kit {

namespace {

constexpr Int32 kFormatVersion = 1;

// A fault of the file: where (a JSON pointer) and why.
struct Fault {
    std::string where;
    std::string why;
};

std::string PointerPart(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return "/" + out;
}

std::string At(const std::string& where, const std::string& key) {
    return where + PointerPart(key);
}
std::string At(const std::string& where, std::size_t index) {
    return where + "/" + std::to_string(index);
}

// A place in a file being read: a chain of keys and indices up to the root, spelled out as a JSON
// pointer only when a message needs it, so that reading a deep file costs no more than its size.
// A place points at its parent, which must outlive it; a copy is never kept (see Loader::Keep).
class Place {
public:
    Place() = default;  // the root
    Place(const Place& parent, std::string_view key) : parent_(&parent), key_(key) {}
    Place(const Place& parent, std::size_t index)
        : parent_(&parent), index_(index), is_index_(true) {}
    Place(const Place& other)
        : parent_(other.parent_),
          key_(other.key_),
          index_(other.index_),
          is_index_(other.is_index_) {}
    Place& operator=(const Place&) = delete;

    // The JSON pointer; it converts implicitly so that a fault can be made from a place.
    operator std::string() const {
        std::vector<const Place*> chain;
        for (const Place* p = this; p->parent_; p = p->parent_) chain.push_back(p);
        std::string out;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            out += (*it)->is_index_ ? "/" + std::to_string((*it)->index_)
                                    : PointerPart(std::string((*it)->key_));
        return out;
    }

    const Place* Parent() const { return parent_; }
    std::string_view Key() const { return key_; }
    bool Kept() const { return kept_; }
    // Makes this a lasting place below a lasting parent, its key a text that lasts as long.
    void SetKept(const Place* parent, std::string_view key) {
        parent_ = parent;
        key_ = key;
        kept_ = true;
    }

private:
    const Place* parent_ = nullptr;
    std::string_view key_;
    std::size_t index_ = 0;
    bool is_index_ = false;
    bool kept_ = false;
};

Place At(const Place& where, const std::string& key) { return Place(where, key); }
Place At(const Place& where, const char* key) { return Place(where, key); }
Place At(const Place& where, std::size_t index) { return Place(where, index); }

bool ParseInt32(const std::string& text, Int32* out) {
    if (text.empty() || text.size() > 11) return false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    Int64 value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    if (text[0] == '-') value = -value;
    if (value < std::numeric_limits<Int32>::min() || value > std::numeric_limits<Int32>::max())
        return false;
    *out = static_cast<Int32>(value);
    return true;
}

bool JsonInt32(const Json& value, Int32* out) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<Int32>::max())) return false;
        *out = static_cast<Int32>(v);
        return true;
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < std::numeric_limits<Int32>::min() || v > std::numeric_limits<Int32>::max())
            return false;
        *out = static_cast<Int32>(v);
        return true;
    }
    return false;
}

// --- Parameter descriptions ----------------------------------------------------------------------

// The data type that a described parameter's value must have; 0 when the parameter is not
// described or its kind holds no checked value (groups, buttons, texts).
Int32 DescribedType(const ResParameter* param) {
    if (!param) return 0;
    switch (param->kind) {
        case ParamKind::Long:
        case ParamKind::Popup:
            return DA_LONG;
        case ParamKind::Bool:
            return DTYPE_BOOL;
        case ParamKind::Real:
            return DA_REAL;
        case ParamKind::Color:
        case ParamKind::Vector:
            return DA_VECTOR;
        case ParamKind::String:
            return DA_STRING;
        case ParamKind::Filename:
            return DA_FILENAME;
        case ParamKind::Link:
        case ParamKind::ShaderLink:
            return DA_ALIASLINK;
        case ParamKind::Container:
            return DA_CONTAINER;
        case ParamKind::Group:
        case ParamKind::Button:
        case ParamKind::Separator:
        case ParamKind::StaticText:
            return 0;
    }
    return 0;
}

Int32 DescribedType(Int32 type, Int32 id) { return DescribedType(FindParameter(type, id)); }

// Whether a value of data type `stored` suits a parameter whose values have data type `described`.
bool Fits(Int32 described, Int32 stored) {
    if (described == 0 || stored == DA_NIL) return true;
    if (described == DTYPE_BOOL) return stored == DA_LONG;
    return described == stored;
}

std::string DataTypeName(Int32 type) {
    switch (type) {
        case DA_NIL:
            return "nothing";
        case DA_LONG:
            return "an integer";
        case DTYPE_BOOL:
            return "a Boolean";
        case DA_REAL:
            return "a real number";
        case DA_VECTOR:
            return "a vector";
        case DA_STRING:
            return "a text";
        case DA_FILENAME:
            return "a file name";
        case DA_ALIASLINK:
            return "a link";
        case DA_CONTAINER:
            return "a container";
        case CUSTOMDATA_SHADERLINK:
            return "a shader link";
        default:
            return "data type " + std::to_string(type);
    }
}

// A bound of a parameter as the file writes it.
std::string BoundText(const GeData& bound) {
    return bound.GetType() == DA_LONG ? std::to_string(bound.GetLong())
                                      : Json(bound.GetReal()).dump();
}

// A cycle's values with their names: "0 PNG, 1 TIFF (8 bits)".
std::string CycleText(const ResParameter& param) {
    std::string out;
    for (const auto& [value, name] : param.cycle)
        out += (out.empty() ? "" : ", ") + std::to_string(value) + " " + name.text.GetStd();
    return out;
}

// --- Values --------------------------------------------------------------------------------------

// The keys of a container entry in a file: an ID (a symbol at a node's top level) and, for the
// second and later entries with the same ID, "#n".
struct EntryKey {
    Int32 id = 0;
    bool repeated = false;
};

// A node type (0: none, for inner containers) with its description, looked up once: finding a
// type's description costs far more than searching it, and a file asks for every entry.
struct TypeDescription {
    explicit TypeDescription(Int32 t = 0)
        : type(t), res(t ? DescriptionResourceOfType(t) : nullptr) {}
    const ResParameter* Find(Int32 id) const { return res ? res->FindById(id) : nullptr; }
    const ResParameter* Find(std::string_view symbol) const {
        return res ? res->FindBySymbol(symbol) : nullptr;
    }

    Int32 type;
    const DescriptionResource* res;
};

bool ReadEntryKey(const TypeDescription& desc, const std::string& text, EntryKey* key,
                  std::string* why) {
    const Int32 type = desc.type;
    std::string base = text;
    const std::size_t hash = text.find('#');
    if (hash != std::string::npos) {
        Int32 occurrence = 0;
        if (!ParseInt32(text.substr(hash + 1), &occurrence) || occurrence < 2) {
            *why =
                "bad entry key " + Quoted(text) + " (a repeated entry is written ID#2, ID#3, ...)";
            return false;
        }
        base = text.substr(0, hash);
        key->repeated = true;
    }
    if (ParseInt32(base, &key->id)) return true;
    if (type != 0) {
        if (const ResParameter* param = desc.Find(base)) {
            key->id = param->id;
            return true;
        }
        *why = "unknown parameter " + Quoted(base) + " of " + TypeSymbol(type);
    } else {
        *why = "bad entry key " + Quoted(base) + " (entries of an inner container are numbered)";
    }
    return false;
}

bool ReadValue(const Json& value, Int32 described, const LinkResolver& resolve, const Place& where,
               GeData* out, Fault* fault);

bool ReadContainer(const Json& entries, const TypeDescription& desc, Int32 container_id,
                   const LinkResolver& resolve, const Place& where, BaseContainer* out,
                   Fault* fault) {
    if (!entries.is_object()) {
        *fault = {where, "a container's entries must be an object"};
        return false;
    }
    out->SetId(container_id);
    for (const auto& [text, value] : entries.items()) {
        const Place at = At(where, text);
        EntryKey key;
        if (!ReadEntryKey(desc, text, &key, &fault->why)) {
            fault->where = at;
            return false;
        }
        GeData data;
        if (!ReadValue(value, DescribedType(desc.Find(key.id)), resolve, at, &data, fault))
            return false;
        if (key.repeated)
            out->InsData(key.id, data);
        else
            out->SetData(key.id, data);
    }
    return true;
}

bool ReadLinkTarget(const Json& value, const LinkResolver& resolve, const Place& where,
                    BaseLink* link, Fault* fault) {
    if (value.is_null()) return true;
    if (!value.is_string()) {
        *fault = {where, "a link names a node key (or is null)"};
        return false;
    }
    GeAtom* target = nullptr;
    std::string why;
    if (!resolve(value.get_ref<const std::string&>(), &target, &why)) {
        *fault = {where, why};
        return false;
    }
    link->SetLink(target);
    return true;
}

// A tagged value: {"link": ...}, {"shaderlink": ...}, {"file": ...}, {"container": ..., "id": n}
// or {"raw": value} (a value kept with another type than its parameter's description says).
bool ReadTagged(const Json& value, Int32 described, const LinkResolver& resolve, const Place& where,
                GeData* out, Fault* fault) {
    if (value.size() == 1 && value.contains("link")) {
        BaseLink link;
        if (!ReadLinkTarget(value["link"], resolve, At(where, "link"), &link, fault)) return false;
        *out = GeData(link);
    } else if (value.size() == 1 && value.contains("shaderlink")) {
        ShaderLinkData data;
        if (!ReadLinkTarget(value["shaderlink"], resolve, At(where, "shaderlink"), &data.link,
                            fault))
            return false;
        *out = GeData(data);
    } else if (value.size() == 1 && value.contains("file")) {
        if (!value["file"].is_string()) {
            *fault = {At(where, "file"), "a file name must be a text"};
            return false;
        }
        *out = GeData(Filename(String(value["file"].get<std::string>())));
    } else if (value.contains("container") &&
               (value.size() == 1 || (value.size() == 2 && value.contains("id")))) {
        Int32 id = 0;
        if (value.contains("id") && !JsonInt32(value["id"], &id)) {
            *fault = {At(where, "id"), "a container's ID must be a 32-bit integer"};
            return false;
        }
        BaseContainer bc;
        if (!ReadContainer(value["container"], TypeDescription(), id, resolve,
                           At(where, "container"), &bc, fault))
            return false;
        *out = GeData(bc);
    } else if (value.size() == 1 && value.contains("raw")) {
        return ReadValue(value["raw"], 0, resolve, At(where, "raw"), out, fault);
    } else {
        *fault = {where,
                  "an object value must be one of {\"link\": ...}, {\"shaderlink\": ...}, "
                  "{\"file\": ...}, {\"container\": ..., \"id\": ...}, {\"raw\": ...}"};
        return false;
    }
    if (!Fits(described, out->GetType())) {
        *fault = {where, "expected " + DataTypeName(described) + ", found " +
                             DataTypeName(out->GetType())};
        return false;
    }
    return true;
}

bool ReadValue(const Json& value, Int32 described, const LinkResolver& resolve, const Place& where,
               GeData* out, Fault* fault) {
    if (value.is_object()) return ReadTagged(value, described, resolve, where, out, fault);
    std::string found;
    if (value.is_null()) {
        *out = GeData();
    } else if (value.is_boolean()) {
        *out = GeData::FromBool(value.get<bool>());
        found = "a Boolean";
    } else if (value.is_number_integer()) {
        Int32 v = 0;
        if (!JsonInt32(value, &v)) {
            *fault = {where, "the integer does not fit 32 bits"};
            return false;
        }
        // An integer is a fine way to write a whole real number.
        *out = described == DA_REAL ? GeData(static_cast<Float>(v)) : GeData(v);
        found = "an integer";
    } else if (value.is_number_float()) {
        *out = GeData(value.get<Float>());
        found = "a real number";
    } else if (value.is_string()) {
        const String text(value.get<std::string>());
        *out = described == DA_FILENAME ? GeData(Filename(text)) : GeData(text);
        found = "a text";
    } else if (value.is_array()) {
        if (value.size() != 3 || !value[0].is_number() || !value[1].is_number() ||
            !value[2].is_number()) {
            *fault = {where, "a vector is an array of three numbers"};
            return false;
        }
        *out = GeData(Vector(value[0].get<Float>(), value[1].get<Float>(), value[2].get<Float>()));
        found = "a vector";
    }
    if (!Fits(described, out->GetType())) {
        *fault = {where, "expected " + DataTypeName(described) + ", found " + found};
        return false;
    }
    return true;
}

// Writes the name of a link's target (a text, or null for none).
using TargetNamer = std::function<void(const BaseLink& link, JsonText* out)>;

// Whether a value is written as a plain JSON value rather than an object or an array.
bool PlainValue(const GeData& data, Int32 described) {
    const Int32 stored = data.GetType();
    if (!Fits(described, stored)) return false;  // {"raw": ...}
    switch (stored) {
        case DA_NIL:
        case DA_LONG:
        case DA_REAL:
        case DA_STRING:
            return true;
        case DA_FILENAME:
            return described == DA_FILENAME;
        default:
            return false;
    }
}

bool WriteContainer(const BaseContainer& bc, const DescriptionResource* res,
                    const TargetNamer& name, JsonText* out, std::string* why);

// A value in the notation that ReadValue reads; false with *why for a value that has none.
// Addresses (DA_POINTER) are left out by the callers.
bool WriteValue(const GeData& data, Int32 described, const TargetNamer& name, JsonText* out,
                std::string* why) {
    const Int32 stored = data.GetType();
    if (!Fits(described, stored)) {
        const bool line = PlainValue(data, 0);
        line ? out->OpenLine("raw") : (out->Open('{'), out->Key("raw"));
        const bool ok = WriteValue(data, 0, name, out, why);
        line ? out->CloseLine() : out->Close('}');
        return ok;
    }
    switch (stored) {
        case DA_NIL:
            out->Null();
            return true;
        case DA_LONG:
            if (described == DTYPE_BOOL && (data.GetLong() == 0 || data.GetLong() == 1))
                out->Boolean(data.GetLong() != 0);
            else
                out->Integer(data.GetLong());
            return true;
        case DA_REAL:
            if (!std::isfinite(data.GetReal())) {
                *why = "a real number that is not finite cannot be written";
                return false;
            }
            out->Real(data.GetReal());
            return true;
        case DA_VECTOR: {
            const Vector v = data.GetVector();
            if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
                *why = "a vector that is not finite cannot be written";
                return false;
            }
            out->Numbers<double>({v.x, v.y, v.z});
            return true;
        }
        case DA_STRING:
            out->Text(data.GetString().GetStd());
            return true;
        case DA_FILENAME:
            if (described == DA_FILENAME) {
                out->Text(data.GetFilename().GetString().GetStd());
            } else {
                out->OpenLine("file");
                out->Text(data.GetFilename().GetString().GetStd());
                out->CloseLine();
            }
            return true;
        case DA_CONTAINER: {
            const BaseContainer* bc = data.GetContainer();
            out->Open('{');
            if (bc->GetId() != 0) {
                out->Key("id");
                out->Integer(bc->GetId());
            }
            out->Key("container");
            const bool ok = WriteContainer(*bc, nullptr, name, out, why);
            out->Close('}');
            return ok;
        }
        case DA_ALIASLINK:
            out->OpenLine("link");
            name(*data.GetBaseLink(), out);
            out->CloseLine();
            return true;
        case CUSTOMDATA_SHADERLINK: {
            const auto* sl =
                static_cast<const ShaderLinkData*>(data.GetCustomDataType(CUSTOMDATA_SHADERLINK));
            out->OpenLine("shaderlink");
            sl ? name(sl->link, out) : out->Null();
            out->CloseLine();
            return true;
        }
        default:
            *why = "a value of data type " + std::to_string(stored) + " cannot be written";
            return false;
    }
}

// The entries of a container, keyed by the symbols of res (a node's own container) or by their
// IDs; the second and later entries of one ID get "#n". An address (a callback installed for one
// render) means nothing in another run and is left out.
bool WriteContainer(const BaseContainer& bc, const DescriptionResource* res,
                    const TargetNamer& name, JsonText* out, std::string* why) {
    Int32 written = 0, last = 0;
    for (Int32 i = 0; i < bc.GetCount(); ++i)
        if (bc.GetIndexData(i)->GetType() != DA_POINTER) ++written, last = i;
    // Entries mostly follow the description's order: each search starts after the last found.
    std::size_t next = 0;
    const auto param = [res, &next](Int32 id) -> const ResParameter* {
        const std::size_t count = res ? res->parameters.size() : 0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t at = (next + k) % count;
            if (res->parameters[at].id == id) {
                next = at + 1;
                return &res->parameters[at];
            }
        }
        return nullptr;
    };
    const bool line = written == 1 &&
                      PlainValue(*bc.GetIndexData(last), DescribedType(param(bc.GetIndexId(last))));
    if (!line) out->Open('{');
    for (Int32 i = 0; i < bc.GetCount(); ++i) {
        const Int32 id = bc.GetIndexId(i);
        const GeData* data = bc.GetIndexData(i);
        if (data->GetType() == DA_POINTER) continue;
        const ResParameter* described = param(id);
        std::string spelled = described ? std::string() : std::to_string(id);
        std::string_view key = described ? std::string_view(described->symbol) : spelled;
        // Only a later entry of an ID is not the one that a read by ID finds.
        if (bc.GetDataPointer(id) != data) {
            Int32 occurrence = 1;
            for (Int32 j = 0; j < i; ++j)
                occurrence += bc.GetIndexId(j) == id && bc.GetIndexData(j)->GetType() != DA_POINTER;
            if (occurrence > 1) {
                spelled = std::string(key) + "#" + std::to_string(occurrence);
                key = spelled;
            }
        }
        // Symbols are capitals, digits and underscores, IDs digits: no key needs escaping.
        line ? out->OpenLine(key) : out->PlainKey(key);
        if (!WriteValue(*data, DescribedType(described), name, out, why)) {
            *why = "entry " + std::to_string(id) + ": " + *why;
            return false;
        }
    }
    line ? out->CloseLine() : out->Close('}');
    return true;
}

// --- Lists of a document and of nodes ------------------------------------------------------------

enum class Family { Shader, Material, Object, RenderData, SceneHook, VideoPost, Multipass, Other };

Family FamilyOf(NodeKind kind) {
    switch (kind) {
        case NodeKind::Shader:
        case NodeKind::Layer:
            return Family::Shader;
        case NodeKind::Material:
            return Family::Material;
        case NodeKind::Object:
            return Family::Object;
        case NodeKind::RenderData:
            return Family::RenderData;
        case NodeKind::SceneHook:
            return Family::SceneHook;
        case NodeKind::VideoPost:
            return Family::VideoPost;
        case NodeKind::Multipass:
            return Family::Multipass;
        case NodeKind::Generic:
            return Family::Other;
    }
    return Family::Other;
}

const char* FamilyName(Family family) {
    switch (family) {
        case Family::Shader:
            return "a shader";
        case Family::Material:
            return "a material";
        case Family::Object:
            return "an object";
        case Family::RenderData:
            return "render settings";
        case Family::SceneHook:
            return "a scene hook";
        case Family::VideoPost:
            return "a video post";
        case Family::Multipass:
            return "a multipass entry";
        case Family::Other:
            return "a plain node";
    }
    return "a node";
}

// The document's lists, as files and paths name them.
constexpr const char* kMaterials = "materials";
constexpr const char* kObjects = "objects";
constexpr const char* kRenderSettings = "render_settings";
constexpr const char* kSceneHooks = "scene_hooks";
constexpr const char* kChildren = "children";
// The render settings' lists, as files name them.
constexpr const char* kMultipassList = "multipass";
constexpr const char* kVideoPostList = "video_posts";

std::vector<BranchInfo> Branches(const GeListNode* node) {
    BranchInfo info[HostNodes::kMaxBranches];
    const Int32 count = node->GetBranchInfo(info, HostNodes::kMaxBranches, 0);
    std::vector<BranchInfo> out;
    for (Int32 i = 0; i < count; ++i)
        if (info[i].head) out.push_back(info[i]);
    return out;
}

// The document's scene hook nodes, in the order their types were registered.
std::vector<BaseSceneHook*> SceneHooks(const BaseDocument* doc) {
    std::vector<BaseSceneHook*> out;
    for (const NodeType& type : NodeTypes())
        if (type.kind == NodeKind::SceneHook)
            if (BaseSceneHook* hook = doc->FindSceneHook(type.id)) out.push_back(hook);
    return out;
}

std::vector<BaseList2D*> ListNodes(GeListNode* first) {
    std::vector<BaseList2D*> out;
    for (GeListNode* n = first; n; n = n->GetNext()) out.push_back(static_cast<BaseList2D*>(n));
    return out;
}

// The nodes of one of the document's lists.
std::vector<BaseList2D*> DocumentList(const BaseDocument* doc, const std::string& list) {
    if (list == kMaterials) return ListNodes(doc->GetFirstMaterial());
    if (list == kObjects) return ListNodes(doc->GetFirstObject());
    if (list == kRenderSettings) return ListNodes(doc->GetFirstRenderData());
    std::vector<BaseList2D*> out;
    if (list == kSceneHooks)
        for (BaseSceneHook* hook : SceneHooks(doc)) out.push_back(hook);
    return out;
}

constexpr const char* kDocumentLists[] = {kMaterials, kObjects, kRenderSettings, kSceneHooks};

// Calls fn for every node of the document, each before what hangs below it.
template <class Fn>
void ForEachNode(const BaseDocument* doc, Fn&& fn) {
    for (const char* list : kDocumentLists)
        for (BaseList2D* node : DocumentList(doc, list))
            HostNodes::ForEachAtom(node, [&](GeAtom* atom) {
                if (atom->IsInstanceOf(Tbaselist2d)) fn(static_cast<BaseList2D*>(atom));
            });
}

}  // namespace

std::vector<BaseList2D*> DocumentNodes(const BaseDocument* doc) {
    std::vector<BaseList2D*> nodes;
    ForEachNode(doc, [&](BaseList2D* node) { nodes.push_back(node); });
    return nodes;
}

namespace {

// --- Loading -------------------------------------------------------------------------------------

// Takes the elements of the root's node lists as the parser completes them, so that the nodes of
// a file are built while it is read and the file's tree never holds them all.
class ElementSink {
public:
    virtual ~ElementSink() = default;
    // At the start of the root's list name; root holds the members before it. true when the
    // list's elements go to Element one by one instead of into the tree.
    virtual bool Streams(const std::string& name, const Json& root) = 0;
    // An element of a streamed list; it is freed when this returns.
    virtual void Element(std::size_t index, const Json& element) = 0;
};

// Builds the file's tree from the parser's events, with a check for keys that appear twice in one
// object (the parser would keep one of them silently). The elements of a list that the sink
// streams are built one at a time and handed over instead of joining the tree.
class TreeBuilder {
public:
    TreeBuilder(Json* out, ElementSink* sink) : root_(*out), sink_(sink) {}

    const Fault& fault() const { return fault_; }

    bool null() { return Value(nullptr); }
    bool boolean(bool v) { return Value(v); }
    bool number_integer(Json::number_integer_t v) { return Value(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return Value(v); }
    bool number_float(Json::number_float_t v, const std::string&) { return Value(v); }
    bool string(std::string& v) { return Value(std::move(v)); }
    bool binary(Json::binary_t& v) { return Value(Json::binary(std::move(v))); }
    bool start_object(std::size_t) { return Open(Json::object(), false); }
    bool start_array(std::size_t) { return Open(Json::array(), true); }
    bool key(std::string& k) {
        auto& members = stack_.back().value->get_ref<Json::object_t&>();
        const auto [it, added] = members.emplace(k, nullptr);
        if (!added && fault_.why.empty())
            fault_ = {Where() + At("", k), "the key " + Quoted(k) + " appears twice"};
        member_ = &it->second;
        return true;
    }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        throw ex;
    }

private:
    struct Frame {
        Json* value;
        std::size_t index = 0;  // of an array: the values completed so far
        bool streamed = false;  // a list whose elements go to the sink
    };

    // The place of the value being read; an object's current member is its last one.
    std::string Where() const {
        std::string where;
        for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
            const Frame& f = stack_[i];
            where += f.value->is_array() ? At("", f.index)
                                         : At("", f.value->get_ref<Json::object_t&>().back().first);
        }
        return where;
    }

    // Where a new value goes: the root, the end of the open array, the open object's member, or
    // the element of a streamed list.
    Json* Put(Json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Frame& top = stack_.back();
        if (top.streamed) {
            element_ = std::move(v);
            return &element_;
        }
        if (top.value->is_array()) {
            auto& elements = top.value->get_ref<Json::array_t&>();
            elements.push_back(std::move(v));
            return &elements.back();
        }
        *member_ = std::move(v);
        return member_;
    }

    bool Value(Json&& v) {
        Put(std::move(v));
        Completed();
        return true;
    }

    bool Open(Json&& v, bool array) {
        // A list of the root object is offered to the sink as it starts (not after a key twice:
        // the list would not be the root's last member).
        const bool streamed = array && sink_ && fault_.why.empty() && stack_.size() == 1 &&
                              root_.is_object() &&
                              sink_->Streams(root_.get_ref<Json::object_t&>().back().first, root_);
        Json* value = Put(std::move(v));
        stack_.push_back({value, 0, streamed});
        return true;
    }

    bool Close() {
        stack_.pop_back();
        Completed();
        return true;
    }

    // A value has been read whole: an element of a streamed list goes to the sink and is freed.
    void Completed() {
        if (stack_.empty()) return;
        Frame& top = stack_.back();
        if (top.streamed) {
            sink_->Element(top.index, element_);
            element_ = Json();
        }
        if (top.value->is_array()) ++top.index;
    }

    Json& root_;
    ElementSink* sink_;
    std::vector<Frame> stack_;
    Json* member_ = nullptr;
    Json element_;
    Fault fault_;
};

bool ParseText(const std::string& text, Json* out, ElementSink* sink, Fault* fault) {
    if (!ScanJson(text, &fault->where, &fault->why)) return false;
    TreeBuilder builder(out, sink);
    try {
        Json::sax_parse(text, &builder);
    } catch (const Json::parse_error& e) {
        std::string why = e.what();
        const std::size_t colon = why.find(": ", why.find("column"));
        if (colon != std::string::npos) why = why.substr(colon + 2);
        *fault = {LineColumn(text, e.byte > 0 ? e.byte - 1 : 0), why};
        return false;
    }
    if (!builder.fault().why.empty()) {
        *fault = builder.fault();
        return false;
    }
    return true;
}

// Reads one member of an object of the file; at is the member's place.
using MemberReader = std::function<bool(const Json& value, const Place& at)>;
// Reads a member that no reader names.
using OtherReader = std::function<bool(const std::string& key, const Json& value, const Place& at)>;

// An object of the file read as a dictionary: each member goes to the reader of its name, in the
// file's order, and a member that no reader takes is refused with its place.
class Dictionary {
public:
    Dictionary(const Json& object, const Place& where, Fault* fault)
        : object_(object), where_(where), fault_(fault) {}

    Dictionary& On(const std::string& key, MemberReader reader) {
        readers_[key] = std::move(reader);
        return *this;
    }
    // Members that the dictionary takes without reading them here.
    Dictionary& Allow(std::initializer_list<const char*> keys) {
        for (const char* key : keys) On(key, [](const Json&, const Place&) { return true; });
        return *this;
    }
    // Members that no reader names go to other; without it they are unknown.
    Dictionary& Otherwise(OtherReader other) {
        other_ = std::move(other);
        return *this;
    }

    bool Read() const {
        for (const auto& [key, value] : object_.items()) {
            const Place at = At(where_, key);
            if (const auto it = readers_.find(key); it != readers_.end()) {
                if (!it->second(value, at)) return false;
            } else if (other_) {
                if (!other_(key, value, at)) return false;
            } else {
                *fault_ = {at, "unknown member " + Quoted(key)};
                return false;
            }
        }
        return true;
    }

private:
    const Json& object_;
    const Place& where_;
    Fault* fault_;
    std::map<std::string, MemberReader> readers_;
    OtherReader other_;
};

// A node that the file gives a key: where it is, its type and, once built, the node.
struct KeyedNode {
    const Place* where = nullptr;
    Int32 type = 0;
    BaseList2D* node = nullptr;
};

// What a node's own members say, apart from its type, data and lists.
struct NodeHeader {
    std::string name;
    Int32 bits = 0;
    KeyedNode* keyed = nullptr;  // the entry of the node's key, when it has one
};

// Hashes a file's keys so that a text and a view of one find the same entry.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
        return std::hash<std::string_view>{}(key);
    }
};

// Fills a new document as it checks the file. The lists of materials and objects of a file whose
// members come in the order that saving writes them (the version, the document, the materials,
// the objects) are built while the parser reads them, each node from its element of the file,
// which is then freed; anything else is read from the file's tree once it is whole. Either way a
// faulty file reports the fault that a reading of the whole tree in that order finds first: the
// parser's, then the root's members, the version, the document, each list in turn, and the
// nodes' data last, in the file's order.
class Loader final : public ElementSink {
public:
    // Fills doc, a new document; the caller frees doc when loading fails.
    explicit Loader(BaseDocument* doc) : doc_(doc) {}

    // The bounds check of a number, for the other ways into a document too.
    static bool InBounds(const ResParameter& param, const Json& value, std::string* why) {
        return Within(param, value, why);
    }

    // After the parser: the root's members that were not streamed, then the data of the nodes.
    bool Load(const Json& root) {
        if (!root.is_object()) return Fail("", "a scene file is a JSON object");
        if (!Dictionary(root, root_, &fault_)
                 .Allow({"version", "document", kMaterials, kObjects, kRenderSettings, kSceneHooks})
                 .Read())
            return false;
        return Version(root) && DocumentMember(root) && List(root, kMaterials, Family::Material) &&
               List(root, kObjects, Family::Object) && RenderSettings(root) &&
               SceneHookList(root) && Fill();
    }

    bool Streams(const std::string& name, const Json& root) override {
        const std::optional<Family> family = name == kMaterials ? Family::Material
                                             : name == kObjects ? Family::Object
                                                                : std::optional<Family>();
        if (!family || !fault_.why.empty() || !InSavedOrder(root, *family)) return false;
        // The version and the document come before the list when the tree is read whole too.
        if (!Version(root) || !DocumentMember(root)) {
            fault_ = {};
            return false;
        }
        Place& list = list_places_.emplace_back(root_, ListName(*family));
        list.SetKept(&root_, ListName(*family));
        streams_.push_back({*family, &list, LastOf(*family)});
        return true;
    }

    void Element(std::size_t index, const Json& element) override {
        Stream& s = streams_.back();
        if (s.failed) return;
        streaming_ = true;
        s.failed = !Node(element, At(*s.list, index), s.family, [this, &s](BaseList2D* node) {
            InsertAfter(s.family, node, s.last);
            s.last = node;
        });
        streaming_ = false;
    }

    const Fault& GetFault() const { return fault_; }

    // The file's keys and their nodes, once the load has succeeded. The loader's own table and
    // places go as the list fills, so that a file of many keys never holds both at once.
    KeyList TakeKeys() {
        kept_.clear();
        names_.clear();
        KeyList keys;
        keys.reserve(keys_.size());
        while (!keys_.empty()) {
            auto entry = keys_.extract(keys_.begin());
            keys.emplace_back(std::move(entry.key()), BaseLink())
                .second.SetLink(entry.mapped().node);
        }
        std::sort(keys.begin(), keys.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        return keys;
    }

private:
    // Puts a node that the file makes where it belongs.
    using Insert = std::function<void(BaseList2D*)>;

    // A node's data in the file, read in its turn among the file's data.
    struct FillEntry {
        std::size_t order;
        BaseList2D* node;
        Int32 type;
        const Json* data;
        const Place* where;
    };

    // A lasting copy of a place, with lasting copies of the parents it needs. Its key is a copy
    // too, as a streamed element's member names go with the element.
    const Place* Keep(const Place& place) {
        if (place.Kept() || !place.Parent()) return &place;
        const Place* parent = Keep(*place.Parent());
        std::string_view key = place.Key();
        if (!key.empty()) key = *names_.emplace(key).first;
        kept_.emplace_back(place);
        kept_.back().SetKept(parent, key);
        return &kept_.back();
    }

    bool Fail(const std::string& where, const std::string& why) {
        fault_ = {where, why};
        return false;
    }

    bool Version(const Json& root) {
        if (!root.contains("version")) return Fail("", "the member \"version\" is missing");
        Int32 version = 0;
        if (!JsonInt32(root["version"], &version) || version != kFormatVersion)
            return Fail("/version", "this host reads version " + std::to_string(kFormatVersion));
        return true;
    }

    // --- The document's own members --------------------------------------------------------------

    // The document's own members, read once: before a streamed list or after the parser.
    bool DocumentMember(const Json& root) {
        if (document_read_ || !root.contains("document")) return true;
        document_read_ = Document(root["document"], At(root_, "document"));
        return document_read_;
    }

    bool Document(const Json& j, const Place& where) {
        if (!j.is_object()) return Fail(where, "\"document\" must be an object");
        return Dictionary(j, where, &fault_)
            .On("time", [this](const Json& value, const Place& at) { return Time(value, at); })
            .On("data",
                [this](const Json& value, const Place& at) {
                    if (!value.is_object()) return Fail(at, "\"data\" must be an object");
                    // A copy: before a streamed list the root's members still move as it grows.
                    fills_.push_back(
                        {next_fill_++, doc_, Tbasedocument, &held_.emplace_back(value), Keep(at)});
                    return true;
                })
            .Read();
    }

    bool Time(const Json& value, const Place& at) {
        Int32 den = 0;
        if (!value.is_array() || value.size() != 2 || !value[0].is_number_integer() ||
            !JsonInt32(value[1], &den) || den <= 0)
            return Fail(at, "the time is [numerator, denominator] with a positive denominator");
        doc_->SetTime(BaseTime{value[0].get<Int64>(), den});
        return true;
    }

    // --- The document's lists --------------------------------------------------------------------

    // The array of a list of the root; null when the file has none.
    const Json* ListOf(const Json& root, const char* name, bool* ok) {
        *ok = true;
        if (!root.contains(name)) return nullptr;
        const Json& list = root[name];
        if (!list.is_array()) *ok = Fail(At(root_, name), Quoted(name) + " must be an array");
        return *ok ? &list : nullptr;
    }

    // A list of materials or objects; one that was streamed holds nothing in the tree.
    bool List(const Json& root, const char* name, Family family) {
        if (const Stream* s = StreamOf(family)) return !s->failed;
        bool ok = true;
        const Json* list = ListOf(root, name, &ok);
        GeListNode* last = LastOf(family);
        for (std::size_t i = 0; list && i < list->size(); ++i)
            if (!Node((*list)[i], At(At(root_, name), i), family, [&](BaseList2D* node) {
                    InsertAfter(family, node, last);
                    last = node;
                }))
                return false;
        return ok;
    }

    // Nodes go after the list's last node, found once: walking to the end for every node would
    // make loading quadratic in the list's length.
    GeListNode* LastOf(Family family) const {
        GeListNode* last = family == Family::Material
                               ? static_cast<GeListNode*>(doc_->GetFirstMaterial())
                               : static_cast<GeListNode*>(doc_->GetFirstObject());
        while (last && last->GetNext()) last = last->GetNext();
        return last;
    }

    void InsertAfter(Family family, BaseList2D* node, GeListNode* last) {
        if (family == Family::Material)
            doc_->InsertMaterial(static_cast<BaseMaterial*>(node),
                                 static_cast<BaseMaterial*>(last));
        else
            doc_->InsertObject(node, static_cast<BaseList2D*>(last));
    }

    // --- Streamed lists --------------------------------------------------------------------------

    struct Stream {
        Family family;
        const Place* list;
        GeListNode* last;  // the node that the next one goes after
        bool failed = false;
    };

    const Stream* StreamOf(Family family) const {
        for (const Stream& s : streams_)
            if (s.family == family) return &s;
        return nullptr;
    }

    static const char* ListName(Family family) {
        return family == Family::Material ? kMaterials : kObjects;
    }

    // The root's members so far are the version, maybe the document, and, before the objects,
    // maybe the streamed materials; the last is the list that starts.
    bool InSavedOrder(const Json& root, Family family) const {
        const auto& members = root.get_ref<const Json::object_t&>();
        auto it = members.begin();
        const auto next_is = [&](std::string_view key) {
            return it != members.end() && it->first == key;
        };
        if (!next_is("version")) return false;
        ++it;
        if (next_is("document")) ++it;
        if (family == Family::Object && next_is(kMaterials)) {
            if (!StreamOf(Family::Material)) return false;
            ++it;
        }
        return next_is(ListName(family)) && std::next(it) == members.end();
    }

    bool RenderSettings(const Json& root) {
        bool ok = true;
        const Json* list = ListOf(root, kRenderSettings, &ok);
        if (!list) return ok;
        if (!OneActive(*list)) return false;
        // The file's render settings replace those that a new document starts with.
        while (RenderData* rd = doc_->GetFirstRenderData()) RenderData::Free(rd);
        RenderData* last = nullptr;
        for (std::size_t i = 0; i < list->size(); ++i)
            if (!Node((*list)[i], At(At(root_, kRenderSettings), i), Family::RenderData,
                      [&](BaseList2D* node) {
                          auto* rd = static_cast<RenderData*>(node);
                          doc_->InsertRenderData(rd, last);
                          last = rd;
                          if ((*list)[i].value("active", false)) doc_->SetActiveRenderData(rd);
                      }))
                return false;
        return true;
    }

    // At most one render settings node is active.
    bool OneActive(const Json& list) {
        std::string active_at;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Json& j = list[i];
            if (!j.is_object() || !j.contains("active")) continue;
            const std::string at = At(At(At("", kRenderSettings), i), "active");
            if (!j["active"].is_boolean()) return Fail(at, "\"active\" must be true or false");
            if (!j["active"].get<bool>()) continue;
            if (!active_at.empty())
                return Fail(at, "two render settings are active (the other at " + active_at + ")");
            active_at = At(At("", kRenderSettings), i);
        }
        return true;
    }

    // Scene hooks are not made: each entry fills the hook of its type that the document has.
    bool SceneHookList(const Json& root) {
        bool ok = true;
        const Json* list = ListOf(root, kSceneHooks, &ok);
        std::map<Int32, std::string> seen;
        const Place hooks = At(root_, kSceneHooks);
        for (std::size_t i = 0; list && i < list->size(); ++i) {
            const Json& j = (*list)[i];
            const Place at = At(hooks, i);
            const Int32 type = j.is_object() && j.contains("type") ? TypeOf(j["type"]) : 0;
            if (type != 0 && !seen.emplace(type, std::string(at)).second)
                return Fail(At(at, "type"), "a second entry for the scene hook " +
                                                TypeSymbol(type) + " (the first is at " +
                                                seen[type] + ")");
            BaseSceneHook* hook = doc_->FindSceneHook(type);
            if (!hook)
                return Fail(At(at, "type"), "the document has no scene hook " + TypeSymbol(type));
            if (!Node(j, at, Family::SceneHook, nullptr, hook)) return false;
        }
        return ok;
    }

    // --- Nodes -----------------------------------------------------------------------------------

    static Int32 TypeOf(const Json& j) {
        if (j.is_string()) return FindTypeBySymbol(j.get<std::string>());
        Int32 id = 0;
        if (JsonInt32(j, &id) && FindNodeType(id)) return id;
        return 0;
    }

    // One node: its type, its own members, its data, then its children and branches. existing: a
    // node that the document already has (a scene hook); otherwise the node is made and handed to
    // place.
    bool Node(const Json& j, const Place& at, Family family, const Insert& insert,
              BaseList2D* existing = nullptr) {
        if (!j.is_object()) return Fail(at, "a node must be an object");
        // A streamed node's place is kept only when its key or its data needs it later.
        const Place& where = streaming_ ? at : *Keep(at);
        Int32 type = 0;
        NodeHeader header;
        if (!NodeType(j, where, family, &type) || !Header(j, where, family, &header)) return false;
        if (header.keyed) header.keyed->type = type;
        if (j.contains("data") && !j["data"].is_object())
            return Fail(At(where, "data"), "\"data\" must be an object");
        BaseList2D* node = existing;
        if (!Make(type, header, where, &node)) return false;
        // The data's turn among the file's data is the node's, before the nodes of its lists.
        const std::size_t order = j.contains("data") ? next_fill_++ : 0;
        const bool made = !existing;
        if (!NodeLists(j, where, node, type, family)) {
            if (made) BaseList2D::Free(node);
            return false;
        }
        // Placed once its lists are built: the check that a node is not inserted below itself
        // then stops at once, however deep the file nests.
        if (made) insert(node);
        if (j.contains("data")) Data({order, node, type, &j["data"], nullptr}, where);
        return true;
    }

    // The node's type, which must be of the family its list holds.
    bool NodeType(const Json& j, const Place& where, Family family, Int32* type) {
        if (!j.contains("type")) return Fail(where, "the member \"type\" is missing");
        *type = TypeOf(j["type"]);
        if (*type == 0)
            return Fail(At(where, "type"),
                        "unknown node type " + j["type"].dump() +
                            (j["type"].is_string() ? ClosestTypeHint(j["type"].get<std::string>())
                                                   : std::string()));
        const Family got = FamilyOf(FindNodeType(*type)->kind);
        if (got != family)
            return Fail(At(where, "type"), TypeSymbol(*type) + " is " + FamilyName(got) +
                                               ", expected " + FamilyName(family));
        return true;
    }

    // The node's name, key, bits and whether it is active, in the file's order; its lists are
    // arrays read later. Read member by member: a file holds a node for every few entries.
    bool Header(const Json& j, const Place& where, Family family, NodeHeader* header) {
        for (const auto& [member, value] : j.items()) {
            if (member == "type" || member == "data") continue;
            const Place at = At(where, member);
            if (member == "name") {
                if (!value.is_string()) return Fail(at, "a name must be a text");
                header->name = value.get<std::string>();
            } else if (member == "key") {
                if (!value.is_string() || value.get_ref<const std::string&>().empty())
                    return Fail(at, "a key must be a text that is not empty");
                const std::string& key = value.get_ref<const std::string&>();
                const auto [it, added] = keys_.try_emplace(key, KeyedNode{Keep(where)});
                if (!added)
                    return Fail(at, "the key " + Quoted(key) + " is taken (by the node at " +
                                        std::string(*it->second.where) + ")");
                // Entries of the table stay where they are while it grows.
                header->keyed = &it->second;
            } else if (member == "bits") {
                if (!JsonInt32(value, &header->bits))
                    return Fail(at, "bits must be a 32-bit integer");
            } else if (member == "active") {
                if (family != Family::RenderData)
                    return Fail(at, "only render settings can be active");
            } else if (!value.is_array()) {
                return Fail(at, "unknown member " + Quoted(member) +
                                    " (lists of nodes such as \"children\" are arrays)");
            }
        }
        return true;
    }

    bool Make(Int32 type, const NodeHeader& header, const Place& where, BaseList2D** node) {
        if (!*node) {
            *node = BaseList2D::Alloc(type);
            if (!*node)
                return Fail(At(where, "type"),
                            "a node of type " + TypeSymbol(type) + " could not be made");
        }
        (*node)->SetName(String(header.name));
        (*node)->SetAllBits(header.bits);
        if (header.keyed) header.keyed->node = *node;
        return true;
    }

    // The node's children (of its own family) and branches, in the file's order.
    bool NodeLists(const Json& j, const Place& where, BaseList2D* node, Int32 type, Family family) {
        for (const auto& [member, value] : j.items()) {
            if (!value.is_array()) continue;
            const Place at = At(where, member);
            if (member == kChildren) {
                for (std::size_t i = 0; i < value.size(); ++i)
                    if (!Node(value[i], At(at, i), family,
                              [node](BaseList2D* child) { child->InsertUnderLast(node); }))
                        return false;
            } else if (!Branch(value, at, member, node, type)) {
                return false;
            }
        }
        return true;
    }

    // A branch of the node: a material's shader list holds shaders, the render settings' lists
    // their multipass entries and video posts; the nodes of other branches may be of any family
    // and are checked once the node exists.
    bool Branch(const Json& list, const Place& at, const std::string& member, BaseList2D* node,
                Int32 type) {
        std::optional<Family> listed;
        if (member == "shaders") listed = Family::Shader;
        if (FindNodeType(type)->kind == NodeKind::RenderData &&
            !RenderDataList(list, at, member, &listed))
            return false;
        GeListHead* head = nullptr;
        for (const BranchInfo& branch : Branches(node))
            if (BranchKey(branch) == member) head = branch.head;
        if (!head) return Fail(at, TypeSymbol(type) + " has no list " + Quoted(member));
        const Insert in_branch = [head](BaseList2D* child) { head->InsertLast(child); };
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Json& j = list[i];
            Family family = listed.value_or(Family::Other);
            if (!listed) {
                const Int32 t = j.is_object() && j.contains("type") ? TypeOf(j["type"]) : 0;
                family = t ? FamilyOf(FindNodeType(t)->kind) : Family::Other;
            }
            if (!Node(j, At(at, i), family, in_branch)) return false;
        }
        return true;
    }

    // --- The render settings' lists --------------------------------------------------------------

    // Multipass entries nest through "children"; deeper files are refused before anything is
    // read, so no walk over the entries can run out of stack.
    static constexpr std::size_t kMaxMultipassDepth = 64;

    bool RenderDataList(const Json& list, const std::string& at, const std::string& member,
                        std::optional<Family>* family) {
        if (member == kMultipassList) {
            *family = Family::Multipass;
            return MultipassNesting(list, at);
        }
        if (member == kVideoPostList) {
            *family = Family::VideoPost;
            return true;
        }
        return Fail(at, "render settings have no list " + Quoted(member) + " (they have " +
                            Quoted(kMultipassList) + " and " + Quoted(kVideoPostList) + ")");
    }

    bool MultipassNesting(const Json& list, const std::string& at) {
        struct Level {
            const Json* entries;
            std::string where;
            std::size_t depth;
        };
        std::vector<Level> pending{{&list, at, 1}};
        while (!pending.empty()) {
            const Level level = pending.back();
            pending.pop_back();
            for (std::size_t i = 0; i < level.entries->size(); ++i) {
                const Json& entry = (*level.entries)[i];
                if (!entry.is_object() || !entry.contains(kChildren) ||
                    !entry[kChildren].is_array())
                    continue;
                const std::string where = At(At(level.where, i), kChildren);
                if (level.depth >= kMaxMultipassDepth)
                    return Fail(where, "multipass entries nest deeper than " +
                                           std::to_string(kMaxMultipassDepth) + " levels");
                pending.push_back({&entry[kChildren], where, level.depth + 1});
            }
        }
        return true;
    }

    // --- Data ------------------------------------------------------------------------------------

    // A node's data: in a streamed element read at once, unless a link in it names a key that
    // comes later in the file (then a copy of the data waits for the end); otherwise at the end.
    // A fault of data read at once is held until the end: faults of the file's nodes come first.
    void Data(FillEntry fill, const Place& where) {
        const Place at = At(where, "data");
        if (!streaming_) {
            fill.where = Keep(at);
            fills_.push_back(fill);
            return;
        }
        fill.where = &at;
        forward_ = false;
        if (FillOne(fill)) return;
        const Fault fault = std::exchange(fault_, {});
        if (forward_) {
            fill.data = &held_.emplace_back(*fill.data);
            fill.where = Keep(at);
            fills_.push_back(fill);
        } else if (!data_fault_ || fill.order < data_fault_->order) {
            data_fault_ = {fill.order, fault};
        }
    }

    // The data that waited, once every node and key exists, in the file's order (a streamed
    // node's waited after those of its lists); a fault of data read earlier counts in its turn.
    bool Fill() {
        const auto by_order = [](const FillEntry& a, const FillEntry& b) {
            return a.order < b.order;
        };
        if (!std::is_sorted(fills_.begin(), fills_.end(), by_order))
            std::stable_sort(fills_.begin(), fills_.end(), by_order);
        for (const FillEntry& fill : fills_) {
            if (data_fault_ && data_fault_->order < fill.order) break;
            if (!FillOne(fill)) return false;
        }
        if (!data_fault_) return true;
        fault_ = data_fault_->fault;
        return false;
    }

    bool FillOne(const FillEntry& fill) {
        BaseContainer bc;
        // One allocation for the file's entries; Apply makes room for the defaults once.
        bc.Reserve(static_cast<Int32>(fill.data->size()));
        const TypeDescription desc(fill.type == Tbasedocument ? 0 : fill.type);
        if (!ReadContainer(*fill.data, desc, 0, resolve_, *fill.where, &bc, &fault_) ||
            !Allowed(*fill.data, desc, *fill.where))
            return false;
        Apply(fill.node, std::move(bc));
        return true;
    }

    // Every described value lies within what its parameter allows: its minimum and maximum, its
    // cycle's values, the family of nodes that its link field accepts. Values of another type than
    // the description says ({"raw": ...}) are kept as they are.
    bool Allowed(const Json& entries, const TypeDescription& desc, const Place& where) {
        if (desc.type == 0) return true;
        for (const auto& [text, value] : entries.items()) {
            EntryKey key;
            std::string why;
            const ResParameter* param =
                ReadEntryKey(desc, text, &key, &why) ? desc.Find(key.id) : nullptr;
            if (!param) continue;
            const Place at = At(where, text);
            if (value.is_number() && !Within(*param, value, &why)) return Fail(at, why);
            if (value.is_object() && value.size() == 1 && !LinkAccepted(*param, value, &why))
                return Fail(At(at, value.begin().key()), why);
        }
        return true;
    }

    static bool Within(const ResParameter& param, const Json& value, std::string* why) {
        const std::string shown = value.dump();
        if (param.kind == ParamKind::Popup && value.is_number_integer()) {
            for (const auto& [v, name] : param.cycle)
                if (value.get<Int64>() == v) return true;
            *why = "the value " + shown + " is not one of the values of " + param.symbol + " (" +
                   CycleText(param) + ")";
            return false;
        }
        if (param.kind != ParamKind::Long && param.kind != ParamKind::Real) return true;
        const double v = value.get<double>();
        const auto bound = [](const GeData& b) {
            return b.GetType() == DA_LONG ? static_cast<double>(b.GetLong()) : b.GetReal();
        };
        if (param.min.GetType() != DA_NIL && v < bound(param.min)) {
            *why = "the value " + shown + " is below the minimum of " + param.symbol + ", " +
                   BoundText(param.min);
            return false;
        }
        if (param.max.GetType() != DA_NIL && v > bound(param.max)) {
            *why = "the value " + shown + " is above the maximum of " + param.symbol + ", " +
                   BoundText(param.max);
            return false;
        }
        return true;
    }

    bool LinkAccepted(const ResParameter& param, const Json& value, std::string* why) const {
        const Int32 accept = AcceptedFamily(param);
        const Json& target = value.begin().value();
        const bool link = value.begin().key() == "link" || value.begin().key() == "shaderlink";
        if (accept == 0 || !link || !target.is_string()) return true;
        const std::string& key = target.get_ref<const std::string&>();
        const auto it = keys_.find(key);
        if (it == keys_.end() || TypeIsInstanceOf(it->second.type, accept)) return true;
        *why = param.symbol + " takes " + AcceptedText(accept) + ", and " + Quoted(key) + " is " +
               TypeSymbol(it->second.type);
        return false;
    }

    // The file's entries, in the file's order, then the defaults of the node type that the file
    // does not mention, moved rather than copied.
    static void Apply(BaseList2D* node, BaseContainer entries) {
        BaseContainer* bc = node->GetDataInstance();
        BaseContainer defaults = std::move(*bc);
        const Int32 given = entries.GetCount();
        const auto in_file = [&entries, given](Int32 id) {
            for (Int32 i = 0; i < given; ++i)
                if (entries.GetIndexId(i) == id) return true;
            return false;
        };
        entries.SetId(defaults.GetId());
        // Before the first default of an ID is added, finding the ID means the file has it; a
        // repeated default must look at the file's entries alone.
        const auto wanted = [&](Int32 i) {
            const Int32 id = defaults.GetIndexId(i);
            const bool first = defaults.GetDataPointer(id) == defaults.GetIndexData(i);
            return first ? !entries.GetDataPointer(id) : !in_file(id);
        };
        // Room for exactly what the node keeps, at once: the container is not copied to its size
        // afterwards.
        Int32 kept = given;
        for (Int32 i = 0; i < defaults.GetCount(); ++i) kept += wanted(i);
        entries.Reserve(kept);
        for (Int32 i = 0; i < defaults.GetCount(); ++i)
            if (wanted(i))
                if (GeData* added = entries.InsData(defaults.GetIndexId(i), GeData()))
                    *added = std::move(*defaults.GetIndexData(i));
        *bc = std::move(entries);
    }

    BaseDocument* doc_;
    Fault fault_;
    const Place root_;
    // Places that outlive the reader that made them (of keyed nodes, and of data read at the
    // end), and the names in them.
    std::deque<Place> kept_;
    std::set<std::string, std::less<>> names_;
    std::unordered_map<std::string, KeyedNode, KeyHash, std::equal_to<>> keys_;
    // The lists streamed, in the file's order, and their places.
    std::vector<Stream> streams_;
    std::deque<Place> list_places_;
    bool streaming_ = false;  // the node being read is of a streamed element
    bool document_read_ = false;
    // Data read at the end, the copies of streamed data among them, and the first fault of data
    // read at once.
    std::vector<FillEntry> fills_;
    std::size_t next_fill_ = 0;
    std::deque<Json> held_;
    struct DataFault {
        std::size_t order;
        Fault fault;
    };
    std::optional<DataFault> data_fault_;
    bool forward_ = false;  // the last data read named a key that no node has yet
    const LinkResolver resolve_ = [this](const std::string& key, GeAtom** node, std::string* why) {
        const auto it = keys_.find(key);
        if (it == keys_.end()) {
            forward_ = true;
            *why = "no node has the key " + Quoted(key);
            return false;
        }
        *node = it->second.node;
        return true;
    };
};

std::string Located(const Filename& path, const Fault& fault) {
    std::string out = path.GetString().GetStd();
    if (out.empty()) out = "<scene>";
    if (!fault.where.empty()) out += ": " + fault.where;
    // Keys and names from the file may hold line breaks: the message stays one line.
    return OneLine(out + ": " + fault.why);
}

// The host initialises the scene hooks of a loaded document, so that nodes can register with them
// on message 14.
void InitSceneHooks(BaseDocument* doc) {
    for (BaseSceneHook* hook : SceneHooks(doc))
        if (auto* data = dynamic_cast<SceneHookData*>(hook->GetNodeData()))
            data->InitSceneHook(hook, doc, nullptr);
}

// Message 14 to every node of the freshly loaded document, list by list.
void AnnounceImport(BaseDocument* doc) {
    for (const char* list : kDocumentLists)
        for (BaseList2D* node : DocumentList(doc, list))
            node->MultiMessage(MULTIMSG_ROUTE_DOWN, MSG_MULTI_DOCUMENTIMPORTED, nullptr);
}

// --- Saving --------------------------------------------------------------------------------------

// A relative path of a file that lies beside a document in the folder `from`, made to lead to the
// same place from the folder `to`. Absolute and empty paths stay as they are.
struct Rebase {
    std::filesystem::path from, to;

    bool Moves() const { return !from.empty() && !to.empty() && from != to; }

    // Rewrites the relative file names of a node's container; true when one changed.
    bool Apply(BaseContainer* bc) const {
        bool changed = false;
        for (Int32 i = 0; i < bc->GetCount(); ++i) {
            GeData* d = bc->GetIndexData(i);
            if (d->GetType() != DA_FILENAME) continue;
            const std::filesystem::path old = d->GetFilename().GetString().GetStd();
            if (old.empty() || old.is_absolute()) continue;
            const std::filesystem::path moved =
                (from / old).lexically_normal().lexically_relative(to);
            if (moved.empty() || moved == old) continue;
            *d = GeData(Filename(String(moved.string())));
            changed = true;
        }
        return changed;
    }
};

// The keys of a document's nodes while it is written: looked up for every node and every link.
// Nodes are known by serial, which a link holds, so naming a link's target needs no look-up of the
// target itself. A loaded document's nodes have serials of one dense run, made in the order the
// file lists them and written in that order again: those keys sit in an array indexed by serial,
// which the writer walks nearly in order; the rest in an open-addressing table.
class NodeKeys {
public:
    // Gives the serials from first to last (a run at most a few times longer than the nodes in it)
    // array places; before any Add.
    void Cover(UInt64 first, UInt64 last) {
        dense_.assign(last - first + 1, nullptr);
        base_ = first;
    }
    // The first key of a node stays.
    void Add(const GeAtom* node, const std::string* key) {
        if (const std::string** place = Dense(node->GetSerial())) {
            if (!*place) *place = key;
            return;
        }
        Reserve(used_ + 1);
        Slot& slot = slots_[Probe(node->GetSerial())];
        if (slot.serial != 0) return;
        slot = {node->GetSerial(), key};
        ++used_;
    }
    const std::string* Find(UInt64 serial) const {
        if (serial - base_ < dense_.size()) return dense_[serial - base_];
        return slots_.empty() || serial == 0 ? nullptr : slots_[Probe(serial)].key;
    }
    const std::string* Find(const GeAtom* node) const { return Find(node->GetSerial()); }

private:
    struct Slot {
        UInt64 serial = 0;  // 0: the slot is free
        const std::string* key = nullptr;
    };
    const std::string** Dense(UInt64 serial) {
        return serial - base_ < dense_.size() ? &dense_[serial - base_] : nullptr;
    }
    void Reserve(std::size_t n) {
        std::size_t size = 16;
        while (size < 2 * n) size *= 2;
        if (size > slots_.size()) Rehash(size);
    }
    // The slot of a serial, or the free slot where it would go.
    std::size_t Probe(UInt64 serial) const {
        const std::size_t mask = slots_.size() - 1;
        // Fibonacci hashing spreads runs of serials over the table.
        std::size_t i = (serial * 0x9E3779B97F4A7C15ull) >> 20;
        for (i &= mask; slots_[i].serial != 0 && slots_[i].serial != serial; i = (i + 1) & mask) {
        }
        return i;
    }
    void Rehash(std::size_t size) {
        std::vector<Slot> old(size);
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.serial != 0) slots_[Probe(s.serial)] = s;
    }

    UInt64 base_ = 0;
    std::vector<const std::string*> dense_;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// Writes the file's text as it walks the document.
class Saver {
public:
    // With a sink the text goes there in blocks (see JsonText).
    Saver(const BaseDocument* doc, std::string* text, Rebase rebase, std::FILE* sink)
        : doc_(doc), rebase_(std::move(rebase)), text_(*text), out_(text, sink), sink_(sink) {}

    JsonText& Writer() { return out_; }

    bool Save(std::string* why) {
        AssignKeys();
        // Room for the text as a file of plain values needs it (or for a block), so that a text of
        // hundreds of megabytes is not copied and its pages touched again each time it grows.
        text_.reserve(sink_ ? 2 * JsonText::kBlock : text_.size() + 64 * entries_ + 192 * nodes_);
        out_.Open('{');
        out_.Key("version");
        out_.Integer(kFormatVersion);
        out_.Key("document");
        out_.Open('{');
        const BaseTime t = doc_->GetTime();
        out_.Key("time");
        out_.Numbers<Int64>({t.numerator, t.denominator});
        if (doc_->GetDataInstance()->GetCount() > 0) {
            out_.Key("data");
            if (!WriteContainer(*doc_->GetDataInstance(), nullptr, namer_, &out_, why)) {
                *why = "/document/data: " + *why;
                return false;
            }
        }
        out_.Close('}');
        const RenderData* active = doc_->GetActiveRenderData();
        const Place root;
        for (const char* list : kDocumentLists) {
            const Place at(root, list);
            out_.Key(list);
            out_.Open('[');
            std::size_t i = 0;
            for (const BaseList2D* node : DocumentList(doc_, list)) {
                const bool is_active = list == std::string(kRenderSettings) && node == active;
                if (!Node(node, Place(at, i++), is_active, why)) return false;
            }
            out_.Close(']');
        }
        out_.Close('}');
        // A text that the library cannot spell fails the save once every value has been written.
        if (!out_.Fault().empty()) {
            *why = out_.Fault();
            return false;
        }
        return true;
    }

private:
    // The keys that the document's file gave its nodes stay; the nodes that links point at and
    // that have none get one from their names, unique in the file.
    void AssignKeys() {
        const KeyList& file_keys = HostDocuments::FileKeys(*doc_);
        std::vector<std::pair<const BaseList2D*, const std::string*>> keyed;
        keyed.reserve(file_keys.size());
        UInt64 first = ~UInt64{0}, last = 0;
        for (const auto& [key, link] : file_keys) {
            if (const BaseList2D* node = link.GetLink(doc_)) {
                keyed.emplace_back(node, &key);
                first = std::min(first, node->GetSerial());
                last = std::max(last, node->GetSerial());
            }
        }
        if (!keyed.empty() && last - first < 4 * keyed.size()) keys_.Cover(first, last);
        for (const auto& [node, key] : keyed) keys_.Add(node, key);
        std::vector<std::pair<const BaseList2D*, const std::string*>>().swap(keyed);
        std::vector<const BaseList2D*> keyless;
        ForEachNode(doc_, [&](const BaseList2D* node) {
            if (!keys_.Find(node)) keyless.push_back(node);
            ++nodes_;
            entries_ += node->GetDataInstance()->GetCount();
        });
        if (keyless.empty()) return;
        // Which of the nodes without a key links point at. A link names its target by serial, and
        // these nodes live, so the serials tell without a look-up of every link's target.
        std::unordered_map<UInt64, bool> targeted;
        for (const BaseList2D* node : keyless) targeted.emplace(node->GetSerial(), false);
        const auto mark = [&targeted](const BaseLink& link) {
            if (const auto it = targeted.find(link.GetSerial()); it != targeted.end())
                it->second = true;
        };
        const auto scan = [&](auto&& self, const BaseContainer& bc) -> void {
            for (Int32 i = 0; i < bc.GetCount(); ++i) {
                const GeData* d = bc.GetIndexData(i);
                if (d->GetType() == DA_ALIASLINK) {
                    mark(*d->GetBaseLink());
                } else if (d->GetType() == CUSTOMDATA_SHADERLINK) {
                    if (const auto* sl = static_cast<const ShaderLinkData*>(
                            d->GetCustomDataType(CUSTOMDATA_SHADERLINK)))
                        mark(sl->link);
                } else if (d->GetType() == DA_CONTAINER) {
                    self(self, *d->GetContainer());
                }
            }
        };
        scan(scan, *doc_->GetDataInstance());
        ForEachNode(doc_, [&](const BaseList2D* node) { scan(scan, *node->GetDataInstance()); });
        std::unordered_set<std::string_view> used;
        for (const BaseList2D* node : keyless) {
            if (!targeted[node->GetSerial()]) continue;
            if (used.empty())
                for (const auto& [key, link] : file_keys)
                    if (const BaseList2D* owner = link.GetLink(doc_))
                        if (keys_.Find(owner) == &key) used.insert(key);
            std::string base = node->GetName().GetStd();
            if (base.empty()) base = TypeSymbol(node->GetType());
            std::string key = base;
            for (int n = 2; used.count(key); ++n) key = base + "." + std::to_string(n);
            made_keys_.push_back(std::move(key));
            used.insert(made_keys_.back());
            keys_.Add(node, &made_keys_.back());
        }
    }

    bool Node(const BaseList2D* node, const Place& where, bool active, std::string* why) {
        out_.Next();
        out_.Open('{');
        const NodeTypeText& type = TypeText(node->GetType());
        out_.Key("type");
        type.numeric ? out_.Integer(type.number) : out_.Text(type.symbol);
        out_.Key("name");
        out_.Text(node->GetName().GetStd());
        if (const std::string* key = keys_.Find(node)) {
            out_.Key("key");
            out_.Text(*key);
        }
        if (node->GetAllBits() != 0) {
            out_.Key("bits");
            out_.Integer(node->GetAllBits());
        }
        if (active) {
            out_.Key("active");
            out_.Boolean(true);
        }
        BaseContainer moved;
        const BaseContainer* bc = node->GetDataInstance();
        if (rebase_.Moves()) {
            moved = *bc;
            if (rebase_.Apply(&moved)) bc = &moved;
        }
        out_.Key("data");
        if (!WriteContainer(*bc, type.res, namer_, &out_, why)) {
            *why = At(std::string(where), "data") + ": " + *why;
            return false;
        }
        for (const BranchInfo& branch : Branches(node))
            if (!List(branch.head->GetFirst(), BranchKey(branch), where, why)) return false;
        if (!List(node->GetDown(), kChildren, where, why)) return false;
        out_.Close('}');
        return true;
    }

    // A list of nodes below the node at where; nothing when it is empty.
    bool List(GeListNode* first, const std::string& key, const Place& where, std::string* why) {
        if (!first) return true;
        const Place at(where, key);
        out_.Key(key);
        out_.Open('[');
        std::size_t i = 0;
        for (GeListNode* n = first; n; n = n->GetNext())
            if (!Node(static_cast<BaseList2D*>(n), Place(at, i++), false, why)) return false;
        out_.Close(']');
        return true;
    }

    // How a node type is written, looked up once per type.
    struct NodeTypeText {
        std::string symbol;
        bool numeric = false;  // the symbol is the type's number
        Int32 number = 0;
        const DescriptionResource* res = nullptr;
    };
    const NodeTypeText& TypeText(Int32 type) {
        const auto [it, added] = types_.try_emplace(type);
        if (added) {
            NodeTypeText& t = it->second;
            t.symbol = TypeSymbol(type);
            t.numeric = ParseInt32(t.symbol, &t.number);
            t.res = DescriptionResourceOfType(type);
        }
        return it->second;
    }

    const BaseDocument* doc_;
    const Rebase rebase_;
    std::string& text_;
    JsonText out_;
    std::FILE* sink_;
    std::size_t nodes_ = 0, entries_ = 0;  // of the document, counted by AssignKeys
    // The key of every node that has one: the file's own, or one of made_keys_.
    NodeKeys keys_;
    std::deque<std::string> made_keys_;
    std::unordered_map<Int32, NodeTypeText> types_;
    // The keys hold live nodes of the document only, so a link to a node that is gone, or in
    // another document, finds none.
    const TargetNamer namer_ = [this](const BaseLink& link, JsonText* out) {
        const std::string* key = keys_.Find(link.GetSerial());
        key ? out->Text(*key) : out->Null();
    };
};

// --- Paths ---------------------------------------------------------------------------------------

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(path);
    while (std::getline(in, part, '/')) parts.push_back(part);
    return parts;
}

// The nodes of the list `name` below node.
bool NodeList(const BaseList2D* node, const std::string& name, std::vector<BaseList2D*>* out) {
    if (name == kChildren) {
        *out = ListNodes(node->GetDown());
        return true;
    }
    for (const BranchInfo& branch : Branches(node))
        if (BranchKey(branch) == name) {
            *out = ListNodes(branch.head->GetFirst());
            return true;
        }
    return false;
}

// The document of a file lives in the file's folder, wherever the process goes later.
Filename Absolute(const Filename& path) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path.GetString().GetStd(), ec);
    return ec ? path : Filename(String(abs.lexically_normal().string()));
}

}  // namespace

// --- Public functions ----------------------------------------------------------------------------

Int32 AcceptedFamily(const ResParameter& param) {
    if (param.accept != 0) return param.accept;
    return param.kind == ParamKind::ShaderLink ? static_cast<Int32>(Xbase) : 0;
}

std::string AcceptedText(Int32 family) {
    switch (family) {
        case 0:
        case Tbaselist2d:
            return "any node";
        case Xbase:
            return "a shader";
        case Mbase:
            return "a material";
        case Obase:
            return "an object";
        case Tscenehook:
            return "a scene hook";
        case Tvideopost:
            return "a video post";
        default:
            return "a node of type " + TypeSymbol(family);
    }
}

namespace {

// The type registered under a name, when exactly one type has that name.
const NodeType* FindNodeTypeByName(const std::string& name) {
    const NodeType* found = nullptr;
    for (const NodeType& type : NodeTypes()) {
        if (type.name.GetStd() != name) continue;
        if (found) return nullptr;
        found = &type;
    }
    return found;
}

}  // namespace

std::string TypeSymbol(Int32 type) {
    const NodeType* nt = FindNodeType(type);
    if (!nt) return std::to_string(type);
    if (nt->description_name.Content()) return nt->description_name.GetStd();
    // The registered name, when it names this type alone and reads as no number.
    const std::string name = nt->name.GetStd();
    Int32 number = 0;
    if (!name.empty() && !ParseInt32(name, &number) && FindTypeBySymbol(name) == type) return name;
    return std::to_string(type);
}

Int32 FindTypeBySymbol(const std::string& symbol) {
    Int32 id = 0;
    if (ParseInt32(symbol, &id)) return FindNodeType(id) ? id : 0;
    if (const NodeType* nt = FindNodeTypeByDescription(symbol)) return nt->id;
    const NodeType* nt = FindNodeTypeByName(symbol);
    return nt ? nt->id : 0;
}

std::string ClosestTypeHint(const std::string& symbol) {
    std::vector<std::string> symbols;
    for (const NodeType& type : NodeTypes())
        if (type.description_name.Content()) symbols.push_back(type.description_name.GetStd());
    return DidYouMean(symbol, symbols);
}

bool ParseParameterKey(Int32 type, const std::string& key, Int32* id, std::string* why) {
    EntryKey entry;
    if (key.find('#') != std::string::npos ||
        !ReadEntryKey(TypeDescription(type), key, &entry, why)) {
        if (why->empty()) *why = "bad parameter " + Quoted(key);
        return false;
    }
    *id = entry.id;
    return true;
}

std::string ParameterKey(Int32 type, Int32 id) {
    const ResParameter* param = FindParameter(type, id);
    return param ? param->symbol : std::to_string(id);
}

bool ParseParameterValue(Int32 type, Int32 id, const Json& value, const LinkResolver& resolve,
                         GeData* out, std::string* why) {
    Fault fault;
    if (ReadValue(value, DescribedType(type, id), resolve, Place(), out, &fault)) return true;
    *why = fault.where.empty() ? fault.why : fault.where + ": " + fault.why;
    return false;
}

bool ParameterValueAllowed(Int32 type, Int32 id, const Json& value, std::string* why) {
    // A drop-down's entries may be made at run time by its node (the link shader's parameter
    // list), so only the node can tell which it takes.
    const ResParameter* param = FindParameter(type, id);
    return !param || !value.is_number() || param->kind == ParamKind::Popup ||
           Loader::InBounds(*param, value, why);
}

bool ParameterValueToJson(Int32 type, Int32 id, const GeData& data, const LinkNamer& name,
                          Json* out, std::string* why) {
    if (data.GetType() == DA_POINTER) {
        *out = nullptr;
        return true;
    }
    std::string text;
    JsonText writer(&text);
    const TargetNamer namer = [&name](const BaseLink& link, JsonText* o) {
        o->Value(name(link.GetLinkAtom(nullptr)));
    };
    if (!WriteValue(data, DescribedType(type, id), namer, &writer, why)) return false;
    if (!writer.Fault().empty()) {
        *why = writer.Fault();
        return false;
    }
    // The value's text read back: the notation has one writer.
    *out = Json::parse(text);
    return true;
}

std::string BranchKey(const BranchInfo& branch) {
    if (!branch.name.Content()) return "branch_" + std::to_string(branch.id);
    std::string key;
    for (char c : branch.name.GetStd()) {
        if (c == ' ')
            key += '_';
        else
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

namespace {

// Loads a text; label names it in messages, file gives the document its name and folder. A text
// that the load itself read (owned, the same as text) is freed as soon as it is parsed.
BaseDocument* LoadText(const std::string& text, const Filename& label, const Filename& file,
                       std::string* error, SceneKeys* keys, bool activate,
                       std::string* owned = nullptr) {
    try {
        // Freed unless the whole load succeeds, whatever stops it.
        const auto free_doc = [](BaseDocument* d) { BaseDocument::Free(d); };
        std::unique_ptr<BaseDocument, decltype(free_doc)> doc(BaseDocument::Alloc(), free_doc);
        if (!doc) {
            *error = Located(label, {"", "out of memory"});
            return nullptr;
        }
        Json root;
        KeyList loaded_keys;
        {
            Loader build(doc.get());
            Fault fault;
            if (!ParseText(text, &root, &build, &fault)) {
                *error = Located(label, fault);
                return nullptr;
            }
            if (owned) std::string().swap(*owned);
            if (!build.Load(root)) {
                *error = Located(label, build.GetFault());
                return nullptr;
            }
            loaded_keys = build.TakeKeys();
        }
        // The file's tree is gone before the scene hooks see the document, so its memory and
        // theirs are never needed at once.
        root = Json();
        if (file.Content()) {
            doc->SetDocumentName(file.GetFile());
            doc->SetDocumentPath(file.GetDirectory());
        }
        if (keys) *keys = SceneKeys(loaded_keys.begin(), loaded_keys.end());
        HostDocuments::FileKeys(*doc) = std::move(loaded_keys);
        InitSceneHooks(doc.get());
        if (activate) SetActiveDocument(doc.get());
        AnnounceImport(doc.get());
        return doc.release();
    } catch (const std::exception& e) {
        *error = Located(label, {"", e.what()});
        return nullptr;
    }
}

}  // namespace

BaseDocument* LoadSceneFromString(const std::string& text, const Filename& path, std::string* error,
                                  SceneKeys* keys, bool activate) {
    return LoadText(text, path, path, error, keys, activate);
}

BaseDocument* LoadScene(const Filename& path, std::string* error, SceneKeys* keys, bool activate) {
    std::error_code ec;
    if (std::filesystem::is_directory(path.GetString().GetStd(), ec)) {
        *error = Located(path, {"", "is a folder"});
        return nullptr;
    }
    std::ifstream in(path.GetString().GetStd(), std::ios::binary);
    if (!in) {
        *error = Located(path, {"", std::string("cannot read the file: ") + std::strerror(errno)});
        return nullptr;
    }
    // Read in blocks into one text: a stream copy would hold the file twice.
    std::string text;
    if (const auto size = std::filesystem::file_size(path.GetString().GetStd(), ec); !ec)
        text.reserve(size);
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0)
        text.append(block, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        *error = Located(path, {"", "cannot read the file"});
        return nullptr;
    }
    return LoadText(text, path, Absolute(path), error, keys, activate, &text);
}

namespace {

// The file text of a document into *text or, with a sink, into the sink; relative file names are
// rebased for a file in another folder than the document's. false with *error when a value cannot
// be written, or *write_error when the sink refuses the text.
bool SaveText(const BaseDocument* doc, std::string* text, std::string* error,
              const Rebase& rebase = {}, std::FILE* sink = nullptr,
              std::string* write_error = nullptr) {
    try {
        Saver saver(doc, text, rebase, sink);
        if (!saver.Save(error)) return false;
        *text += '\n';
        if (!sink || saver.Writer().Flush()) return true;
        *write_error = saver.Writer().WriteFault();
        return false;
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
}

}  // namespace

std::string SaveSceneToString(const BaseDocument* doc, std::string* error) {
    std::string text;
    if (!SaveText(doc, &text, error)) return {};
    return text;
}

bool SaveScene(BaseDocument* doc, const Filename& path, std::string* error) {
    const Rebase rebase{doc->GetDocumentPath().GetString().GetStd(),
                        Absolute(path).GetDirectory().GetString().GetStd()};
    // Written beside the target and renamed over it, so a failed save keeps the old file; the text
    // goes to the file in blocks as it is made.
    TemporaryFile temp(path, ".saving");
    FILE* out = temp.Stream();
    std::string why, failure, block;
    if (!out)
        failure = "cannot write the file: " + temp.Error();
    else if (!SaveText(doc, &block, &why, rebase, out, &failure))
        failure = failure.empty() ? why : "cannot write the file: " + failure;
    else if (!temp.Commit(&failure))
        failure = "cannot write the file: " + failure;
    if (!failure.empty()) {
        *error = Located(path, {"", failure});
        return false;
    }
    // The document now lives in the file's folder: its relative paths lead where they led.
    if (rebase.Moves())
        ForEachNode(doc, [&](BaseList2D* node) {
            if (rebase.Apply(node->GetDataInstance())) node->SetDirty(DIRTYFLAGS_DATA);
        });
    doc->SetDocumentName(path.GetFile());
    doc->SetDocumentPath(Absolute(path).GetDirectory());
    return true;
}

BaseList2D* FindNodeByPath(const BaseDocument* doc, const std::string& path, std::string* why) {
    const std::vector<std::string> parts = SplitPath(path);
    if (parts.size() < 2 || parts.size() % 2 != 0) {
        *why = "a node path alternates lists and names, e.g. materials/Mat/shaders/Noise: " +
               Quoted(path);
        return nullptr;
    }
    BaseList2D* node = nullptr;
    std::string here;
    for (std::size_t i = 0; i < parts.size(); i += 2) {
        const std::string& list = parts[i];
        const std::string& name = parts[i + 1];
        std::vector<BaseList2D*> nodes;
        if (!node) {
            bool known = false;
            for (const char* l : kDocumentLists) known |= list == l;
            if (!known) {
                *why = "the document has no list " + Quoted(list) +
                       " (materials, objects, render_settings, scene_hooks)";
                return nullptr;
            }
            nodes = DocumentList(doc, list);
        } else if (!NodeList(node, list, &nodes)) {
            *why = here + " has no list " + Quoted(list);
            return nullptr;
        }
        here += (here.empty() ? "" : "/") + list;
        BaseList2D* found = nullptr;
        for (BaseList2D* n : nodes) {
            const bool match = n->GetName().GetStd() == name ||
                               (list == kSceneHooks && FindTypeBySymbol(name) == n->GetType());
            if (!match) continue;
            if (found) {
                *why = "two nodes are named " + Quoted(name) + " in " + here;
                return nullptr;
            }
            found = n;
        }
        if (!found) {
            *why = "no node named " + Quoted(name) + " in " + here;
            return nullptr;
        }
        node = found;
        here += "/" + name;
    }
    return node;
}

void ForEachNodePlace(const BaseDocument* doc, const NodePlaceFn& fn) {
    struct Pending {
        BaseList2D* node;
        BaseList2D* parent;
        std::string list;
    };
    // Filled in reverse so that the nodes come off the stack in the order of their lists.
    std::vector<Pending> stack;
    const auto push_list = [&stack](GeListNode* first, BaseList2D* parent,
                                    const std::string& list) {
        const std::size_t from = stack.size();
        for (GeListNode* n = first; n; n = n->GetNext())
            stack.push_back({static_cast<BaseList2D*>(n), parent, list});
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(from), stack.end());
    };
    for (auto list = std::rbegin(kDocumentLists); list != std::rend(kDocumentLists); ++list) {
        const std::size_t from = stack.size();
        for (BaseList2D* node : DocumentList(doc, *list)) stack.push_back({node, nullptr, *list});
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(from), stack.end());
    }
    while (!stack.empty()) {
        const Pending p = std::move(stack.back());
        stack.pop_back();
        std::string name = p.node->GetName().GetStd();
        if (!p.parent && p.list == kSceneHooks && name.empty())
            name = TypeSymbol(p.node->GetType());
        fn(p.node, p.parent, p.list + "/" + name);
        push_list(p.node->GetDown(), p.node, kChildren);
        const std::vector<BranchInfo> branches = Branches(p.node);
        for (auto b = branches.rbegin(); b != branches.rend(); ++b)
            push_list(b->head->GetFirst(), p.node, BranchKey(*b));
    }
}

std::string NodePath(const BaseDocument* doc, const BaseList2D* node) {
    std::string path;
    const GeListNode* n = node;
    while (n) {
        const auto* named = static_cast<const BaseList2D*>(n);
        std::string part = named->GetName().GetStd();
        if (n->GetUp()) {
            path = std::string("/") + kChildren + "/" + part + path;
            n = n->GetUp();
            continue;
        }
        const GeListHead* head = HostNodes::DirectHead(n);
        const GeListNode* owner = head ? head->GetParent() : nullptr;
        if (owner && owner != doc && owner->IsInstanceOf(Tbaselist2d)) {
            std::string list;
            for (const BranchInfo& branch : Branches(owner))
                if (branch.head == head) list = BranchKey(branch);
            if (list.empty()) return {};
            path = "/" + list + "/" + part + path;
            n = owner;
            continue;
        }
        for (const char* list : kDocumentLists)
            for (const BaseList2D* top : DocumentList(doc, list))
                if (top == n) {
                    if (list == std::string(kSceneHooks) && part.empty())
                        part = TypeSymbol(top->GetType());
                    return list + ("/" + part) + path;
                }
        return {};
    }
    return {};
}

}  // namespace kit
