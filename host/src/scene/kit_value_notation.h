// The value notation of scene files, read and written in one place so that the two cannot drift:
// container entries keyed by parameter symbols or IDs, plain values, vectors and the tagged values
// ({"link": ...}, {"file": ...}, {"container": ...}, {"raw": ...}). qhost's actions read values
// through the same functions (kit_scene.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/kit_resource.h"
#include "scene/kit_file_place.h"
#include "scene/kit_json_text.h"
#include "scene/kit_scene.h"

namespace kit::scene {

// The version of the format that this host reads and writes.
inline constexpr Int32 kFormatVersion = 1;

// A decimal 32-bit integer, nothing before or after it.
bool ParseInt32(const std::string& text, Int32* out);
// A JSON integer that fits 32 bits.
bool JsonInt32(const Json& value, Int32* out);

// The data type that a described parameter's value must have; 0 when the parameter is not
// described or its kind holds no checked value (groups, buttons, texts).
Int32 DescribedType(const ResParameter* param);

// The keys of a container entry in a file: an ID (a symbol at a node's top level) and, for the
// second and later entries with the same ID, "#n".
struct EntryKey {
    Int32 id = 0;
    Int32 occurrence = 1;  // n of "#n"
};

// A node type (0: none, for inner containers) with its description, looked up once: finding a
// type's description costs far more than searching it, and a file asks for every entry.
struct TypeDescription {
    explicit TypeDescription(Int32 t = 0)
        : type(t), res(t ? DescriptionResourceOfType(t) : nullptr) {}
    const ResParameter* Find(Int32 id) const { return res ? res->FindById(id) : nullptr; }
    const ResParameter* Find(std::string_view symbol) const {
        return res ? res->FindBySymbol(symbol) : nullptr;
    }

    Int32 type;
    const DescriptionResource* res;
};

// The entry that a key of a container in a file names; false with *why for a key that names none
// (for an unknown symbol, with a hint naming the type's closest symbol, if one is close).
bool ReadEntryKey(const TypeDescription& desc, const std::string& text, EntryKey* key,
                  std::string* why);

// A value for a parameter whose values have data type `described` (0: any).
bool ReadValue(const Json& value, Int32 described, const LinkResolver& resolve, const Place& where,
               GeData* out, Fault* fault);
// The entries of a container, keyed as desc's type names them (no type: by ID). Two keys for one
// entry (a symbol and its ID, "1" and "01") are refused as a key twice is, and so is an "ID#n"
// that does not follow n - 1 entries of its ID.
bool ReadContainer(const Json& entries, const TypeDescription& desc, Int32 container_id,
                   const LinkResolver& resolve, const Place& where, BaseContainer* out,
                   Fault* fault);

// Whether a number lies within what its parameter allows (minimum, maximum, cycle values); false
// with *why when not.
bool WithinBounds(const ResParameter& param, const Json& value, std::string* why);

// Writes the name of a link's target (a text, or null for none).
using TargetNamer = std::function<void(const BaseLink& link, JsonText* out)>;

// A value in the notation that ReadValue reads; false with *why for a value that has none.
// Addresses (DA_POINTER) are left out by the callers.
bool WriteValue(const GeData& data, Int32 described, const TargetNamer& name, JsonText* out,
                std::string* why);
// The entries of a container, keyed by the symbols of res (a node's own container) or by their
// IDs; the second and later entries of one ID get "#n". An address (a callback installed for one
// render) means nothing in another run and is left out.
bool WriteContainer(const BaseContainer& bc, const DescriptionResource* res,
                    const TargetNamer& name, JsonText* out, std::string* why);

}  // namespace kit::scene
