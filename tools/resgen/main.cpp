// resgen [--namespace NAME] IN.res OUT.h: writes the symbols of a description resource as an enum
// header (inside namespace NAME when given), so code can name parameters by symbol. OUT.h is
// rewritten only when its content changes. Built from the resource parser alone.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/kit_resource_parse.h"

namespace {

std::string Header(const kit::ParsedDescription& res, const std::string& space) {
    std::string out = "// Generated from " + res.name + ".res.\n#pragma once\n";
    if (!space.empty()) out += "namespace " + space + " {\n";
    out += "enum {\n";
    for (const kit::ParsedParameter& p : res.parameters)
        out += "    " + p.symbol + " = " + std::to_string(p.id) + ",\n";
    out += "};\n";
    if (!space.empty()) out += "}  // namespace " + space + "\n";
    return out;
}

bool SameContent(const std::string& path, const std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str() == content;
}

}  // namespace

int main(int argc, char** argv) {
    std::string space;
    if (argc == 5 && std::string(argv[1]) == "--namespace") {
        space = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc != 3) {
        std::cerr << "usage: resgen [--namespace NAME] IN.res OUT.h\n";
        return 2;
    }
    const std::string in = argv[1];
    const std::string out = argv[2];
    std::string error;
    // Text IDs are not checked here: the string table is not part of the description.
    const auto res = kit::ReadDescriptionFile(in, nullptr, error);
    if (!res) {
        std::cerr << error << "\n";
        return 1;
    }
    const std::string content = Header(*res, space);
    if (SameContent(out, content)) return 0;
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << content;
    file.close();
    if (!file) {
        std::cerr << out << ": cannot be written\n";
        return 1;
    }
    return 0;
}
