// Document edits of action files: load, save, set, press, execute, undo, redo, print, delete,
// insert, drop, remove_entry and replace.
#include <ostream>
#include <vector>

#include "action_steps.h"
#include "api_description.h"
#include "api_material.h"
#include "api_plugin.h"
#include "core/kit_document.h"

namespace qhost {

namespace {

// Sets a parameter as the interface does: records the node, sets the value, then message 19.
// The caller holds the undo step open.
bool SetAsInterface(BaseList2D* node, const DescID& id, const GeData& value) {
    // A refused value ends here, so the node gets no message about a change that did not happen;
    // callers turn the false into their own error text.
    if (!node->SetParameter(id, value, 0)) return false;
    DescriptionPostSetValue post;
    // The message carries a pointer to the caller's id, which stays valid because the message is
    // handled before this function returns.
    post.descid = &id;
    node->Message(MSG_DESCRIPTION_POSTSETPARAMETER, &post);
    return true;
}

// The initial values of a new node of type that a step's "data" gives, checked as the loader
// checks a file's values.
bool StepData(const Session& session, Int32 type, const kit::Json& step, BaseContainer* out,
              std::string* why) {
    // A step without "data" is valid and leaves the container empty, so the new node keeps the
    // values it was allocated with.
    if (!step.contains("data")) return true;
    for (const auto& [text, value] : step["data"].items()) {
        Int32 id = 0;
        GeData data;
        // The key text is resolved against the node type first, because both the check and the
        // parsing below need the numeric id.
        if (!kit::ParseParameterKey(type, text, &id, why)) {
            *why = "data/" + text + ": " + *why;
            return false;
        }
        // The value is parsed after it has been allowed, and either call may fail. Both leave
        // their reason in why, which then gets the entry's name in front, as in "data/KEY:
        // reason".
        if (!StepValueAllowed(session, type, id, value, why) ||
            !kit::ParseParameterValue(type, id, value, Resolver(session), &data, why)) {
            *why = "data/" + text + ": " + *why;
            return false;
        }
        // Entries before a faulty one are already in out when this function fails, so callers must
        // drop the container on false, as insert and replace do.
        out->SetData(id, data);
    }
    return true;
}

// Wraps a node as a link value, the form in which drop and replace hand a shader to
// SetAsInterface.
GeData LinkTo(const BaseList2D* node) {
    BaseLink link;
    link.SetLink(node);
    return GeData(link);
}

}  // namespace

// The new scene is loaded completely before the session changes: if loading fails, the current
// document and its keys stay as they were.
bool Load(Session& session, const kit::Json& step, std::string* why) {
    const std::filesystem::path file = ReadPath(session, step["file"].get<std::string>());
    BaseDocument* doc = kit::LoadScene(Filename(String(file.string())), why, nullptr, true);
    if (!doc) return false;
    // Adopt frees the previous document, so node pointers taken from it must not be used after
    // this step.
    session.Adopt(doc);
    return true;
}

// The file name goes to the save call as the step wrote it, without the ReadPath lookup that load
// uses for its file.
bool Save(Session& session, const kit::Json& step, std::string* why) {
    if (!NeedDocument(session, why)) return false;
    return kit::SaveScene(session.doc, Filename(String(step["file"].get<std::string>())), why);
}

bool Set(Session& session, const kit::Json& step, std::string* why) {
    DescID id;
    GeData value;
    // One call finds the node, the parameter and the parsed value; if it fails, no undo step has
    // been opened yet that would need closing.
    BaseList2D* node = StepValue(session, step, &id, &value, why);
    if (!node) return false;
    // As the interface does it: one undo step, the value, then the node hears that it was set.
    BaseDocument* doc = session.doc;
    doc->StartUndo();
    // The node is recorded before its value changes, since a change record has to hold the old
    // state for undo to bring back.
    doc->AddUndo(UNDOTYPE_CHANGE, node);
    const bool set = SetAsInterface(node, id, value);
    // The undo step is closed whether or not the value was taken, so a failed set cannot leave it
    // open for later edits to fall into.
    doc->EndUndo();
    EventAdd();
    if (!set) *why = "the node did not take the value";
    return set;
}

// Acts like a click on a button of the node's interface: the node gets the command message with
// the button's id. No undo step is opened here, and success means that the message was sent, not
// that the node acted on it.
bool Press(Session& session, const kit::Json& step, std::string* why) {
    BaseList2D* node = StepNode(session, step, why);
    DescID id;
    if (!node || !StepParameter(node, step, &id, why)) return false;
    DescriptionCommand command;
    command.id = id;
    node->Message(MSG_DESCRIPTION_COMMAND, &command);
    EventAdd();
    return true;
}

bool Execute(Session& session, const kit::Json&, std::string* why) {
    if (!NeedDocument(session, why)) return false;
    // Nodes made since the last announcement must hear that they are in the document before the
    // passes run, because the passes may already rely on what they set up then.
    session.AnnounceNew();
    // The three true values run animation, expressions and caches. On failure the recalculation
    // message below is not posted.
    if (!session.doc->ExecutePasses(nullptr, true, true, true, 0)) {
        *why = "the document's execution failed";
        return false;
    }
    // As the host tells its windows after it recalculated the document: what the scene hooks
    // changed (a link shader following its shader's place) shows.
    kit::PostCoreMessage(EVMSG_DOCUMENTRECALCULATED);
    return true;
}

bool Undo(Session& session, const kit::Json&, std::string* why) {
    if (!NeedDocument(session, why)) return false;
    // An empty undo history is a failed step, so an action file that undoes more often than it
    // edited stops here.
    if (!session.doc->DoUndo()) {
        *why = "there is nothing to undo";
        return false;
    }
    // As after the host's undo command: the open windows hear of the change.
    EventAdd();
    return true;
}

// Mirror of Undo: it works as long as undone steps are left to bring back, and otherwise fails the
// step.
bool Redo(Session& session, const kit::Json&, std::string* why) {
    if (!NeedDocument(session, why)) return false;
    if (!session.doc->DoRedo()) {
        *why = "there is nothing to redo";
        return false;
    }
    EventAdd();
    return true;
}

namespace {

// The node and what hangs below it, one line each, indented by depth.
void PrintTree(const Session& session, const BaseList2D* node, int depth, std::ostream& out) {
    // Two spaces per level. A material printed at depth 1 starts at column 2, its branch title at
    // column 4, and the nodes in that branch, at depth 3, at column 6.
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    out << indent << node->GetName().GetStd() << " (" << kit::TypeSymbol(node->GetType()) << ")\n";
    // Children come before branches: objects hang below their parent, while things such as a
    // material's shaders sit in a branch with its own list head.
    for (GeListNode* child = node->GetDown(); child; child = child->GetNext())
        PrintTree(session, static_cast<BaseList2D*>(child), depth + 1, out);
    BranchInfo branches[8];
    const Int32 count = node->GetBranchInfo(branches, 8, 0);
    for (Int32 i = 0; i < count; ++i) {
        // Branches without a head or without nodes are left out, so no title stands without lines
        // below it.
        if (!branches[i].head || !branches[i].head->GetFirst()) continue;
        out << indent << "  [" << kit::BranchKey(branches[i]) << "]\n";
        for (GeListNode* n = branches[i].head->GetFirst(); n; n = n->GetNext())
            PrintTree(session, static_cast<BaseList2D*>(n), depth + 2, out);
    }
}

}  // namespace

// Has two forms: without "node" it prints the trees of the three document lists, with "node" the
// path, type and stored values of that one node.
bool Print(Session& session, const kit::Json& step, std::string* why) {
    if (!NeedDocument(session, why)) return false;
    std::ostream& out = *session.out;
    if (!step.contains("node")) {
        for (const char* list : {"materials", "objects", "render_settings"}) {
            out << list << "\n";
            std::vector<BaseList2D*> nodes;
            // The names are compared as std::string because list is a char pointer, and == on
            // pointers would compare addresses instead of text.
            if (std::string(list) == "materials")
                for (GeListNode* n = session.doc->GetFirstMaterial(); n; n = n->GetNext())
                    nodes.push_back(static_cast<BaseList2D*>(n));
            else if (std::string(list) == "objects")
                for (GeListNode* n = session.doc->GetFirstObject(); n; n = n->GetNext())
                    nodes.push_back(static_cast<BaseList2D*>(n));
            else
                for (GeListNode* n = session.doc->GetFirstRenderData(); n; n = n->GetNext())
                    nodes.push_back(static_cast<BaseList2D*>(n));
            // Just the top-level nodes were collected; PrintTree goes down to the rest. Depth 1
            // sets them in below the list's name, which is printed even when the list is empty.
            for (const BaseList2D* node : nodes) PrintTree(session, node, 1, out);
        }
        return true;
    }
    const BaseList2D* node = StepNode(session, step, why);
    if (!node) return false;
    out << kit::NodePath(session.doc, node) << " (" << kit::TypeSymbol(node->GetType()) << ")\n";
    // Reads the node's container, so the output lists the values stored there, in container order.
    const BaseContainer* bc = node->GetDataInstance();
    for (Int32 i = 0; i < bc->GetCount(); ++i) {
        const Int32 id = bc->GetIndexId(i);
        out << "  " << kit::ParameterKey(node->GetType(), id) << " = "
            << Shown(session, node, id, *bc->GetIndexData(i)) << "\n";
    }
    return true;
}

bool Delete(Session& session, const kit::Json& step, std::string* why) {
    BaseList2D* node = StepNode(session, step, why);
    if (!node) return false;
    BaseDocument* doc = session.doc;
    // The list head and its owner are looked up while the node is still linked; after Remove and
    // Free there would be no way to reach them.
    GeListHead* head = node->GetListHead();
    GeListNode* owner = head ? head->GetParent() : nullptr;
    doc->StartUndo();
    // The deletion is recorded while the node is still in its place, which undo needs to put it
    // back. Without a record the node is left untouched rather than lost for good.
    const bool recorded = doc->AddUndo(UNDOTYPE_DELETE, node);
    if (recorded) {
        node->Remove();
        BaseList2D::Free(node);
    }
    doc->EndUndo();
    if (!recorded) {
        *why = "the deletion could not be recorded for undo; nothing was deleted";
        return false;
    }
    // A node that lived in another node's branch, such as a shader in a material, leaves an owner
    // that must refresh. For the document's own lists the owner is the document, and EventAdd is
    // enough.
    if (owner && owner != doc) owner->Message(MSG_UPDATE);
    EventAdd();
    return true;
}

namespace {

// The list that an insert step's "into" names: a document list, or a node followed by one of its
// lists ("materials/Mat/shaders", "<key>/children").
struct Target {
    // The last part of "into". It selects among the document lists when owner is null and names
    // the list in error messages.
    std::string list;
    BaseList2D* owner = nullptr;  // null: one of the document's lists
    // Null together with a set owner means the owner's children.
    GeListHead* head = nullptr;   // a branch of owner
};

// Splits at the last slash, since the node's path may contain slashes itself:
// "materials/Mat/shaders" gives the owner "materials/Mat" and the list "shaders". Without a slash
// the text must be one of the three document lists.
bool FindTarget(const Session& session, const std::string& into, Target* target, std::string* why) {
    const std::size_t slash = into.rfind('/');
    target->list = slash == std::string::npos ? into : into.substr(slash + 1);
    if (slash == std::string::npos) {
        if (into == "materials" || into == "objects" || into == "render_settings") return true;
        *why = "cannot insert into " + Quoted(into) +
               " (materials, objects, render_settings or <node>/<list>)";
        return false;
    }
    target->owner = session.FindNode(into.substr(0, slash), why);
    if (!target->owner) return false;
    // Children are not a branch, so head stays null and InsertInto puts the node directly below
    // the owner.
    if (target->list == "children") return true;
    BranchInfo branches[8];
    const Int32 count = target->owner->GetBranchInfo(branches, 8, 0);
    for (Int32 i = 0; i < count; ++i)
        if (branches[i].head && kit::BranchKey(branches[i]) == target->list)
            target->head = branches[i].head;
    if (target->head) return true;
    // Collects the lists this node does have, so that a misspelt name gets a fitting suggestion.
    std::vector<std::string> lists{"children"};
    for (Int32 i = 0; i < count; ++i)
        if (branches[i].head) lists.push_back(kit::BranchKey(branches[i]));
    *why = kit::TypeSymbol(target->owner->GetType()) + " has no list " + Quoted(target->list) +
           kit::DidYouMean(target->list, lists);
    return false;
}

// Links an unplaced node into the target list, behind after or else at the end. The places that
// return false come before any linking, so the caller still owns the node then and can free it.
bool InsertInto(Session& session, const Target& target, BaseList2D* node, BaseList2D* after,
                std::string* why) {
    BaseDocument* doc = session.doc;
    if (after) {
        // In a branch, a nested node has the same list head as the top-level ones, so the head
        // alone is not enough: after must also have no parent. For children, after must sit
        // directly below the owner.
        const bool same_list =
            target.head ? after->GetListHead() == target.head && !after->GetUp()
                        : (target.owner ? after->GetUp() == target.owner : !after->GetUp());
        if (!same_list) {
            *why = "the node to insert after is not in " + Quoted(target.list);
            return false;
        }
    }
    if (target.head) {
        if (after)
            node->InsertAfter(after);
        else
            target.head->InsertLast(node);
    } else if (target.owner) {
        if (after)
            node->InsertAfter(after);
        else
            node->InsertUnderLast(target.owner);
    } else if (target.list == "materials") {
        // The type is checked before the cast below, which does no check of its own.
        if (!node->IsInstanceOf(Mbase)) {
            *why = kit::TypeSymbol(node->GetType()) + " is not a material";
            return false;
        }
        // Inserting with a null predecessor puts a material first, so without "after" the loop
        // walks to the last one. With materials A, B and C it stops at C; in an empty list pred
        // stays null and the node becomes the first.
        BaseMaterial* pred = static_cast<BaseMaterial*>(after);
        if (!pred)
            for (pred = doc->GetFirstMaterial(); pred && pred->GetNext(); pred = pred->GetNext()) {
            }
        doc->InsertMaterial(static_cast<BaseMaterial*>(node), pred);
    } else if (target.list == "objects") {
        BaseList2D* pred = after;
        if (!pred)
            for (pred = doc->GetFirstObject(); pred && pred->GetNext();
                 pred = static_cast<BaseList2D*>(pred->GetNext())) {
            }
        doc->InsertObject(node, pred);
    } else {
        // FindTarget lets just three document lists through, so what is left here is
        // "render_settings".
        if (!node->IsInstanceOf(Trenderdata)) {
            *why = kit::TypeSymbol(node->GetType()) + " is not render settings";
            return false;
        }
        RenderData* pred = static_cast<RenderData*>(after);
        if (!pred)
            for (pred = doc->GetFirstRenderData(); pred && pred->GetNext();
                 pred = pred->GetNext()) {
            }
        doc->InsertRenderData(static_cast<RenderData*>(node), pred);
    }
    return true;
}

}  // namespace

// Type, target, predecessor, key and values are checked before the node is allocated, so those
// errors need no cleanup. From then on the node belongs to this function until InsertInto has
// linked it.
bool Insert(Session& session, const kit::Json& step, std::string* why) {
    if (!NeedDocument(session, why)) return false;
    const Int32 type = kit::FindTypeBySymbol(step["type"].get<std::string>());
    if (type == 0) {
        *why = "unknown node type " + Quoted(step["type"].get<std::string>()) +
               kit::ClosestTypeHint(step["type"].get<std::string>());
        return false;
    }
    Target target;
    if (!FindTarget(session, step["into"].get<std::string>(), &target, why)) return false;
    BaseList2D* after = nullptr;
    if (step.contains("after") &&
        !(after = session.FindNode(step["after"].get<std::string>(), why)))
        return false;
    std::string key;
    if (step.contains("key")) {
        key = step["key"].get<std::string>();
        // A key that is given must be new and not empty; leaving "key" out is fine and makes a
        // node without one.
        if (key.empty() || session.HasKey(key)) {
            *why = "the key " + Quoted(key) + " is empty or taken";
            return false;
        }
    }
    BaseContainer values;
    if (!StepData(session, type, step, &values, why)) return false;
    BaseList2D* node = BaseList2D::Alloc(type);
    if (!node) {
        *why = "a node of type " + kit::TypeSymbol(type) + " could not be made";
        return false;
    }
    node->SetName(String(step.value("name", std::string())));
    // The values were checked by StepData and go straight into the container, without the set
    // messages that SetAsInterface sends for an edit.
    for (Int32 i = 0; i < values.GetCount(); ++i)
        node->GetDataInstance()->SetData(values.GetIndexId(i), *values.GetIndexData(i));
    if (!InsertInto(session, target, node, after, why)) {
        BaseList2D::Free(node);
        return false;
    }
    BaseDocument* doc = session.doc;
    doc->StartUndo();
    // A new node is recorded after its insertion, the reverse of a deletion: undo takes it out of
    // the place it has by now.
    doc->AddUndo(UNDOTYPE_NEW, node);
    doc->EndUndo();
    // The key is registered last, so a failed insert leaves the name free.
    if (!key.empty()) session.AddKey(key, node);
    if (target.owner) target.owner->Message(MSG_UPDATE);
    EventAdd();
    return true;
}

namespace {

// Puts a shader that is in no document into node's shader list (a material's) or below node.
void PlaceShader(BaseList2D* node, BaseShader* shader) {
    if (node->IsInstanceOf(Mbase)) {
        // Walks to the end of the material's shader list so that the new shader is appended; with
        // no shaders, last is null and it becomes the first.
        BaseShader* last = static_cast<BaseMaterial*>(node)->GetFirstShader();
        while (last && last->GetNext()) last = static_cast<BaseShader*>(last->GetNext());
        static_cast<BaseMaterial*>(node)->InsertShader(shader, last);
    } else {
        shader->InsertUnderLast(node);
    }
}

// The node a drop step drops: a node of the document ("element"), or a new shader of a type
// ("type"), which the caller then owns.
BaseList2D* DropElement(const Session& session, const kit::Json& step, bool* made,
                        std::string* why) {
    *made = false;
    // The two sides are equal when both members are given or both are missing; either way it is
    // unclear what to drop.
    if (step.contains("element") == step.contains("type")) {
        *why = "a drop step has exactly one of \"element\" (a node) and \"type\" (a new shader)";
        return nullptr;
    }
    if (step.contains("element")) return session.FindNode(step["element"].get<std::string>(), why);
    const Int32 type = kit::FindTypeBySymbol(step["type"].get<std::string>());
    BaseList2D* node = type ? BaseList2D::Alloc(type) : nullptr;
    // Covers three cases: an unknown name (type 0), a failed allocation, and a node that is no
    // shader, which has to be freed here. The hint for a similar name is added just for the
    // unknown name.
    if (!node || !node->IsInstanceOf(Xbase)) {
        if (node) BaseList2D::Free(node);
        *why = Quoted(step["type"].get<std::string>()) + " is no shader type" +
               (type ? std::string() : kit::ClosestTypeHint(step["type"].get<std::string>()));
        return nullptr;
    }
    node->SetName(String(step.value("name", std::string())));
    *made = true;
    return node;
}

}  // namespace

bool Drop(Session& session, const kit::Json& step, std::string* why) {
    BaseList2D* node = StepNode(session, step, why);
    DescID id;
    if (!node || !StepParameter(node, step, &id, why)) return false;
    bool made = false;
    BaseList2D* element = DropElement(session, step, &made, why);
    if (!element) return false;
    return DropOnField(session, node, id, element, made, step.value("key", std::string()), why);
}

// Drops element on a field in two phases: the node is first asked whether it accepts, then the
// link is made inside one undo step. When made is true this function owns the new shader, and
// either places it in the document or frees it.
bool DropOnField(Session& session, BaseList2D* node, const DescID& id, BaseList2D* element,
                 bool made, const std::string& key, std::string* why) {
    DescriptionCheckDragAndDrop check;
    check.id = id;
    check.element = element;
    node->Message(MSG_DESCRIPTION_CHECKDRAGANDDROP, &check);
    // A refusal is a valid outcome of a drop, not an error: it is printed, the document stays
    // unedited by this function, and the action file goes on.
    if (!check.result) {
        if (made) BaseList2D::Free(element);
        GePrint("drop refused");
        return true;
    }
    BaseDocument* doc = session.doc;
    // Read before anything is edited. A new shader is offered through MSG_INITIALCHANNEL just when
    // the field was empty; a filled field has its link replaced below.
    const bool empty = !node->GetDataInstance()->GetLink(id[0].id, doc);
    doc->StartUndo();
    doc->AddUndo(UNDOTYPE_CHANGE, node);
    bool taken = false;
    if (made && empty) {
        // A new shader into an empty field: the node may take it in itself.
        InitialChannelData initial;
        initial.shader = static_cast<BaseShader*>(element);
        node->Message(MSG_INITIALCHANNEL, &initial);
        // The message's return value is not used. Whether the node took the shader shows in the
        // shader itself: once it is in a tree it has a parent or a list head.
        taken = element->GetUp() || element->GetListHead();
    }
    if (!taken) {
        // The new shader is placed before the link is set, so the node finds it in the document
        // when it hears of the new value.
        if (made) PlaceShader(node, static_cast<BaseShader*>(element));
        if (!SetAsInterface(node, id, LinkTo(element))) {
            // A shader made for this drop is unlinked and freed again; an existing node of the
            // document is left where it is.
            if (made) {
                element->Remove();
                BaseList2D::Free(element);
            }
            doc->EndUndo();
            *why = "the node did not take the link";
            return false;
        }
    }
    if (made) {
        // Recorded once the shader has its final place, whether the node took it in or PlaceShader
        // put it there.
        doc->AddUndo(UNDOTYPE_NEW, element);
        if (!key.empty()) session.AddKey(key, element);
    }
    doc->EndUndo();
    node->Message(MSG_UPDATE);
    EventAdd();
    return true;
}

bool RemoveEntry(Session& session, const kit::Json& step, std::string* why) {
    BaseList2D* node = StepNode(session, step, why);
    DescID id;
    if (!node || !StepParameter(node, step, &id, why)) return false;
    DescriptionDelEntry entry;
    entry.id = id;
    session.doc->StartUndo();
    // The node removes the entry itself while handling the message below, so its state has to be
    // recorded before that.
    session.doc->AddUndo(UNDOTYPE_CHANGE, node);
    node->Message(MSG_DESCRIPTION_REMOVE_ENTRY, &entry);
    session.doc->EndUndo();
    EventAdd();
    return true;
}

bool Replace(Session& session, const kit::Json& step, std::string* why) {
    BaseList2D* node = StepNode(session, step, why);
    DescID id;
    if (!node || !StepParameter(node, step, &id, why)) return false;
    const Int32 type = kit::FindTypeBySymbol(step["type"].get<std::string>());
    // Checked before anything is built or changed, so a taken key leaves the document as it was.
    if (step.contains("key") && session.HasKey(step["key"].get<std::string>())) {
        *why = "the key " + Quoted(step["key"].get<std::string>()) + " is taken";
        return false;
    }
    BaseDocument* doc = session.doc;
    // The Xbase filter makes a link to something other than a shader count as none, so replace
    // cannot delete such a node.
    BaseList2D* old = node->GetDataInstance()->GetLink(id[0].id, doc, Xbase);
    if (!old) {
        *why = "the field holds no shader to replace";
        return false;
    }
    BaseContainer values;
    // An unknown type skips the values, because their keys cannot be resolved without one; the
    // test after allocation then reports the type.
    if (type && !StepData(session, type, step, &values, why)) return false;
    BaseList2D* shader = type ? BaseList2D::Alloc(type) : nullptr;
    if (!shader || !shader->IsInstanceOf(Xbase)) {
        if (shader) BaseList2D::Free(shader);
        *why = Quoted(step["type"].get<std::string>()) + " is no shader type" +
               (type ? std::string() : kit::ClosestTypeHint(step["type"].get<std::string>()));
        return false;
    }
    shader->SetName(String(step.value("name", std::string())));
    for (Int32 i = 0; i < values.GetCount(); ++i)
        shader->GetDataInstance()->SetData(values.GetIndexId(i), *values.GetIndexData(i));
    // One undo step: the old shader goes, the new one takes its place in the list and the field.
    doc->StartUndo();
    // As in Delete, the old shader is recorded while still in its list. If that fails, the undo
    // step is closed and the new shader, not yet in the document, is freed.
    if (!doc->AddUndo(UNDOTYPE_DELETE, old)) {
        doc->EndUndo();
        BaseList2D::Free(shader);
        *why = "the deletion could not be recorded for undo; nothing was replaced";
        return false;
    }
    // Inserting before the old shader keeps its position: A, old, C becomes A, new, old, C and,
    // after the removal, A, new, C.
    shader->InsertBefore(old);
    old->Remove();
    BaseList2D::Free(old);
    doc->AddUndo(UNDOTYPE_NEW, shader);
    // The node's change is recorded before its link is set to the new shader, within the same undo
    // step as the exchange in the list.
    doc->AddUndo(UNDOTYPE_CHANGE, node);
    SetAsInterface(node, id, LinkTo(shader));
    doc->EndUndo();
    if (step.contains("key")) session.AddKey(step["key"].get<std::string>(), shader);
    node->Message(MSG_UPDATE);
    EventAdd();
    return true;
}

}  // namespace qhost
