#include "shader_list_rows.h"

namespace qhost {

std::string RowName(const String& name) {
    const std::string s = name.GetStd();
    const size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::string CellText(const kit::DrawnRow& row, Int32 column) {
    std::string text;
    for (const auto& [col, t] : row.texts) {
        if (col != column) continue;
        if (!text.empty()) text += " ";
        text += t;
    }
    return text;
}

bool MissingMark(const kit::DrawnRow& row) {
    const Vector& c = row.background;
    return c.x > 0.5 && c.y < 0.1 && c.z < 0.1;
}

bool SearchMark(const kit::DrawnRow& row) {
    const auto near = [](Float v) { return v > 0.08 && v < 0.12; };
    return near(row.background.x) && near(row.background.y) && near(row.background.z);
}

}  // namespace qhost
