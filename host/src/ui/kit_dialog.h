// Headless dialogs: each GeDialog keeps its window (position, size, visibility, gadgets and their
// values) in memory, receives the same calls as on screen, lays its gadgets out and draws itself
// into a picture. Core messages reach every open dialog when the host delivers them; the layout
// of open windows persists in the preferences.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api_dialog.h"
#include "ui/kit_treeview.h"

namespace kit {

struct Gadget {
    enum class Kind { Group, EditText, CheckBox, Custom };
    Kind kind = Kind::Group;
    Int32 id = 0;
    Int32 flags = 0;
    Int32 parent = -1;  // index of the enclosing group; -1 at the top
    Int32 cols = 0, rows = 0, groupflags = 0;
    String text;  // edit texts: the value; check boxes: the label; groups: the title
    bool value = false;
    std::unique_ptr<TreeView> tree;    // custom gadgets of type CUSTOMGUI_TREEVIEW
    Int32 x = 0, y = 0, w = 0, h = 0;  // laid out in the window
};

}  // namespace kit

struct GeDialog::Window {
    GeDialog* dialog = nullptr;
    bool open = false;
    bool visible = true;
    Int32 type = 0, pluginid = 0, subid = 0;
    Int32 x = 0, y = 0, w = 0, h = 0;
    String title;
    std::vector<kit::Gadget> gadgets;
    std::vector<Int32> group_stack;
    std::map<Int32, std::vector<Int32>> weights;  // group ID -> weights of its children
    GeUserArea area;
    Int64 core_seen = 0;
};

namespace kit {

// Every open dialog, in the order they were opened.
std::vector<GeDialog*> OpenDialogs();
// The open dialog of a plug-in ID and sub-ID; null when none.
GeDialog* FindDialog(Int32 pluginid, Int32 subid = 0);
// Where a plug-in's window opens when it leaves position and size to the host: where it was last.
struct WindowPlace {
    Int32 x = 100, y = 100, w = 400, h = 300;
};
WindowPlace LastPlace(Int32 pluginid, Int32 subid);

// Hands the queued core messages (EventAdd) to every open dialog's CoreMessage; answers how many
// messages were delivered.
Int32 DeliverCoreMessages();

// The user's input into a dialog; false with *why when the dialog has no such gadget.
bool TypeText(GeDialog* dlg, Int32 id, const String& text, std::string* why);
bool TickCheckbox(GeDialog* dlg, Int32 id, bool value, std::string* why);
void HideDialog(GeDialog* dlg);
void ShowDialog(GeDialog* dlg);
void ResizeDialog(GeDialog* dlg, Int32 w, Int32 h);
// The user drags a group's weights: they change and the dialog hears BFM_WEIGHTS_CHANGED.
bool DragWeights(GeDialog* dlg, Int32 group, const std::vector<Int32>& weights, std::string* why);
std::vector<Int32> GroupWeights(const GeDialog* dlg, Int32 group);
const Gadget* FindGadget(const GeDialog* dlg, Int32 id);
// The dialog's first tree view; null when it has none.
TreeView* FindTreeView(const GeDialog* dlg);

// Lays the gadgets out and draws the window (title bar, gadgets, tree views); with all_rows the
// tree views draw every reachable row (those below the window are only recorded).
void DrawDialog(GeDialog* dlg, bool all_rows = false);
// What the window's tree view draws for every reachable row.
std::vector<DrawnRow> DrawnRows(GeDialog* dlg);
// Draws the window, or with all_rows a window tall enough for every row of its tree view, and
// writes it as a PNG file.
bool SaveDialogPng(GeDialog* dlg, const Filename& file, bool all_rows, std::string* why);

// The layout: every open window's place, visibility and the data its dialog hands for it
// (BFM_LAYOUT_GETDATA), kept in the preferences under WPREF_LAYOUT.
enum : Int32 { WPREF_LAYOUT = 1000011 };
void SaveWindowLayout();
// Opens the windows of the saved layout through their commands' RestoreLayout; answers how many
// opened.
Int32 RestoreWindowLayout();
// Closes every open window (the host's end).
void CloseAllDialogs();

}  // namespace kit
