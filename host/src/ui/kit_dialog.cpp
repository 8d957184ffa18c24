// Headless dialogs: windows in memory that lay out and draw their gadgets, hear the same calls
// as on screen, and keep their places and layout data across runs in the preferences.
#include "ui/kit_dialog.h"

#include <algorithm>
#include <new>

#include "core/kit_document.h"
#include "core/kit_registry.h"
#include "ui/kit_draw.h"

namespace {

constexpr Int32 kMargin = 4;
constexpr Int32 kSpacing = 4;
constexpr Int32 kCheckBox = 12;
constexpr Int32 kCoreNumber = FourCC("cmno");  // key of a core message's number
constexpr Int32 kWeightCount = 1;              // keys of a weights container
constexpr Int32 kWeightFirst = 100;
constexpr Int32 kMaxPictureHeight = 32768;

// Orders places by plug-in ID first and by sub-ID within it, so several windows of one plug-in
// each keep their own entry in the map.
struct PlaceKey {
    Int32 pluginid, subid;
    bool operator<(const PlaceKey& o) const {
        return pluginid != o.pluginid ? pluginid < o.pluginid : subid < o.subid;
    }
};

// Holds plain pointers and owns nothing: Open adds a dialog, while Close, a failed Open and the
// destructor take it off through Forget. A dialog left here after its end would be called by the
// next core message.
std::vector<GeDialog*>& OpenList() {
    static std::vector<GeDialog*> open;
    return open;
}

// Last known place of each window, kept after the window closes so that the next Open can reuse
// it. It is filled by Remember on opening, resizing, closing and destruction, and it lives in
// memory only.
std::map<PlaceKey, kit::WindowPlace>& Places() {
    static std::map<PlaceKey, kit::WindowPlace> places;
    return places;
}

// Harmless when the dialog isn't in the list, which lets the destructor and the error paths of
// Open call it without checking first.
void Forget(GeDialog* dlg) {
    auto& open = OpenList();
    open.erase(std::remove(open.begin(), open.end(), dlg), open.end());
}

void Remember(const GeDialog::Window& w) { Places()[{w.pluginid, w.subid}] = {w.x, w.y, w.w, w.h}; }

// Matches the kind as well as the ID, so a check box and a text field may share an ID without
// being confused. The first match wins. The pointer is good only until gadgets are added or
// cleared, since it points into the vector.
kit::Gadget* Find(GeDialog::Window& w, Int32 id, kit::Gadget::Kind kind) {
    for (kit::Gadget& g : w.gadgets)
        if (g.id == id && g.kind == kind) return &g;
    return nullptr;
}

Int32 TitleHeight() { return kit::FontHeight() + 6; }

// The size a gadget asks for.
void Natural(const GeDialog::Window& w, Int32 index, Int32* nw, Int32* nh);

// Collects the indices, in the order of adding, of the gadgets directly inside a group; parent -1
// gives the top level. A group is stored before its contents, so a child's index is higher than
// its parent's and the recursion in Natural and Place comes to an end.
std::vector<Int32> Children(const GeDialog::Window& w, Int32 parent) {
    std::vector<Int32> c;
    for (Int32 i = 0; i < static_cast<Int32>(w.gadgets.size()); ++i)
        if (w.gadgets[static_cast<size_t>(i)].parent == parent) c.push_back(i);
    return c;
}

// The top level has no gadget of its own and is laid out as a single column. A group with 0 or
// fewer columns counts as one column too, which keeps Place from dividing by zero.
Int32 ColumnsOf(const GeDialog::Window& w, Int32 group) {
    const Int32 cols = group < 0 ? 1 : w.gadgets[static_cast<size_t>(group)].cols;
    return std::max(cols, 1);
}

// Sizes come from the bottom up: a leaf has a size by its kind, and a group adds up its children's
// sizes. Scale flags play no part here; they only matter when Place shares out the room left over.
void Natural(const GeDialog::Window& w, Int32 index, Int32* nw, Int32* nh) {
    const kit::Gadget& g = w.gadgets[static_cast<size_t>(index)];
    const Int32 line = kit::FontHeight() + 6;
    switch (g.kind) {
        case kit::Gadget::Kind::EditText:
            *nw = 80, *nh = line;
            return;
        case kit::Gadget::Kind::CheckBox:
            *nw = kCheckBox + 4 + kit::TextWidth(g.text.GetStd()), *nh = line;
            return;
        case kit::Gadget::Kind::Custom:
            *nw = 100, *nh = 60;
            return;
        case kit::Gadget::Kind::Group:
            break;
    }
    const std::vector<Int32> children = Children(w, index);
    const Int32 cols = ColumnsOf(w, index);
    *nw = 0, *nh = 0;
    // A row is as wide as its gadgets plus the gaps between them and as tall as its tallest
    // gadget; the group takes the widest row and the sum of the heights. Children of 80x20 and
    // 100x60 in two columns ask for 184x60, in one column for 100x84.
    for (size_t row = 0; row * static_cast<size_t>(cols) < children.size(); ++row) {
        Int32 rw = 0, rh = 0;
        for (size_t c = 0; c < static_cast<size_t>(cols); ++c) {
            const size_t k = row * static_cast<size_t>(cols) + c;
            if (k >= children.size()) break;
            Int32 cw = 0, ch = 0;
            Natural(w, children[k], &cw, &ch);
            rw += cw + (c ? kSpacing : 0);
            rh = std::max(rh, ch);
        }
        *nw = std::max(*nw, rw);
        *nh += rh + (row ? kSpacing : 0);
    }
}

// Places the children of a group in the rectangle: rows of the group's column count; rows and
// columns whose gadgets scale share what the others leave.
void Place(GeDialog::Window& w, Int32 group, Int32 x, Int32 y, Int32 width, Int32 height) {
    const std::vector<Int32> children = Children(w, group);
    const size_t cols = static_cast<size_t>(ColumnsOf(w, group));
    // Rounded up, so 5 children in 2 columns make 3 rows, the last one half full. Each row thus
    // has at least one child, which the col_w.size() - 1 below relies on, as it would wrap around
    // for an empty row.
    const size_t rows = (children.size() + cols - 1) / cols;
    std::vector<Int32> row_h(rows, 0);
    std::vector<bool> row_scales(rows, false);
    for (size_t k = 0; k < children.size(); ++k) {
        Int32 cw = 0, ch = 0;
        Natural(w, children[k], &cw, &ch);
        row_h[k / cols] = std::max(row_h[k / cols], ch);
        // One gadget with BFV_SCALE makes its whole row scale, because all gadgets of a row get
        // the row's height.
        if (w.gadgets[static_cast<size_t>(children[k])].flags & BFV_SCALE)
            row_scales[k / cols] = true;
    }
    Int32 fixed = 0, scaling = 0;
    for (size_t r = 0; r < rows; ++r) {
        if (row_scales[r])
            ++scaling;
        else
            fixed += row_h[r];
    }
    // What remains for the scaling rows once the fixed rows and the gaps are taken off, never
    // below 0 in a small window. With height 260, one fixed row of 20 and two scaling rows, 260 -
    // 20 - 8 leaves 232, so each scaling row gets 116.
    const Int32 spare =
        std::max(0, height - fixed - kSpacing * static_cast<Int32>(rows ? rows - 1 : 0));
    // A scaling row doesn't shrink below its natural height, so the rows can reach past the bottom
    // of the rectangle when the window is too small. The remainder of the division stays unused at
    // the end.
    for (size_t r = 0; r < rows; ++r)
        if (row_scales[r]) row_h[r] = std::max(row_h[r], spare / std::max(scaling, 1));
    Int32 cy = y;
    for (size_t r = 0; r < rows; ++r) {
        // Column widths are worked out for each row alone, so columns of different rows need not
        // line up.
        std::vector<Int32> col_w;
        Int32 used = 0, scalers = 0;
        for (size_t c = 0; c < cols && r * cols + c < children.size(); ++c) {
            const Int32 idx = children[r * cols + c];
            Int32 cw = 0, ch = 0;
            Natural(w, idx, &cw, &ch);
            col_w.push_back(cw);
            if (w.gadgets[static_cast<size_t>(idx)].flags & BFH_SCALE)
                ++scalers;
            else
                used += cw;
        }
        // The same sharing across the row: with width 392, an 80 wide fixed gadget and one scaling
        // gadget, 392 - 80 - 4 gives the scaling one 308.
        const Int32 free_w =
            std::max(0, width - used - kSpacing * static_cast<Int32>(col_w.size() - 1));
        Int32 cx = x;
        for (size_t c = 0; c < col_w.size(); ++c) {
            const Int32 idx = children[r * cols + c];
            kit::Gadget& g = w.gadgets[static_cast<size_t>(idx)];
            if (g.flags & BFH_SCALE) col_w[c] = std::max(col_w[c], free_w / std::max(scalers, 1));
            g.x = cx, g.y = cy, g.w = col_w[c], g.h = row_h[r];
            // A nested group must have its own rectangle before its children are placed, since
            // they divide up exactly that space.
            if (g.kind == kit::Gadget::Kind::Group) Place(w, idx, g.x, g.y, g.w, g.h);
            cx += col_w[c] + kSpacing;
        }
        cy += row_h[r] + kSpacing;
    }
}

void DrawGadget(GeDialog::Window& w, kit::Gadget& g, bool all_rows) {
    GeUserArea& a = w.area;
    a.GetCanvas()->SetGadget(g.x, g.y, g.w, g.h);
    switch (g.kind) {
        case kit::Gadget::Kind::EditText:
            a.DrawSetPen(GeData(static_cast<Int32>(COLOR_BG_DARK)));
            a.DrawRectangle(0, 0, g.w - 1, g.h - 1);
            a.DrawBorder(BORDER_THIN_IN, 0, 0, g.w - 1, g.h - 1);
            a.DrawSetTextCol(GeData(static_cast<Int32>(COLOR_TEXT_BRIGHT)),
                             GeData(static_cast<Int32>(COLOR_BG_DARK)));
            a.DrawText(g.text, 4, 3);
            break;
        case kit::Gadget::Kind::CheckBox: {
            const Int32 top = (g.h - kCheckBox) / 2;
            a.DrawSetPen(GeData(static_cast<Int32>(COLOR_BG_DARK)));
            a.DrawRectangle(0, top, kCheckBox - 1, top + kCheckBox - 1);
            a.DrawBorder(BORDER_THIN_IN, 0, top, kCheckBox - 1, top + kCheckBox - 1);
            if (g.value) {
                a.DrawSetPen(GeData(static_cast<Int32>(COLOR_TEXT_BRIGHT)));
                a.DrawLine(2, top + 6, 4, top + 9);
                a.DrawLine(4, top + 9, 9, top + 2);
            }
            a.DrawSetTextCol(GeData(static_cast<Int32>(COLOR_TEXT_BRIGHT)),
                             GeData(static_cast<Int32>(COLOR_BG)));
            a.DrawText(g.text, kCheckBox + 4, 3);
            break;
        }
        case kit::Gadget::Kind::Custom:
            if (g.tree) {
                g.tree->Place(&a, g.x, g.y, g.w, g.h);
                g.tree->Draw(all_rows);
            }
            break;
        case kit::Gadget::Kind::Group:
            break;
    }
}

// Adapter for the tree view's callback. The owner must have been passed as a GeDialog pointer, as
// AddCustomGui does, for the cast back from void to be valid. While the window is closed or hidden
// the call does nothing.
void Redraw(void* owner) { kit::DrawDialog(static_cast<GeDialog*>(owner)); }

// The stored form that GroupWeightsLoad reads back: the count under key 1 and the values from key
// 100 upward. Weights 100 and 50 become 1: 2, 100: 100, 101: 50.
BaseContainer WeightsContainer(const std::vector<Int32>& weights) {
    BaseContainer bc;
    bc.SetLong(kWeightCount, static_cast<Int32>(weights.size()));
    for (size_t i = 0; i < weights.size(); ++i)
        bc.SetLong(kWeightFirst + static_cast<Int32>(i), weights[i]);
    return bc;
}

// What the host hands to CommandData::RestoreLayout: one window of the saved layout.
struct SavedWindow {
    Int32 pluginid = 0, subid = 0;
    kit::WindowPlace place;
    bool visible = true;
    BaseContainer data;
};

// Keys of one window's entry in the saved layout. They end up in the preferences, so renumbering
// them or inserting one in the middle would make layouts saved earlier read wrongly.
enum : Int32 {
    LAYOUT_PLUGIN = 1,
    LAYOUT_SUBID,
    LAYOUT_X,
    LAYOUT_Y,
    LAYOUT_W,
    LAYOUT_H,
    LAYOUT_VISIBLE,
    LAYOUT_DATA,
};

}  // namespace

// --- GeDialog --------------------------------------------------------------------------------

GeDialog::GeDialog() : window_(std::make_unique<Window>()) { window_->dialog = this; }

GeDialog::~GeDialog() {
    // A dialog destroyed while open disappears without callbacks: its derived part is gone.
    if (window_->open) Remember(*window_);
    Forget(this);
}

// Defaults for dialogs that override only some of the calls. The result of CreateLayout matters
// most: Open gives the window up when it is false, so the default has to be true.
bool GeDialog::CreateLayout() { return true; }
bool GeDialog::InitValues() { return true; }
bool GeDialog::CoreMessage(Int32, const BaseContainer&) { return true; }
bool GeDialog::Command(Int32, const BaseContainer&) { return true; }
bool GeDialog::AskClose() { return false; }
void GeDialog::DestroyWindow() {}
Int32 GeDialog::Message(const BaseContainer&, BaseContainer&) { return 0; }
void GeDialog::Timer(const BaseContainer&) {}

bool GeDialog::Open(Int32 dlgtype, Int32 pluginid, Int32 xpos, Int32 ypos, Int32 defaultw,
                    Int32 defaulth, Int32 subid) {
    Window& w = *window_;
    // Opening an open dialog again changes neither its place nor its gadgets; it only brings a
    // hidden window back.
    if (w.open) {
        if (!w.visible) kit::ShowDialog(this);
        return true;
    }
    try {
        const kit::WindowPlace last = kit::LastPlace(pluginid, subid);
        w.type = dlgtype;
        w.pluginid = pluginid;
        w.subid = subid;
        // A position of -1 and a size of 0 or less mean the window's last place, each value
        // decided by itself. A first Open with -1, -1, 0, 0 gives 100, 100, 400, 300, the defaults
        // of WindowPlace.
        w.x = xpos == -1 ? last.x : xpos;
        w.y = ypos == -1 ? last.y : ypos;
        w.w = defaultw <= 0 ? last.w : defaultw;
        w.h = defaulth <= 0 ? last.h : defaulth;
        // Starts from an empty layout, including any group that an earlier CreateLayout left
        // unclosed, which would otherwise become the parent of the new gadgets. Group weights are
        // kept from one opening to the next.
        w.gadgets.clear();
        w.group_stack.clear();
        // Set before CreateLayout and InitValues run, so the dialog already counts as open inside
        // its own callbacks and can be found by FindDialog.
        w.open = true;
        w.visible = true;
        OpenList().push_back(this);
        Remember(w);
    } catch (const std::bad_alloc&) {
        w.open = false;
        Forget(this);
        return false;
    }
    if (!CreateLayout()) {
        w.open = false;
        w.gadgets.clear();
        Forget(this);
        return false;
    }
    // Comes after CreateLayout because setting a value needs the gadget to exist, and before
    // drawing so that the first picture shows the values. Its result isn't used.
    InitValues();
    kit::DrawDialog(this);
    return true;
}

// Refuses a saved window that belongs to another plug-in ID or sub-ID, so a command with several
// dialogs can offer the same secret to each of them and only the right one opens.
bool GeDialog::RestoreLayout(Int32 pluginid, Int32 subid, void* secret) {
    const auto* saved = static_cast<const SavedWindow*>(secret);
    if (!saved || saved->pluginid != pluginid || saved->subid != subid) return false;
    if (!Open(DLG_TYPE_ASYNC, pluginid, saved->place.x, saved->place.y, saved->place.w,
              saved->place.h, subid))
        return false;
    // The dialog's own data is handed over only after Open, when its gadgets exist to receive it.
    // It sits in the message under the message's own ID.
    BaseContainer msg(BFM_LAYOUT_SETDATA);
    msg.SetContainer(BFM_LAYOUT_SETDATA, saved->data);
    BaseContainer result;
    Message(msg, result);
    // Hiding comes last, so the dialog hears BFM_VISIBLE_OFF after it has its data.
    if (!saved->visible) kit::HideDialog(this);
    return true;
}

bool GeDialog::Close() {
    Window& w = *window_;
    if (!w.open) return true;
    // Called while the window is still open and has its gadgets, so the dialog can read their
    // values one last time. Clearing them afterwards also deletes the tree views, and pointers
    // from AddCustomGui end there.
    DestroyWindow();
    Remember(w);
    w.open = false;
    w.gadgets.clear();
    Forget(this);
    return true;
}

bool GeDialog::IsOpen() const { return window_->open; }

void GeDialog::SetTitle(const String& title) { window_->title = title; }

bool GeDialog::GroupBegin(Int32 id, Int32 flags, Int32 cols, Int32 rows, const String& title,
                          Int32 groupflags) {
    Window& w = *window_;
    try {
        kit::Gadget g;
        g.kind = kit::Gadget::Kind::Group;
        g.id = id, g.flags = flags, g.cols = cols, g.rows = rows, g.groupflags = groupflags;
        g.text = title;
        // The parent is kept as an index and not as a pointer, because the gadget vector moves its
        // elements as it grows. Gadgets added until the matching GroupEnd get this group as their
        // parent.
        g.parent = w.group_stack.empty() ? -1 : w.group_stack.back();
        w.gadgets.push_back(std::move(g));
        w.group_stack.push_back(static_cast<Int32>(w.gadgets.size() - 1));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool GeDialog::GroupEnd() {
    // A GroupEnd without an open group answers false and changes nothing.
    if (window_->group_stack.empty()) return false;
    window_->group_stack.pop_back();
    return true;
}

namespace {

// Adds a gadget to the innermost open group, or to the top level when there is none. The returned
// pointer is for immediate use: the next gadget added may move the vector's contents.
kit::Gadget* AddGadget(GeDialog::Window& w, kit::Gadget::Kind kind, Int32 id, Int32 flags) {
    try {
        kit::Gadget g;
        g.kind = kind, g.id = id, g.flags = flags;
        g.parent = w.group_stack.empty() ? -1 : w.group_stack.back();
        w.gadgets.push_back(std::move(g));
        return &w.gadgets.back();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

bool GeDialog::AddEditText(Int32 id, Int32 flags, Int32, Int32, Int32) {
    return AddGadget(*window_, kit::Gadget::Kind::EditText, id, flags) != nullptr;
}

bool GeDialog::AddCheckbox(Int32 id, Int32 flags, Int32, Int32, const String& name) {
    kit::Gadget* g = AddGadget(*window_, kit::Gadget::Kind::CheckBox, id, flags);
    if (g) g->text = name;
    return g != nullptr;
}

BaseCustomGui* GeDialog::AddCustomGui(Int32 id, Int32 pluginid, const String& name, Int32 flags,
                                      Int32, Int32, const BaseContainer& customdata) {
    // Tree views are the one kind of custom gadget offered; other IDs get null and add no gadget.
    if (pluginid != CUSTOMGUI_TREEVIEW) return nullptr;
    kit::Gadget* g = AddGadget(*window_, kit::Gadget::Kind::Custom, id, flags);
    if (!g) return nullptr;
    g->text = name;
    g->tree.reset(new (std::nothrow) kit::TreeView(customdata));
    if (!g->tree) {
        // Takes back the gadget just added, which is still the last one, so that no custom gadget
        // without a tree view stays in the layout.
        window_->gadgets.pop_back();
        return nullptr;
    }
    g->tree->SetRedraw(Redraw, this);
    // Unlike the gadget, the tree view is a separate heap object, so this pointer stays good while
    // more gadgets are added.
    return g->tree.get();
}

// Changes the stored value only: the dialog hears no Command, as it does for TypeText, and the
// picture shows the new text at the next drawing.
bool GeDialog::SetString(Int32 id, const String& text) {
    kit::Gadget* g = Find(*window_, id, kit::Gadget::Kind::EditText);
    if (g) g->text = text;
    return g != nullptr;
}

bool GeDialog::SetBool(Int32 id, bool value) {
    kit::Gadget* g = Find(*window_, id, kit::Gadget::Kind::CheckBox);
    if (g) g->value = value;
    return g != nullptr;
}

bool GeDialog::GetString(Int32 id, String& text) const {
    const kit::Gadget* g = Find(*window_, id, kit::Gadget::Kind::EditText);
    if (g) text = g->text;
    return g != nullptr;
}

bool GeDialog::GetBool(Int32 id, bool& value) const {
    const kit::Gadget* g = Find(*window_, id, kit::Gadget::Kind::CheckBox);
    if (g) value = g->value;
    return g != nullptr;
}

bool GeDialog::GroupWeightsLoad(Int32 id, const BaseContainer& weights) {
    if (!Find(*window_, id, kit::Gadget::Kind::Group)) return false;
    // The count comes from a container that may be empty or damaged, so values outside 1 to 1000
    // are refused before anything is stored and the former weights stay in force.
    const Int32 n = weights.GetLong(kWeightCount);
    if (n <= 0 || n > 1000) return false;
    std::vector<Int32> values;
    for (Int32 i = 0; i < n; ++i) values.push_back(weights.GetLong(kWeightFirst + i));
    window_->weights[id] = std::move(values);
    return true;
}

bool GeDialog::GroupWeightsSave(Int32 id, BaseContainer& weights) {
    if (!Find(*window_, id, kit::Gadget::Kind::Group)) return false;
    // Also works before any weights were set: GroupWeights then supplies 100 for each child.
    weights = WeightsContainer(kit::GroupWeights(this, id));
    return true;
}

// Lets a dialog tell a new core message from one it has already handled. With 5 as the last
// number, message 5 answers false, while 6 answers true and becomes the last. Numbers start at 1,
// so 0 means the message carries none and is let through, as it is when the caller keeps no last
// number.
bool GeDialog::CheckCoreMessage(const BaseContainer& msg, Int64* lastcoremsg) {
    const Int32 number = msg.GetLong(kCoreNumber);
    if (!lastcoremsg || number == 0) return true;
    if (number <= *lastcoremsg) return false;
    *lastcoremsg = number;
    return true;
}

// --- Host side ---------------------------------------------------------------------------------

namespace kit {

// Returns a copy, so callers can go through it while dialogs open or close and change the list
// underneath.
std::vector<GeDialog*> OpenDialogs() { return OpenList(); }

GeDialog* FindDialog(Int32 pluginid, Int32 subid) {
    for (GeDialog* d : OpenList())
        if (d->GetWindow()->pluginid == pluginid && d->GetWindow()->subid == subid) return d;
    return nullptr;
}

WindowPlace LastPlace(Int32 pluginid, Int32 subid) {
    const auto it = Places().find({pluginid, subid});
    return it == Places().end() ? WindowPlace() : it->second;
}

Int32 DeliverCoreMessages() {
    // Kept across calls, so numbers go on rising for the whole run; starting over would make
    // CheckCoreMessage reject new messages as old.
    static Int32 number = 0;
    Int32 delivered = 0;
    for (Int32 id : TakeCoreMessages()) {
        BaseContainer msg(id);
        msg.SetLong(kCoreNumber, ++number);
        // A dialog may close others (or itself) while it handles the message.
        for (GeDialog* d : OpenDialogs())
            if (d->IsOpen()) d->CoreMessage(id, msg);
        // Counts messages, not calls: one message heard by three dialogs adds 1, and so does one
        // that no dialog was open to hear.
        ++delivered;
    }
    return delivered;
}

const Gadget* FindGadget(const GeDialog* dlg, Int32 id) {
    // Groups are passed over, so a group with the same ID can't hide the gadget that holds a
    // value.
    for (const Gadget& g : dlg->GetWindow()->gadgets)
        if (g.id == id && g.kind != Gadget::Kind::Group) return &g;
    return nullptr;
}

TreeView* FindTreeView(const GeDialog* dlg) {
    for (const Gadget& g : dlg->GetWindow()->gadgets)
        if (g.tree) return g.tree.get();
    return nullptr;
}

namespace {

// The user changes the gadget id of a kind (what names the kind in the error): store puts the new
// value into the gadget and into the action message, which the dialog then hears as a Command.
template <class Store>
bool UserChange(GeDialog* dlg, Int32 id, Gadget::Kind kind, const char* what, const Store& store,
                std::string* why) {
    Gadget* g = Find(*dlg->GetWindow(), id, kind);
    if (!g) {
        *why = std::string("the window has no ") + what + " " + std::to_string(id);
        return false;
    }
    BaseContainer msg(BFM_ACTION);
    msg.SetLong(BFM_ACTION_ID, id);
    // The gadget is changed before Command is called, so a dialog that reads its value with
    // GetString or GetBool inside Command gets the new one.
    store(*g, msg);
    dlg->Command(id, msg);
    return true;
}

}  // namespace

bool TypeText(GeDialog* dlg, Int32 id, const String& text, std::string* why) {
    return UserChange(
        dlg, id, Gadget::Kind::EditText, "text field",
        [&](Gadget& g, BaseContainer& msg) {
            g.text = text;
            msg.SetString(BFM_ACTION_VALUE, text);
        },
        why);
}

bool TickCheckbox(GeDialog* dlg, Int32 id, bool value, std::string* why) {
    return UserChange(
        dlg, id, Gadget::Kind::CheckBox, "check box",
        [&](Gadget& g, BaseContainer& msg) {
            g.value = value;
            msg.SetBool(BFM_ACTION_VALUE, value);
        },
        why);
}

void HideDialog(GeDialog* dlg) {
    GeDialog::Window& w = *dlg->GetWindow();
    if (!w.open || !w.visible) return;
    // The window stays open with its gadgets and its place in the list, so it still hears core
    // messages and is saved with the layout; it just isn't drawn. A second call returns early and
    // sends no second message.
    w.visible = false;
    BaseContainer msg(BFM_VISIBLE_OFF), result;
    dlg->Message(msg, result);
}

void ShowDialog(GeDialog* dlg) {
    GeDialog::Window& w = *dlg->GetWindow();
    if (!w.open || w.visible) return;
    w.visible = true;
    BaseContainer msg(BFM_VISIBLE_ON), result;
    dlg->Message(msg, result);
    // Drawn after the message, so whatever the dialog changes on becoming visible is already in
    // the picture.
    DrawDialog(dlg);
}

void ResizeDialog(GeDialog* dlg, Int32 w, Int32 h) {
    GeDialog::Window& win = *dlg->GetWindow();
    // At least 1 pixel each way. The size is remembered at once, and a hidden window takes it too
    // and is drawn with it when shown.
    win.w = std::max(w, 1);
    win.h = std::max(h, 1);
    Remember(win);
    DrawDialog(dlg);
}

bool DragWeights(GeDialog* dlg, Int32 group, const std::vector<Int32>& weights, std::string* why) {
    GeDialog::Window& w = *dlg->GetWindow();
    const Gadget* g = Find(w, group, Gadget::Kind::Group);
    // Children wants an index, which the distance from the start of the vector gives. A missing
    // group and one without children both end with 0 parts and the same error.
    const size_t parts = g ? Children(w, static_cast<Int32>(g - w.gadgets.data())).size() : 0;
    if (parts == 0) {
        *why = "the window has no group " + std::to_string(group) + " with weights";
        return false;
    }
    // The user drags the dividers between the group's parts: one weight per part.
    if (weights.size() != parts) {
        const std::string n = std::to_string(parts);
        *why =
            "the group " + std::to_string(group) + " has " + n +
            (parts == 1 ? " part, so it takes 1 weight" : " parts, so it takes " + n + " weights");
        return false;
    }
    // Stored before the message goes out, so a dialog that answers it with GroupWeightsSave gets
    // the new weights.
    w.weights[group] = weights;
    BaseContainer msg(BFM_WEIGHTS_CHANGED), result;
    msg.SetLong(BFM_ACTION_ID, group);
    dlg->Message(msg, result);
    return true;
}

std::vector<Int32> GroupWeights(const GeDialog* dlg, Int32 group) {
    const GeDialog::Window& w = *dlg->GetWindow();
    const auto it = w.weights.find(group);
    if (it != w.weights.end()) return it->second;
    // Until weights are set each child of the group has the same weight.
    Int32 index = -1;
    for (size_t i = 0; i < w.gadgets.size(); ++i)
        if (w.gadgets[i].id == group && w.gadgets[i].kind == Gadget::Kind::Group)
            index = static_cast<Int32>(i);
    return std::vector<Int32>(Children(w, index).size(), 100);
}

void DrawDialog(GeDialog* dlg, bool all_rows) {
    GeDialog::Window& w = *dlg->GetWindow();
    if (!w.open || !w.visible) return;
    GeUserArea& a = w.area;
    GeUserArea::Canvas& c = *a.GetCanvas();
    c.Reset(w.w, w.h);
    const Int32 th = TitleHeight();
    c.SetGadget(0, 0, w.w, th);
    a.DrawSetPen(GeData(static_cast<Int32>(COLOR_BG_DARK)));
    a.DrawRectangle(0, 0, w.w - 1, th - 1);
    a.DrawSetTextCol(GeData(static_cast<Int32>(COLOR_TEXT_HEADER)),
                     GeData(static_cast<Int32>(COLOR_BG_DARK)));
    a.DrawText(w.title, 6, 3);
    // Laid out anew on each drawing, so resizing and changed labels need no separate step. The top
    // level gets the window less the title bar and a margin on each side: 392 pixels of a 400 wide
    // window.
    Place(w, -1, kMargin, th + kMargin, w.w - 2 * kMargin, w.h - th - 2 * kMargin);
    for (Gadget& g : w.gadgets) DrawGadget(w, g, all_rows);
    // Leaves the canvas set to the whole window and not to the last gadget drawn.
    c.SetGadget(0, 0, w.w, w.h);
}

bool SaveDialogPng(GeDialog* dlg, const Filename& file, bool all_rows, std::string* why) {
    GeDialog::Window& w = *dlg->GetWindow();
    if (!w.open || !w.visible) {
        *why = "the window is not shown";
        return false;
    }
    // The height is changed directly and not through ResizeDialog, so the taller window is never
    // remembered as the user's size. Each way out from here puts this value back.
    const Int32 saved_h = w.h;
    if (TreeView* tree = all_rows ? FindTreeView(dlg) : nullptr) {
        // Grow the window until its tree view holds every row.
        DrawDialog(dlg);
        const std::vector<TreeRow> rows = tree->Rows(true);
        const Gadget* g = nullptr;
        for (const Gadget& x : w.gadgets)
            if (x.tree.get() == tree) g = &x;
        // The bottom edge of the last row is the height the tree view needs. If it needs 600 and
        // has 240, a window 300 tall grows by 360 to 660.
        const Int32 need = rows.empty() ? 0 : rows.back().y + rows.back().height;
        if (g && need > g->h) w.h += need - g->h;
        if (w.h > kMaxPictureHeight) {
            *why = "the rows need a picture " + std::to_string(w.h) + " pixels tall (at most " +
                   std::to_string(kMaxPictureHeight) + ")";
            w.h = saved_h;
            DrawDialog(dlg);
            return false;
        }
    }
    DrawDialog(dlg);
    const bool ok = SaveAreaPng(w.area, file, why);
    // The picture is already written, or has failed, so the normal height and drawing return in
    // either case.
    if (w.h != saved_h) {
        w.h = saved_h;
        DrawDialog(dlg);
    }
    return ok;
}

std::vector<DrawnRow> DrawnRows(GeDialog* dlg) {
    TreeView* tree = FindTreeView(dlg);
    if (!tree) return {};
    // The rows are copied between the two drawings, while the tree view still holds its record of
    // all rows; the second drawing puts the normal view back.
    DrawDialog(dlg, true);
    std::vector<DrawnRow> rows = tree->Drawn();
    DrawDialog(dlg);
    return rows;
}

void SaveWindowLayout() {
    BaseContainer* world = GetWorldContainerInstance();
    if (!world) return;
    BaseContainer layout;
    Int32 n = 0;
    // Only dialogs in the open list are saved, hidden ones included, so this has to run before
    // CloseAllDialogs empties it. Entries are numbered from 1 in the order of opening, and the new
    // layout replaces the former one as a whole.
    for (GeDialog* d : OpenList()) {
        const GeDialog::Window& w = *d->GetWindow();
        BaseContainer msg(BFM_LAYOUT_GETDATA), data;
        d->Message(msg, data);
        BaseContainer e;
        e.SetLong(LAYOUT_PLUGIN, w.pluginid);
        e.SetLong(LAYOUT_SUBID, w.subid);
        e.SetLong(LAYOUT_X, w.x);
        e.SetLong(LAYOUT_Y, w.y);
        e.SetLong(LAYOUT_W, w.w);
        e.SetLong(LAYOUT_H, w.h);
        e.SetBool(LAYOUT_VISIBLE, w.visible);
        e.SetContainer(LAYOUT_DATA, data);
        layout.SetContainer(++n, e);
    }
    world->SetContainer(WPREF_LAYOUT, layout);
}

Int32 RestoreWindowLayout() {
    BaseContainer* world = GetWorldContainerInstance();
    const BaseContainer* layout = world ? world->GetContainerInstance(WPREF_LAYOUT) : nullptr;
    if (!layout) return 0;
    Int32 opened = 0;
    for (Int32 i = 0; i < layout->GetCount(); ++i) {
        const BaseContainer* e = layout->GetIndexData(i)->GetContainer();
        if (!e) continue;
        SavedWindow s;
        s.pluginid = e->GetLong(LAYOUT_PLUGIN);
        s.subid = e->GetLong(LAYOUT_SUBID);
        // Sizes are raised to at least 1 because Open takes 0 or less as a request for the last
        // place.
        s.place = {e->GetLong(LAYOUT_X), e->GetLong(LAYOUT_Y), std::max(e->GetLong(LAYOUT_W), 1),
                   std::max(e->GetLong(LAYOUT_H), 1)};
        s.visible = e->GetBool(LAYOUT_VISIBLE, true);
        s.data = e->GetContainer(LAYOUT_DATA);
        const CommandType* command = FindCommandType(s.pluginid);
        // Windows whose command isn't registered are skipped, as are those already open, which
        // keep their present state.
        if (!command || FindDialog(s.pluginid, s.subid)) continue;
        command->data->RestoreLayout(&s);
        // Checks that the window is really there instead of going by the command's answer, so the
        // count covers only windows that did open.
        if (FindDialog(s.pluginid, s.subid)) ++opened;
    }
    return opened;
}

void CloseAllDialogs() {
    // Goes through a copy, since each Close removes its dialog from the list.
    for (GeDialog* d : OpenDialogs()) d->Close();
}

}  // namespace kit

// --- Host services of the interface -------------------------------------------------------------

void GeStopBackgroundThreads(Int32, Int32) {}

namespace {

// A grey ball: the icon of materials whose type has no icon file.
BaseBitmap* MaterialSwatch() {
    BaseBitmap* bmp = BaseBitmap::Alloc();
    if (!bmp || bmp->Init(16, 16, 32) != IMAGERESULT_OK) {
        BaseBitmap::Free(bmp);
        return nullptr;
    }
    for (Int32 y = 0; y < 16; ++y) {
        for (Int32 x = 0; x < 16; ++x) {
            // Maps pixels 0 to 15 onto -1 to 1 around the center; d is the squared distance, so d
            // <= 1 is inside the ball. A corner has d = 2 and becomes fully transparent.
            const double dx = (x - 7.5) / 7.5, dy = (y - 7.5) / 7.5, d = dx * dx + dy * dy;
            // Brightest at the upper left and darker toward the lower right: pixel (3, 3) gets
            // about 0.88, pixel (12, 12) about 0.55.
            const double shade = d <= 1.0 ? 0.35 + 0.55 * (1.0 - (dx + 1) * (dy + 1) / 4.0) : 0.0;
            bmp->SetPixelColor(x, y, Vector(shade, shade, shade));
            bmp->SetAlpha(x, y, d <= 1.0 ? 1.0 : 0.0);
        }
    }
    return bmp;
}

}  // namespace

bool BaseList2D::GetIcon(IconData* icon) const {
    if (!icon) return false;
    // Loaded once per type, kept while the host runs and freed with it.
    struct Icons : std::map<Int32, BaseBitmap*> {
        ~Icons() {
            for (auto& [type, bmp] : *this) BaseBitmap::Free(bmp);
        }
    };
    static Icons icons;
    const Int32 type = GetType();
    auto it = icons.find(type);
    // The first object of a type decides the icon for all others of that type. A null result is
    // cached too, so a type without a usable icon doesn't try its file again on each call.
    if (it == icons.end()) {
        BaseBitmap* bmp = nullptr;
        const Filename file = GetIconFile();
        if (file.Content()) {
            bmp = BaseBitmap::Alloc();
            if (bmp && bmp->Init(file) != IMAGERESULT_OK) BaseBitmap::Free(bmp);
        }
        if (!bmp && IsInstanceOf(Mbase)) bmp = MaterialSwatch();
        it = icons.emplace(type, bmp).first;
    }
    *icon = IconData();
    if (!it->second) return false;
    // The bitmap is lent, not given: it belongs to the cache and is shared by all objects of the
    // type, so the receiver must not free it.
    icon->bmp = it->second;
    icon->w = it->second->GetBw();
    icon->h = it->second->GetBh();
    icon->flags = it->second->HasAlpha() ? ICONDATAFLAGS_APPLYALPHA : 0;
    return true;
}
