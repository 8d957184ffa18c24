// The host's tree view gadget. It knows the plug-in's tree only through TreeViewFunctions: it
// walks GetFirst, GetDown, GetNext and IsOpened until the rows fill the gadget, so its cost
// depends on the rows shown, not on the size of the tree.
#include "ui/kit_treeview.h"

#include <algorithm>

#include "ui/kit_draw.h"

namespace {

// Flattens a plug-in's tree into rows, paints them in columns, and turns clicks, folds, renames,
// drags and menu choices into calls on the plug-in's functions. A drawing runs in a fixed order:
// Rows collects the rows and sets cut_, Layout uses both to place the columns, then the header,
// the cells and the scroll bar are painted, each confined to its own area. Selection and fold
// state stay with the plug-in and are asked for again at each drawing. SetLayout, SetRoot and
// Place supply what Draw needs; the input methods paint nothing themselves, and some ask the owner
// for a redraw through Refresh.
constexpr Int32 kIndent = 14;        // per tree level
constexpr Int32 kArrow = 12;         // the fold arrow's box
constexpr Int32 kMaxRows = 1 << 22;  // a tree that never ends is cut here
constexpr Int32 kMinTreeWidth = 80;
constexpr Int32 kScrollBar = 8;  // the width of the bar that a cut list shows

GeData Theme(Int32 id) { return GeData(id); }

}  // namespace

// --- The defaults of TreeViewFunctions -----------------------------------------------------------

void* TreeViewFunctions::GetPred(void*, void*, void*) { return nullptr; }
Int32 TreeViewFunctions::GetColumnWidth(void*, void*, void*, Int32, GeUserArea*) { return 80; }
// 0 lets the cells decide: Layout takes the largest of this and the widths of the rows.
Int32 TreeViewFunctions::GetHeaderColumnWidth(void*, void*, Int32, GeUserArea*) { return 0; }
// area may be null, as when rows are collected before Place; the kit's font then gives the height.
Int32 TreeViewFunctions::GetLineHeight(void*, void*, void*, Int32, GeUserArea* area) {
    return area ? area->DrawGetFontHeight() : kit::FontHeight();
}
void TreeViewFunctions::GetBackgroundColor(void*, void*, void*, Int32, GeData* col) {
    if (col) *col = GeData(static_cast<Int32>(COLOR_BG));
}
void TreeViewFunctions::DrawCell(void*, void*, void*, Int32, DrawInfo*, const GeData&) {}
// false makes DrawHeader paint the plain background, and a title in the tree column.
bool TreeViewFunctions::DrawHeaderCell(void*, void*, Int32, DrawInfo*) { return false; }
bool TreeViewFunctions::IsSelected(void*, void*, void*) { return false; }
// Open by default, so a plug-in without folding shows its whole tree.
bool TreeViewFunctions::IsOpened(void*, void*, void*) { return true; }
String TreeViewFunctions::GetName(void*, void*, void*) { return String(); }
// The address serves as the ID, so it identifies an object no longer than the object lives.
Int64 TreeViewFunctions::GetId(void*, void*, void* obj) { return reinterpret_cast<Int64>(obj); }
Int32 TreeViewFunctions::GetDragType(void*, void*, void*) { return 0; }
void TreeViewFunctions::Open(void*, void*, void*, bool) {}
void TreeViewFunctions::SetName(void*, void*, void*, const String&) {}
void TreeViewFunctions::Select(void*, void*, void*, Int32) {}
Int32 TreeViewFunctions::AcceptDragObject(void*, void*, void*, Int32, void*, bool&) { return 0; }
void TreeViewFunctions::CreateContextMenu(void*, void*, void*, Int32, BaseContainer*) {}
void TreeViewFunctions::GenerateDragArray(void*, void*, void*, AtomArray*) {}
// false lets Click go on and select the object.
bool TreeViewFunctions::MouseDown(void*, void*, void*, Int32, MouseInfo*, bool) { return false; }
bool TreeViewFunctions::DoubleClick(void*, void*, void*, Int32, MouseInfo*) { return false; }
void TreeViewFunctions::DeletePressed(void*, void*) {}
bool TreeViewFunctions::ContextMenuCall(Int32, void*, void*, void*, Int32) { return false; }

namespace kit {

// Each layout entry is one column: its key is the column ID, its value the type, such as LV_TREE.
// The count is checked before the old columns are dropped, so a refused call changes nothing.
// Positions and widths stay 0 until Layout runs.
bool TreeView::SetLayout(Int32 columns, const BaseContainer& layout) {
    if (columns < 0 || columns > layout.GetCount()) return false;
    columns_.clear();
    for (Int32 i = 0; i < columns; ++i)
        columns_.push_back({layout.GetIndexId(i), layout.GetIndexData(i)->GetLong(), 0, 0});
    return true;
}

// Keeps the pointers as given, so they must stay valid while the view uses them. Null functions
// are allowed and give an empty gadget. No redraw is asked for.
bool TreeView::SetRoot(void* root, TreeViewFunctions* functions, void* userdata) {
    root_ = root;
    functions_ = functions;
    userdata_ = userdata;
    return true;
}

// Counts each request, even when no redraw callback is set.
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

// Everything below the header starts at this height; with a 15 pixel font it is 19, and without a
// header 0.
Int32 TreeView::HeaderHeight() const {
    return settings_.GetBool(TREEVIEW_HAS_HEADER) ? FontHeight() + 4 : 0;
}

// Walks the tree in display order. Row positions are relative to the gadget and start under the
// header. all_rows goes on past the bottom edge; otherwise the walk stops at the first row that
// would start there.
std::vector<TreeRow> TreeView::Rows(bool all_rows) {
    std::vector<TreeRow> rows;
    if (!functions_) return rows;
    const Int32 tree_col = columns_.empty() ? 0 : columns_.front().id;
    std::vector<void*> parents;
    Int32 y = HeaderHeight();
    void* obj = F()->GetFirst(root_, userdata_);
    cut_ = false;
    while (obj && static_cast<Int32>(rows.size()) < kMaxRows) {
        if (!all_rows && y >= h_) {
            cut_ = true;
            break;
        }
        TreeRow row;
        row.obj = obj;
        row.depth = static_cast<Int32>(parents.size());
        row.y = y;
        // At least 1, so that y always grows; rows of height 0 would never fill the gadget and the
        // walk would run on through the tree.
        row.height = std::max(1, F()->GetLineHeight(root_, userdata_, obj, tree_col, area_));
        // Asked for folded rows too, since the arrow depends on it; Following then reuses the
        // answer.
        void* down = F()->GetDown(root_, userdata_, obj);
        row.has_children = down != nullptr;
        row.opened = F()->IsOpened(root_, userdata_, obj);
        row.name = F()->GetName(root_, userdata_, obj);
        y += row.height;
        rows.push_back(std::move(row));
        obj = Following(obj, down, rows.back().opened, &parents);
    }
    // Catches a last row that starts inside the gadget but ends outside, and the overflow of an
    // all_rows walk. With h_ = 100, a header of 19 and six rows of 15, the last row starts at 94
    // and ends at 109, so the list counts as cut.
    if (!rows.empty() && rows.back().y + rows.back().height > h_) cut_ = true;
    return rows;
}

// Takes the same path as Rows but asks for no names or heights. It stops at limit, so an answer
// equal to limit means that many rows or more.
Int32 TreeView::CountRows(Int32 limit) const {
    Int32 count = 0;
    std::vector<void*> parents;
    void* obj = F()->GetFirst(root_, userdata_);
    while (obj && count < std::min(limit, kMaxRows)) {
        ++count;
        void* down = F()->GetDown(root_, userdata_, obj);
        obj = Following(obj, down, down && F()->IsOpened(root_, userdata_, obj), &parents);
    }
    return count;
}

// The next row in depth-first order. parents is the stack of open ancestors of the current row,
// and its size is the depth, so a caller must pass the same vector through the whole walk, empty
// at the start.
void* TreeView::Following(void* obj, void* down, bool opened, std::vector<void*>* parents) const {
    if (down && opened) {
        parents->push_back(obj);
        return down;
    }
    void* next = F()->GetNext(root_, userdata_, obj);
    // Climbs until an ancestor has a next sibling. If A holds B, B holds C, and D follows A, then
    // after C both B and A are popped and D comes back at depth 0. GetNext is asked before the
    // pop, while the ancestor is still on the stack.
    while (!next && !parents->empty()) {
        next = F()->GetNext(root_, userdata_, parents->back());
        parents->pop_back();
    }
    return next;
}

// Needs the cut_ that Rows has just set. Widths come from the rows passed in, so rows out of view
// do not widen a column.
void TreeView::Layout(const std::vector<TreeRow>& rows) {
    // A cut list keeps room for its scroll bar beside the last column.
    const Int32 right = cut_ ? w_ - kScrollBar : w_;
    Int32 x = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
        TreeColumn& c = columns_[i];
        Int32 w = 0;
        if (c.type == LV_TREE) {
            w = kMinTreeWidth;
            // At depth 2 with a 50 pixel name: 2 * 14 + 12 + 50 + 8 = 98, which beats the minimum
            // of 80.
            for (const TreeRow& r : rows)
                w = std::max(w, r.depth * kIndent + kArrow + TextWidth(r.name.GetStd()) + 8);
        } else {
            w = F()->GetHeaderColumnWidth(root_, userdata_, c.id, area_);
            for (const TreeRow& r : rows)
                w = std::max(w, F()->GetColumnWidth(root_, userdata_, r.obj, c.id, area_));
        }
        // The last column grows to the right edge but never shrinks: in a cut list 300 wide, a
        // last column starting at 200 gets at least 92.
        if (i + 1 == columns_.size()) w = std::max(w, right - x);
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
    a.DrawSetPen(GeData(static_cast<Int32>(COLOR_EDGE_LIGHT)));
    // An elbow from the top of the row to its middle, then across to the cell. At depth 1 in a
    // column at 0 it runs down x = 7 and across to 14.
    if (row.depth > 0) {
        a.DrawLine(x - kIndent / 2, row.y, x - kIndent / 2, mid);
        a.DrawLine(x - kIndent / 2, mid, x, mid);
    }
    if (row.has_children) {
        // The fold arrow: pointing down when open, right when folded.
        a.DrawSetPen(Theme(selected ? COLOR_TEXT_SELECTED : COLOR_TEXT_BRIGHT));
        // Four lines, each one pixel shorter at both ends than the one before, with lengths 7, 5,
        // 3 and 1, make a filled triangle.
        for (Int32 i = 0; i < 4; ++i) {
            if (row.opened)
                a.DrawLine(x + 2 + i, mid - 2 + i, x + 8 - i, mid - 2 + i);
            else
                a.DrawLine(x + 3 + i, mid - 3 + i, x + 3 + i, mid + 3 - i);
        }
    }
    // Bright on every tint a row takes, at a contrast of 4.5 : 1 at least.
    a.DrawSetTextCol(Theme(selected ? COLOR_TEXT_SELECTED : COLOR_TEXT_BRIGHT), bg);
    a.DrawText(row.name, x + kArrow, row.y + (row.height - FontHeight()) / 2);
}

void TreeView::DrawHeader() {
    GeUserArea::Canvas& canvas = *area_->GetCanvas();
    const Int32 hh = HeaderHeight();
    if (hh == 0) return;
    for (const TreeColumn& c : columns_) {
        canvas.Confine(c.x, 0, c.width, hh);
        // Remembers where the log stands, so the calls that the plug-in makes for this header cell
        // can be told from earlier ones.
        const size_t first_call = canvas.calls.size();
        // The last value is -1 here, where a normal cell gets its line number.
        DrawInfo di{c.x, 0, c.width, hh, area_, -1};
        if (!F()->DrawHeaderCell(root_, userdata_, c.id, &di)) {
            area_->DrawSetPen(Theme(COLOR_BG));
            area_->DrawRectangle(c.x, 0, c.x + c.width - 1, hh - 1);
        }
        // Looks at what was drawn, not at what DrawHeaderCell answered, so a plug-in that paints a
        // header without text still gets the default title.
        const bool titled = std::any_of(
            canvas.calls.begin() + static_cast<std::ptrdiff_t>(first_call), canvas.calls.end(),
            [](const DrawCall& call) { return call.op == "text" && !call.text.empty(); });
        // The tree column says what it lists when its header gives no title of its own.
        if (c.type == LV_TREE && !titled) {
            area_->DrawSetTextCol(Theme(COLOR_TEXT_HEADER), Theme(COLOR_BG));
            area_->DrawText("Name", c.x + 4, (hh - FontHeight()) / 2);
        }
    }
}

// A bar at the right edge whose thumb shows the part of the rows in view (the first ones).
void TreeView::DrawScrollBar(Int32 shown) {
    const Int32 hh = HeaderHeight();
    const Int32 track = h_ - hh;
    if (track <= 0) return;
    // A track shorter than 6 pixels lowers the minimum too, which keeps the lower bound of the
    // clamp from passing its upper one.
    const Int32 least = std::min(track, 6);
    // Past this many rows the thumb keeps its least length, so a drawing never walks more of a
    // long list than that: its cost stays that of the rows in view.
    const Int64 enough = Int64{track} * std::max(shown, 1) / least + 1;
    // With a track of 200 and 10 rows shown, 200 * 10 / 6 + 1 = 334 rows are enough: the thumb
    // would be 5 pixels there and is raised to 6, so counting further changes nothing.
    const Int32 limit = static_cast<Int32>(std::min<Int64>(enough, kMaxRows));
    // Never below the rows shown nor below 1, so the division that follows has a valid divisor and
    // the thumb fits the track.
    const Int32 total = std::max(CountRows(limit), std::max(shown, 1));
    // 10 rows shown of 40 on a track of 200 give a thumb of 50.
    const Int32 thumb = std::clamp(track * shown / total, least, track);
    area_->GetCanvas()->Confine(w_ - kScrollBar, hh, kScrollBar, track);
    area_->DrawSetPen(Theme(COLOR_BG_DARK));
    area_->DrawRectangle(w_ - kScrollBar, hh, w_ - 1, h_ - 1);
    // A thumb light enough to find at a glance on the dark track.
    area_->DrawSetPen(GeData(Vector(0.6, 0.6, 0.6)));
    area_->DrawRectangle(w_ - kScrollBar + 2, hh + 1, w_ - 3, hh + thumb - 2);
}

void TreeView::Draw(bool all_rows) {
    // Cleared before any early return, so the record of drawn rows never describes an older
    // picture.
    drawn_.clear();
    if (!area_) return;
    GeUserArea::Canvas& canvas = *area_->GetCanvas();
    const std::vector<TreeRow> rows = Rows(all_rows);
    const Int32 height = h_;
    canvas.SetGadget(x_, y_, w_, height);
    // Painted straight onto the canvas and therefore not logged as a drawing call.
    canvas.Fill(canvas.bx1, canvas.by1, canvas.bx2, canvas.by2, ColourOf(Theme(COLOR_BG_DARK)));
    if (!functions_) return;
    Layout(rows);
    DrawHeader();
    const Int32 hh = HeaderHeight();
    const Int32 right = cut_ ? w_ - kScrollBar : w_;
    Int32 line = 0;
    for (const TreeRow& r : rows) {
        // Set before the call, so a plug-in that leaves the colour alone still has a valid
        // background.
        GeData bg = Theme(COLOR_BG);
        F()->GetBackgroundColor(root_, userdata_, r.obj, line, &bg);
        const bool selected = F()->IsSelected(root_, userdata_, r.obj);
        // The selection takes the whole row in a colour of its own, framed: no tint of the
        // plug-in's rows looks like it.
        const GeData fill = selected ? Theme(COLOR_BG_SELECTED) : bg;
        const Int32 top = std::max(r.y, hh);
        // In an all_rows drawing, rows below the gadget get a bottom above their top and thus an
        // empty clip: no pixels change, but their calls are logged and drawn_ still lists them.
        const Int32 bottom = std::min(r.y + r.height, height);
        canvas.Confine(0, top, right, bottom - top);
        area_->DrawSetPen(fill);
        area_->DrawRectangle(0, r.y, right - 1, r.y + r.height - 1);
        // Keeps the plug-in's own tint, even when the selection colour covers it on screen.
        DrawnRow drawn{r.depth, r.name, ColourOf(bg), selected, {}};
        for (const TreeColumn& c : columns_) {
            // Each cell draws inside itself, whatever clipping it sets or clears.
            canvas.Confine(c.x, top, c.width, bottom - top);
            const size_t first_call = canvas.calls.size();
            if (c.type == LV_TREE) {
                DrawTreeCell(r, c, fill, selected);
            } else {
                // Cells draw from x to x + width inclusive (a channel box and its frame): the
                // width handed on keeps that last pixel inside the column.
                DrawInfo di{c.x, r.y, c.width - 1, r.height, area_, line};
                F()->DrawCell(root_, userdata_, r.obj, c.id, &di, fill);
            }
            // Reads the cell's texts back from the calls logged since first_call, which ties each
            // text to its column without the plug-in's help.
            for (size_t k = first_call; k < canvas.calls.size(); ++k)
                if (canvas.calls[k].op == "text")
                    drawn.texts.push_back({c.id, canvas.calls[k].text, canvas.calls[k].background});
        }
        if (selected) {
            // The last cell's confinement is still in force and would cut the frame, so the whole
            // row is opened again. The frame comes after the cells so that they cannot paint over
            // it.
            canvas.Confine(0, top, right, bottom - top);
            area_->DrawSetPen(Theme(COLOR_TEXT_SELECTED));
            area_->DrawLine(0, r.y, right - 1, r.y);
            area_->DrawLine(0, r.y + r.height - 1, right - 1, r.y + r.height - 1);
            area_->DrawLine(0, r.y, 0, r.y + r.height - 1);
            area_->DrawLine(right - 1, r.y, right - 1, r.y + r.height - 1);
        }
        drawn_.push_back(std::move(drawn));
        ++line;
    }
    if (cut_ && !all_rows) DrawScrollBar(static_cast<Int32>(rows.size()));
    // Ends the last confinement, so later calls on this area can reach the whole gadget again.
    canvas.Confine(0, 0, w_, height);
    area_->ClearClippingRegion();
}

// Simulates a click in the first column. The plug-in's MouseDown has the first say; the object
// becomes the new selection when that answers false. A redraw is asked for either way.
void TreeView::Click(void* obj) {
    MouseInfo mi;
    const Int32 col = columns_.empty() ? 0 : columns_.front().id;
    if (!F()->MouseDown(root_, userdata_, obj, col, &mi, false))
        F()->Select(root_, userdata_, obj, SELECTION_NEW);
    Refresh();
}

void TreeView::Fold(void* obj, bool open) {
    F()->Open(root_, userdata_, obj, open);
    Refresh();
}

// Renames when the plug-in did not handle the click, a new name was given and the column is the
// tree column. The answer tells whether the plug-in handled it, so a rename still gives false.
bool TreeView::DoubleClick(void* obj, Int32 column, const String* rename_to) {
    MouseInfo mi;
    const bool handled = F()->DoubleClick(root_, userdata_, obj, column, &mi);
    const auto tree = std::find_if(columns_.begin(), columns_.end(),
                                   [](const TreeColumn& c) { return c.type == LV_TREE; });
    if (!handled && rename_to && tree != columns_.end() && tree->id == column)
        Rename(obj, *rename_to);
    return handled;
}

void TreeView::Rename(void* obj, const String& name) {
    F()->SetName(root_, userdata_, obj, name);
    Refresh();
}

void TreeView::PressDelete() { F()->DeletePressed(root_, userdata_); }

// The drag type is answered in every case; arr is filled only for DRAGTYPE_ATOMARRAY and may be
// null when the caller wants just the type.
Int32 TreeView::DragOut(void* obj, AtomArray* arr) {
    const Int32 type = F()->GetDragType(root_, userdata_, obj);
    if (type == DRAGTYPE_ATOMARRAY && arr) F()->GenerateDragArray(root_, userdata_, obj, arr);
    return type;
}

// The plug-in's answer is passed back unchanged; its copy flag is not handed on.
Int32 TreeView::DropOnto(void* obj, Int32 dragtype, void* dragobject) {
    bool allow_copy = false;
    return F()->AcceptDragObject(root_, userdata_, obj, dragtype, dragobject, allow_copy);
}

// Builds the menu afresh and, for a non-zero entry, carries it out. called must not be null.
BaseContainer TreeView::RightClick(void* obj, Int32 column, Int32 entry, bool* called) {
    BaseContainer menu;
    F()->CreateContextMenu(root_, userdata_, obj, column, &menu);
    *called = false;
    // An entry has to be in this menu as a string; a missing ID or a sub-menu container calls
    // nothing and leaves *called false.
    if (entry != 0 && menu.GetType(entry) == DA_STRING) {
        F()->ContextMenuCall(entry, root_, userdata_, obj, column);
        *called = true;
    }
    return menu;
}

}  // namespace kit
