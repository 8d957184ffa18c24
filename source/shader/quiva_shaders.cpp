// The plug-in's frame: the entry points, the registration of every plug-in object, the banner,
// and the three host functions that the plug-in replaces (the shader pop-up menu and help).
#include "quiva_shaders.h"

GeResource resource;
BaseLink* copy_buffer = nullptr;

namespace {

constexpr int kMaxPreparationDepth = 64;
thread_local const GeListNode* preparing[kMaxPreparationDepth];
thread_local int preparing_depth = 0;

}  // namespace

bool PreparationChain::Contains(const GeListNode* node) {
    for (int i = 0; i < preparing_depth; ++i)
        if (preparing[i] == node) return true;
    return false;
}

bool PreparationChain::Enter(const GeListNode* node) {
    if (preparing_depth >= kMaxPreparationDepth) return false;
    preparing[preparing_depth++] = node;
    return true;
}

void PreparationChain::Leave() { --preparing_depth; }

void PassToSubShader(GeListNode* node, Int32 link_id, Int32 type, void* data) {
    HandleInitialChannel(node, link_id, type, data);
    BaseDocument* doc = node->GetDocument();
    const BaseContainer* bc = static_cast<BaseList2D*>(node)->GetDataInstance();
    BaseList2D* sub_shader = doc ? bc->GetLink(link_id, doc, Xbase) : nullptr;
    HandleShaderMessage(node, static_cast<BaseShader*>(sub_shader), type, data);
}

namespace {

CallHelpBrowserFn old_browser = nullptr;
HandleShaderPopupFn old_HandleShaderPopup = nullptr;
BuildShaderPopupMenuFn old_BuildShaderPopupMenu = nullptr;

bool MyCallHelpBrowser(const String& optype, const String& main, const String& group,
                       const String& property);
bool MyHandleShaderPopup(const BaseContainer& nodes, const DescID& field, Int32 id, Int64 param);
bool MyBuildShaderPopupMenu(BaseContainer* menu, const BaseContainer& source, const DescID& field,
                            Int64 param);

}  // namespace

PLUGIN_EXPORT bool PluginMessage(Int32 id, void* /*data*/) {
    switch (id) {
        case PLUGINMSG_NOOP:
            return true;
        case PLUGINMSG_INIT_SYS:
            return resource.Init();
        default:
            return false;
    }
}

PLUGIN_EXPORT bool PluginStart() {
    copy_buffer = BaseLink::Alloc();

    // From here on the host calls the plug-in's functions for help and for every shader field's
    // pop-up menu; the old ones stay reachable for everything the plug-in does not handle.
    GeneralFunctionTable* general = GetGeneralFunctionTable();
    old_browser = general->CallHelpBrowser;
    general->CallHelpBrowser = MyCallHelpBrowser;
    ShaderFunctionTable* shaders = GetShaderFunctionTable();
    old_HandleShaderPopup = shaders->HandleShaderPopup;
    shaders->HandleShaderPopup = MyHandleShaderPopup;
    old_BuildShaderPopupMenu = shaders->BuildShaderPopupMenu;
    shaders->BuildShaderPopupMenu = MyBuildShaderPopupMenu;

    if (Register_xlink()) {
        const String version("1.55");
        const String title("Brandvik Quiva Shaders v");
        String banner = title;
        banner.Insert(banner.GetLength(), version);
        GePrint(banner);
    }
    RegisterQuivaShaderList();
    Register_xchannel();
    return true;
}

PLUGIN_EXPORT void PluginEnd() {
    // The replaced host functions stay in place: the host may still call them.
    BaseLink::Free(copy_buffer);
}

// ---------------------------------------------------------------------------------------------
// The shader pop-up menu and help.

namespace {

enum : Int32 {
    MENU_HOST_ANCHOR = 6,  // the host entry after which the paste entries go
    MENU_LINK_HERE = 1029226,
    MENU_PASTE_AS_LINK = 1029209,
    MENU_CLEAR_COUNTS = 1029220,
    MENU_SHADER_LIST = ID_SHADERLIST,
    MENU_HOST_COPY = 99995,
    STRING_SHADER_LIST = 10001,
    PREFS_USAGE_COUNTS = 1029153,
};

// The plug-in's help page, inside its resource folder.
constexpr const char* kHelpPage = "/help/index.html";

// Host entries that lead the short menu, in this order, when the user has chosen them before.
constexpr Int32 kFixedShortEntries[] = {99992, 99991, 99995, 99994, 99998, 99997, 99993};

bool KeyHeld(Int32 key) {
    BaseContainer state;
    if (!GetInputState(BFM_INPUT_KEYBOARD, key, state)) return false;
    return state.GetLong(BFM_INPUT_VALUE) != 0;
}

BaseContainer* UsageCounts(bool create) {
    BaseContainer* world = GetWorldContainerInstance();
    if (!world) return nullptr;
    BaseContainer* counts = world->GetContainerInstance(PREFS_USAGE_COUNTS);
    if (!counts && create) {
        world->SetContainer(PREFS_USAGE_COUNTS, BaseContainer());
        counts = world->GetContainerInstance(PREFS_USAGE_COUNTS);
    }
    return counts;
}

// The text of the menu entry with this ID, searched depth first; empty when there is none.
String FindData(Int32 id, const BaseContainer* menu) {
    BrowseContainer browse(menu);
    Int32 key = 0;
    GeData* data = nullptr;
    while (browse.GetNext(&key, &data)) {
        if (data->GetType() == DA_CONTAINER) {
            String text = FindData(id, data->GetContainer());
            if (text.Content()) return text;
        }
        if (key == id && data->GetType() == DA_STRING) return data->GetString();
    }
    return String();
}

// false when candidate is node itself or above it: linking it there would make it its own input.
bool CheckUp(BaseList2D* node, BaseList2D* candidate) {
    GeListNode* current = node;
    while (current && candidate) {
        if (current == candidate) return false;
        for (GeListNode* up = current->GetUp(); up; up = up->GetUp())
            if (up == candidate) return false;
        GeListHead* head = current->GetListHead();
        current = head ? head->GetParent() : nullptr;
    }
    return true;
}

void ReplaceByShortMenu(BaseContainer* menu) {
    BaseContainer short_menu;
    const BaseContainer* counts = UsageCounts(false);
    if (counts) {
        if (FindData(99992, menu).Content()) {
            Int32 fixed = 0;
            for (Int32 id : kFixedShortEntries) {
                String text = FindData(id, menu);
                if (counts->GetType(id) == DA_LONG) {
                    short_menu.SetData(id, GeData(text));
                    ++fixed;
                }
            }
            if (fixed > 0) short_menu.InsData(0, GeData(String()));
        }
        BrowseContainer browse(counts);
        Int32 key = 0;
        GeData* data = nullptr;
        while (browse.GetNext(&key, &data)) {
            if (key == 99999 || key == 99997) continue;
            String text = FindData(key, menu);
            if (text.Content()) short_menu.SetData(key, GeData(text));
        }
    }
    menu->FlushAll();
    short_menu.CopyTo(menu, COPYFLAGS_PRIVATE_CONTAINER_COPY_IDENTICAL, nullptr);
}

bool MyBuildShaderPopupMenu(BaseContainer* menu, const BaseContainer& source, const DescID& field,
                            Int64 param) {
    if (!old_BuildShaderPopupMenu) return false;
    const bool result = old_BuildShaderPopupMenu(menu, source, field, param);

    BaseList2D* held = copy_buffer ? copy_buffer->GetLink(nullptr) : nullptr;
    const GeData* anchor = menu->GetDataPointer(MENU_HOST_ANCHOR);
    if (held && anchor && held->GetDocument() == GetActiveDocument()) {
        menu->InsDataAfter(MENU_PASTE_AS_LINK, GeData(GeLoadString(MENU_PASTE_AS_LINK)), anchor);
        anchor = menu->GetDataPointer(MENU_HOST_ANCHOR);
        menu->InsDataAfter(MENU_LINK_HERE, GeData(GeLoadString(MENU_LINK_HERE)), anchor);
    }
    if (!result) return false;

    if (KeyHeld(KEY_SHIFT)) ReplaceByShortMenu(menu);
    menu->InsData(0, GeData(String()));
    if (KeyHeld(KEY_CONTROL))
        menu->InsData(MENU_CLEAR_COUNTS, GeData(GeLoadString(MENU_CLEAR_COUNTS)));
    menu->InsData(MENU_SHADER_LIST, GeData(GeLoadString(STRING_SHADER_LIST)));
    return result;
}

// The first node of the menu's node container that resolves in the active document.
BaseList2D* ReceivingNode(const BaseContainer& nodes, BaseDocument* doc) {
    BrowseContainer browse(&nodes);
    Int32 key = 0;
    GeData* data = nullptr;
    while (browse.GetNext(&key, &data)) {
        if (BaseList2D* node = data->GetLink(doc, Tbaselist2d)) return node;
    }
    return nullptr;
}

bool HandleHostEntry(const BaseContainer& nodes, const DescID& field, Int32 id, Int64 param) {
    if (!old_HandleShaderPopup) return true;
    if (GetWorldContainerInstance()) {
        if (BaseContainer* counts = UsageCounts(true))
            counts->SetLong(id, counts->GetType(id) != DA_NIL ? counts->GetLong(id) + 1 : 1);
    }
    return old_HandleShaderPopup(nodes, field, id, param);
}

void NotifyChanged(BaseList2D* node) {
    node->Message(MSG_UPDATE);
    if (node->GetType() != Xbase) return;
    GeListHead* head = node->GetListHead();
    if (GeListNode* owner = head ? head->GetParent() : nullptr) owner->Message(MSG_UPDATE);
}

// Links the field directly to the shader held in copy_buffer: the shader is shared, not copied.
void LinkHere(BaseList2D* receiving, const DescID& field, BaseDocument* doc) {
    BaseList2D* shader = copy_buffer->GetLink(doc, Xbase);
    if (!CheckUp(receiving, shader)) {
        MessageDialog("You do not want to do that, it would be recursive and probably crash :)");
        return;
    }
    if (!doc->StartUndo()) return;
    if (doc->AddUndo(UNDOTYPE_CHANGE, receiving)) {
        receiving->GetDataInstance()->SetLink(field[0].id, shader);
        NotifyChanged(receiving);
    }
    doc->EndUndo();
}

bool MyHandleShaderPopup(const BaseContainer& nodes, const DescID& field, Int32 id, Int64 param) {
    BaseDocument* doc = GetActiveDocument();
    const bool holds_shader = copy_buffer && copy_buffer->GetLink(nullptr);
    switch (id) {
        case MENU_SHADER_LIST:
            CallCommand(ID_SHADERLIST, 0);
            return true;
        case MENU_CLEAR_COUNTS:
            if (BaseContainer* counts = UsageCounts(false)) counts->FlushAll();
            return true;
        case MENU_LINK_HERE: {
            if (!holds_shader) break;
            if (!doc) return true;
            BaseList2D* receiving = ReceivingNode(nodes, doc);
            if (receiving) LinkHere(receiving, field, doc);
            EventAdd(0);
            return true;
        }
        case MENU_PASTE_AS_LINK: {
            if (!holds_shader) break;
            if (!doc) return true;
            BaseList2D* receiving = ReceivingNode(nodes, doc);
            if (!receiving) return false;
            return CreateLinked(copy_buffer, receiving, field);
        }
        case MENU_HOST_COPY: {
            BaseList2D* receiving = doc ? ReceivingNode(nodes, doc) : nullptr;
            if (copy_buffer && receiving) {
                BaseList2D* shader = receiving->GetDataInstance()->GetLink(field[0].id, doc, Xbase);
                if (shader) copy_buffer->SetLink(shader);
            }
            break;
        }
        default:
            break;
    }
    return HandleHostEntry(nodes, field, id, param);
}

bool MyCallHelpBrowser(const String& optype, const String& main, const String& group,
                       const String& property) {
    if (!old_browser) return true;
    if (optype.Compare("XLINK") == 0 || optype.Compare("XCHANNEL") == 0) {
        GeOpenHTML(String("file://") + resource.GetPath().GetString() + String(kHelpPage));
        return true;
    }
    old_browser(optype, main, group, property);
    return true;
}

}  // namespace
