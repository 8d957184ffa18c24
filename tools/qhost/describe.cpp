// `qhost describe`: without a type, every registered node type with its number, the name scene
// files use and who registered it; with one, each parameter of the type's description with its ID,
// kind, default, bounds, drop-down values and what a link field accepts. Both as text or JSON.
#include "describe.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "core/kit_plugins.h"
#include "core/kit_registry.h"
#include "core/kit_resource.h"
#include "core/kit_text.h"
#include "scene/kit_scene.h"

namespace qhost {
namespace {

// The host, or the folder of the plug-in whose resources the type came with.
std::string RegisteredBy(const kit::NodeType& type) {
    // Answered first, because only a plug-in's type has its resource folder looked at below.
    if (!type.from_plugin) return "host";
    // The resource folder sits directly inside the plug-in's own, so the name wanted is the last
    // part of its parent: x/foo/res gives foo. A bare relative res has an empty parent and ends as
    // "a plug-in".
    const std::filesystem::path res = type.res_dir.GetString().GetStd();
    const std::string folder = res.parent_path().filename().string();
    return folder.empty() ? "a plug-in" : folder;
}

// ListTypes and DescribeType read these keys back by name and by C++ type, so a key renamed or
// retyped here must change there too. DescribeTypeJson starts from this object and adds the
// parameters.
kit::Json TypeJson(const kit::NodeType& type) {
    return {{"id", type.id},
            {"type", kit::TypeSymbol(type.id)},
            {"name", type.name.GetStd()},
            {"kind", kit::NodeKindName(type.kind)},
            {"registered_by", RegisteredBy(type)}};
}

// A value of the description (a default, a bound) in the notation of scene files.
kit::Json ValueJson(Int32 type, const kit::ResParameter& param, const GeData& value) {
    if (value.GetType() == DA_NIL) return nullptr;
    kit::Json out;
    std::string why;
    // A description has no document around it, so there is no path to name a link's target by; a
    // target is written as null.
    const kit::LinkNamer none = [](const GeAtom*) { return kit::Json(); };
    // The reason for a failed conversion is dropped and null returned. ParameterJson leaves out
    // the key of a value that is absent, so a null in the output does not mean that the
    // description has no such value.
    if (!kit::ParameterValueToJson(type, param.id, value, none, &out, &why)) return nullptr;
    return out;
}

kit::Json ParameterJson(Int32 type, const kit::ResParameter& param) {
    kit::Json j = {{"symbol", param.symbol},
                   {"id", param.id},
                   {"kind", std::string(kit::KindName(param.kind))},
                   {"name", param.name.text.GetStd()}};
    if (param.default_value.GetType() != DA_NIL)
        j["default"] = ValueJson(type, param, param.default_value);
    if (param.min.GetType() != DA_NIL) j["min"] = ValueJson(type, param, param.min);
    if (param.max.GetType() != DA_NIL) j["max"] = ValueJson(type, param, param.max);
    // An array of value and name pairs, not an object keyed by value, so that the description's
    // order survives and the values stay numbers.
    if (!param.cycle.empty()) {
        kit::Json cycle = kit::Json::array();
        for (const auto& [value, name] : param.cycle)
            cycle.push_back({{"value", value}, {"name", name.text.GetStd()}});
        j["cycle"] = std::move(cycle);
    }
    if (param.kind == kit::ParamKind::Link || param.kind == kit::ParamKind::ShaderLink)
        j["accepts"] = kit::AcceptedText(kit::AcceptedFamily(param));
    return j;
}

}  // namespace

kit::Json NodeTypesJson() {
    kit::Json types = kit::Json::array();
    for (const kit::NodeType& type : kit::NodeTypes()) types.push_back(TypeJson(type));
    return types;
}

// On failure *out is left as it was, and on success *why is.
bool DescribeTypeJson(const std::string& symbol, kit::Json* out, std::string* why) {
    const Int32 id = kit::FindTypeBySymbol(symbol);
    // The result of the symbol lookup comes in unchecked; a null type here is the one sign of
    // failure.
    const kit::NodeType* type = kit::FindNodeType(id);
    if (!type) {
        std::vector<std::string> names;
        for (const kit::NodeType& t : kit::NodeTypes()) names.push_back(kit::TypeSymbol(t.id));
        *why = "describe: no node type is named " + kit::Quoted(symbol) +
               kit::DidYouMean(symbol, names) + " (qhost describe lists them)";
        return false;
    }
    *out = TypeJson(*type);
    // Stays an empty array for a type without a description resource, so "parameters" is there on
    // every success; DescribeType needs that for its "no described parameters" line.
    kit::Json params = kit::Json::array();
    if (const kit::DescriptionResource* res = kit::DescriptionResourceOfType(id))
        for (const kit::ResParameter& param : res->parameters)
            params.push_back(ParameterJson(id, param));
    (*out)["parameters"] = params;
    return true;
}

namespace {

int ListTypes(bool json) {
    const kit::Json types = NodeTypesJson();
    if (json) {
        std::cout << types.dump(2) << "\n";
        return 0;
    }
    // dump() quotes the name and escapes line breaks, so a type keeps to one line. The widths are
    // minimums: a longer text pushes the later columns right instead of being cut.
    for (const kit::Json& t : types)
        std::printf("%-10d %-12s %-18s %-26s %s\n", t["id"].get<int>(),
                    t["kind"].get<std::string>().c_str(), t["type"].get<std::string>().c_str(),
                    t["name"].dump().c_str(), t["registered_by"].get<std::string>().c_str());
    return 0;
}

// Works from what ParameterJson made, not from the description, so that text and JSON agree.
void PrintParameter(const kit::Json& p) {
    std::string line = "  " + p["symbol"].get<std::string>() + " (" +
                       std::to_string(p["id"].get<Int32>()) + "): " + p["kind"].get<std::string>() +
                       " " + p["name"].dump();
    // p is const, so reading a missing key with [] cannot add it; the optional keys are tested
    // with contains() first.
    if (p.contains("default")) line += ", default " + p["default"].dump();
    if (p.contains("min")) line += ", minimum " + p["min"].dump();
    if (p.contains("max")) line += ", maximum " + p["max"].dump();
    if (p.contains("accepts")) line += ", accepts " + p["accepts"].get<std::string>();
    std::cout << kit::OneLine(line) << "\n";
    if (p.contains("cycle"))
        for (const kit::Json& entry : p["cycle"])
            std::cout << "      " << entry["value"].get<Int32>() << "  "
                      << kit::OneLine(entry["name"].get<std::string>()) << "\n";
}

int DescribeType(const std::string& symbol, bool json) {
    kit::Json j;
    std::string why;
    if (!DescribeTypeJson(symbol, &j, &why)) {
        std::cerr << "qhost: " << kit::OneLine(why) << "\n";
        return 1;
    }
    // A reference into j, valid because j is not changed after this point.
    const kit::Json& params = j["parameters"];
    if (json) {
        std::cout << j.dump(2) << "\n";
        return 0;
    }
    std::cout << kit::OneLine(j["type"].get<std::string>() + ": " + j["name"].dump() + ", " +
                              j["kind"].get<std::string>() + " " +
                              std::to_string(j["id"].get<Int32>()) + ", registered by " +
                              j["registered_by"].get<std::string>())
              << "\n";
    if (params.empty()) std::cout << "  no described parameters\n";
    for (const kit::Json& p : params) PrintParameter(p);
    return 0;
}

}  // namespace

namespace {

int RunDescribe(const Arguments& args) {
    const std::vector<std::string> types = args.Operands();
    const bool json = args.Has("--json");
    return types.empty() ? ListTypes(json) : DescribeType(types[0], json);
}

// Its standard output is always data.
bool DataOut(const Arguments&) { return true; }

}  // namespace

const Command& DescribeCommand() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The fields are filled by position, so their order matters.
    static const Command command{
        "describe",
        "[TYPE]",
        0,
        1,
        "Lists the node types that scene files can name (number, name, who registered\n"
        "it), or each parameter of TYPE: name, ID, kind, default, minimum and maximum,\n"
        "drop-down values with their names, and what a link field accepts.",
        {{"--json", "", "the same as JSON"}},
        RunDescribe,
        DataOut};
    return command;
}

}  // namespace qhost
