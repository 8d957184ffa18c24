// What the step files of qhost's actions share: the steps that the action table runs and the
// helpers they have in common. Internal to qhost.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "actions.h"
#include "core/kit_text.h"
#include "ui/kit_dialog.h"

namespace qhost {

using kit::Quoted;
// A file that a step reads: relative names are looked up beside the action file.
std::filesystem::path ReadPath(const Session& session, const std::string& file);
bool NeedDocument(const Session& session, std::string* why);
// The node a step's "node" member names.
BaseList2D* StepNode(const Session& session, const kit::Json& step, std::string* why);
// A parameter of a node: its ID and the DescID under which the interface would address it.
bool StepParameter(const BaseList2D* node, const kit::Json& step, DescID* id, std::string* why);
// Links in step values name nodes by key or path.
kit::LinkResolver Resolver(const Session& session);
// A parameter value as a step would write it.
std::string Shown(const Session& session, const BaseList2D* node, Int32 id, const GeData& data);
// Whether a step's value for parameter id of a node of type lies within what the parameter allows,
// checked as the loader checks a file's values.
bool StepValueAllowed(const Session& session, Int32 type, Int32 id, const kit::Json& value,
                      std::string* why);
// The same for a value of a node's parameter id, which also takes a drop-down entry that the node
// offers at run time.
bool NodeValueAllowed(const Session& session, BaseList2D* node, const DescID& id,
                      const kit::Json& value, std::string* why);
// The node, parameter and value that a step names; null with *why when one is missing or the
// value is not one that the parameter takes.
BaseList2D* StepValue(const Session& session, const kit::Json& step, DescID* id, GeData* value,
                      std::string* why);

// Document edits (actions_edit.cpp).
bool Load(Session& session, const kit::Json& step, std::string* why);
bool Save(Session& session, const kit::Json& step, std::string* why);
bool Set(Session& session, const kit::Json& step, std::string* why);
bool Press(Session& session, const kit::Json& step, std::string* why);
bool Execute(Session& session, const kit::Json& step, std::string* why);
bool Undo(Session& session, const kit::Json& step, std::string* why);
bool Redo(Session& session, const kit::Json& step, std::string* why);
bool Print(Session& session, const kit::Json& step, std::string* why);
bool Delete(Session& session, const kit::Json& step, std::string* why);
bool Insert(Session& session, const kit::Json& step, std::string* why);
bool Drop(Session& session, const kit::Json& step, std::string* why);
// Drops element onto node's link field id as the interface does (message 26 first; refused drops
// change nothing and free a new element). made: element is new and owned by the call; key names it.
bool DropOnField(Session& session, BaseList2D* node, const DescID& id, BaseList2D* element,
                 bool made, const std::string& key, std::string* why);
bool RemoveEntry(Session& session, const kit::Json& step, std::string* why);
bool Replace(Session& session, const kit::Json& step, std::string* why);

// The interface: pop-up menu and help (actions_ui.cpp).
bool Menu(Session& session, const kit::Json& step, std::string* why);
bool Choose(Session& session, const kit::Json& step, std::string* why);
bool Help(Session& session, const kit::Json& step, std::string* why);

// Rendering (actions_render.cpp).
bool Render(Session& session, const kit::Json& step, std::string* why);

// The shader list window (actions_window.cpp).
bool Window(Session& session, const kit::Json& step, std::string* why);
bool ExpectWindow(Session& session, const kit::Json& step, std::string* why);
// What steps on the window share. The open shader list; null with *why when it is not open.
GeDialog* ShaderListWindow(std::string* why);
// Its tree view; null with *why when it has none.
kit::TreeView* ShaderListTree(GeDialog* dlg, std::string* why);
// The index into rows (TreeView::Rows) of the row that the step's "row" member names: the first
// row whose name (without the list's closing blank) is the text, else the first row that the
// text names as a path of row names from an upper row down ("Stone/Noise"); -1 with *why.
Int32 StepRowIndex(const std::vector<kit::TreeRow>& rows, const kit::Json& step, std::string* why);
// The tree view object of that row, for the tree view's input; null with *why.
void* StepRow(GeDialog* dlg, const kit::Json& step, std::string* why);
// The column that the step's "column" member names ("icon", "tree", "chan", "link"; "tree" when
// absent) as its ID; 0 with *why.
Int32 StepColumn(const kit::Json& step, std::string* why);

// The window's context menu (actions_menu.cpp): right-click a row, check its entries, choose one.
bool WindowMenu(Session& session, const kit::Json& step, std::string* why);

// Expectations (actions_expect.cpp).
bool Expect(Session& session, const kit::Json& step, std::string* why);
// Whether pixel is [x, y] with two integers.
bool IsPixelPlace(const kit::Json& pixel);
// The first three values of pixel [x, y] of a picture file (PNG, TIFF, OpenEXR) as it stores
// them; false with *why when the file cannot be read or the pixel lies outside (kind names the
// file in the message: "image", "pass file").
bool ReadPixel(const std::string& file, const kit::Json& pixel, const char* kind, float rgb[3],
               std::string* why);

// Expectations on multipass renders (actions_multipass.cpp): the render settings' multipass
// list, a pixel of a pass file as the values it stores.
bool ExpectMultipass(Session& session, const kit::Json& step, std::string* why);
bool ExpectPass(const kit::Json& step, std::string* why);

}  // namespace qhost
