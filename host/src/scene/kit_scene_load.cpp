// Reading a scene file: a new document is built as the file is checked, most of it while the
// parser reads the file, and freed on any fault before anyone sees it.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api_material.h"
#include "api_plugin.h"
#include "core/kit_document.h"
#include "core/kit_nodes.h"
#include "core/kit_registry.h"
#include "core/kit_text.h"
#include "scene/kit_file_place.h"
#include "scene/kit_json_scan.h"
#include "scene/kit_key_table.h"
#include "scene/kit_node_paths.h"
#include "scene/kit_scene.h"
#include "scene/kit_scene_parse.h"
#include "scene/kit_value_notation.h"

namespace kit {

namespace {

using namespace scene;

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
        keys.reserve(keys_.Size());
        keys_.Drain([&keys](std::string&& key, const KeyedNode& keyed) {
            keys.emplace_back(std::move(key), BaseLink()).second.SetLink(keyed.node);
        });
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
    // The places up to the nearest lasting one are copied from the top down, without recursion.
    const Place* Keep(const Place& place) {
        std::vector<const Place*>& chain = chain_;
        chain.clear();
        for (const Place* p = &place; !p->Kept() && p->Parent(); p = p->Parent())
            chain.push_back(p);
        const Place* parent = chain.empty() ? &place : chain.back()->Parent();
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            std::string_view key = (*it)->Key();
            if (!key.empty()) key = *names_.emplace(key).first;
            kept_.emplace_back(**it);
            kept_.back().SetKept(parent, key);
            parent = &kept_.back();
        }
        return parent;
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
        if (node_depth_ == kMaxNodeNesting)
            return Fail(at,
                        "nodes nest deeper than " + std::to_string(kMaxNodeNesting) + " levels");
        ++node_depth_;
        const bool ok = BuildNode(j, at, family, insert, existing);
        --node_depth_;
        return ok;
    }

    // Nodes nest two levels of the file per level of theirs, and a saved node writes its data (a
    // vector, a container of defaults) a few levels below it: nodes stop short of the file's limit
    // so that every file that loads saves into one that loads.
    static constexpr int kMaxNodeNesting = (kMaxJsonNesting - 40) / 2;

    bool BuildNode(const Json& j, const Place& at, Family family, const Insert& insert,
                   BaseList2D* existing) {
        if (!j.is_object()) return Fail(at, "a node must be an object");
        // A streamed node's place is kept only when its key or its data needs it later.
        const Place* here = streaming_ ? &at : Keep(at);
        Int32 type = 0;
        NodeHeader header;
        if (!NodeType(j, *here, family, &type) || !Header(j, *here, family, &header)) return false;
        if (header.keyed) {
            header.keyed->type = type;
            // The places below a kept node chain to its kept place, so keeping them stops there.
            here = header.keyed->where;
        }
        const Place& where = *here;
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
                const auto [keyed, added] = keys_.Add(key, KeyedNode{});
                if (!added)
                    return Fail(at, "the key " + Quoted(key) + " is taken (by the node at " +
                                        std::string(*keyed->where) + ")");
                keyed->where = Keep(where);
                // Entries of the table stay where they are while it grows.
                header->keyed = keyed;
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
        const LinkTargetType type_of = [this](const std::string& key) {
            const KeyedNode* keyed = keys_.Find(key);
            return keyed ? keyed->type : 0;
        };
        for (const auto& [text, value] : entries.items()) {
            EntryKey key;
            std::string why;
            const ResParameter* param =
                ReadEntryKey(desc, text, &key, &why) ? desc.Find(key.id) : nullptr;
            if (!param) continue;
            if (ValueAllowed(*param, value, type_of, &why)) continue;
            const Place at = At(where, text);
            return Fail(value.is_object() ? At(at, value.begin().key()) : at, why);
        }
        return true;
    }

    static constexpr Int32 kScannedEntries = 8;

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
        // A file sets a few entries of a node: scanning them is cheaper than two lookups. With
        // more, before the first default of an ID is added, finding the ID means the file has it;
        // a repeated default must look at the file's entries alone.
        const auto wanted = [&](Int32 i) {
            const Int32 id = defaults.GetIndexId(i);
            if (given <= kScannedEntries) return !in_file(id);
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
    std::vector<const Place*> chain_;  // Keep's, kept for its room
    KeyTable<KeyedNode> keys_;
    // The lists streamed, in the file's order, and their places.
    std::vector<Stream> streams_;
    std::deque<Place> list_places_;
    bool streaming_ = false;  // the node being read is of a streamed element
    int node_depth_ = 0;      // of the node being read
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
        const KeyedNode* keyed = keys_.Find(key);
        if (!keyed) {
            forward_ = true;
            *why = "no node has the key " + Quoted(key);
            return false;
        }
        *node = keyed->node;
        return true;
    };
};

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
}  // namespace kit
