// Descriptions: the static description of a node type built from its resource, the dynamic entries
// that nodes add, browsing, and the default description container of each data type.
#include <new>

#include "core/kit_resource.h"

namespace {

// A browse handle: the position of the next entry.
struct BrowseHandle {
    // An index, not an iterator, so a browse survives entries being appended midway and still
    // reaches them.
    std::size_t next = 0;
};

struct TypeDefaults {
    Int32 dtype;
    Int32 gui;
    bool animate;  // parameters without a value (groups, buttons, ...) are never animated
};

// Searched from the top by GetCustomDataTypeDefault, which stops at the first row whose dtype
// matches; a second row for the same type would have no effect.
constexpr TypeDefaults kTypeDefaults[] = {
    {DTYPE_GROUP, kit::CUSTOMGUI_GROUP, false},
    {DTYPE_COLOR, kit::CUSTOMGUI_COLOR, true},
    {DTYPE_SUBCONTAINER, kit::CUSTOMGUI_SUBCONTAINER, false},
    {DTYPE_BUTTON, kit::CUSTOMGUI_BUTTON, false},
    {DTYPE_SEPARATOR, kit::CUSTOMGUI_SEPARATOR, false},
    {DTYPE_STATICTEXT, kit::CUSTOMGUI_STATICTEXT, false},
    {CUSTOMDATA_SHADERLINK, kit::CUSTOMGUI_TEXBOX, true},
    {DA_LONG, kit::CUSTOMGUI_LONG, true},
    {DA_REAL, kit::CUSTOMGUI_REAL, true},
    {DA_VECTOR, kit::CUSTOMGUI_VECTOR, true},
    {DA_STRING, kit::CUSTOMGUI_STRING, true},
    {DA_FILENAME, kit::CUSTOMGUI_FILENAME, true},
    {DA_CONTAINER, kit::CUSTOMGUI_SUBCONTAINER, false},
    {DA_ALIASLINK, kit::CUSTOMGUI_LINKBOX, true},
    {DTYPE_BOOL, CUSTOMGUI_BOOL, true},
};

}  // namespace

Description* Description::Alloc() { return new (std::nothrow) Description(); }

// Takes the pointer by reference to null it, so a second call with the same variable does nothing.
void Description::Free(Description*& desc) {
    delete desc;
    desc = nullptr;
}

// Merges the resource into what is already here: entries with other IDs stay, those with the same
// ID are overwritten. A failure midway returns false but keeps the parameters set so far.
bool Description::LoadDescription(Int32 type) {
    try {
        const kit::DescriptionResource* res = kit::DescriptionResourceOfType(type);
        if (!res) return false;
        for (const kit::ResParameter& p : res->parameters)
            if (!SetParameter(kit::ParameterDescID(*res, p), kit::DescriptionContainer(p),
                              kit::GroupDescID(*res, p)))
                return false;
        return true;
    } catch (...) {
        return false;
    }
}

// Hands out the stored container itself, so writing through the pointer changes the description.
BaseContainer* Description::GetParameterI(const DescID& id, AtomArray* ar) {
    (void)ar;  // the kit's descriptions do not differ between the nodes of a selection
    for (Entry& e : entries_)
        if (e.id == id) return &e.bc;
    return nullptr;
}

// Replaces the entry that has this ID, or appends one, so IDs stay unique. An ID of depth 0 names
// no parameter and is refused.
bool Description::SetParameter(const DescID& id, const BaseContainer& param, const DescID& group) {
    if (id.GetDepth() == 0) return false;
    try {
        for (Entry& e : entries_) {
            if (e.id == id) {
                // Overwriting in place keeps the entry's position in the browse order.
                e.bc = param;
                e.group = group;
                return true;
            }
        }
        entries_.push_back({id, param, group});
        return true;
    } catch (...) {
        return false;
    }
}

void* Description::BrowseInit() { return new (std::nothrow) BrowseHandle(); }

// With two entries, calls see next at 0 and 1 and return true; the third finds 2 >= 2 and returns
// false, leaving id and group untouched. A null handle, as from a failed BrowseInit, ends the
// browse at once.
bool Description::GetNext(void* handle, const BaseContainer** bc, DescID& id, DescID& group) {
    auto* h = static_cast<BrowseHandle*>(handle);
    if (!h || h->next >= entries_.size()) return false;
    const Entry& e = entries_[h->next++];
    if (bc) *bc = &e.bc;
    id = e.id;
    group = e.group;
    return true;
}

void Description::BrowseFree(void*& handle) {
    delete static_cast<BrowseHandle*>(handle);
    handle = nullptr;
}

// A type without a row in the table gets an empty container.
BaseContainer GetCustomDataTypeDefault(Int32 type) {
    BaseContainer bc;
    for (const TypeDefaults& d : kTypeDefaults) {
        if (d.dtype != type) continue;
        bc.SetString(DESC_NAME, String());
        bc.SetString(DESC_SHORT_NAME, String());
        bc.SetBool(DESC_ANIMATE, d.animate);
        bc.SetLong(DESC_CUSTOMGUI, d.gui);
        bc.SetBool(DESC_REMOVEABLE, false);
        break;
    }
    return bc;
}
