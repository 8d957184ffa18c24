// Atoms and lists: GeAtom, GeListNode, GeListHead, BaseList2D, the node data base class NodeData,
// AliasTrans and AtomArray.
#pragma once

#include "api_data.h"

class BaseDocument;
class Description;
class GeListHead;
class GeListNode;
class NodeData;
struct IconData;  // api_dialog.h

// One branch of a node: a list that hangs below it beside its children (a material's shaders).
struct BranchInfo {
    GeListHead* head = nullptr;
    String name;  // empty when the branch has no name
    Int32 id = 0;
};

// Every object of the host. Each atom gets a serial number from a process-wide counter when it is
// made; the live-atom table maps serials to atoms until the atom is destroyed.
class GeAtom {
public:
    GeAtom(const GeAtom&) = delete;
    GeAtom& operator=(const GeAtom&) = delete;
    virtual ~GeAtom();

    Int32 GetType() const { return type_; }
    // True for the atom's own type and for the families it belongs to (Xbase, Mbase,
    // Tbaselist2d, Tgelisthead, ...).
    bool IsInstanceOf(Int32 type) const;
    // A copy of the atom (children and branches too, unless the flags say otherwise). Every
    // copied node is entered into trn, which can then re-point links to the copies.
    GeAtom* GetClone(Int32 flags, AliasTrans* trn) const;
    // Hands the message to the node's NodeData::Message.
    bool Message(Int32 type, void* data = nullptr);
    // Sends the message along a route (MULTIMSG_ROUTE_DOWN: the atom, its children and its
    // branches, depth first); answers true when any receiver answered true.
    bool MultiMessage(Int32 flags, Int32 type, void* data);
    // Parameter access through the node data first, then the node's container (first level).
    // Setting through the host counts as a data change (GetDirty(DIRTYFLAGS_DATA) rises).
    bool SetParameter(const DescID& id, const GeData& data, Int32 flags);
    bool GetParameter(const DescID& id, GeData& data, Int32 flags);

    UInt64 GetSerial() const { return serial_; }

protected:
    explicit GeAtom(Int32 type);

private:
    friend class HostAtoms;  // the host kit's access to the live-atom table and the node kind
    Int32 type_;
    std::uint8_t kind_ = 0;  // the host's own classification of the node, set when it is made
    bool named_ = false;     // a BaseList2D
    UInt64 serial_;
};

class GeListNode : public GeAtom {
public:
    GeListNode* GetNext() const { return next_; }
    GeListNode* GetPred() const { return prev_; }
    GeListNode* GetDown() const { return down_; }
    GeListNode* GetDownLast() const { return down_last_; }
    GeListNode* GetUp() const { return up_; }
    // The head of the list that holds this node's topmost ancestor; null when not in a list.
    GeListHead* GetListHead() const;
    // The document this node belongs to, through its lists and parents; null when none.
    BaseDocument* GetDocument() const;

    // Each insertion first removes this node from where it is. The node then belongs to the list.
    void InsertBefore(GeListNode* bl);
    void InsertAfter(GeListNode* bl);
    void InsertUnder(GeListNode* bl);      // as first child
    void InsertUnderLast(GeListNode* bl);  // as last child
    // Takes the node out of its list; the caller owns it afterwards.
    void Remove();

    // The node's branches, at most max of them; answers how many were filled.
    Int32 GetBranchInfo(BranchInfo* info, Int32 max, Int32 flags) const;

    NodeData* GetNodeData() const { return node_data_; }
    template <class T>
    T* GetNodeData() const {
        return static_cast<T*>(node_data_);
    }

protected:
    explicit GeListNode(Int32 type);
    ~GeListNode() override;

private:
    friend class GeListHead;
    friend class HostNodes;  // the host kit: creation, destruction and list plumbing
    GeListNode* next_ = nullptr;
    GeListNode* prev_ = nullptr;
    GeListNode* up_ = nullptr;
    GeListNode* down_ = nullptr;
    GeListNode* down_last_ = nullptr;
    GeListHead* head_ = nullptr;  // set on the nodes that sit directly in a list head
    NodeData* node_data_ = nullptr;
};

class GeListHead : public GeListNode {
public:
    static GeListHead* Alloc();
    static void Free(GeListHead*& head);  // frees every node of the list too

    GeListNode* GetFirst() const { return first_; }
    GeListNode* GetLast() const { return last_; }
    GeListNode* GetParent() const { return parent_; }
    void SetParent(GeListNode* parent) { parent_ = parent; }
    void InsertFirst(GeListNode* node);
    void InsertLast(GeListNode* node);
    void FlushAll();  // frees every node of the list

    GeListHead();
    ~GeListHead() override;

private:
    friend class GeListNode;
    friend class HostNodes;
    GeListNode* first_ = nullptr;
    GeListNode* last_ = nullptr;
    GeListNode* parent_ = nullptr;
};

// Bits of BaseList2D.
enum : Int32 {
    BIT_ACTIVE = 2,
    BIT_FOLDED = 64,     // a node whose rows the shader list shows folded
    BIT_OPEN = 1 << 10,  // a node whose rows are unfolded in tree views
};

// A named node with a container: every document, material, shader, scene hook, render setting.
class BaseList2D : public GeListNode {
public:
    // Makes a node of a registered type and initialises it; null for an unknown type, a failed
    // allocation or a failed NodeData::Init.
    static BaseList2D* Alloc(Int32 type);
    // Frees the node (removing it from its list first) with its children and branches.
    static void Free(BaseList2D*& node);

    const String& GetName() const { return name_; }
    void SetName(const String& name) { name_ = name; }

    // Direct access: writes here do not count as changes until SetDirty(DIRTYFLAGS_DATA).
    BaseContainer* GetDataInstance() { return &data_; }
    const BaseContainer* GetDataInstance() const { return &data_; }
    BaseContainer GetData() const { return data_; }
    void SetData(const BaseContainer& bc);  // counts as a change

    bool GetBit(Int32 mask) const { return (bits_ & mask) != 0; }
    void SetBit(Int32 mask) { bits_ |= mask; }
    void DelBit(Int32 mask) { bits_ &= ~mask; }
    void ToggleBit(Int32 mask) { bits_ ^= mask; }
    Int32 GetAllBits() const { return bits_; }
    void SetAllBits(Int32 bits) { bits_ = bits; }

    // Change counters: DIRTYFLAGS_DATA rises on every data change made through the host.
    UInt32 GetDirty(Int32 flags) const;
    void SetDirty(Int32 flags);

    // Asks the host to open the node's editor (recorded; headless hosts open no window).
    bool Edit();
    // The node's icon file, from the resource of the type that registered it; empty when none.
    Filename GetIconFile() const;
    // The node's icon as the interface draws it (the icon file's picture, loaded once per type);
    // false when the node's type has none.
    bool GetIcon(IconData* icon) const;

    // Fills description with the node's full description: its NodeData::GetDDescription, and the
    // static description of its type when that did not load one. flags are passed through.
    bool GetDescription(Description* description, Int32 flags);

protected:
    explicit BaseList2D(Int32 type);
    ~BaseList2D() override;

private:
    friend class HostNodes;
    String name_;
    BaseContainer data_;
    Int32 bits_ = 0;
    UInt32 dirty_data_ = 0;
};

// The callbacks of a node type; the host keeps one object per node. Defaults are the host's.
class NodeData {
public:
    virtual ~NodeData() = default;
    virtual bool Init(GeListNode* node);
    virtual void Free(GeListNode* node);
    virtual bool Message(GeListNode* node, Int32 type, void* data);
    virtual bool CopyTo(NodeData* dest, GeListNode* snode, GeListNode* dnode, Int32 flags,
                        AliasTrans* trn);
    // Default: loads the node type's static description unless flags already say it is loaded.
    virtual bool GetDDescription(GeListNode* node, Description* description, Int32& flags);
    // Parameter hooks; the default handles nothing (flags unchanged), so the container is used.
    virtual bool GetDParameter(GeListNode* node, const DescID& id, GeData& data, Int32& flags);
    virtual bool SetDParameter(GeListNode* node, const DescID& id, const GeData& data,
                               Int32& flags);
    virtual bool GetDEnabling(GeListNode* node, const DescID& id, const GeData& data, Int32 flags,
                              const BaseContainer* itemdesc);
    // The node's branches; the default has none.
    virtual Int32 GetBranchInfo(GeListNode* node, BranchInfo* info, Int32 max, Int32 flags);

    GeListNode* Get() const { return node_; }

private:
    friend class HostNodes;
    GeListNode* node_ = nullptr;
};

// Set by a NodeData::GetDParameter / SetDParameter that handled the parameter itself.
enum : Int32 {
    DESCFLAGS_GET_PARAM_GET = 2,
    DESCFLAGS_SET_PARAM_SET = 2,
};

// Re-points links inside clones to the clones of their targets.
class AliasTrans {
public:
    static AliasTrans* Alloc();
    static void Free(AliasTrans*& trn);
    bool Init(const BaseDocument* doc);
    // Re-points every link inside the copies made with this table whose target was copied too.
    // connect_old_goals: links to targets that were not copied keep pointing at them.
    void Translate(bool connect_old_goals);

    // Host side: GetClone enters each original and its copy.
    void Add(const GeAtom* original, GeAtom* copy);

    AliasTrans();
    ~AliasTrans();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class AtomArray {
public:
    static AtomArray* Alloc();
    static void Free(AtomArray*& arr);
    Int32 GetCount() const { return static_cast<Int32>(atoms_.size()); }
    GeAtom* GetIndex(Int32 i) const;
    bool Append(GeAtom* atom);
    void Flush() { atoms_.clear(); }

private:
    std::vector<GeAtom*> atoms_;
};
