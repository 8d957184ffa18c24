/*
 * Spells places and faults of a scene file as message text: a Place follows its parents to build
 * its pointer, which a Fault can carry to Located to be joined with the file's name.
 */
#include "scene/kit_file_place.h"

#include <filesystem>
#include <system_error>

#include "core/kit_text.h"

namespace kit::scene {

std::string PointerPart(std::string_view key) {
    std::string out = "/";
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

Place::operator std::string() const {
    std::vector<const Place*> chain;
    // The root adds nothing, so alone it spells an empty string. The chain runs leaf to root,
    // hence the reversed loop: key "a/b", then index 2, gives "/a~1b/2".
    for (const Place* p = this; p->parent_; p = p->parent_) chain.push_back(p);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        out += (*it)->is_index_ ? "/" + std::to_string((*it)->index_) : PointerPart((*it)->key_);
    return out;
}

std::string Located(const Filename& path, const Fault& fault) {
    std::string out = path.GetString().GetStd();
    if (out.empty()) out = "<scene>";
    if (!fault.where.empty()) out += ": " + fault.where;
    // Keys and names from the file may hold line breaks: the message stays one line.
    return OneLine(out + ": " + fault.why);
}

Filename Absolute(const Filename& path) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path.GetString().GetStd(), ec);
    // On an error the path comes back as given.
    return ec ? path : Filename(String(abs.lexically_normal().string()));
}

}  // namespace kit::scene
