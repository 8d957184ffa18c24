// Resources: the kit's descriptions and string tables made from what the parser
// (kit_resource_parse) reads, the store of loaded res/ folders, GeResource and GeLoadString, and
// the lookups built on them.
#include "core/kit_resource.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/kit_world.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

std::string Prefixed(std::string_view label, const std::string& reason) {
    return std::string(label) + ": " + reason;
}

ResText TextOf(const ParsedText& parsed) {
    ResText t;
    t.text = String(parsed.text);
    t.string_id = parsed.string_id;
    return t;
}

// A value that the description did not give becomes an empty GeData of type DA_NIL. The code below
// tests for that type to tell "not given" from a real 0 or false.
GeData DataOf(const ParsedValue& value) {
    switch (value.type) {
        case ParsedValue::Type::None:
            return GeData();
        case ParsedValue::Type::Long:
            return GeData(value.integer);
        case ParsedValue::Type::Real:
            return GeData(value.real);
        case ParsedValue::Type::Bool:
            return GeData::FromBool(value.integer != 0);
        case ParsedValue::Type::String:
            return GeData(String(value.text));
        case ParsedValue::Type::Filename:
            return GeData(Filename(String(value.text)));
        case ParsedValue::Type::Vector:
            return GeData(Vector(value.vector[0], value.vector[1], value.vector[2]));
    }
    return GeData();
}

// Takes the parsed description by value so that its strings can be moved out. res_dir stays empty
// here; ReadFolder fills it in, as a description parsed from plain text has no folder.
DescriptionResource DescriptionOf(ParsedDescription parsed) {
    DescriptionResource res;
    res.name = std::move(parsed.name);
    res.type = parsed.type;
    res.icon = std::move(parsed.icon);
    res.parameters.reserve(parsed.parameters.size());
    for (ParsedParameter& p : parsed.parameters) {
        ResParameter r;
        r.id = p.id;
        r.symbol = std::move(p.symbol);
        r.kind = p.kind;
        r.name = TextOf(p.name);
        r.short_name = TextOf(p.short_name);
        r.group = std::move(p.group);
        r.group_id = p.group_id;
        r.default_value = DataOf(p.default_value);
        r.min = DataOf(p.min);
        r.max = DataOf(p.max);
        r.accept = p.accept;
        r.removable = p.removable;
        r.disabled = p.disabled;
        for (const auto& [value, text] : p.cycle) r.cycle.emplace_back(value, TextOf(text));
        res.parameters.push_back(std::move(r));
    }
    // The defaults container holds just the parameters with a default, so ApplyDescriptionDefaults
    // can copy it whole into an empty node.
    for (const ResParameter& p : res.parameters)
        if (p.default_value.GetType() != DA_NIL) res.defaults.SetData(p.id, p.default_value);
    return res;
}

// Passes a failed parse through as an empty answer; the parser has already written the reason to
// the caller's error text.
std::optional<DescriptionResource> DescriptionOf(std::optional<ParsedDescription> parsed) {
    if (!parsed) return {};
    return DescriptionOf(std::move(*parsed));
}

// The parser works on plain strings, so a table of String has to be turned back before it can
// check text IDs against it.
ParsedStringTable PlainTable(const StringTable& strings) {
    ParsedStringTable table;
    for (const auto& [id, text] : strings) table[id] = text.GetStd();
    return table;
}

// --- The store of loaded folders -----------------------------------------------------------------

struct Store {
    // Recursive because HostResources holds the lock while it calls HostResourceDir, which locks
    // again. A plain mutex would deadlock there.
    std::recursive_mutex mutex;
    // Owns every folder ever loaded; plugins and host merely point into it. Dropping an entry
    // would break the descriptions, parameters and string references already handed out.
    std::deque<std::unique_ptr<LoadedResource>> all;  // never shrinks: answers stay valid
    std::vector<const LoadedResource*> plugins;       // current loads, oldest first
    const LoadedResource* host = nullptr;
    // Set even when reading failed, so that a broken host folder is reported once and not at every
    // lookup.
    bool host_tried = false;
    Filename host_dir;  // found on first need, or set by SetHostResourceDir
};

Store& TheStore() {
    static Store store;
    return store;
}

std::string PathOf(const Filename& f) { return f.GetString().GetStd(); }

// Makes the key by which two spellings of a folder are recognised as one: "/p/x/../res/" becomes
// "/p/res". When the file system cannot resolve the path, it is tidied as text alone. The root "/"
// keeps its slash.
std::string NormalDir(const Filename& dir) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(PathOf(dir)), ec);
    if (ec) p = fs::path(PathOf(dir)).lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Reads a whole folder or nothing: one bad description makes the answer null, yet the rest are
// still read so that all their errors are reported together. The errors vector must be empty on
// entry, because any entry in it at the end counts as a failure of this folder.
std::unique_ptr<LoadedResource> ReadFolder(const Filename& dir, std::vector<std::string>& errors) {
    const std::string root = PathOf(dir);
    std::error_code ec;
    if (root.empty() || !fs::is_directory(root, ec)) {
        errors.push_back(Prefixed(root.empty() ? "(no folder)" : root, "no such resource folder"));
        return nullptr;
    }
    auto res = std::make_unique<LoadedResource>();
    res->dir = dir;
    res->key = NormalDir(dir);
    const std::string strings_path = (fs::path(root) / "strings" / "strings.json").string();
    ParsedStringTable strings;
    // The string table is optional. Without the file the parser gets an empty table, not a null
    // one.
    if (fs::exists(strings_path, ec)) {
        const auto text = ReadTextFile(strings_path);
        std::string error;
        auto table = text ? ParseStringTableText(*text, strings_path, error) : std::nullopt;
        // Without text no parser ran and error is still empty, so the reason is filled in here.
        if (!text) error = Prefixed(strings_path, "cannot be read");
        if (!table) {
            // The descriptions' text IDs cannot be checked without the table.
            errors.push_back(error);
            return nullptr;
        }
        strings = std::move(*table);
        // The texts are kept twice: as String for GeLoadString and LoadString, and as plain
        // strings for parsing the descriptions below.
        for (const auto& [id, text] : strings) res->strings[id] = String(text);
    }
    const fs::path desc_dir = fs::path(root) / "description";
    std::vector<std::string> files;
    if (fs::is_directory(desc_dir, ec)) {
        for (fs::directory_iterator it(desc_dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".res") files.push_back(it->path().string());
    }
    // Directory order is unspecified. Sorting fixes the order of the error messages and of the
    // descriptions, where FindIn takes the first of equal names.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        std::string error;
        auto d = DescriptionOf(ReadDescriptionFile(file, &strings, error));
        if (!d) {
            errors.push_back(error);
            continue;
        }
        // IconFileOfType later builds the icon's path from this folder.
        d->res_dir = dir;
        res->descriptions.push_back(std::move(*d));
    }
    if (!errors.empty()) return nullptr;
    return res;
}

// Reads the host's folder on first need and prints its errors. The pointer may be used after the
// lock is released, because the store keeps every load. Null when the folder could not be read,
// until SetHostResourceDir allows another try.
const LoadedResource* HostResources() {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    if (!s.host_tried) {
        s.host_tried = true;
        std::vector<std::string> errors;
        auto res = ReadFolder(HostResourceDir(), errors);
        for (const std::string& e : errors) GePrintWarning(String(e));
        if (res) {
            s.host = res.get();
            s.all.push_back(std::move(res));
        }
    }
    return s.host;
}

// Accepts null, so callers can pass on a failed folder lookup unchecked.
const DescriptionResource* FindIn(const LoadedResource* res, std::string_view name) {
    if (!res) return nullptr;
    for (const DescriptionResource& d : res->descriptions)
        if (d.name == name) return &d;
    return nullptr;
}

}  // namespace

// The answer points into this description's own parameters, so it is valid as long as the
// description is neither changed nor destroyed. Of equal IDs the first wins.
const ResParameter* DescriptionResource::FindById(Int32 id) const {
    for (const ResParameter& p : parameters)
        if (p.id == id) return &p;
    return nullptr;
}

const ResParameter* DescriptionResource::FindBySymbol(std::string_view symbol) const {
    for (const ResParameter& p : parameters)
        if (p.symbol == symbol) return &p;
    return nullptr;
}

std::optional<DescriptionResource> ParseDescriptionResource(std::string_view text,
                                                            std::string_view label,
                                                            std::string_view expected_name,
                                                            const StringTable* strings,
                                                            std::string& error) {
    // Null strings are handed on as null and not as an empty table, so the parser can tell "no
    // table given" from "a table without this ID".
    if (!strings)
        return DescriptionOf(ParseDescriptionText(text, label, expected_name, nullptr, error));
    const ParsedStringTable table = PlainTable(*strings);
    return DescriptionOf(ParseDescriptionText(text, label, expected_name, &table, error));
}

std::optional<DescriptionResource> ReadDescriptionResourceFile(const std::string& path,
                                                               const StringTable* strings,
                                                               std::string& error) {
    if (!strings) return DescriptionOf(ReadDescriptionFile(path, nullptr, error));
    const ParsedStringTable table = PlainTable(*strings);
    return DescriptionOf(ReadDescriptionFile(path, &table, error));
}

std::optional<StringTable> ParseStringTable(std::string_view text, std::string_view label,
                                            std::string& error) {
    auto parsed = ParseStringTableText(text, label, error);
    if (!parsed) return {};
    StringTable table;
    for (const auto& [id, s] : *parsed) table[id] = String(s);
    return table;
}

// Reads the folder before taking the lock and changes the store just on success, so a failed
// reload leaves the earlier load in use.
bool LoadResourceFolder(const Filename& dir, std::vector<std::string>& errors) {
    std::unique_ptr<LoadedResource> res;
    try {
        res = ReadFolder(dir, errors);
    } catch (const std::exception& e) {
        errors.push_back(Prefixed(PathOf(dir), e.what()));
        return false;
    }
    if (!res) return false;
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    // A reload replaces the current load of the same folder and becomes the newest: with A and B
    // loaded, loading A again leaves B, then the new A. The old A stays in s.all for those who
    // still point to it.
    std::erase_if(s.plugins, [&](const LoadedResource* r) { return r->key == res->key; });
    // The raw pointer must be taken before the next line moves the ownership away and leaves res
    // null.
    s.plugins.push_back(res.get());
    s.all.push_back(std::move(res));
    return true;
}

// Answers the current load of a folder, or null when it was not loaded as a plug-in's; the host's
// folder is kept apart in Store::host.
const LoadedResource* FindLoadedResource(const Filename& dir) {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    // The folder as registered matches by its text; only other spellings need the file system.
    for (auto it = s.plugins.rbegin(); it != s.plugins.rend(); ++it)
        if ((*it)->dir == dir) return *it;
    // NormalDir asks the file system, so it is left until no folder matched as written.
    const std::string key = NormalDir(dir);
    for (auto it = s.plugins.rbegin(); it != s.plugins.rend(); ++it)
        if ((*it)->key == key) return *it;
    return nullptr;
}

// A folder already set or found wins, then a non-empty QHOST_HOST_RES, then "hostres" beside the
// binary that holds this function, and last "hostres" in the working directory. The choice is
// stored, so a later change of the variable has no effect while a folder is set.
Filename HostResourceDir() {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    if (s.host_dir.Content()) return s.host_dir;
    if (const char* env = std::getenv("QHOST_HOST_RES"); env && *env) {
        s.host_dir = Filename(env);
    } else if (Dl_info info{};
               dladdr(reinterpret_cast<void*>(&HostResourceDir), &info) && info.dli_fname) {
        std::error_code ec;
        // With the binary at /opt/q/bin/kit.so this gives /opt/q/bin/hostres. Links are resolved
        // first, so the folder is sought beside the real file.
        const fs::path lib = fs::weakly_canonical(fs::path(info.dli_fname), ec);
        s.host_dir = Filename(String((lib.parent_path() / "hostres").string()));
    } else {
        s.host_dir = Filename("hostres");
    }
    return s.host_dir;
}

void SetHostResourceDir(const Filename& dir) {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    s.host_dir = dir;
    // Forgets the answer and the failed try alike, so the next lookup reads the new folder. An
    // empty dir makes HostResourceDir search again. Descriptions of the former host folder stay
    // valid in Store::all.
    s.host = nullptr;
    s.host_tried = false;
}

// Searches the plug-ins from the newest load to the oldest and then the host, so a plug-in's
// description hides a host description of the same name.
const DescriptionResource* FindDescriptionResource(std::string_view name) {
    Store& s = TheStore();
    {
        std::lock_guard lock(s.mutex);
        for (auto it = s.plugins.rbegin(); it != s.plugins.rend(); ++it)
            if (const DescriptionResource* d = FindIn(*it, name)) return d;
    }
    return FindIn(HostResources(), name);
}

// Looks in the one folder given and does not fall back to others, so equal names in two plug-ins
// do not mix. An empty res_dir stands for the host's folder.
const DescriptionResource* FindDescriptionResource(const Filename& res_dir, std::string_view name) {
    if (!res_dir.Content() || res_dir == HostResourceDir()) return FindIn(HostResources(), name);
    return FindIn(FindLoadedResource(res_dir), name);
}

// Null when the type is not registered, names no description, or its folder or description is not
// loaded. The lookups by type below rest on this.
const DescriptionResource* DescriptionResourceOfType(Int32 type) {
    const NodeType* nt = FindNodeType(type);
    if (!nt || !nt->description_name.Content()) return nullptr;
    return FindDescriptionResource(nt->res_dir, nt->description_name.GetStd());
}

const NodeType* FindNodeTypeByDescription(std::string_view name) {
    // An empty name would otherwise match the first type that has no description.
    if (name.empty()) return nullptr;
    // Answers the table's own entry and not &t: NodeTypes() is a mirror vector whose elements move
    // when another type registers, while FindNodeType's entries stay in place.
    for (const NodeType& t : NodeTypes())
        if (t.description_name.GetStd() == name) return FindNodeType(t.id);
    return nullptr;
}

const ResParameter* FindParameter(Int32 type, Int32 id) {
    const DescriptionResource* res = DescriptionResourceOfType(type);
    return res ? res->FindById(id) : nullptr;
}

const ResParameter* FindParameter(Int32 type, std::string_view symbol) {
    const DescriptionResource* res = DescriptionResourceOfType(type);
    return res ? res->FindBySymbol(symbol) : nullptr;
}

// Starts from the defaults of the parameter's data type and overwrites what the description
// states. Limits and defaults of type DA_NIL are left out, so the data type's own values remain.
BaseContainer DescriptionContainer(const ResParameter& param) {
    BaseContainer bc = GetCustomDataTypeDefault(KindDataType(param.kind));
    bc.SetString(DESC_NAME, param.name.text);
    bc.SetString(DESC_SHORT_NAME,
                 param.short_name.text.Content() ? param.short_name.text : param.name.text);
    if (param.default_value.GetType() != DA_NIL) bc.SetData(DESC_DEFAULT, param.default_value);
    if (param.min.GetType() != DA_NIL) bc.SetData(DESC_MIN, param.min);
    if (param.max.GetType() != DA_NIL) bc.SetData(DESC_MAX, param.max);
    switch (param.kind) {
        case ParamKind::Popup: {
            bc.SetLong(DESC_CUSTOMGUI, CUSTOMGUI_CYCLE);
            BaseContainer cycle;
            // The entry's value serves as its container ID, so values 0 and 3 give a cycle with
            // the IDs 0 and 3, without filling the gap.
            for (const auto& [value, text] : param.cycle) cycle.SetString(value, text.text);
            bc.SetContainer(DESC_CYCLE, cycle);
            break;
        }
        case ParamKind::Link:
            if (param.accept) bc.SetLong(DESC_ACCEPT, param.accept);
            break;
        case ParamKind::ShaderLink:
            bc.SetLong(DESC_CUSTOMGUI, CUSTOMGUI_TEXBOX);
            // Without a stated type a shader link takes Xbase, the family of shaders and layer
            // shaders. A plain link above gets no DESC_ACCEPT in that case.
            bc.SetLong(DESC_ACCEPT, param.accept ? param.accept : Xbase);
            bc.SetBool(DESC_SHADERLINKFLAG, true);
            break;
        default:
            break;
    }
    if (param.removable) bc.SetBool(DESC_REMOVEABLE, true);
    if (param.disabled) bc.SetBool(DESC_DISABLED, true);
    return bc;
}

DescID ParameterDescID(const DescriptionResource& res, const ResParameter& param) {
    return DescID(DescLevel(param.id, KindDataType(param.kind), res.type));
}

DescID GroupDescID(const DescriptionResource& res, const ResParameter& param) {
    // Group ID 0 means that the parameter is in no group, which is answered as an empty DescID.
    if (param.group_id == 0) return DescID();
    return DescID(DescLevel(param.group_id, DTYPE_GROUP, res.type));
}

// Writes the defaults into a node's container. False when the node is null, its type has no
// description, or the copy into an empty container came out incomplete.
bool ApplyDescriptionDefaults(BaseList2D* node) {
    if (!node) return false;
    const DescriptionResource* res = DescriptionResourceOfType(node->GetType());
    if (!res) return false;
    BaseContainer* bc = node->GetDataInstance();
    if (bc->GetCount() == 0) {
        // The assignment replaces the whole container, so the node's own container ID is saved and
        // put back.
        const Int32 id = bc->GetId();
        *bc = res->defaults;
        bc->SetId(id);
        return bc->GetCount() == res->defaults.GetCount();
    }
    // A container with content keeps what the description does not cover. If it holds IDs 5 and
    // 900 and just 5 has a default, 5 is overwritten and 900 stays.
    for (const ResParameter& p : res->parameters)
        if (p.default_value.GetType() != DA_NIL) bc->SetData(p.id, p.default_value);
    return true;
}

// Joins the icon's name to the folder its description came from. An empty Filename means no icon;
// whether the file exists is not checked.
Filename IconFileOfType(Int32 type) {
    const DescriptionResource* res = DescriptionResourceOfType(type);
    if (!res || res->icon.empty()) return Filename();
    const Filename dir = res->res_dir.Content() ? res->res_dir : HostResourceDir();
    return dir + Filename(String(res->icon));
}

}  // namespace kit

// --- The plug-in interface ---------------------------------------------------------------------

namespace {
// LoadString and GeLoadString answer references, so a failed lookup needs an object that outlives
// the call.
const String kEmptyString;
}

// Works while StartPlugin runs the entry points, when the loading folder is set. At other times it
// fails and also clears loaded_, so strings of an earlier Init are no longer served.
bool GeResource::Init() {
    const Filename& dir = kit::LoadingPluginResDir();
    if (!dir.Content()) {
        GePrintWarning(
            "GeResource::Init: no plug-in is being loaded, so there is no res/ folder to load");
        loaded_ = false;
        return false;
    }
    return Init(dir);
}

bool GeResource::Init(const Filename& res_dir) {
    // A fresh vector for each call, as ReadFolder takes any earlier entry for a failure.
    std::vector<std::string> errors;
    loaded_ = kit::LoadResourceFolder(res_dir, errors);
    path_ = res_dir;
    for (const std::string& e : errors) GePrintWarning(String(e));
    return loaded_;
}

// Finds the folder anew at each call, so after a reload it serves the newer table. References
// answered before stay valid, as the old load is kept. An unknown ID and a failed Init both give
// the empty string.
const String& GeResource::LoadString(Int32 id) const {
    const kit::LoadedResource* res = loaded_ ? kit::FindLoadedResource(path_) : nullptr;
    if (!res) return kEmptyString;
    const auto it = res->strings.find(id);
    return it == res->strings.end() ? kEmptyString : it->second;
}

// Searches all loaded plug-in folders, the newest first, so when two define the same ID the later
// load wins; LoadString keeps to its own folder. The host's strings are not searched.
const String& GeLoadString(Int32 id) {
    kit::Store& s = kit::TheStore();
    std::lock_guard lock(s.mutex);
    for (auto it = s.plugins.rbegin(); it != s.plugins.rend(); ++it) {
        const auto found = (*it)->strings.find(id);
        if (found != (*it)->strings.end()) return found->second;
    }
    return kEmptyString;
}
