// A document's undo steps.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "api_document.h"

namespace kit {

class UndoRecord;

// One step per StartUndo/EndUndo group (groups may nest; the outermost one makes the step).
// Records name their nodes by serial, so a record still finds a node that an undo of a deletion
// brought back. Nodes that an undone insertion or a recorded deletion took out of the document
// are parked in their record, hidden from links, and freed with it.
class UndoStack {
public:
    explicit UndoStack(BaseDocument& doc);
    ~UndoStack();
    UndoStack(const UndoStack&) = delete;
    UndoStack& operator=(const UndoStack&) = delete;

    bool Start();
    bool Add(Int32 type, BaseList2D* node);
    bool End();
    bool Undo();
    bool Redo();
    Int32 Count() const { return static_cast<Int32>(done_.size()); }

    // While a follow-up is open, a change recorded with no group open joins the last step: it is
    // the document's answer to that step's edit (a scene hook following it, a node registering
    // itself), so undo and redo take it back and forth with the edit.
    void OpenFollowUp() { ++follow_ups_; }
    void CloseFollowUp() { --follow_ups_; }

    // The oldest steps are dropped beyond this many.
    static constexpr std::size_t kMaxSteps = 1000;

private:
    using Step = std::vector<std::unique_ptr<UndoRecord>>;
    BaseDocument& doc_;
    std::deque<Step> done_;
    std::vector<Step> undone_;
    Step open_;
    Int32 depth_ = 0;
    Int32 follow_ups_ = 0;
};

}  // namespace kit
