// The host's tree view gadget: it walks the plug-in's TreeViewFunctions to find the visible rows,
// asks their heights and widths, draws header, backgrounds, the tree column and the plug-in's
// cells, and turns the user's input into the plug-in's callbacks.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "api_dialog.h"

namespace kit {

struct TreeRow {
    void* obj = nullptr;
    Int32 depth = 0;
    Int32 y = 0;  // top of the row inside the gadget
    Int32 height = 0;
    bool has_children = false;
    bool opened = false;
    String name;  // GetName as the plug-in answers it
};

// What the last drawing showed of one row: the texts that each column drew and the row's
// background colour.
struct DrawnText {
    Int32 column = 0;
    std::string text;
    Vector background;  // the colour behind the text
};

struct DrawnRow {
    Int32 depth = 0;
    String name;
    Vector background;
    bool selected = false;
    std::vector<DrawnText> texts;  // in drawing order
};

struct TreeColumn {
    Int32 id = 0;
    Int32 type = 0;  // LV_TREE or LV_USER
    Int32 x = 0;
    Int32 width = 0;
};

class TreeView : public TreeViewCustomGui {
public:
    explicit TreeView(const BaseContainer& settings) : settings_(settings) {}

    bool SetLayout(Int32 columns, const BaseContainer& layout) override;
    bool SetRoot(void* root, TreeViewFunctions* functions, void* userdata) override;
    void Refresh() override;

    // Host side. The gadget draws into area, at (x, y) with size w x h inside the window; redraw
    // is called on every Refresh (the window draws itself and the gadget in it).
    void Place(GeUserArea* area, Int32 x, Int32 y, Int32 w, Int32 h);
    void SetRedraw(void (*redraw)(void* owner), void* owner) {
        redraw_ = redraw;
        redraw_owner_ = owner;
    }
    // Draws the header and the rows that fit the gadget; with all_rows every reachable row is
    // drawn too, those below the gadget only recorded (they are clipped away).
    void Draw(bool all_rows = false);
    const std::vector<DrawnRow>& Drawn() const { return drawn_; }
    // The rows the user can see (those that fit the gadget), or every reachable row.
    std::vector<TreeRow> Rows(bool all_rows);
    const std::vector<TreeColumn>& Columns() const { return columns_; }
    Int32 HeaderHeight() const;
    Int32 Refreshes() const { return refreshes_; }
    bool HasRoot() const { return functions_ != nullptr; }
    void* Root() const { return root_; }
    void* UserData() const { return userdata_; }

    // The user's input; obj must be a reachable row (the callers find it by its name).
    void Click(void* obj);
    void Fold(void* obj, bool open);
    // A double-click that the plug-in does not handle on the tree column starts a rename.
    bool DoubleClick(void* obj, Int32 column, const String* rename_to);
    void Rename(void* obj, const String& name);
    void PressDelete();
    // Drags obj out of the list: answers the drag type and fills arr (null: nothing to drag).
    Int32 DragOut(void* obj, AtomArray* arr);
    // Drops an object onto a row; answers what AcceptDragObject answered (0: refused).
    Int32 DropOnto(void* obj, Int32 dragtype, void* dragobject);
    // Right-click: the menu that the plug-in builds; with entry != 0 that entry is chosen.
    BaseContainer RightClick(void* obj, Int32 column, Int32 entry, bool* called);

private:
    TreeViewFunctions* F() const { return functions_; }
    void Layout(const std::vector<TreeRow>& rows);
    void DrawHeader();
    void DrawScrollBar(Int32 shown);
    // The reachable rows, counted without asking names or heights (for the scroll bar), up to
    // limit: past it the count changes nothing that the caller draws.
    Int32 CountRows(Int32 limit) const;
    // The row after obj (whose first child is down) in the order of the view; parents holds the
    // open rows above it.
    void* Following(void* obj, void* down, bool opened, std::vector<void*>* parents) const;
    void DrawTreeCell(const TreeRow& row, const TreeColumn& col, const GeData& bg, bool selected);

    BaseContainer settings_;
    std::vector<DrawnRow> drawn_;
    std::vector<TreeColumn> columns_;
    void* root_ = nullptr;
    TreeViewFunctions* functions_ = nullptr;
    void* userdata_ = nullptr;
    GeUserArea* area_ = nullptr;
    Int32 x_ = 0, y_ = 0, w_ = 0, h_ = 0;
    Int32 refreshes_ = 0;
    // Whether the last Rows(false) left rows out below the gadget.
    bool cut_ = false;
    void (*redraw_)(void* owner) = nullptr;
    void* redraw_owner_ = nullptr;
};

}  // namespace kit
