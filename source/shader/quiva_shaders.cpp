// The plug-in's frame: the entry points, the registration of every plug-in object, the banner,
// and the three host functions that the plug-in replaces (the shader pop-up menu and help).
#include "quiva_shaders.h"

#include <new>
#include <unordered_map>
#include <vector>

#include "description/xlink.h"

GeResource resource;
BaseLink* copy_buffer = nullptr;

namespace {

// The shader that a link reaches in doc; null when it reaches none. Every atom of the shader
// family is a named node.
BaseList2D* LinkedShader(const BaseLink& link, BaseDocument* doc) {
    return static_cast<BaseList2D*>(link.GetLinkAtom(doc, Xbase));
}

// Calls fn for each shader that node's preparation may prepare: its children (a shader's children
// are shaders), the shaders that its container links (a link shader's location is only a place,
// not an input) and, for a layer shader, the shaders of its layers.
template <class Fn>
void ForEachInput(BaseList2D* node, BaseDocument* doc, const Fn& fn) {
    for (GeListNode* child = node->GetDown(); child; child = child->GetNext())
        fn(static_cast<BaseList2D*>(child));
    const bool link_shader = node->GetType() == ID_XLINK;
    BrowseContainer browse(node->GetDataInstance());
    Int32 id = 0;
    GeData* value = nullptr;
    while (browse.GetNext(&id, &value)) {
        const BaseLink* link = value->GetBaseLink();
        if (!link || (link_shader && id == XLINK_LOCATION)) continue;
        if (BaseList2D* shader = LinkedShader(*link, doc)) fn(shader);
    }
    if (node->GetType() != Xlayer) return;
    const auto* layers = static_cast<const LayerShader*>(node);
    for (LayerShaderLayer* layer = layers->GetFirstLayer(); layer; layer = layer->GetNext()) {
        if (layer->GetType() != LayerShaderLayer::TypeShader) continue;
        GeData data;
        if (!layer->GetParameter(LAYER_PARAM_SHADERLINK, data)) continue;
        auto* link = static_cast<ShaderLinkData*>(data.GetCustomDataType(CUSTOMDATA_SHADERLINK));
        if (BaseList2D* shader = link ? LinkedShader(link->link, doc) : nullptr) fn(shader);
    }
}

enum class Found { kNothing, kCycle, kTarget };

// The nodes that a walk met, and whether each is still on its path. Most walks meet a few
// shaders and search a short list; a long list gets an index.
class Seen {
public:
    // Null when the node was not met.
    bool* Find(const GeListNode* node) {
        if (index_.empty()) {
            for (auto& [met, on_path] : list_)
                if (met == node) return &on_path;
            return nullptr;
        }
        const auto it = index_.find(node);
        return it != index_.end() ? &list_[it->second].second : nullptr;
    }
    void Add(const GeListNode* node) {
        list_.emplace_back(node, true);
        if (list_.size() == kListed)
            for (std::size_t i = 0; i < list_.size(); ++i) index_.emplace(list_[i].first, i);
        else if (list_.size() > kListed)
            index_.emplace(node, list_.size() - 1);
    }
    void Clear() {
        list_.clear();
        index_.clear();
    }

private:
    static constexpr std::size_t kListed = 32;
    std::vector<std::pair<const GeListNode*, bool>> list_;
    std::unordered_map<const GeListNode*, std::size_t> index_;
};

// The state of a walk, kept per thread so that a walk allocates only when it meets more shaders
// than any walk before it.
struct Walk {
    struct Frame {
        BaseList2D* node;
        std::size_t next;  // the node's inputs are inputs[next, end)
        std::size_t end;
        std::size_t begin;
    };
    std::vector<BaseList2D*> inputs;
    std::vector<Frame> stack;
    Seen seen;

    void Push(BaseList2D* node, BaseDocument* doc) {
        seen.Add(node);
        const std::size_t begin = inputs.size();
        ForEachInput(node, doc, [this](BaseList2D* input) { inputs.push_back(input); });
        stack.push_back({node, begin, inputs.size(), begin});
    }

    // Depth first from start. Without a target it stops at the first input that leads back onto
    // the path (a cycle); with one, at the target, and cycles do not matter.
    Found From(BaseList2D* start, const GeListNode* target, BaseDocument* doc) {
        if (start == target) return Found::kTarget;
        Found found = Found::kNothing;
        Push(start, doc);
        while (!stack.empty() && found == Found::kNothing) {
            Frame& frame = stack.back();
            if (frame.next == frame.end) {
                *seen.Find(frame.node) = false;
                inputs.resize(frame.begin);
                stack.pop_back();
                continue;
            }
            BaseList2D* input = inputs[frame.next++];
            const bool* on_path = seen.Find(input);
            if (input == target)
                found = Found::kTarget;
            else if (!on_path)
                Push(input, doc);
            else if (*on_path && !target)
                found = Found::kCycle;
        }
        Clear();
        return found;
    }

    void Clear() {
        inputs.clear();
        stack.clear();
        seen.Clear();
    }
};

thread_local Walk walk;

// A walk that runs out of memory answers as if it found what it looked for: the shader then
// renders black, or the drop is refused.
Found WalkFrom(BaseList2D* start, const GeListNode* target, BaseDocument* doc) {
    try {
        return walk.From(start, target, doc);
    } catch (const std::bad_alloc&) {
        walk.Clear();
        return target ? Found::kTarget : Found::kCycle;
    }
}

thread_local int preparing_depth = 0;
thread_local BaseList2D* outermost = nullptr;
thread_local ClonePreparation* innermost_clone = nullptr;

}  // namespace

Preparation::Verdict Preparation::Enter(BaseList2D* node, BaseDocument* doc) {
    if (preparing_depth == 0) {
        if (WalkFrom(node, nullptr, doc) != Found::kNothing) return kCycle;
        outermost = node;
    }
    if (preparing_depth >= kMaxDepth) {
        GePrint(String("(Quiva Link Shader Rendering error. More than ") +
                String::IntToString(kMaxDepth) +
                String(" link and channel shaders in a chain ) :") + outermost->GetName());
        return kTooDeep;
    }
    ++preparing_depth;
    return kGo;
}

void Preparation::Leave() { --preparing_depth; }

ClonePreparation::ClonePreparation(const GeListNode* clone)
    : clone_(clone), outer_(innermost_clone) {
    innermost_clone = this;
}

ClonePreparation::~ClonePreparation() { innermost_clone = outer_; }

bool ClonePreparation::Covers(const GeListNode* node) {
    if (!innermost_clone) return false;
    const GeListNode* top = node;
    while (const GeListNode* up = top->GetUp()) top = up;
    for (const ClonePreparation* p = innermost_clone; p; p = p->outer_)
        if (p->clone_ == top) return true;
    return false;
}

BaseShader* PrepareSource(BaseShader* node, BaseShader* source, const InitRenderStruct& irs,
                          Int32* code) {
    *code = INITRENDERRESULT_OK;
    if (!source || Preparation::Enter(node, irs.doc) != Preparation::kGo) return nullptr;
    *code = source->InitRender(irs);
    Preparation::Leave();
    if (*code == INITRENDERRESULT_OK) return source;
    source->FreeRender();
    return nullptr;
}

void PreparedSource::Release() {
    if (preparations > 1) {
        --preparations;
        return;
    }
    preparations = 0;
    if (shader) shader->FreeRender();
    shader = nullptr;
}

bool LeadsTo(BaseList2D* start, const GeListNode* target, BaseDocument* doc) {
    return WalkFrom(start, target, doc) == Found::kTarget;
}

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

// The entry points and the host functions the plug-in installs answer failure for anything thrown
// inside (a text that cannot be built when memory runs out): no exception crosses into the host.
PLUGIN_EXPORT bool PluginMessage(Int32 id, void* /*data*/) try {
    switch (id) {
        case PLUGINMSG_NOOP:
            return true;
        case PLUGINMSG_INIT_SYS:
            return resource.Init();
        default:
            return false;
    }
} catch (...) {
    return false;
}

PLUGIN_EXPORT bool PluginStart() try {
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
    Register_xmultipass();
    RegisterQuivaMultipassVp();
    return true;
} catch (...) {
    return false;
}

PLUGIN_EXPORT void PluginEnd() try {
    // The replaced host functions stay in place: the host may still call them.
    BaseLink::Free(copy_buffer);
    FreeQuivaMultipassVp();
} catch (...) {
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
                            Int64 param) try {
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
    // A menu that lacks the plug-in's entries (no memory for them) is answered as a failure.
    if (!menu->InsData(0, GeData(String()))) return false;
    if (KeyHeld(KEY_CONTROL) &&
        !menu->InsData(MENU_CLEAR_COUNTS, GeData(GeLoadString(MENU_CLEAR_COUNTS))))
        return false;
    return menu->InsData(MENU_SHADER_LIST, GeData(GeLoadString(STRING_SHADER_LIST))) != nullptr;
} catch (...) {
    return false;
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

// A changed shader's material is told too: its previews show the shader.
void NotifyChanged(BaseList2D* node) {
    node->Message(MSG_UPDATE);
    if (!node->IsInstanceOf(Xbase)) return;
    GeListHead* head = node->GetListHead();
    if (GeListNode* owner = head ? head->GetParent() : nullptr) owner->Message(MSG_UPDATE);
}

// Links the field directly to the shader held in copy_buffer: the shader is shared, not copied.
// A shader that is not in the receiving node's document changes nothing.
void LinkHere(BaseList2D* receiving, const DescID& field, BaseDocument* doc) {
    BaseList2D* shader = copy_buffer->GetLink(doc, Xbase);
    if (!shader) return;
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

bool MyHandleShaderPopup(const BaseContainer& nodes, const DescID& field, Int32 id,
                         Int64 param) try {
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
} catch (...) {
    return false;
}

bool MyCallHelpBrowser(const String& optype, const String& main, const String& group,
                       const String& property) try {
    if (!old_browser) return true;
    if (optype.Compare("XLINK") == 0 || optype.Compare("XCHANNEL") == 0) {
        GeOpenHTML(String("file://") + resource.GetPath().GetString() + String(kHelpPage));
        return true;
    }
    old_browser(optype, main, group, property);
    return true;
} catch (...) {
    return false;
}

}  // namespace
