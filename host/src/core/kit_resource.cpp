// Resources: parsing and checking description resources and string tables, the store of loaded
// res/ folders, GeResource and GeLoadString, and the lookups built on them.
#include "core/kit_resource.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/kit_world.h"

namespace kit {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

struct KindInfo {
    ParamKind kind;
    std::string_view name;
    Int32 dtype;
};

constexpr std::array<KindInfo, 15> kKinds{{
    {ParamKind::Group, "group", DTYPE_GROUP},
    {ParamKind::Link, "link", DA_ALIASLINK},
    {ParamKind::ShaderLink, "shaderlink", DA_ALIASLINK},
    {ParamKind::Long, "long", DA_LONG},
    {ParamKind::Popup, "popup", DA_LONG},
    {ParamKind::Real, "real", DA_REAL},
    {ParamKind::Bool, "bool", DTYPE_BOOL},
    {ParamKind::String, "string", DA_STRING},
    {ParamKind::Filename, "filename", DA_FILENAME},
    {ParamKind::Color, "color", DTYPE_COLOR},
    {ParamKind::Vector, "vector", DA_VECTOR},
    {ParamKind::Button, "button", DTYPE_BUTTON},
    {ParamKind::Separator, "separator", DTYPE_SEPARATOR},
    {ParamKind::StaticText, "statictext", DTYPE_STATICTEXT},
    {ParamKind::Container, "container", DTYPE_SUBCONTAINER},
}};

const KindInfo& Info(ParamKind kind) {
    for (const KindInfo& k : kKinds)
        if (k.kind == kind) return k;
    return kKinds[0];
}

// A check failed: the reason, without the "<label>: " prefix.
struct Fault {
    std::string reason;
};

std::optional<Int32> AsInt32(const Json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<Int32>::max())) return {};
            return static_cast<Int32>(u);
        }
        const auto i = v.get<std::int64_t>();
        if (i < std::numeric_limits<Int32>::min() || i > std::numeric_limits<Int32>::max())
            return {};
        return static_cast<Int32>(i);
    }
    return {};
}

std::string Describe(const Json& v) {
    std::string s = v.dump();
    if (s.size() > 40) s = s.substr(0, 37) + "...";
    return s;
}

bool ValidSymbol(std::string_view s) {
    if (s.empty() || s[0] < 'A' || s[0] > 'Z') return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

ResText ParseText(const Json& v, std::string_view key, const StringTable* strings) {
    ResText t;
    if (v.is_string()) {
        t.text = String(v.get<std::string>());
        return t;
    }
    const auto id = AsInt32(v);
    if (!id || *id <= 0)
        throw Fault{std::string(key) + " must be a text or a positive string ID, not " +
                    Describe(v)};
    t.string_id = *id;
    if (strings) {
        const auto it = strings->find(*id);
        if (it == strings->end())
            throw Fault{std::string(key) + " refers to string " + std::to_string(*id) +
                        ", which strings/strings.json lacks"};
        t.text = it->second;
    }
    return t;
}

Float ParseNumber(const Json& v, std::string_view what) {
    if (!v.is_number()) throw Fault{std::string(what) + " must be a number, not " + Describe(v)};
    return v.get<Float>();
}

Int32 ParseInt(const Json& v, std::string_view what) {
    const auto i = AsInt32(v);
    if (!i) throw Fault{std::string(what) + " must be a 32-bit integer, not " + Describe(v)};
    return *i;
}

bool ParseBool(const Json& v, std::string_view what) {
    if (!v.is_boolean())
        throw Fault{std::string(what) + " must be true or false, not " + Describe(v)};
    return v.get<bool>();
}

Vector ParseVector(const Json& v, std::string_view what) {
    if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() ||
        !v[2].is_number())
        throw Fault{std::string(what) + " must be a list of three numbers, not " + Describe(v)};
    return Vector(v[0].get<Float>(), v[1].get<Float>(), v[2].get<Float>());
}

GeData ParseDefault(ParamKind kind, const Json& v) {
    switch (kind) {
        case ParamKind::Long:
        case ParamKind::Popup:
            return GeData(ParseInt(v, "default"));
        case ParamKind::Real:
            return GeData(ParseNumber(v, "default"));
        case ParamKind::Bool:
            return GeData::FromBool(ParseBool(v, "default"));
        case ParamKind::String:
        case ParamKind::StaticText:
            if (!v.is_string()) throw Fault{"default must be a text, not " + Describe(v)};
            return GeData(String(v.get<std::string>()));
        case ParamKind::Filename:
            if (!v.is_string()) throw Fault{"default must be a file name, not " + Describe(v)};
            return GeData(Filename(String(v.get<std::string>())));
        case ParamKind::Color:
        case ParamKind::Vector:
            return GeData(ParseVector(v, "default"));
        default:
            throw Fault{"a " + std::string(Info(kind).name) + " parameter takes no default"};
    }
}

GeData ParseBound(ParamKind kind, const Json& v, std::string_view key) {
    if (kind == ParamKind::Long) return GeData(ParseInt(v, key));
    if (kind == ParamKind::Real) return GeData(ParseNumber(v, key));
    throw Fault{std::string(key) + " is only allowed for long and real parameters"};
}

Float NumberOf(const GeData& d) {
    return d.GetType() == DA_REAL ? d.GetReal() : static_cast<Float>(d.GetLong());
}

const std::set<std::string_view> kParameterKeys{
    "id",  "symbol", "kind",   "name",      "short_name", "group", "default",
    "min", "max",    "accept", "removable", "disabled",   "cycle"};

ResParameter ParseParameter(const Json& p, const std::vector<ResParameter>& earlier,
                            const StringTable* strings) {
    if (!p.is_object()) throw Fault{"must be an object, not " + Describe(p)};
    for (const auto& [key, value] : p.items())
        if (!kParameterKeys.contains(key)) throw Fault{"unknown key \"" + key + "\""};
    ResParameter r;
    if (!p.contains("id")) throw Fault{"has no id"};
    r.id = ParseInt(p["id"], "id");
    if (r.id <= 0) throw Fault{"id must be positive, not " + std::to_string(r.id)};
    if (!p.contains("symbol") || !p["symbol"].is_string()) throw Fault{"has no symbol text"};
    r.symbol = p["symbol"].get<std::string>();
    if (!ValidSymbol(r.symbol))
        throw Fault{"symbol \"" + r.symbol + "\" is not of the form [A-Z][A-Z0-9_]*"};
    if (!p.contains("kind") || !p["kind"].is_string()) throw Fault{"has no kind text"};
    const auto kind = KindFromName(p["kind"].get<std::string>());
    if (!kind) throw Fault{"unknown kind \"" + p["kind"].get<std::string>() + "\""};
    r.kind = *kind;

    if (p.contains("name")) r.name = ParseText(p["name"], "name", strings);
    if (p.contains("short_name")) r.short_name = ParseText(p["short_name"], "short_name", strings);
    if (p.contains("group")) {
        if (!p["group"].is_string()) throw Fault{"group must be a symbol text"};
        r.group = p["group"].get<std::string>();
        const auto g = std::find_if(earlier.begin(), earlier.end(),
                                    [&](const ResParameter& e) { return e.symbol == r.group; });
        if (g == earlier.end() || g->kind != ParamKind::Group)
            throw Fault{"group \"" + r.group + "\" is not a group parameter declared before it"};
        r.group_id = g->id;
    }
    if (p.contains("removable")) r.removable = ParseBool(p["removable"], "removable");
    if (p.contains("disabled")) r.disabled = ParseBool(p["disabled"], "disabled");
    if (p.contains("accept")) {
        if (r.kind != ParamKind::Link && r.kind != ParamKind::ShaderLink)
            throw Fault{"accept is only allowed for link and shaderlink parameters"};
        r.accept = ParseInt(p["accept"], "accept");
        if (r.accept <= 0) throw Fault{"accept must be a positive type ID"};
    }
    if (p.contains("cycle")) {
        if (r.kind != ParamKind::Popup) throw Fault{"cycle is only allowed for popup parameters"};
        const Json& c = p["cycle"];
        if (!c.is_array()) throw Fault{"cycle must be a list of [value, name] pairs"};
        for (const Json& e : c) {
            if (!e.is_array() || e.size() != 2)
                throw Fault{"cycle entry " + Describe(e) + " is not a [value, name] pair"};
            const Int32 value = ParseInt(e[0], "cycle value");
            for (const auto& [v, t] : r.cycle)
                if (v == value) throw Fault{"cycle value " + std::to_string(value) + " repeats"};
            r.cycle.emplace_back(value, ParseText(e[1], "cycle name", strings));
        }
    }
    if (r.kind == ParamKind::Popup && r.cycle.empty())
        throw Fault{"a popup parameter needs a non-empty cycle"};
    if (p.contains("min")) r.min = ParseBound(r.kind, p["min"], "min");
    if (p.contains("max")) r.max = ParseBound(r.kind, p["max"], "max");
    if (r.min.GetType() != DA_NIL && r.max.GetType() != DA_NIL && NumberOf(r.min) > NumberOf(r.max))
        throw Fault{"min is above max"};
    if (p.contains("default")) {
        r.default_value = ParseDefault(r.kind, p["default"]);
        if (r.kind == ParamKind::Long || r.kind == ParamKind::Real) {
            const Float d = NumberOf(r.default_value);
            if ((r.min.GetType() != DA_NIL && d < NumberOf(r.min)) ||
                (r.max.GetType() != DA_NIL && d > NumberOf(r.max)))
                throw Fault{"default lies outside min and max"};
        }
        if (r.kind == ParamKind::Popup) {
            const Int32 d = r.default_value.GetLong();
            if (std::none_of(r.cycle.begin(), r.cycle.end(),
                             [&](const auto& e) { return e.first == d; }))
                throw Fault{"default " + std::to_string(d) + " is not a value of the cycle"};
        }
    }
    return r;
}

std::string Prefixed(std::string_view label, const std::string& reason) {
    return std::string(label) + ": " + reason;
}

// Parses text as JSON and builds the answer from it; a fault of either becomes "<label>: <reason>".
template <class Build>
auto ParseChecked(std::string_view text, std::string_view label, std::string& error, Build build)
    -> std::optional<decltype(build(Json()))> {
    try {
        return build(Json::parse(text));
    } catch (const Fault& f) {
        error = Prefixed(label, f.reason);
    } catch (const Json::parse_error& e) {
        error = Prefixed(label, JsonErrorText(e));
    } catch (const std::exception& e) {
        error = Prefixed(label, e.what());
    }
    return {};
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return {};
    return ss.str();
}

// --- The store of loaded folders -----------------------------------------------------------------

struct Store {
    std::recursive_mutex mutex;
    std::deque<std::unique_ptr<LoadedResource>> all;  // never shrinks: answers stay valid
    std::vector<const LoadedResource*> plugins;       // current loads, oldest first
    const LoadedResource* host = nullptr;
    bool host_tried = false;
    Filename host_dir;  // found on first need, or set by SetHostResourceDir
};

Store& TheStore() {
    static Store store;
    return store;
}

std::string PathOf(const Filename& f) { return f.GetString().GetStd(); }

std::string NormalDir(const Filename& dir) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(PathOf(dir)), ec);
    if (ec) p = fs::path(PathOf(dir)).lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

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
    if (fs::exists(strings_path, ec)) {
        const auto text = ReadFile(strings_path);
        std::string error;
        auto table = text ? ParseStringTable(*text, strings_path, error) : std::nullopt;
        if (!text) error = Prefixed(strings_path, "cannot be read");
        if (!table) {
            // The descriptions' text IDs cannot be checked without the table.
            errors.push_back(error);
            return nullptr;
        }
        res->strings = std::move(*table);
    }
    const fs::path desc_dir = fs::path(root) / "description";
    std::vector<std::string> files;
    if (fs::is_directory(desc_dir, ec)) {
        for (fs::directory_iterator it(desc_dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".res") files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        std::string error;
        auto d = ReadDescriptionResourceFile(file, &res->strings, error);
        if (!d) {
            errors.push_back(error);
            continue;
        }
        d->res_dir = dir;
        res->descriptions.push_back(std::move(*d));
    }
    if (!errors.empty()) return nullptr;
    return res;
}

const LoadedResource* HostResources() {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    if (!s.host_tried) {
        s.host_tried = true;
        std::vector<std::string> errors;
        auto res = ReadFolder(HostResourceDir(), errors);
        for (const std::string& e : errors) GePrint(String(e));
        if (res) {
            s.host = res.get();
            s.all.push_back(std::move(res));
        }
    }
    return s.host;
}

const DescriptionResource* FindIn(const LoadedResource* res, std::string_view name) {
    if (!res) return nullptr;
    for (const DescriptionResource& d : res->descriptions)
        if (d.name == name) return &d;
    return nullptr;
}

}  // namespace

std::string JsonErrorText(const std::exception& e) {
    // nlohmann's messages start with "[json.exception.<kind>.<n>] "; the rest says where and why.
    std::string s = e.what();
    if (const auto pos = s.find("] "); s.rfind("[json.exception", 0) == 0 && pos != s.npos)
        s = s.substr(pos + 2);
    return "not valid JSON: " + s;
}

std::string_view KindName(ParamKind kind) { return Info(kind).name; }

std::optional<ParamKind> KindFromName(std::string_view name) {
    for (const KindInfo& k : kKinds)
        if (k.name == name) return k.kind;
    return {};
}

Int32 KindDataType(ParamKind kind) { return Info(kind).dtype; }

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
    return ParseChecked(text, label, error, [&](const Json& doc) {
        DescriptionResource res;
        if (!doc.is_object()) throw Fault{"the resource must be a JSON object"};
        for (const auto& [key, value] : doc.items())
            if (key != "description" && key != "type" && key != "parameters" && key != "icon")
                throw Fault{"unknown key \"" + key + "\""};
        if (!doc.contains("description") || !doc["description"].is_string())
            throw Fault{"\"description\" (the resource's name) is missing"};
        res.name = doc["description"].get<std::string>();
        if (res.name.empty()) throw Fault{"\"description\" is empty"};
        if (!expected_name.empty() && res.name != expected_name)
            throw Fault{"\"description\" is \"" + res.name + "\" but the file is named " +
                        std::string(expected_name) + ".res"};
        if (!doc.contains("type")) throw Fault{"\"type\" (the node type ID) is missing"};
        res.type = ParseInt(doc["type"], "type");
        if (res.type <= 0) throw Fault{"type must be positive"};
        if (doc.contains("icon")) {
            if (!doc["icon"].is_string()) throw Fault{"icon must be a file name"};
            res.icon = doc["icon"].get<std::string>();
            if (res.icon.empty() || res.icon.find('/') != std::string::npos || res.icon == "..")
                throw Fault{"icon must name a file of the res/ folder"};
        }
        if (!doc.contains("parameters") || !doc["parameters"].is_array())
            throw Fault{"\"parameters\" must be a list"};
        Int32 index = 0;
        for (const Json& p : doc["parameters"]) {
            ++index;
            std::string who = "parameter " + std::to_string(index);
            if (p.is_object() && p.contains("symbol") && p["symbol"].is_string())
                who += " (" + p["symbol"].get<std::string>() + ")";
            try {
                ResParameter r = ParseParameter(p, res.parameters, strings);
                if (res.FindById(r.id))
                    throw Fault{"id " + std::to_string(r.id) + " is used twice"};
                if (res.FindBySymbol(r.symbol))
                    throw Fault{"symbol " + r.symbol + " is used twice"};
                res.parameters.push_back(std::move(r));
            } catch (const Fault& f) {
                throw Fault{who + ": " + f.reason};
            }
        }
        return res;
    });
}

std::optional<DescriptionResource> ReadDescriptionResourceFile(const std::string& path,
                                                               const StringTable* strings,
                                                               std::string& error) {
    const auto text = ReadFile(path);
    if (!text) {
        error = Prefixed(path, "cannot be read");
        return {};
    }
    return ParseDescriptionResource(*text, path, fs::path(path).stem().string(), strings, error);
}

std::optional<StringTable> ParseStringTable(std::string_view text, std::string_view label,
                                            std::string& error) {
    return ParseChecked(text, label, error, [&](const Json& doc) {
        StringTable table;
        if (!doc.is_object() || !doc.contains("strings") || !doc["strings"].is_object())
            throw Fault{"a string table is an object with a \"strings\" object"};
        for (const auto& [key, value] : doc.items())
            if (key != "strings") throw Fault{"unknown key \"" + key + "\""};
        for (const auto& [key, value] : doc["strings"].items()) {
            Int32 id = 0;
            const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
            if (key.empty() || ec != std::errc() || end != key.data() + key.size() || id <= 0)
                throw Fault{"string key \"" + key + "\" is not a positive 32-bit number"};
            if (!value.is_string())
                throw Fault{"string " + key + " must be a text, not " + Describe(value)};
            table[id] = String(value.get<std::string>());
        }
        return table;
    });
}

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
    std::erase_if(s.plugins, [&](const LoadedResource* r) { return r->key == res->key; });
    s.plugins.push_back(res.get());
    s.all.push_back(std::move(res));
    return true;
}

const LoadedResource* FindLoadedResource(const Filename& dir) {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    // The folder as registered matches by its text; only other spellings need the file system.
    for (auto it = s.plugins.rbegin(); it != s.plugins.rend(); ++it)
        if ((*it)->dir == dir) return *it;
    const std::string key = NormalDir(dir);
    for (auto it = s.plugins.rbegin(); it != s.plugins.rend(); ++it)
        if ((*it)->key == key) return *it;
    return nullptr;
}

Filename HostResourceDir() {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    if (s.host_dir.Content()) return s.host_dir;
    if (const char* env = std::getenv("QHOST_HOST_RES"); env && *env) {
        s.host_dir = Filename(env);
    } else if (Dl_info info{};
               dladdr(reinterpret_cast<void*>(&HostResourceDir), &info) && info.dli_fname) {
        std::error_code ec;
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
    s.host = nullptr;
    s.host_tried = false;
}

const DescriptionResource* FindDescriptionResource(std::string_view name) {
    Store& s = TheStore();
    {
        std::lock_guard lock(s.mutex);
        for (auto it = s.plugins.rbegin(); it != s.plugins.rend(); ++it)
            if (const DescriptionResource* d = FindIn(*it, name)) return d;
    }
    return FindIn(HostResources(), name);
}

const DescriptionResource* FindDescriptionResource(const Filename& res_dir, std::string_view name) {
    if (!res_dir.Content() || res_dir == HostResourceDir()) return FindIn(HostResources(), name);
    return FindIn(FindLoadedResource(res_dir), name);
}

const DescriptionResource* DescriptionResourceOfType(Int32 type) {
    const NodeType* nt = FindNodeType(type);
    if (!nt || !nt->description_name.Content()) return nullptr;
    return FindDescriptionResource(nt->res_dir, nt->description_name.GetStd());
}

const NodeType* FindNodeTypeByDescription(std::string_view name) {
    if (name.empty()) return nullptr;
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
            for (const auto& [value, text] : param.cycle) cycle.SetString(value, text.text);
            bc.SetContainer(DESC_CYCLE, cycle);
            break;
        }
        case ParamKind::Link:
            if (param.accept) bc.SetLong(DESC_ACCEPT, param.accept);
            break;
        case ParamKind::ShaderLink:
            bc.SetLong(DESC_CUSTOMGUI, CUSTOMGUI_TEXBOX);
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
    if (param.group_id == 0) return DescID();
    return DescID(DescLevel(param.group_id, DTYPE_GROUP, res.type));
}

bool ApplyDescriptionDefaults(BaseList2D* node) {
    if (!node) return false;
    const DescriptionResource* res = DescriptionResourceOfType(node->GetType());
    if (!res) return false;
    BaseContainer* bc = node->GetDataInstance();
    for (const ResParameter& p : res->parameters)
        if (p.default_value.GetType() != DA_NIL) bc->SetData(p.id, p.default_value);
    return true;
}

Filename IconFileOfType(Int32 type) {
    const DescriptionResource* res = DescriptionResourceOfType(type);
    if (!res || res->icon.empty()) return Filename();
    const Filename dir = res->res_dir.Content() ? res->res_dir : HostResourceDir();
    return dir + Filename(String(res->icon));
}

}  // namespace kit

// --- The plug-in interface ---------------------------------------------------------------------

namespace {
const String kEmptyString;
}

bool GeResource::Init() {
    const Filename& dir = kit::LoadingPluginResDir();
    if (!dir.Content()) {
        GePrint("GeResource::Init: no plug-in is being loaded, so there is no res/ folder to load");
        loaded_ = false;
        return false;
    }
    return Init(dir);
}

bool GeResource::Init(const Filename& res_dir) {
    std::vector<std::string> errors;
    loaded_ = kit::LoadResourceFolder(res_dir, errors);
    path_ = res_dir;
    for (const std::string& e : errors) GePrint(String(e));
    return loaded_;
}

const String& GeResource::LoadString(Int32 id) const {
    const kit::LoadedResource* res = loaded_ ? kit::FindLoadedResource(path_) : nullptr;
    if (!res) return kEmptyString;
    const auto it = res->strings.find(id);
    return it == res->strings.end() ? kEmptyString : it->second;
}

const String& GeLoadString(Int32 id) {
    kit::Store& s = kit::TheStore();
    std::lock_guard lock(s.mutex);
    for (auto it = s.plugins.rbegin(); it != s.plugins.rend(); ++it) {
        const auto found = (*it)->strings.find(id);
        if (found != (*it)->strings.end()) return found->second;
    }
    return kEmptyString;
}
