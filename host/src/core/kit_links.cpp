// Links between atoms: BaseLink resolves serials through the live-atom table; AliasTrans re-points
// links inside clones to the clones of their targets.
#include <new>
#include <unordered_map>

#include "core/kit_nodes.h"

// ---- BaseLink -----------------------------------------------------------------------------------

BaseLink* BaseLink::Alloc() { return kit::NewOrNull<BaseLink>(); }

void BaseLink::Free(BaseLink*& link) { kit::DeleteAndClear(link); }

void BaseLink::SetLink(const GeAtom* atom) { serial_ = atom ? atom->GetSerial() : 0; }

GeAtom* BaseLink::GetLinkAtom(const BaseDocument* doc, Int32 instance_of) const {
    GeAtom* atom = HostAtoms::Find(serial_);
    if (!atom) return nullptr;
    if (instance_of != 0 && !atom->IsInstanceOf(instance_of)) return nullptr;
    // Every atom is a GeListNode (see kit_atoms.cpp).
    if (doc && static_cast<GeListNode*>(atom)->GetDocument() != doc) return nullptr;
    return atom;
}

BaseList2D* BaseLink::GetLink(const BaseDocument* doc, Int32 instance_of) const {
    return kit::AsNamed(GetLinkAtom(doc, instance_of));
}

// ---- AliasTrans ---------------------------------------------------------------------------------

struct AliasTrans::Impl {
    // Serials rather than addresses: a copy freed before Translate is simply skipped.
    std::unordered_map<UInt64, UInt64> copy_of;  // original -> copy
    std::vector<UInt64> copies;
};

AliasTrans::AliasTrans() : impl_(std::make_unique<Impl>()) {}

AliasTrans::~AliasTrans() = default;

AliasTrans* AliasTrans::Alloc() { return kit::NewOrNull<AliasTrans>(); }

void AliasTrans::Free(AliasTrans*& trn) { kit::DeleteAndClear(trn); }

// Links resolve by serial whatever document their target is in, so the table needs nothing from
// the document.
bool AliasTrans::Init(const BaseDocument*) { return true; }

void AliasTrans::Add(const GeAtom* original, GeAtom* copy) {
    if (!original || !copy) return;
    try {
        impl_->copy_of[original->GetSerial()] = copy->GetSerial();
        impl_->copies.push_back(copy->GetSerial());
    } catch (const std::bad_alloc&) {
        // A pair that cannot be kept leaves that link pointing at the original.
    }
}

namespace {

using CopyMap = std::unordered_map<UInt64, UInt64>;

// The serial a link should carry after translation.
UInt64 Translated(const CopyMap& copy_of, UInt64 serial, bool connect_old_goals) {
    if (serial == 0) return 0;
    auto it = copy_of.find(serial);
    if (it != copy_of.end()) return it->second;
    return connect_old_goals ? serial : 0;
}

void TranslateContainer(BaseContainer& bc, const CopyMap& copy_of, bool connect_old_goals) {
    for (Int32 i = 0; i < bc.GetCount(); ++i) {
        GeData* data = bc.GetIndexData(i);
        switch (data->GetType()) {
            case DA_ALIASLINK: {
                BaseLink link = *data->GetBaseLink();
                link.SetSerial(Translated(copy_of, link.GetSerial(), connect_old_goals));
                *data = GeData(link);
                break;
            }
            case CUSTOMDATA_SHADERLINK: {
                auto* custom =
                    static_cast<ShaderLinkData*>(data->GetCustomDataType(CUSTOMDATA_SHADERLINK));
                if (custom)
                    custom->link.SetSerial(
                        Translated(copy_of, custom->link.GetSerial(), connect_old_goals));
                break;
            }
            case DA_CONTAINER:
                if (BaseContainer* inner = data->GetContainer())
                    TranslateContainer(*inner, copy_of, connect_old_goals);
                break;
            default:
                break;
        }
    }
}

}  // namespace

void AliasTrans::Translate(bool connect_old_goals) {
    for (UInt64 serial : impl_->copies) {
        auto* copy = kit::AsNamed(HostAtoms::Find(serial));
        if (copy) TranslateContainer(*copy->GetDataInstance(), impl_->copy_of, connect_old_goals);
    }
}
