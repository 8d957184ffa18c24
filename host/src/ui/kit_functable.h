// The host's function table: its own help browser and shader pop-up menu (builder and handler),
// which plug-ins may replace, and the kit entry points that call whatever the table holds.
//
// The shader pop-up menu of a field is a BaseContainer: each entry is keyed by its command ID and
// holds its text as a String; ID 0 with an empty String is a separator; a sub-menu is a container
// entry (data type DA_CONTAINER) whose container holds its title under POPUP_SUBMENU_TITLE and
// then its own entries. The host's menu (docs/actions.md, "Shader pop-up menu"):
//   6 Clear | - | sub-menu "Shaders" (one entry per shader type, ID = type ID) | 99999 Bitmap |
//   99998 Create Layer (when the layer shader type exists) | - | 99991 Cut | 99995 Copy |
//   99994 Paste | 99992 Delete | - | 99993 Load Image... | 99996 Edit Image... | 99997 Reload Image
#pragma once

#include "api_plugin.h"

namespace kit {

enum : Int32 {
    POPUP_SUBMENU_TITLE = 1,    // key of a sub-menu's title inside its container
    POPUP_SUBMENU_SHADERS = 2,  // key of the "Shaders" sub-menu in the menu
    POPUP_CLEAR = 6,
    POPUP_CUT = 99991,
    POPUP_DELETE = 99992,
    POPUP_LOAD_IMAGE = 99993,
    POPUP_PASTE = 99994,
    POPUP_COPY = 99995,
    POPUP_EDIT_IMAGE = 99996,
    POPUP_RELOAD_IMAGE = 99997,
    POPUP_CREATE_LAYER = 99998,
    POPUP_BITMAP = 99999,
};

// The pop-up menu of node's shader field, as built by whatever the table holds; an empty
// container when there is no builder or it answers false.
BaseContainer BuildShaderPopup(BaseList2D* node, const DescID& field);
// Builds the menu as above, then carries out entry id through the table's handler. false, with a
// console line, when the menu has no such entry (separators and titles are no entries).
bool ChooseShaderPopupEntry(BaseList2D* node, const DescID& field, Int32 id);
// Asks the table's help browser; false when there is none.
bool AskHelp(const String& optype, const String& main, const String& group, const String& property);

// The text of entry id, searched depth first (sub-menus before later entries, titles skipped);
// empty when the menu has no such entry.
String FindPopupEntry(const BaseContainer& menu, Int32 id);

// The host's own functions, which the tables hold until a plug-in replaces them.
bool HostCallHelpBrowser(const String& optype, const String& main, const String& group,
                         const String& property);
bool HostBuildShaderPopupMenu(BaseContainer* menu, const BaseContainer& source, const DescID& field,
                              Int64 param);
bool HostHandleShaderPopup(const BaseContainer& nodes, const DescID& field, Int32 id, Int64 param);

// The host's shader clipboard (entries Copy, Cut, Paste): a copy that the kit owns, in no
// document; null when empty.
const BaseShader* ShaderClipboard();
void ClearShaderClipboard();

}  // namespace kit
