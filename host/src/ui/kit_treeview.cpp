// The host's tree view gadget. It knows the plug-in's tree only through TreeViewFunctions: it
// walks GetFirst, GetDown, GetNext and IsOpened until the rows fill the gadget, so its cost
// depends on the rows shown, not on the size of the tree.
#include "ui/kit_treeview.h"

#include <algorithm>

#include "ui/kit_draw.h"

namespace {

// DrawTreeCell places cells with kIndent and kArrow and Layout measures with them, so both must
// use the same sum: at depth 2 the name starts 2 * 14 + 12 = 40 pixels into the column.
constexpr Int32 kIndent = 14;        // per tree level
constexpr Int32 kArrow = 12;         // the fold arrow's box
constexpr Int32 kMaxRows = 1 << 22;  // a tree that never ends is cut here
constexpr Int32 kMinTreeWidth = 80;

}  // namespace

// --- The defaults of TreeViewFunctions -----------------------------------------------------------

void* TreeViewFunctions::GetPred(void*, void*, void*) { return nullptr; }
// A plug-in that overrides neither width function gets 80 for a user column with at least one row
// and 0 for one without rows, unless it is the last column.
Int32 TreeViewFunctions::GetColumnWidth(void*, void*, void*, Int32, GeUserArea*) { return 80; }
Int32 TreeViewFunctions::GetHeaderColumnWidth(void*, void*, Int32, GeUserArea*) { return 0; }
Int32 TreeViewFunctions::GetLineHeight(void*, void*, void*, Int32, GeUserArea* area) {
    return area ? area->DrawGetFontHeight() : kit::FontHeight();
}
void TreeViewFunctions::GetBackgroundColor(void*, void*, void*, Int32, GeData* col) {
    if (col) *col = GeData(static_cast<Int32>(COLOR_BG));
}
void TreeViewFunctions::DrawCell(void*, void*, void*, Int32, DrawInfo*, const GeData&) {}
bool TreeViewFunctions::DrawHeaderCell(void*, void*, Int32, DrawInfo*) { return false; }
bool TreeViewFunctions::IsSelected(void*, void*, void*) { return false; }
// Without an override the whole tree shows unfolded, and Fold has no effect because Open does
// nothing by default.
bool TreeViewFunctions::IsOpened(void*, void*, void*) { return true; }
String TreeViewFunctions::GetName(void*, void*, void*) { return String(); }
Int64 TreeViewFunctions::GetId(void*, void*, void* obj) { return reinterpret_cast<Int64>(obj); }
Int32 TreeViewFunctions::GetDragType(void*, void*, void*) { return 0; }
void TreeViewFunctions::Open(void*, void*, void*, bool) {}
void TreeViewFunctions::SetName(void*, void*, void*, const String&) {}
void TreeViewFunctions::Select(void*, void*, void*, Int32) {}
Int32 TreeViewFunctions::AcceptDragObject(void*, void*, void*, Int32, void*, bool&) { return 0; }
void TreeViewFunctions::CreateContextMenu(void*, void*, void*, Int32, BaseContainer*) {}
void TreeViewFunctions::GenerateDragArray(void*, void*, void*, AtomArray*) {}
bool TreeViewFunctions::MouseDown(void*, void*, void*, Int32, MouseInfo*, bool) { return false; }
bool TreeViewFunctions::DoubleClick(void*, void*, void*, Int32, MouseInfo*) { return false; }
void TreeViewFunctions::DeletePressed(void*, void*) {}
bool TreeViewFunctions::ContextMenuCall(Int32, void*, void*, void*, Int32) { return false; }

namespace kit {

// Entry order in layout is column order from the left: the entry's id names the column, its value
// gives the type. A refused count leaves the old columns in place. Positions and widths stay 0
// until Draw runs Layout.
bool TreeView::SetLayout(Int32 columns, const BaseContainer& layout) {
    if (columns < 0 || columns > layout.GetCount()) return false;
    columns_.clear();
    for (Int32 i = 0; i < columns; ++i)
        columns_.push_back({layout.GetIndexId(i), layout.GetIndexData(i)->GetLong(), 0, 0});
    return true;
}

// The pointers are only stored. With null functions Rows is empty and Draw paints just the
// background, but the input methods call straight through functions and need it set.
bool TreeView::SetRoot(void* root, TreeViewFunctions* functions, void* userdata) {
    root_ = root;
    functions_ = functions;
    userdata_ = userdata;
    return true;
}

void TreeView::Refresh() {
    ++refreshes_;
    if (redraw_) redraw_(redraw_owner_);
}

void TreeView::Place(GeUserArea* area, Int32 x, Int32 y, Int32 w, Int32 h) {
    area_ = area;
    x_ = x;
    y_ = y;
    w_ = w;
    h_ = h;
}

Int32 TreeView::HeaderHeight() const {
    return settings_.GetBool(TREEVIEW_HAS_HEADER) ? FontHeight() + 4 : 0;
}

// A pre-order walk without recursion: parents holds the opened ancestors of obj, so its size is
// the row's depth.
std::vector<TreeRow> TreeView::Rows(bool all_rows) {
    std::vector<TreeRow> rows;
    if (!functions_) return rows;
    const Int32 tree_col = columns_.empty() ? 0 : columns_.front().id;
    std::vector<void*> parents;
    Int32 y = HeaderHeight();
    void* obj = F()->GetFirst(root_, userdata_);
    while (obj && static_cast<Int32>(rows.size()) < kMaxRows) {
        // Tested before the row's callbacks, so rows past the bottom cost nothing. With no header,
        // a height of 50 and rows of 20, the tops 0, 20 and 40 are kept, the last one cut off, and
        // 60 ends the walk.
        if (!all_rows && y >= h_) break;
        TreeRow row;
        row.obj = obj;
        row.depth = static_cast<Int32>(parents.size());
        row.y = y;
        // At least 1, or a row of height 0 would leave y where it is and the test against h_ might
        // not end the walk.
        row.height = std::max(1, F()->GetLineHeight(root_, userdata_, obj, tree_col, area_));
        // Asked for folded rows too, since has_children decides whether the fold arrow is drawn.
        void* down = F()->GetDown(root_, userdata_, obj);
        row.has_children = down != nullptr;
        row.opened = F()->IsOpened(root_, userdata_, obj);
        row.name = F()->GetName(root_, userdata_, obj);
        y += row.height;
        rows.push_back(std::move(row));
        if (down && rows.back().opened) {
            parents.push_back(obj);
            obj = down;
            continue;
        }
        void* next = F()->GetNext(root_, userdata_, obj);
        // After the last sibling, climb until an ancestor has a next one. With A holding B and
        // followed by C, GetNext of B is null, so GetNext of A gives C at depth 0. An empty stack
        // with no next row ends the walk.
        while (!next && !parents.empty()) {
            next = F()->GetNext(root_, userdata_, parents.back());
            parents.pop_back();
        }
        obj = next;
    }
    return rows;
}

// Widths come only from the rows passed in, so a wide row below the gadget counts only when Draw
// was asked for all rows.
void TreeView::Layout(const std::vector<TreeRow>& rows) {
    Int32 x = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
        TreeColumn& c = columns_[i];
        Int32 w = 0;
        if (c.type == LV_TREE) {
            w = kMinTreeWidth;
            for (const TreeRow& r : rows)
                w = std::max(w, r.depth * kIndent + kArrow + TextWidth(r.name.GetStd()) + 8);
        } else {
            w = F()->GetHeaderColumnWidth(root_, userdata_, c.id, area_);
            for (const TreeRow& r : rows)
                w = std::max(w, F()->GetColumnWidth(root_, userdata_, r.obj, c.id, area_));
        }
        // The last column takes the space left over: with w_ 300 and x 180 it gets at least 120.
        // If its content is wider, it runs past the right edge.
        if (i + 1 == columns_.size()) w = std::max(w, w_ - x);
        c.x = x;
        c.width = w;
        x += w;
    }
}

void TreeView::DrawTreeCell(const TreeRow& row, const TreeColumn& col, const GeData& bg,
                            bool selected) {
    GeUserArea& a = *area_;
    const Int32 x = col.x + row.depth * kIndent;
    const Int32 mid = row.y + row.height / 2;
    if (selected) {
        a.DrawSetPen(GeData(static_cast<Int32>(COLOR_BG_SELECTED)));
        a.DrawRectangle(col.x, row.y, col.x + col.width - 1, row.y + row.height - 1);
    }
    a.DrawSetPen(GeData(static_cast<Int32>(COLOR_EDGE_LIGHT)));
    // The connector drops from the row's top to its middle, half an indent left of x, then runs
    // right to x. At depth 1 in a column at 0, that is from 7 to 14.
    if (row.depth > 0) {
        a.DrawLine(x - kIndent / 2, row.y, x - kIndent / 2, mid);
        a.DrawLine(x - kIndent / 2, mid, x, mid);
    }
    if (row.has_children) {
        // The fold arrow: pointing down when open, right when folded.
        a.DrawSetPen(GeData(static_cast<Int32>(COLOR_TEXT)));
        // Four shrinking lines form a triangle: the open arrow goes from x + 2 to x + 8 at the top
        // down to the single point x + 5, and the folded one narrows to the right in the same way.
        for (Int32 i = 0; i < 4; ++i) {
            if (row.opened)
                a.DrawLine(x + 2 + i, mid - 2 + i, x + 8 - i, mid - 2 + i);
            else
                a.DrawLine(x + 3 + i, mid - 3 + i, x + 3 + i, mid + 3 - i);
        }
    }
    const GeData fg(static_cast<Int32>(selected ? COLOR_TEXT_SELECTED : COLOR_TEXT));
    // The text's background must match what lies beneath it: the selection colour painted above,
    // or else the row's own colour.
    a.DrawSetTextCol(fg, selected ? GeData(static_cast<Int32>(COLOR_BG_SELECTED)) : bg);
    a.DrawText(row.name, x + kArrow, row.y + (row.height - FontHeight()) / 2);
}

// Clearing comes first, so Drawn is empty rather than stale when Place has not yet given an area.
void TreeView::Draw(bool all_rows) {
    drawn_.clear();
    if (!area_) return;
    GeUserArea::Canvas& canvas = *area_->GetCanvas();
    const std::vector<TreeRow> rows = Rows(all_rows);
    const Int32 height = h_;
    canvas.SetGadget(x_, y_, w_, height);
    canvas.Fill(canvas.bx1, canvas.by1, canvas.bx2, canvas.by2,
                ColourOf(GeData(static_cast<Int32>(COLOR_BG_DARK))));
    // Layout calls the plug-in's functions, so this test must precede it; the background is
    // already painted by then.
    if (!functions_) return;
    Layout(rows);
    const Int32 hh = HeaderHeight();
    for (const TreeColumn& c : columns_) {
        if (hh == 0) break;
        DrawInfo di{c.x, 0, c.width, hh, area_, -1};
        if (!F()->DrawHeaderCell(root_, userdata_, c.id, &di)) {
            area_->DrawSetPen(GeData(static_cast<Int32>(COLOR_BG)));
            area_->DrawRectangle(c.x, 0, c.x + c.width - 1, hh - 1);
        }
    }
    Int32 line = 0;
    for (const TreeRow& r : rows) {
        // Preset, so a GetBackgroundColor that leaves col untouched still yields a valid colour.
        GeData bg(static_cast<Int32>(COLOR_BG));
        F()->GetBackgroundColor(root_, userdata_, r.obj, line, &bg);
        // Set again for each row, because the column loop below leaves the clip narrowed to the
        // last column. The background spans the full width but stays under the header.
        area_->SetClippingRegion(0, hh, w_, height - hh);
        area_->DrawSetPen(bg);
        area_->DrawRectangle(0, r.y, w_ - 1, r.y + r.height - 1);
        const bool selected = F()->IsSelected(root_, userdata_, r.obj);
        DrawnRow drawn{r.depth, r.name, ColourOf(bg), selected, {}};
        for (const TreeColumn& c : columns_) {
            area_->SetClippingRegion(c.x, hh, c.width, height - hh);
            // An index, since drawing appends to calls; everything from here on belongs to this
            // row and column.
            const size_t first_call = canvas.calls.size();
            if (c.type == LV_TREE) {
                DrawTreeCell(r, c, bg, selected);
            } else {
                DrawInfo di{c.x, r.y, c.width, r.height, area_, line};
                F()->DrawCell(root_, userdata_, r.obj, c.id, &di, bg);
            }
            for (size_t k = first_call; k < canvas.calls.size(); ++k)
                if (canvas.calls[k].op == "text")
                    drawn.texts.push_back({c.id, canvas.calls[k].text, canvas.calls[k].background});
        }
        drawn_.push_back(std::move(drawn));
        ++line;
    }
    area_->ClearClippingRegion();
}

// The plug-in sees the click first, and only when it answers false does the row become the new
// selection. The redraw follows in both cases.
void TreeView::Click(void* obj) {
    MouseInfo mi;
    const Int32 col = columns_.empty() ? 0 : columns_.front().id;
    if (!F()->MouseDown(root_, userdata_, obj, col, &mi, false))
        F()->Select(root_, userdata_, obj, SELECTION_NEW);
    Refresh();
}

// No fold state is kept here: the next Rows asks IsOpened again, so Open must change what that
// answers.
void TreeView::Fold(void* obj, bool open) {
    F()->Open(root_, userdata_, obj, open);
    Refresh();
}

bool TreeView::DoubleClick(void* obj, Int32 column, const String* rename_to) {
    MouseInfo mi;
    const bool handled = F()->DoubleClick(root_, userdata_, obj, column, &mi);
    // The rename column is the first one of type LV_TREE, wherever it stands, while Click reports
    // the first column whatever its type.
    const auto tree = std::find_if(columns_.begin(), columns_.end(),
                                   [](const TreeColumn& c) { return c.type == LV_TREE; });
    if (!handled && rename_to && tree != columns_.end() && tree->id == column)
        Rename(obj, *rename_to);
    return handled;
}

// The new name is not stored here; the redraw reads GetName again and shows what the plug-in kept.
void TreeView::Rename(void* obj, const String& name) {
    F()->SetName(root_, userdata_, obj, name);
    Refresh();
}

void TreeView::PressDelete() { F()->DeletePressed(root_, userdata_); }

// arr is filled only for DRAGTYPE_ATOMARRAY; with another type it stays untouched and just the
// type is returned.
Int32 TreeView::DragOut(void* obj, AtomArray* arr) {
    const Int32 type = F()->GetDragType(root_, userdata_, obj);
    if (type == DRAGTYPE_ATOMARRAY && arr) F()->GenerateDragArray(root_, userdata_, obj, arr);
    return type;
}

Int32 TreeView::DropOnto(void* obj, Int32 dragtype, void* dragobject) {
    bool allow_copy = false;
    return F()->AcceptDragObject(root_, userdata_, obj, dragtype, dragobject, allow_copy);
}

BaseContainer TreeView::RightClick(void* obj, Int32 column, Int32 entry, bool* called) {
    BaseContainer menu;
    F()->CreateContextMenu(root_, userdata_, obj, column, &menu);
    *called = false;
    // Entry 0 only builds the menu. An id that does not hold a string in it is not passed on, and
    // called stays false.
    if (entry != 0 && menu.GetType(entry) == DA_STRING) {
        F()->ContextMenuCall(entry, root_, userdata_, obj, column);
        *called = true;
    }
    return menu;
}

}  // namespace kit
