/*
 * Reads names, texts and marks off the rows of a tree list. Rows come as a flat list with depths,
 * so a row's parents are found by walking upwards, and names are compared without their closing
 * blanks.
 */
#include "shader_list_rows.h"

#include "core/kit_text.h"

namespace qhost {

std::string RowName(const String& name) {
    const std::string s = name.GetStd();
    const size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::string CellText(const kit::DrawnRow& row, Int32 column) {
    std::string text;
    for (const kit::DrawnText& t : row.texts) {
        if (t.column != column) continue;
        if (!text.empty()) text += " ";
        text += t.text;
    }
    return text;
}

std::vector<std::string> RowPathParts(const std::string& path) {
    std::vector<std::string> parts;
    size_t from = 0;
    // Empty names are kept: "Stone/" gives "Stone" and "", and an empty path gives one empty name.
    for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', from)) {
        parts.push_back(path.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(path.substr(from));
    return parts;
}

bool RowEndsInPath(const std::vector<kit::TreeRow>& rows, size_t i,
                   const std::vector<std::string>& parts) {
    Int32 depth = rows[i].depth + 1;
    size_t part = parts.size();
    // Walks up from row i, matching parts from the last. A row counts only if it is shallower than
    // the last match. For Stone (0), Noise (1), Tiles (1) and "Stone/Tiles", Tiles matches, Noise
    // is passed over as a sibling, and Stone completes the path.
    for (size_t r = i + 1; r-- > 0 && part > 0;) {
        if (rows[r].depth >= depth) continue;
        if (RowName(rows[r].name) != parts[--part]) return false;
        depth = rows[r].depth;
    }
    // Parts left over mean the path is longer than the row's chain of parents.
    return part == 0;
}

bool MissingMark(const kit::DrawnRow& row) {
    const auto red = [](const Vector& c) { return c.x > 0.5 && c.y < 0.1 && c.z < 0.1; };
    if (red(row.background)) return true;
    // A search paints the row's background; the texture's strip stays red.
    for (const kit::DrawnText& t : row.texts)
        if (red(t.background)) return true;
    return false;
}

bool SearchMark(const kit::DrawnRow& row) {
    const auto near = [](Float v) { return v > 0.08 && v < 0.12; };
    return near(row.background.x) && near(row.background.y) && near(row.background.z);
}

std::string RowHint(const std::vector<kit::TreeRow>& rows, const std::string& name) {
    std::vector<std::string> names;
    for (const kit::TreeRow& r : rows) names.push_back(RowName(r.name));
    return kit::DidYouMean(name, names);
}

}  // namespace qhost
