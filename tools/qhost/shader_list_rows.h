// What qhost reads off the shader list window's rows, shared by `qhost list` and the window's
// action steps.
#pragma once

#include <string>
#include <vector>

#include "ui/kit_treeview.h"

namespace qhost {

// The window's command and its gadgets.
constexpr Int32 kShaderListCommand = 1029163;
constexpr Int32 kSearchField = 1001;
constexpr Int32 kActiveOnlyBox = 1002;
constexpr Int32 kWeightsGroup = 80004;

// A row's name as the user reads it: without the blanks that close it.
std::string RowName(const String& name);
// A row path's names, "Stone/Noise" -> Stone, Noise: a row named by the rows above it.
std::vector<std::string> RowPathParts(const std::string& path);
// Whether row i and the rows it hangs below end in the names of parts, the last part naming row i.
bool RowEndsInPath(const std::vector<kit::TreeRow>& rows, size_t i,
                   const std::vector<std::string>& parts);
// The texts that a drawn row's column shows, joined by blanks.
std::string CellText(const kit::DrawnRow& row, Int32 column);
// The list draws bitmap shaders whose texture is missing on red (the row, or with a search the
// strip behind the texture's name),
bool MissingMark(const kit::DrawnRow& row);
// and the rows that the search finds on a grey of 0.1, darker than the theme's rows.
bool SearchMark(const kit::DrawnRow& row);

// " (did you mean \"...\"?)" naming the row closest to name, or nothing.
std::string RowHint(const std::vector<kit::TreeRow>& rows, const std::string& name);

}  // namespace qhost
