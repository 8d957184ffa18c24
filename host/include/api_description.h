// Descriptions and resources: GeResource, GeLoadString, Description, default description
// containers, and the records that come with description messages.
#pragma once

#include "api_atoms.h"

// A plug-in's resources: its string table and description resources under its res/ folder.
class GeResource {
public:
    // Loads the res/ folder of the plug-in that the host is loading now; false when it is missing
    // or a file in it is malformed.
    bool Init();
    bool Init(const Filename& res_dir);
    bool IsLoaded() const { return loaded_; }
    // The string of the table; an empty string when absent.
    const String& LoadString(Int32 id) const;
    const Filename& GetPath() const { return path_; }

private:
    bool loaded_ = false;
    Filename path_;
};

// A text of the string tables of the loaded resources (the newest resource that has the ID);
// an empty string when none has it.
const String& GeLoadString(Int32 id);

// A node type's description: its parameters with their description containers, in order, each
// with the group it belongs to.
class Description {
public:
    static Description* Alloc();
    static void Free(Description*& desc);

    // Adds the static description of a registered node type; false when the type has none.
    bool LoadDescription(Int32 type);
    // The description container of a parameter; null when absent. ar may be null.
    // The answer may be changed in place (e.g. the entries of a drop-down list).
    BaseContainer* GetParameterI(const DescID& id, AtomArray* ar);
    BaseContainer* GetParameter(const DescID& id, AtomArray* ar = nullptr) {
        return GetParameterI(id, ar);
    }
    // Adds or replaces a parameter.
    bool SetParameter(const DescID& id, const BaseContainer& param, const DescID& group);

    // Browsing in order: a handle from BrowseInit, then GetNext until it answers false.
    void* BrowseInit();
    bool GetNext(void* handle, const BaseContainer** bc, DescID& id, DescID& group);
    void BrowseFree(void*& handle);

    Int32 GetCount() const { return static_cast<Int32>(entries_.size()); }

private:
    struct Entry {
        DescID id;
        BaseContainer bc;
        DescID group;
    };
    std::vector<Entry> entries_;
};

// The host's default description container for a data type (keys DESC_NAME, DESC_SHORT_NAME,
// DESC_ANIMATE, DESC_CUSTOMGUI, ...); an empty container for an unknown type.
BaseContainer GetCustomDataTypeDefault(Int32 type);

// Data of MSG_DESCRIPTION_COMMAND.
struct DescriptionCommand {
    DescID id;
};
// Data of MSG_DESCRIPTION_POSTSETPARAMETER.
struct DescriptionPostSetValue {
    const DescID* descid = nullptr;
};
// Data of MSG_DESCRIPTION_REMOVE_ENTRY.
struct DescriptionDelEntry {
    DescID id;
};
// Data of MSG_DESCRIPTION_CHECKDRAGANDDROP: the node answers through result.
struct DescriptionCheckDragAndDrop {
    DescID id;
    GeListNode* element = nullptr;
    bool result = true;
};
