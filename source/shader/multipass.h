// The multipass shader's model of the render settings' multipass entries: the check boxes that
// tick entries, the numbering of new entries, and the state that a render reads.
#pragma once

#include <algorithm>
#include <optional>

#include "api_description.h"
#include "api_multipass.h"

// Multipass entry types that the plug-in works with, and what its entries keep.
enum : Int32 {
    MULTIPASS_TYPE_OBJECTBUFFER = 110,
    MULTIPASS_TYPE_POSTEFFECT = 999,
    MULTIPASS_ENTRY_SHADER = 1029419,  // a link to the multipass shader that made the entry
};

// Check-box IDs: object buffer N has N + 2004, post-effect entry M has M + 3004, whatever the
// number's sign or size; none for other types and for numbers whose ID would leave the Int32
// range. Whether an entry gets its check box depends on the other entries too (ClearCheckBoxes).
std::optional<Int32> CheckBoxId(Int32 type, Int32 number);

// A set of ticked numbers that a render asks about for every sample: filled once when the render
// is prepared, it answers in one look at a table when the numbers lie within a short range (as
// entries numbered 1, 2, 3, ... do), else by a binary search of the sorted numbers.
class TickedNumbers {
public:
    static constexpr Int32 kMaxNumbers = 256;
    static constexpr Int32 kTableSpan = 1024;

    // The first kMaxNumbers of the count numbers make the set.
    void Fill(const Int32* numbers, Int32 count);
    bool Has(Int32 number) const {
        const auto offset = static_cast<UInt64>(Int64{number} - lowest_);
        if (table_span_ > 0) return offset < table_span_ && table_[offset];
        return std::binary_search(sorted_, sorted_ + count_, number);
    }

private:
    Int64 lowest_ = 0;
    UInt64 table_span_ = 0;  // 0: the sorted numbers answer
    bool table_[kTableSpan] = {};
    Int32 sorted_[kMaxNumbers] = {};
    Int32 count_ = 0;
};

class MultipassStates {
public:
    static constexpr Int32 kMaxObjectNumbers = 128;
    static constexpr Int32 kMaxPostNumbers = 256;

    // One check box per object-buffer and post-effect entry of the top level of doc's active
    // render settings.
    void FillDescription(BaseDocument* doc, Description* description);
    // Sets a true Boolean in used under the number of every entry of the type: first, its
    // successors and their child lists at any depth.
    static void GetMultipassBufferNumbers(MultipassObject* first, BaseContainer* used, Int32 type);
    // The smallest number of 1 or more that no entry of the type carries, at any depth.
    static Int32 GetFreeBufferNumber(MultipassObject* first, Int32 type);
    // Modes and switches from the shader's container; the ticked top-level entries of doc's
    // active render settings, each number once, in list order, as many as the lists hold.
    void Load(const BaseContainer* shader_data, BaseDocument* doc);

    Int32 post_mode = 0;
    Int32 object_mode = 1;
    Int32 object_numbers[kMaxObjectNumbers] = {};
    Int32 object_count = 0;
    Int32 object_invert = 0;
    Int32 post_numbers[kMaxPostNumbers] = {};
    Int32 post_count = 0;
    Int32 post_invert = 0;
    Int32 output_mode = 0;
    Int32 output_invert = 0;
    // The numbers above as sets, for the samples.
    TickedNumbers object_ticked;
    TickedNumbers post_ticked;
};

// Calls fn for first, its successors and every entry of their child lists, parents first,
// without recursion (child lists may be of any depth).
template <class Fn>
void ForEachMultipassEntry(MultipassObject* first, Fn&& fn) {
    GeListNode* node = first;
    while (node) {
        fn(static_cast<MultipassObject*>(node));
        if (node->GetDown()) {
            node = node->GetDown();
            continue;
        }
        while (node && !node->GetNext()) node = node->GetUp();
        if (node) node = node->GetNext();
    }
}
