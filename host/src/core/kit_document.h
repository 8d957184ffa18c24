// Kit-internal parts of documents: the document's branches, the keys of its scene file and the
// queue of core messages.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_document.h"

namespace kit {

// A scene file's keys, sorted, each with a link to its node.
using KeyList = std::vector<std::pair<std::string, BaseLink>>;
// The link of key in keys; null when no node has it.
const BaseLink* FindKey(const KeyList& keys, std::string_view key);
class UndoStack;
}  // namespace kit

class HostDocuments {
public:
    static kit::UndoStack& Undo(BaseDocument& doc);
    // The document's lists as branches: materials, objects, render settings, scene hooks.
    static Int32 GetBranchInfo(const BaseDocument& doc, BranchInfo* info, Int32 max);
    // The keys that the document's scene file gave its nodes, each with a link to its node: a save
    // writes them again. Links follow a node through undo, which brings nodes back by serial.
    static kit::KeyList& FileKeys(BaseDocument& doc);
    static const kit::KeyList& FileKeys(const BaseDocument& doc);
};

namespace kit {

// Branch IDs of a document's lists.
enum : Int32 {
    DOCUMENT_BRANCH_MATERIALS = 1,
    DOCUMENT_BRANCH_OBJECTS = 2,
    DOCUMENT_BRANCH_RENDERDATA = 3,
    DOCUMENT_BRANCH_SCENEHOOKS = 4,
};

// Opens an undo follow-up on the document for as long as it lives: what the document's nodes
// record with no undo group open joins the last step (see UndoStack).
class UndoFollowUp {
public:
    explicit UndoFollowUp(BaseDocument& doc);
    ~UndoFollowUp();
    UndoFollowUp(const UndoFollowUp&) = delete;
    UndoFollowUp& operator=(const UndoFollowUp&) = delete;

private:
    UndoStack& undo_;
};

// Queues a core message for the host's dialogs; a message already waiting is not queued twice.
void PostCoreMessage(Int32 id);
// The queued core messages in the order they were posted; the queue is empty afterwards.
std::vector<Int32> TakeCoreMessages();

}  // namespace kit
