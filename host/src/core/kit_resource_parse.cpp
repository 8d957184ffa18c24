// Parsing and checking description resources and string tables into plain data. Nothing here
// uses the rest of the kit: resgen is built from this file alone.
#include "core/kit_resource_parse.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace kit {
namespace {

using Json = nlohmann::json;

// Turns the JSON text of descriptions and string tables into plain structures and checks every
// rule of the format on the way. The public parse functions hand a builder to ParseChecked, which
// parses the text and runs that builder over the document. Helpers report a broken rule by
// throwing a Fault, and ParseChecked turns it into the error text and an empty result, so no Fault
// reaches a caller. A string table has to be parsed before the descriptions that use it if their
// text IDs are to be resolved and checked.
struct KindInfo {
    ParamKind kind;
    std::string_view name;
    Int32 dtype;
};

// The one place that ties a kind to its name in resources and its data type. Two kinds may share a
// data type (long and popup are both DA_LONG), so the kind cannot be found back from it. The array
// size must grow with each new row.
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

// A kind without a row gets the first one, so it would pass for a group instead of failing.
const KindInfo& Info(ParamKind kind) {
    for (const KindInfo& k : kKinds)
        if (k.kind == kind) return k;
    return kKinds[0];
}

// A check failed: the reason, without the "<label>: " prefix.
struct Fault {
    std::string reason;
};

// Accepts only JSON integers that fit 32 bits: 3.0 is a floating-point number to the JSON library
// and gives nothing, as does 2147483648, one above the maximum.
std::optional<Int32> AsInt32(const Json& v) {
    if (v.is_number_integer()) {
        // The library stores non-negative integers as unsigned. They are compared as unsigned
        // because 18446744073709551615 read as a signed 64-bit value would become -1 and pass the
        // range check.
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

// Quotes a value in an error message. Longer dumps are cut to 37 bytes plus three dots, so the
// result never exceeds 40.
std::string Describe(const Json& v) {
    std::string s = v.dump();
    if (s.size() > 40) s = s.substr(0, 37) + "...";
    return s;
}

// Compares plain ASCII ranges, so the locale has no influence: "SIZE_2" passes, while "_SIZE",
// "2D" and "Size" fail.
bool ValidSymbol(std::string_view s) {
    if (s.empty() || s[0] < 'A' || s[0] > 'Z') return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// A JSON string is taken as the text itself, even when empty. A number is an ID: with a string
// table it must be found there and both ID and text are filled in; without one the ID is kept and
// the text stays empty, unresolved.
ParsedText ParseText(const Json& v, std::string_view key, const ParsedStringTable* strings) {
    ParsedText t;
    if (v.is_string()) {
        t.text = v.get<std::string>();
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

// Integers are accepted too, so a real parameter may say 1 instead of 1.0.
Float ParseNumber(const Json& v, std::string_view what) {
    if (!v.is_number()) throw Fault{std::string(what) + " must be a number, not " + Describe(v)};
    return v.get<Float>();
}

Int32 ParseInt(const Json& v, std::string_view what) {
    const auto i = AsInt32(v);
    if (!i) throw Fault{std::string(what) + " must be a 32-bit integer, not " + Describe(v)};
    return *i;
}

// Only the JSON words true and false count; 0 and 1 are refused.
bool ParseBool(const Json& v, std::string_view what) {
    if (!v.is_boolean())
        throw Fault{std::string(what) + " must be true or false, not " + Describe(v)};
    return v.get<bool>();
}

// Long and Bool values share the integer field, and the type tells them apart.
ParsedValue Integer(ParsedValue::Type type, Int32 integer) {
    ParsedValue value;
    value.type = type;
    value.integer = integer;
    return value;
}

ParsedValue Real(Float real) {
    ParsedValue value;
    value.type = ParsedValue::Type::Real;
    value.real = real;
    return value;
}

ParsedValue Text(ParsedValue::Type type, std::string text) {
    ParsedValue value;
    value.type = type;
    value.text = std::move(text);
    return value;
}

ParsedValue ParseVector(const Json& v, std::string_view what) {
    // The order of the tests matters: the size is known to be three before any element is indexed.
    if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() ||
        !v[2].is_number())
        throw Fault{std::string(what) + " must be a list of three numbers, not " + Describe(v)};
    ParsedValue value;
    value.type = ParsedValue::Type::Vector;
    for (std::size_t i = 0; i < 3; ++i) value.vector[i] = v[i].get<Float>();
    return value;
}

// The kind decides which JSON form is valid and which field of the value is filled. Colours and
// vectors both end up as Vector, and a static text takes a string. Links, groups, buttons,
// separators and containers reach the last case and refuse a default.
ParsedValue ParseDefault(ParamKind kind, const Json& v) {
    switch (kind) {
        case ParamKind::Long:
        case ParamKind::Popup:
            return Integer(ParsedValue::Type::Long, ParseInt(v, "default"));
        case ParamKind::Real:
            return Real(ParseNumber(v, "default"));
        case ParamKind::Bool:
            return Integer(ParsedValue::Type::Bool, ParseBool(v, "default") ? 1 : 0);
        case ParamKind::String:
        case ParamKind::StaticText:
            if (!v.is_string()) throw Fault{"default must be a text, not " + Describe(v)};
            return Text(ParsedValue::Type::String, v.get<std::string>());
        case ParamKind::Filename:
            if (!v.is_string()) throw Fault{"default must be a file name, not " + Describe(v)};
            return Text(ParsedValue::Type::Filename, v.get<std::string>());
        case ParamKind::Color:
        case ParamKind::Vector:
            return ParseVector(v, "default");
        default:
            throw Fault{"a " + std::string(Info(kind).name) + " parameter takes no default"};
    }
}

// The bound has the type of its parameter, so a min of 1.5 is an error for a long and fine for a
// real.
ParsedValue ParseBound(ParamKind kind, const Json& v, std::string_view key) {
    if (kind == ParamKind::Long) return Integer(ParsedValue::Type::Long, ParseInt(v, key));
    if (kind == ParamKind::Real) return Real(ParseNumber(v, key));
    throw Fault{std::string(key) + " is only allowed for long and real parameters"};
}

// Lets long and real values be compared in one way. Any type but Real is read from the integer
// field, so callers pass only numeric values.
Float NumberOf(const ParsedValue& d) {
    return d.type == ParsedValue::Type::Real ? d.real : static_cast<Float>(d.integer);
}

// A key outside this set fails the parameter, so a misspelt "defualt" is reported instead of
// ignored. A new key must be added here as well as read in ParseParameter.
const std::set<std::string_view> kParameterKeys{
    "id",  "symbol", "kind",   "name",      "short_name", "group", "default",
    "min", "max",    "accept", "removable", "disabled",   "cycle"};

// Checks one parameter against itself and the ones accepted before it. The kind is read early
// because the later keys depend on it, and min, max and cycle come before default, which is tested
// against them. Faults do not say which parameter failed; the caller adds that.
ParsedParameter ParseParameter(const Json& p, const std::vector<ParsedParameter>& earlier,
                               const ParsedStringTable* strings) {
    if (!p.is_object()) throw Fault{"must be an object, not " + Describe(p)};
    for (const auto& [key, value] : p.items())
        if (!kParameterKeys.contains(key)) throw Fault{"unknown key \"" + key + "\""};
    ParsedParameter r;
    // Each key is tested with contains before it is read, because indexing a const JSON object
    // with an absent key is undefined behaviour in the library.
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
        // Only earlier parameters are searched, so a group must be listed before its members. That
        // also rules out a group inside itself or two groups inside each other, while nesting in
        // an earlier group works.
        const auto g = std::find_if(earlier.begin(), earlier.end(),
                                    [&](const ParsedParameter& e) { return e.symbol == r.group; });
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
            // Values must be unique so that a stored number stands for one entry; the texts may
            // repeat.
            for (const auto& [v, t] : r.cycle)
                if (v == value) throw Fault{"cycle value " + std::to_string(value) + " repeats"};
            r.cycle.emplace_back(value, ParseText(e[1], "cycle name", strings));
        }
    }
    // Catches both a missing cycle and an empty list.
    if (r.kind == ParamKind::Popup && r.cycle.empty())
        throw Fault{"a popup parameter needs a non-empty cycle"};
    if (p.contains("min")) r.min = ParseBound(r.kind, p["min"], "min");
    if (p.contains("max")) r.max = ParseBound(r.kind, p["max"], "max");
    // Equal bounds are allowed, and nothing is compared when one of them is absent.
    if (r.min.type != ParsedValue::Type::None && r.max.type != ParsedValue::Type::None &&
        NumberOf(r.min) > NumberOf(r.max))
        throw Fault{"min is above max"};
    if (p.contains("default")) {
        r.default_value = ParseDefault(r.kind, p["default"]);
        // Both bounds are inclusive: with min 0 and max 10 a default of 10 passes and 11 fails. A
        // missing bound leaves that side open, and a parameter without a default is not tested at
        // all.
        if (r.kind == ParamKind::Long || r.kind == ParamKind::Real) {
            const Float d = NumberOf(r.default_value);
            if ((r.min.type != ParsedValue::Type::None && d < NumberOf(r.min)) ||
                (r.max.type != ParsedValue::Type::None && d > NumberOf(r.max)))
                throw Fault{"default lies outside min and max"};
        }
        // A popup's default is the value of an entry, not its position: with values 5 and 9, a
        // default of 1 is refused.
        if (r.kind == ParamKind::Popup) {
            const Int32 d = r.default_value.integer;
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
    // Fault does not derive from std::exception and needs its own handler. The parse error does,
    // so it must be caught before the general case. On success error is left as it was.
    try {
        // The JSON document is a temporary that dies with this statement, so the builder must copy
        // what it keeps.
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

// Asks whether a parameter accepted so far matches. It has to run before the new one is appended,
// which would otherwise match itself.
template <class Same>
bool Declared(const ParsedDescription& res, Same same) {
    return std::any_of(res.parameters.begin(), res.parameters.end(), same);
}

}  // namespace

std::string JsonErrorText(const std::exception& e) {
    // nlohmann's messages start with "[json.exception.<kind>.<n>] "; the rest says where and why.
    std::string s = e.what();
    // Searching backwards from position 0 tests for a prefix. "[json.exception.parse_error.101]
    // parse error at ..." keeps only "parse error at ..."; a message in another form is kept
    // whole.
    if (const auto pos = s.find("] "); s.rfind("[json.exception", 0) == 0 && pos != s.npos)
        s = s.substr(pos + 2);
    return "not valid JSON: " + s;
}

std::string_view KindName(ParamKind kind) { return Info(kind).name; }

// The match is exact and case-sensitive: "long" is found, "Long" is not.
std::optional<ParamKind> KindFromName(std::string_view name) {
    for (const KindInfo& k : kKinds)
        if (k.name == name) return k.kind;
    return {};
}

Int32 KindDataType(ParamKind kind) { return Info(kind).dtype; }

// The first broken rule ends the parse, so error names one fault and no partly filled description
// is returned. Without strings, text IDs are kept but not looked up.
std::optional<ParsedDescription> ParseDescriptionText(std::string_view text, std::string_view label,
                                                      std::string_view expected_name,
                                                      const ParsedStringTable* strings,
                                                      std::string& error) {
    return ParseChecked(text, label, error, [&](const Json& doc) {
        ParsedDescription res;
        if (!doc.is_object()) throw Fault{"the resource must be a JSON object"};
        for (const auto& [key, value] : doc.items())
            if (key != "description" && key != "type" && key != "parameters" && key != "icon")
                throw Fault{"unknown key \"" + key + "\""};
        if (!doc.contains("description") || !doc["description"].is_string())
            throw Fault{"\"description\" (the resource's name) is missing"};
        res.name = doc["description"].get<std::string>();
        if (res.name.empty()) throw Fault{"\"description\" is empty"};
        // An empty expected_name skips this comparison, for text that does not come from a named
        // file.
        if (!expected_name.empty() && res.name != expected_name)
            throw Fault{"\"description\" is \"" + res.name + "\" but the file is named " +
                        std::string(expected_name) + ".res"};
        if (!doc.contains("type")) throw Fault{"\"type\" (the node type ID) is missing"};
        res.type = ParseInt(doc["type"], "type");
        if (res.type <= 0) throw Fault{"type must be positive"};
        if (doc.contains("icon")) {
            if (!doc["icon"].is_string()) throw Fault{"icon must be a file name"};
            res.icon = doc["icon"].get<std::string>();
            // The icon is a bare file name: "cube.png" passes, "icons/cube.png" does not.
            if (res.icon.empty() || res.icon.find('/') != std::string::npos || res.icon == "..")
                throw Fault{"icon must name a file of the res/ folder"};
        }
        if (!doc.contains("parameters") || !doc["parameters"].is_array())
            throw Fault{"\"parameters\" must be a list"};
        Int32 index = 0;
        for (const Json& p : doc["parameters"]) {
            ++index;
            // The position counts from 1, and the symbol is added before it has been validated, so
            // even a parameter that fails at once can be found: "parameter 2 (SIZE): has no id".
            std::string who = "parameter " + std::to_string(index);
            if (p.is_object() && p.contains("symbol") && p["symbol"].is_string())
                who += " (" + p["symbol"].get<std::string>() + ")";
            try {
                // The list built so far serves as the earlier parameters, so file order decides
                // which groups can be referred to.
                ParsedParameter r = ParseParameter(p, res.parameters, strings);
                if (Declared(res, [&](const ParsedParameter& e) { return e.id == r.id; }))
                    throw Fault{"id " + std::to_string(r.id) + " is used twice"};
                if (Declared(res, [&](const ParsedParameter& e) { return e.symbol == r.symbol; }))
                    throw Fault{"symbol " + r.symbol + " is used twice"};
                res.parameters.push_back(std::move(r));
            } catch (const Fault& f) {
                // Puts the parameter in front of the reason; ParseChecked then puts the label in
                // front of both.
                throw Fault{who + ": " + f.reason};
            }
        }
        return res;
    });
}

std::optional<ParsedDescription> ReadDescriptionFile(const std::string& path,
                                                     const ParsedStringTable* strings,
                                                     std::string& error) {
    const auto text = ReadTextFile(path);
    if (!text) {
        error = Prefixed(path, "cannot be read");
        return {};
    }
    // The stem drops the folder and the last extension, so "description/cube.res" must describe
    // "cube".
    return ParseDescriptionText(*text, path, std::filesystem::path(path).stem().string(), strings,
                                error);
}

// IDs are the keys of a JSON object and therefore arrive as text, such as "12", which is converted
// here. One bad entry fails the whole table.
std::optional<ParsedStringTable> ParseStringTableText(std::string_view text, std::string_view label,
                                                      std::string& error) {
    return ParseChecked(text, label, error, [&](const Json& doc) {
        ParsedStringTable table;
        if (!doc.is_object() || !doc.contains("strings") || !doc["strings"].is_object())
            throw Fault{"a string table is an object with a \"strings\" object"};
        for (const auto& [key, value] : doc.items())
            if (key != "strings") throw Fault{"unknown key \"" + key + "\""};
        for (const auto& [key, value] : doc["strings"].items()) {
            Int32 id = 0;
            const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
            // The conversion stops at the first character that is no digit, so the end is checked
            // too: "12a" would otherwise count as 12. Overflow shows in ec, and "0" or "-5" fail
            // the last test, matching the positive IDs that ParseText asks for.
            if (key.empty() || ec != std::errc() || end != key.data() + key.size() || id <= 0)
                throw Fault{"string key \"" + key + "\" is not a positive 32-bit number"};
            if (!value.is_string())
                throw Fault{"string " + key + " must be a text, not " + Describe(value)};
            table[id] = value.get<std::string>();
        }
        return table;
    });
}

std::optional<std::string> ReadTextFile(const std::string& path) {
    // Binary mode keeps the bytes as they are, without line-end translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    // An empty file copies nothing and yields an empty string, not a read failure; the JSON parser
    // is what then rejects it.
    ss << in.rdbuf();
    if (in.bad()) return {};
    return ss.str();
}

}  // namespace kit
