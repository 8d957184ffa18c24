// resgen IN.res OUT.h: writes the symbols of a description resource as an enum header, so code
// can name parameters by symbol. OUT.h is rewritten only when its content changes.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/kit_resource.h"

namespace {

std::string Header(const kit::DescriptionResource& res) {
    std::string out = "// Generated from " + res.name + ".res.\n#pragma once\nenum {\n";
    for (const kit::ResParameter& p : res.parameters)
        out += "    " + p.symbol + " = " + std::to_string(p.id) + ",\n";
    out += "};\n";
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
    if (argc != 3) {
        std::cerr << "usage: resgen IN.res OUT.h\n";
        return 2;
    }
    const std::string in = argv[1];
    const std::string out = argv[2];
    std::string error;
    // Text IDs are not checked here: the string table is not part of the description.
    const auto res = kit::ReadDescriptionResourceFile(in, nullptr, error);
    if (!res) {
        std::cerr << error << "\n";
        return 1;
    }
    const std::string content = Header(*res);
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
