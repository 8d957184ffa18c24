// Dialogs and tree views: GeDialog with its gadgets and messages, core messages, the tree view
// gadget with the plug-in's TreeViewFunctions, and GeUserArea drawing. Headless hosts keep every
// window in memory; what they draw is recorded and rasterised (docs/host-kit.md, "Windows").
#pragma once

#include "api_plugin.h"
#include "api_render.h"

class GeUserArea;

// Dialog types of GeDialog::Open.
enum : Int32 {
    DLG_TYPE_ASYNC = 20,  // a non-modal window that the user may dock
};

// Layout flags of gadgets and groups: vertical in the low bits, horizontal above.
enum : Int32 {
    BFV_TOP = 1,
    BFV_BOTTOM = 2,
    BFV_FIT = 3,
    BFV_SCALE = 4,
    BFV_SCALEFIT = 7,
    BFH_LEFT = 8,
    BFH_RIGHT = 16,
    BFH_FIT = 24,
    BFH_SCALE = 32,
    BFH_SCALEFIT = 56,
};

// Group flags of GeDialog::GroupBegin.
enum : Int32 {
    BFV_GRIDGROUP_ALLOW_WEIGHTS = 0x10000,
};

// Dialog messages (the container's ID) and keys of their containers.
enum : Int32 {
    BFM_ACTION = FourCC("actn"),           // a gadget changed: GeDialog::Command's message
    BFM_ACTION_ID = FourCC("acid"),        // key: the gadget's ID
    BFM_ACTION_VALUE = FourCC("meva"),     // key: the gadget's new value
    BFM_VISIBLE_OFF = FourCC("visF"),      // the window was hidden
    BFM_VISIBLE_ON = FourCC("visT"),       // the window is shown again
    BFM_LAYOUT_GETDATA = FourCC("layg"),   // the host asks for the data to save with its layout
    BFM_LAYOUT_SETDATA = FourCC("lays"),   // the host hands the saved data back (key 'lays')
    BFM_WEIGHTS_CHANGED = FourCC("wChg"),  // the user dragged a group's weights
};

// Custom gadgets of GeDialog::AddCustomGui.
enum : Int32 {
    CUSTOMGUI_TREEVIEW = 1000475,
};

// Settings of a tree view gadget (Boolean entries of AddCustomGui's container).
enum : Int32 {
    TREEVIEW_BORDER = FourCC("brdr"),
    TREEVIEW_NO_BACK_DELETE = FourCC("tvnb"),
    TREEVIEW_OUTSIDE_DROP = FourCC("tvod"),
    TREEVIEW_NO_ENTER_RENAME = FourCC("tver"),
    TREEVIEW_CTRL_DRAG = FourCC("tvck"),
    TREEVIEW_NO_MULTISELECT = FourCC("tvmc"),
    TREEVIEW_RESIZE_HEADER = FourCC("tvrh"),
    TREEVIEW_HAS_HEADER = FourCC("tvhh"),
    TREEVIEW_FIXED_LAYOUT = FourCC("tvfl"),
};

// Column types of TreeViewCustomGui::SetLayout.
enum : Int32 {
    LV_TREE = FourCC("tree"),  // the host draws the names with tree lines and fold arrows
    LV_USER = FourCC("user"),  // the plug-in draws the cells (TreeViewFunctions::DrawCell)
};

// Selection modes of TreeViewFunctions::Select.
enum : Int32 {
    SELECTION_NEW = 0,
    SELECTION_ADD = 1,
    SELECTION_SUB = 2,
};

// Drag types.
enum : Int32 {
    DRAGTYPE_ATOMARRAY = 201,
};

// The host's interface colours (the theme table of docs/host-kit.md).
enum : Int32 {
    COLOR_BG = 1000,
    COLOR_TEXT = 1001,
    COLOR_BG_DARK = 1002,
    COLOR_TEXT_HEADER = 1003,
    COLOR_BG_SELECTED = 1004,
    COLOR_TEXT_SELECTED = 1005,
    COLOR_EDGE_LIGHT = 1006,
    COLOR_EDGE_DARK = 1007,
    COLOR_TEXT_BRIGHT = 1162,
};

// Fonts, borders and bitmap draw modes of GeUserArea.
enum : Int32 {
    FONT_STANDARD = 1,
    FONT_BOLD = 2,
    BORDER_THIN_IN = 15,
    BMP_NORMAL = 257,      // copies the bitmap
    BMP_ALLOWALPHA = 769,  // blends the bitmap by its alpha
};

// A user area: what the host lets a plug-in draw into. Colours are interface colour IDs or RGB
// vectors (0 to 1); a GeData holds either (DA_LONG or DA_VECTOR). Coordinates are pixels of the
// area, (0, 0) at the top left; rectangles and lines include both end points.
class GeUserArea {
public:
    GeUserArea();
    virtual ~GeUserArea();
    GeUserArea(const GeUserArea&) = delete;
    GeUserArea& operator=(const GeUserArea&) = delete;

    Int32 DrawGetFontHeight() const;
    Int32 DrawGetTextWidth(const String& text) const;
    void DrawSetFont(Int32 font);
    void DrawSetPen(const GeData& colour);
    void DrawSetTextCol(const GeData& fg, const GeData& bg);
    void DrawRectangle(Int32 x1, Int32 y1, Int32 x2, Int32 y2);
    void DrawLine(Int32 x1, Int32 y1, Int32 x2, Int32 y2);
    void DrawBorder(Int32 type, Int32 x1, Int32 y1, Int32 x2, Int32 y2);
    // Text whose top left corner is (x, y), on the text background colour.
    void DrawText(const String& text, Int32 x, Int32 y, Int32 flags = 0);
    // Draws the part (x, y, w, h) of bmp into (wx, wy, ww, wh), scaled; mode BMP_NORMAL or
    // BMP_ALLOWALPHA.
    void DrawBitmap(BaseBitmap* bmp, Int32 wx, Int32 wy, Int32 ww, Int32 wh, Int32 x, Int32 y,
                    Int32 w, Int32 h, Int32 mode);
    void SetClippingRegion(Int32 x, Int32 y, Int32 w, Int32 h);
    void ClearClippingRegion();
    // An interface colour's components, 0 to 255.
    bool GetColorRGB(Int32 colorid, Int32& r, Int32& g, Int32& b) const;

    // The host side: the canvas the calls rasterise into and the record of the calls.
    struct Canvas;
    Canvas* GetCanvas() const { return canvas_.get(); }

private:
    std::unique_ptr<Canvas> canvas_;
};

// What TreeViewFunctions::DrawCell and DrawHeaderCell draw into.
struct DrawInfo {
    Int32 xpos = 0;
    Int32 ypos = 0;
    Int32 width = 0;
    Int32 height = 0;
    GeUserArea* frame = nullptr;
    Int32 line = 0;  // the row's number among the visible rows
};

// Where the mouse was when a cell was clicked.
struct MouseInfo {
    Int32 x = 0;
    Int32 y = 0;
};

// What a tree view asks of the plug-in. Every call gets the root and the user data handed to
// TreeViewCustomGui::SetRoot; obj is one row's object. Defaults are the host's.
class TreeViewFunctions {
public:
    virtual ~TreeViewFunctions() = default;
    virtual void* GetFirst(void* root, void* userdata) = 0;
    virtual void* GetDown(void* root, void* userdata, void* obj) = 0;
    virtual void* GetNext(void* root, void* userdata, void* obj) = 0;
    virtual void* GetPred(void* root, void* userdata, void* obj);
    virtual Int32 GetColumnWidth(void* root, void* userdata, void* obj, Int32 col,
                                 GeUserArea* area);
    virtual Int32 GetHeaderColumnWidth(void* root, void* userdata, Int32 col, GeUserArea* area);
    virtual Int32 GetLineHeight(void* root, void* userdata, void* obj, Int32 col, GeUserArea* area);
    virtual void GetBackgroundColor(void* root, void* userdata, void* obj, Int32 line, GeData* col);
    virtual void DrawCell(void* root, void* userdata, void* obj, Int32 col, DrawInfo* drawinfo,
                          const GeData& bgColor);
    virtual bool DrawHeaderCell(void* root, void* userdata, Int32 col, DrawInfo* drawinfo);
    virtual bool IsSelected(void* root, void* userdata, void* obj);
    virtual bool IsOpened(void* root, void* userdata, void* obj);
    virtual String GetName(void* root, void* userdata, void* obj);
    virtual Int64 GetId(void* root, void* userdata, void* obj);
    virtual Int32 GetDragType(void* root, void* userdata, void* obj);
    virtual void Open(void* root, void* userdata, void* obj, bool onoff);
    virtual void SetName(void* root, void* userdata, void* obj, const String& str);
    virtual void Select(void* root, void* userdata, void* obj, Int32 mode);
    // 0: the object cannot be dropped there.
    virtual Int32 AcceptDragObject(void* root, void* userdata, void* obj, Int32 dragtype,
                                   void* dragobject, bool& allow_copy);
    virtual void CreateContextMenu(void* root, void* userdata, void* obj, Int32 col,
                                   BaseContainer* menu);
    virtual void GenerateDragArray(void* root, void* userdata, void* obj, AtomArray* arr);
    // true: the plug-in handled the click itself.
    virtual bool MouseDown(void* root, void* userdata, void* obj, Int32 col, MouseInfo* mouseinfo,
                           bool right_button);
    // true: the plug-in handled the double-click; false lets the host handle it (rename).
    virtual bool DoubleClick(void* root, void* userdata, void* obj, Int32 col,
                             MouseInfo* mouseinfo);
    virtual void DeletePressed(void* root, void* userdata);
    virtual bool ContextMenuCall(Int32 command, void* root, void* userdata, void* obj, Int32 col);
};

// A custom gadget of a dialog.
class BaseCustomGui {
public:
    virtual ~BaseCustomGui() = default;
};

// The host's tree view gadget (CUSTOMGUI_TREEVIEW).
class TreeViewCustomGui : public BaseCustomGui {
public:
    // columns entries of layout, in order: column ID -> column type (LV_TREE, LV_USER).
    virtual bool SetLayout(Int32 columns, const BaseContainer& layout) = 0;
    virtual bool SetRoot(void* root, TreeViewFunctions* functions, void* userdata) = 0;
    // Lays out and draws the visible rows again.
    virtual void Refresh() = 0;
};

// A window of the plug-in. The host calls CreateLayout and InitValues when it opens, CoreMessage
// for every core message, Command when a gadget changes, Message for every dialog message and
// DestroyWindow when it closes. Defaults are the host's.
class GeDialog {
public:
    GeDialog();
    virtual ~GeDialog();
    GeDialog(const GeDialog&) = delete;
    GeDialog& operator=(const GeDialog&) = delete;

    virtual bool CreateLayout();
    virtual bool InitValues();
    virtual bool CoreMessage(Int32 id, const BaseContainer& msg);
    virtual bool Command(Int32 id, const BaseContainer& msg);
    virtual bool AskClose();  // true keeps the window open
    virtual void DestroyWindow();
    virtual Int32 Message(const BaseContainer& msg, BaseContainer& result);
    virtual void Timer(const BaseContainer& msg);

    // Opens the window (or brings an open one to the front). A position or size of -1 leaves it
    // to the host: where and how large the window last was.
    bool Open(Int32 dlgtype, Int32 pluginid, Int32 xpos, Int32 ypos, Int32 defaultw, Int32 defaulth,
              Int32 subid);
    // Opens the window as the layout that the host hands to CommandData::RestoreLayout holds it.
    bool RestoreLayout(Int32 pluginid, Int32 subid, void* secret);
    bool Close();
    bool IsOpen() const;

    void SetTitle(const String& title);
    bool GroupBegin(Int32 id, Int32 flags, Int32 cols, Int32 rows, const String& title,
                    Int32 groupflags);
    bool GroupEnd();
    bool AddEditText(Int32 id, Int32 flags, Int32 initw = 0, Int32 inith = 0, Int32 editflags = 0);
    bool AddCheckbox(Int32 id, Int32 flags, Int32 initw, Int32 inith, const String& name);
    // null when the host has no such gadget or it cannot be made.
    BaseCustomGui* AddCustomGui(Int32 id, Int32 pluginid, const String& name, Int32 flags,
                                Int32 minw, Int32 minh, const BaseContainer& customdata);
    bool SetString(Int32 id, const String& text);
    bool SetBool(Int32 id, bool value);
    bool GetString(Int32 id, String& text) const;
    bool GetBool(Int32 id, bool& value) const;
    // A weights container holds the group's weights as made by GroupWeightsSave; loading an
    // empty or foreign container changes nothing.
    bool GroupWeightsLoad(Int32 id, const BaseContainer& weights);
    bool GroupWeightsSave(Int32 id, BaseContainer& weights);
    // true when a core message should be acted on: always, unless lastcoremsg holds the number of
    // a message already seen (the host writes the number it accepted into it).
    bool CheckCoreMessage(const BaseContainer& msg, Int64* lastcoremsg = nullptr);

    // The host side of the window.
    struct Window;
    Window* GetWindow() const { return window_.get(); }

private:
    std::unique_ptr<Window> window_;
};

// Host services that the shader list calls.
// Carries out a shader pop-up entry on the field of owner that holds shader, as the user would
// (99992 deletes the shader with undo); false when nothing was done.
bool HandleShaderPopupI(BaseList2D* owner, BaseShader* shader, Int32 id, Int64 param);
// Stops the host's background threads of a type class (1000: previews); headless hosts run none.
void GeStopBackgroundThreads(Int32 typeclass, Int32 flags);

// A node's icon as the host shows it.
struct IconData {
    BaseBitmap* bmp = nullptr;  // owned by the host; null when the node has none
    Int32 x = 0, y = 0, w = 0, h = 0;
    Int32 flags = 0;  // ICONDATAFLAGS_*
};
enum : Int32 {
    ICONDATAFLAGS_APPLYALPHA = 1,
};
