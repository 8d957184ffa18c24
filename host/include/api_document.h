// Documents: BaseDocument with its lists, scene hooks, render settings, execution and undo.
#pragma once

#include "api_atoms.h"

class BaseMaterial;
class BaseShader;
class BaseThread;
class BaseVideoPost;
class MultipassObject;
class RenderData;

struct BaseTime {
    Int64 numerator = 0;
    Int64 denominator = 1;
    Float Get() const {
        return denominator == 0 ? 0.0 : static_cast<Float>(numerator) / denominator;
    }
};

// A scene hook node: one per registered scene hook in every document.
class BaseSceneHook : public BaseList2D {
protected:
    using BaseList2D::BaseList2D;
};

class BaseDocument : public BaseList2D {
public:
    static BaseDocument* Alloc();
    static void Free(BaseDocument*& doc);

    BaseMaterial* GetFirstMaterial() const;
    // Inserts mat after pred, or first when pred is null.
    void InsertMaterial(BaseMaterial* mat, BaseMaterial* pred = nullptr);
    BaseMaterial* GetActiveMaterial() const;
    void SetActiveMaterial(BaseMaterial* mat);

    Filename GetDocumentName() const;
    void SetDocumentName(const Filename& name);
    Filename GetDocumentPath() const;  // the folder of the document file
    void SetDocumentPath(const Filename& path);
    BaseTime GetTime() const;
    void SetTime(const BaseTime& t);

    // The document's node for the scene hook registered under id; null when there is none.
    BaseSceneHook* FindSceneHook(Int32 id) const;
    // Runs the scene hooks by priority (InitSceneHook before the first execution); answers false
    // when a hook failed.
    bool ExecutePasses(BaseThread* bt, bool animation, bool expressions, bool cache, Int32 flags);

    // The scene's objects that the renderer draws (spheres, planes, cameras, lights).
    BaseList2D* GetFirstObject() const;
    void InsertObject(BaseList2D* op, BaseList2D* pred = nullptr);

    RenderData* GetActiveRenderData() const;
    RenderData* GetFirstRenderData() const;
    void InsertRenderData(RenderData* rd, RenderData* pred = nullptr);
    void SetActiveRenderData(RenderData* rd);

    // One undo step per StartUndo/EndUndo group. AddUndo records the node's state before a change
    // (UNDOTYPE_CHANGE*), after its insertion (UNDOTYPE_NEW) or before its removal
    // (UNDOTYPE_DELETE). Each answers false when it cannot be done (AddUndo outside a group).
    // Inside a scene hook's Execute, and in a node's answer to message 14, AddUndo with no group
    // open adds to the last step: the change answers that step's edit and is undone with it.
    bool StartUndo();
    bool AddUndo(Int32 type, BaseList2D* node);
    bool EndUndo();
    bool DoUndo();
    bool DoRedo();
    Int32 GetUndoCount() const;

    BaseDocument();
    ~BaseDocument() override;

private:
    friend class HostDocuments;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Render settings: resolution, output files, the multipass list and the video posts.
class RenderData : public BaseList2D {
public:
    static RenderData* Alloc();
    static void Free(RenderData*& rd);
    RenderData* GetNext() const { return static_cast<RenderData*>(GeListNode::GetNext()); }

    // The top level of the multipass list; entries may hold child lists (GetDown).
    MultipassObject* GetFirstMultipass() const;
    // Inserts obj after pred (at pred's level, top level or child list), or first in the top
    // level when pred is null or not in this list. The list owns obj afterwards; Remove and
    // BaseList2D::Free take entries out again.
    void InsertMultipass(MultipassObject* obj, MultipassObject* pred = nullptr);
    BaseVideoPost* GetFirstVideoPost() const;
    void InsertVideoPost(BaseVideoPost* vp, BaseVideoPost* pred = nullptr);

protected:
    using BaseList2D::BaseList2D;
};

// The active document of the host; null when there is none.
BaseDocument* GetActiveDocument();
void SetActiveDocument(BaseDocument* doc);
// Queues a document-change core message; the host delivers queued messages to its dialogs.
void EventAdd(Int32 flags = 0);

// Core message IDs that EventAdd's queue delivers.
enum : Int32 {
    EVMSG_CHANGE = 604,
    EVMSG_DOCUMENTRECALCULATED = -1008,
};
