// The value notation: how container entries and values are read from a file and written to it.
#include "scene/kit_value_notation.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "api_material.h"
#include "core/kit_registry.h"
#include "core/kit_text.h"

namespace kit {

namespace scene {

// Accepts an optional minus sign and decimal digits, nothing else: no plus sign, no spaces.
// Leading zeros pass, so "007" gives 7. *out is written only on success.
bool ParseInt32(const std::string& text, Int32* out) {
    // Eleven characters are the length of "-2147483648", the longest 32-bit value without extra
    // zeros. The cap also keeps the Int64 sum below from overflowing, as it never sees more than
    // eleven digits.
    if (text.empty() || text.size() > 11) return false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    // A lone "-" has no digits and would otherwise come out as 0.
    if (i == text.size()) return false;
    Int64 value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    if (text[0] == '-') value = -value;
    // The range is tested after the sign is applied, because the negative side reaches one
    // further: "-2147483648" passes and "2147483648" does not.
    if (value < std::numeric_limits<Int32>::min() || value > std::numeric_limits<Int32>::max())
        return false;
    *out = static_cast<Int32>(value);
    return true;
}

bool JsonInt32(const Json& value, Int32* out) {
    // The unsigned case must come first. is_number_integer() is true for unsigned numbers too, and
    // reading 18446744073709551615 as a signed 64-bit value would turn it into -1, which passes
    // the range test below.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<Int32>::max())) return false;
        *out = static_cast<Int32>(v);
        return true;
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < std::numeric_limits<Int32>::min() || v > std::numeric_limits<Int32>::max())
            return false;
        *out = static_cast<Int32>(v);
        return true;
    }
    // Numbers with a fraction part end here, even whole ones: 3.0 is a float to the JSON library
    // and is refused.
    return false;
}

// The result is what Fits compares a stored value with. 0 means that nothing is known or expected,
// and then every stored type is accepted, so a null param is a valid argument.
Int32 DescribedType(const ResParameter* param) {
    if (!param) return 0;
    switch (param->kind) {
        case ParamKind::Long:
        case ParamKind::Popup:
            return DA_LONG;
        case ParamKind::Bool:
            return DTYPE_BOOL;
        case ParamKind::Real:
            return DA_REAL;
        case ParamKind::Color:
        case ParamKind::Vector:
            return DA_VECTOR;
        case ParamKind::String:
            return DA_STRING;
        case ParamKind::Filename:
            return DA_FILENAME;
        case ParamKind::Link:
        // A shader link parameter expects an ordinary link. A ShaderLinkData value has the type
        // CUSTOMDATA_SHADERLINK, which does not fit it, and so travels under "raw".
        case ParamKind::ShaderLink:
            return DA_ALIASLINK;
        case ParamKind::Container:
            return DA_CONTAINER;
        case ParamKind::Group:
        case ParamKind::Button:
        case ParamKind::Separator:
        case ParamKind::StaticText:
            return 0;
    }
    return 0;
}

namespace {

// The qualified call reaches the overload for a parameter, whose name this one hides from ordinary
// lookup in here. An ID without a description gives a null parameter and so 0.
Int32 DescribedType(Int32 type, Int32 id) { return scene::DescribedType(FindParameter(type, id)); }

// --- Parameter descriptions ----------------------------------------------------------------------

// Whether a value of data type `stored` suits a parameter whose values have data type `described`.
bool Fits(Int32 described, Int32 stored) {
    // An empty value suits every parameter, which is why null can be written for any of them.
    if (described == 0 || stored == DA_NIL) return true;
    // Booleans are kept as integers, so any integer fits here, not just 0 and 1. WriteValue relies
    // on this to keep a value such as 5 in a Boolean parameter.
    if (described == DTYPE_BOOL) return stored == DA_LONG;
    return described == stored;
}

std::string DataTypeName(Int32 type) {
    switch (type) {
        case DA_NIL:
            return "nothing";
        case DA_LONG:
            return "an integer";
        case DTYPE_BOOL:
            return "a Boolean";
        case DA_REAL:
            return "a real number";
        case DA_VECTOR:
            return "a vector";
        case DA_STRING:
            return "a text";
        case DA_FILENAME:
            return "a file name";
        case DA_ALIASLINK:
            return "a link";
        case DA_CONTAINER:
            return "a container";
        case CUSTOMDATA_SHADERLINK:
            return "a shader link";
        default:
            return "data type " + std::to_string(type);
    }
}

// A bound of a parameter as the file writes it.
std::string BoundText(const GeData& bound) {
    // The JSON dump gives the short form of a real number, 0.1, where std::to_string would give
    // 0.100000.
    return bound.GetType() == DA_LONG ? std::to_string(bound.GetLong())
                                      : Json(bound.GetReal()).dump();
}

// A cycle's values with their names: "0 PNG, 1 TIFF (8 bits)".
std::string CycleText(const ResParameter& param) {
    std::string out;
    for (const auto& [value, name] : param.cycle)
        out += (out.empty() ? "" : ", ") + std::to_string(value) + " " + name.text.GetStd();
    return out;
}

bool ReadLinkTarget(const Json& value, const LinkResolver& resolve, const Place& where,
                    BaseLink* link, Fault* fault) {
    // null leaves *link as the caller made it, which for both callers is a new link without a
    // target.
    if (value.is_null()) return true;
    if (!value.is_string()) {
        *fault = {where, "a link names a node key (or is null)"};
        return false;
    }
    GeAtom* target = nullptr;
    std::string why;
    if (!resolve(value.get_ref<const std::string&>(), &target, &why)) {
        *fault = {where, why};
        return false;
    }
    link->SetLink(target);
    return true;
}

// Faults and the values that are no container are read out of line: the texts of their messages
// would otherwise take room in the frame of every level of a deeply nested file.
[[gnu::noinline]] bool TypeFault(Int32 described, Int32 found, const Place& where, Fault* fault) {
    *fault = {where, "expected " + DataTypeName(described) + ", found " + DataTypeName(found)};
    return false;
}

// {"link": ...}, {"shaderlink": ...}, {"file": ...} or {"raw": value} (a value kept with another
// type than its parameter's description says).
[[gnu::noinline]] bool ReadTaggedLeaf(const Json& value, Int32 described,
                                      const LinkResolver& resolve, const Place& where, GeData* out,
                                      Fault* fault) {
    // Each form is matched with its exact size, so an object with a key too many ends in the fault
    // at the bottom instead of having that key ignored.
    if (value.size() == 1 && value.contains("link")) {
        BaseLink link;
        if (!ReadLinkTarget(value["link"], resolve, At(where, "link"), &link, fault)) return false;
        *out = GeData(link);
    } else if (value.size() == 1 && value.contains("shaderlink")) {
        ShaderLinkData data;
        if (!ReadLinkTarget(value["shaderlink"], resolve, At(where, "shaderlink"), &data.link,
                            fault))
            return false;
        *out = GeData(data);
    } else if (value.size() == 1 && value.contains("file")) {
        if (!value["file"].is_string()) {
            *fault = {At(where, "file"), "a file name must be a text"};
            return false;
        }
        *out = GeData(Filename(String(value["file"].get<std::string>())));
    } else if (value.size() == 1 && value.contains("raw")) {
        // Returns at once, past the check at the end: the point of "raw" is that its value need
        // not fit, and the inner read gets 0 as its described type for the same reason.
        return ReadValue(value["raw"], 0, resolve, At(where, "raw"), out, fault);
    } else {
        *fault = {where,
                  "an object value must be one of {\"link\": ...}, {\"shaderlink\": ...}, "
                  "{\"file\": ...}, {\"container\": ..., \"id\": ...}, {\"raw\": ...}"};
        return false;
    }
    // TypeFault always returns false, so this reads as "fits, or report that it does not". The two
    // other uses of this form work the same way.
    return Fits(described, out->GetType()) || TypeFault(described, out->GetType(), where, fault);
}

[[gnu::noinline]] bool IdFault(const Place& where, Fault* fault) {
    *fault = {At(where, "id"), "a container's ID must be a 32-bit integer"};
    return false;
}

// {"container": ..., "id": n}, read into the value's own container: a copy per level would make
// nesting quadratic.
bool ReadContainerValue(const Json& value, Int32 described, const LinkResolver& resolve,
                        const Place& where, GeData* out, Fault* fault) {
    // A missing "id" means 0. WriteValue leaves the key out for exactly that ID, so both
    // directions agree.
    Int32 id = 0;
    if (value.contains("id") && !JsonInt32(value["id"], &id)) return IdFault(where, fault);
    *out = GeData(BaseContainer());
    BaseContainer* bc = out->GetContainer();
    if (!bc) {
        *fault = {where, "out of memory"};
        return false;
    }
    // The empty description goes with the null resource that WriteValue passes to WriteContainer:
    // entries of an inner container are spelled by number, not by symbol.
    if (!ReadContainer(value["container"], TypeDescription(), id, resolve, At(where, "container"),
                       bc, fault))
        return false;
    // The type is judged only after the entries are read, so a fault inside the container is
    // reported before the fact that no container belongs here.
    return Fits(described, DA_CONTAINER) || TypeFault(described, DA_CONTAINER, where, fault);
}

// Only "container" alone or together with "id" counts as a container. Something like {"container":
// {}, "name": 1} goes on to ReadTaggedLeaf, which matches no form and reports the allowed ones.
bool ReadTagged(const Json& value, Int32 described, const LinkResolver& resolve, const Place& where,
                GeData* out, Fault* fault) {
    if (value.contains("container") &&
        (value.size() == 1 || (value.size() == 2 && value.contains("id"))))
        return ReadContainerValue(value, described, resolve, where, out, fault);
    return ReadTaggedLeaf(value, described, resolve, where, out, fault);
}

// Whether a value is written as a plain JSON value rather than an object or an array.
bool PlainValue(const GeData& data, Int32 described) {
    // The answer must agree with what WriteValue does for the same arguments, since the writers
    // choose the one-line layout from it before the value is written.
    const Int32 stored = data.GetType();
    if (!Fits(described, stored)) return false;  // {"raw": ...}
    switch (stored) {
        case DA_NIL:
        case DA_LONG:
        case DA_REAL:
        case DA_STRING:
            return true;
        // Without a file name parameter to tell it from a text, a file name is written as {"file":
        // ...}, which is an object.
        case DA_FILENAME:
            return described == DA_FILENAME;
        default:
            return false;
    }
}

// Whether the entry that key names comes in its turn: the first of its ID unless it is "ID#n",
// which follows n - 1 entries of the ID. false with *why for a key that names an entry again.
[[gnu::noinline]] bool InTurn(const BaseContainer& bc, const EntryKey& key, const std::string& text,
                              std::string* why) {
    Int32 earlier = 0;
    // The count is needed only when the ID is already there; for a new ID earlier stays 0 and only
    // the plain key passes. With two entries of ID 1000 present, earlier is 2 and only "1000#3" is
    // in turn.
    if (bc.GetDataPointer(key.id))
        for (Int32 i = 0; i < bc.GetCount(); ++i) earlier += bc.GetIndexId(i) == key.id;
    if (key.occurrence == earlier + 1) return true;
    // This also catches a parameter named once by symbol and once by number: the keys differ as
    // JSON but give the same ID.
    if (key.occurrence == 1)
        *why = "the key " + Quoted(text) + " names the entry " + std::to_string(key.id) +
               " again (a key twice)";
    else
        *why = "the key " + Quoted(text) + " follows " + std::to_string(earlier) +
               " entries of ID " + std::to_string(key.id) +
               " (a repeated entry is written ID#2, ID#3, ... after ID)";
    return false;
}

// A value that is no object: null, a Boolean, a number, a text or a vector.
[[gnu::noinline]] bool ReadPlain(const Json& value, Int32 described, const Place& where,
                                 GeData* out, Fault* fault) {
    std::string found;
    // The order of the tests matters for numbers only: whole numbers are taken first, so that the
    // 32-bit check applies to them and the float branch sees just those written with a fraction or
    // exponent.
    if (value.is_null()) {
        *out = GeData();
    } else if (value.is_boolean()) {
        *out = GeData::FromBool(value.get<bool>());
        found = "a Boolean";
    } else if (value.is_number_integer()) {
        Int32 v = 0;
        // The limit holds for real parameters as well, because it is checked before the
        // conversion: 3000000000 is refused there, while 3000000000.0 is read as a float.
        if (!JsonInt32(value, &v)) {
            *fault = {where, "the integer does not fit 32 bits"};
            return false;
        }
        // An integer is a fine way to write a whole real number.
        *out = described == DA_REAL ? GeData(static_cast<Float>(v)) : GeData(v);
        found = "an integer";
    } else if (value.is_number_float()) {
        *out = GeData(value.get<Float>());
        found = "a real number";
    } else if (value.is_string()) {
        // A text and a file name look the same in the file; only the described type decides which
        // of the two is stored. With nothing described it stays a text.
        const String text(value.get<std::string>());
        *out = described == DA_FILENAME ? GeData(Filename(text)) : GeData(text);
        found = "a text";
    } else if (value.is_array()) {
        // The size is tested first, so the three elements exist when they are looked at. Whole and
        // fractional numbers may be mixed, as in [0, 1.5, 2].
        if (value.size() != 3 || !value[0].is_number() || !value[1].is_number() ||
            !value[2].is_number()) {
            *fault = {where, "a vector is an array of three numbers"};
            return false;
        }
        *out = GeData(Vector(value[0].get<Float>(), value[1].get<Float>(), value[2].get<Float>()));
        found = "a vector";
    }
    // The message names what the file shows, not the stored data type, so that a Boolean in the
    // wrong place is called a Boolean and not an integer. A whole number suits a real parameter,
    // but 2.0 does not suit an integer one.
    if (Fits(described, out->GetType())) return true;
    *fault = {where, "expected " + DataTypeName(described) + ", found " + found};
    return false;
}

}  // namespace

// Splits off an occurrence after "#", then takes the rest as a number or as a symbol of the type.
// Without "#" the occurrence stays as the caller's EntryKey has it. On failure *key may be partly
// filled.
[[gnu::noinline]] bool ReadEntryKey(const TypeDescription& desc, const std::string& text,
                                    EntryKey* key, std::string* why) {
    const Int32 type = desc.type;
    std::string base = text;
    const std::size_t hash = text.find('#');
    if (hash != std::string::npos) {
        Int32& occurrence = key->occurrence;
        // All that follows the first "#" must be one number, so "1000#2#3" fails. "#1" is refused
        // because the first entry of an ID is written without a suffix.
        if (!ParseInt32(text.substr(hash + 1), &occurrence) || occurrence < 2) {
            *why =
                "bad entry key " + Quoted(text) + " (a repeated entry is written ID#2, ID#3, ...)";
            return false;
        }
        base = text.substr(0, hash);
    }
    // Numbers come before symbols and are accepted for every type, described or not.
    // WriteContainer and ParameterKey depend on this, as they fall back to the number for an ID
    // without a description.
    if (ParseInt32(base, &key->id)) return true;
    if (type != 0) {
        if (const ResParameter* param = desc.Find(base)) {
            key->id = param->id;
            return true;
        }
        // The symbols are gathered only once the lookup has failed, just for the suggestion in the
        // message.
        std::vector<std::string> symbols;
        if (desc.res)
            for (const ResParameter& p : desc.res->parameters) symbols.push_back(p.symbol);
        *why = "unknown parameter " + Quoted(base) + " of " + TypeSymbol(type) +
               DidYouMean(base, symbols);
    } else {
        *why = "bad entry key " + Quoted(base) + " (entries of an inner container are numbered)";
    }
    return false;
}

// Reads the entries one by one into *out and calls itself through ReadValue for inner containers.
// It stops at the first fault, and *out then keeps the ID and the entries read up to there.
bool ReadContainer(const Json& entries, const TypeDescription& desc, Int32 container_id,
                   const LinkResolver& resolve, const Place& where, BaseContainer* out,
                   Fault* fault) {
    if (!entries.is_object()) {
        *fault = {where, "a container's entries must be an object"};
        return false;
    }
    out->SetId(container_id);
    for (const auto& [text, value] : entries.items()) {
        const Place at = At(where, text);
        EntryKey key;
        // The helpers fill in only the reason; the place is added here, where the path to the
        // entry is known. ReadValue sets both itself, since its fault may lie deeper.
        if (!ReadEntryKey(desc, text, &key, &fault->why)) {
            fault->where = at;
            return false;
        }
        // The check looks at what *out holds so far, so it has to run before the entry is
        // inserted.
        if (!InTurn(*out, key, text, &fault->why)) {
            fault->where = at;
            return false;
        }
        GeData data;
        if (!ReadValue(value, DescribedType(desc.Find(key.id)), resolve, at, &data, fault))
            return false;
        // Moved in, not copied: a copy per level would make nested containers quadratic.
        if (GeData* added = out->InsData(key.id, GeData())) *added = std::move(data);
    }
    return true;
}

// An object is always a tagged form, never a bare container, so that a container can carry its ID
// and a link or file name can be told from a text.
bool ReadValue(const Json& value, Int32 described, const LinkResolver& resolve, const Place& where,
               GeData* out, Fault* fault) {
    if (value.is_object()) return ReadTagged(value, described, resolve, where, out, fault);
    return ReadPlain(value, described, where, out, fault);
}

// Expects a number: get<double>() throws for a text or an object. ValueAllowed calls it only after
// is_number(). Bounds are inclusive.
bool WithinBounds(const ResParameter& param, const Json& value, std::string* why) {
    const std::string shown = value.dump();
    if (param.kind == ParamKind::Popup && value.is_number_integer()) {
        // Compared in 64 bits, so that a large integer is not cut down to a valid choice:
        // 4294967296 must not match 0.
        for (const auto& [v, name] : param.cycle)
            if (value.get<Int64>() == v) return true;
        *why = "the value " + shown + " is not one of the values of " + param.symbol + " (" +
               CycleText(param) + ")";
        return false;
    }
    if (param.kind != ParamKind::Long && param.kind != ParamKind::Real) return true;
    const double v = value.get<double>();
    // A bound may be stored as an integer or as a real number. Both are compared as double, which
    // holds every 32-bit integer exactly.
    const auto bound = [](const GeData& b) {
        return b.GetType() == DA_LONG ? static_cast<double>(b.GetLong()) : b.GetReal();
    };
    // An empty bound means that there is no limit on that side.
    if (param.min.GetType() != DA_NIL && v < bound(param.min)) {
        *why = "the value " + shown + " is below the minimum of " + param.symbol + ", " +
               BoundText(param.min);
        return false;
    }
    if (param.max.GetType() != DA_NIL && v > bound(param.max)) {
        *why = "the value " + shown + " is above the maximum of " + param.symbol + ", " +
               BoundText(param.max);
        return false;
    }
    return true;
}

// Writes straight into *out, so after a return of false the text holds a part of the value and
// must be thrown away.
bool WriteValue(const GeData& data, Int32 described, const TargetNamer& name, JsonText* out,
                std::string* why) {
    const Int32 stored = data.GetType();
    if (!Fits(described, stored)) {
        // The inner value is judged and written with 0 as its described type, so the nested call
        // cannot come back to this branch. A text in an integer parameter becomes {"raw": "abc"}
        // on one line; a file name there becomes {"raw": {"file": ...}} in the open layout.
        const bool line = PlainValue(data, 0);
        line ? out->OpenLine("raw") : (out->Open('{'), out->Key("raw"));
        const bool ok = WriteValue(data, 0, name, out, why);
        line ? out->CloseLine() : out->Close('}');
        return ok;
    }
    switch (stored) {
        case DA_NIL:
            out->Null();
            return true;
        case DA_LONG:
            // Only 0 and 1 become false and true. Any other integer in a Boolean parameter is
            // written as a number, as turning it into true would lose the value.
            if (described == DTYPE_BOOL && (data.GetLong() == 0 || data.GetLong() == 1))
                out->Boolean(data.GetLong() != 0);
            else
                out->Integer(data.GetLong());
            return true;
        case DA_REAL:
            // JSON has no spelling for infinity or NaN, so the write fails with a reason instead
            // of storing something else.
            if (!std::isfinite(data.GetReal())) {
                *why = "a real number that is not finite cannot be written";
                return false;
            }
            out->Real(data.GetReal());
            return true;
        case DA_VECTOR: {
            const Vector v = data.GetVector();
            if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
                *why = "a vector that is not finite cannot be written";
                return false;
            }
            out->Numbers<double>({v.x, v.y, v.z});
            return true;
        }
        case DA_STRING:
            out->Text(data.GetString().GetStd());
            return true;
        case DA_FILENAME:
            if (described == DA_FILENAME) {
                out->Text(data.GetFilename().GetString().GetStd());
            } else {
                out->OpenLine("file");
                out->Text(data.GetFilename().GetString().GetStd());
                out->CloseLine();
            }
            return true;
        case DA_CONTAINER: {
            const BaseContainer* bc = data.GetContainer();
            out->Open('{');
            if (bc->GetId() != 0) {
                out->Key("id");
                out->Integer(bc->GetId());
            }
            out->Key("container");
            const bool ok = WriteContainer(*bc, nullptr, name, out, why);
            out->Close('}');
            return ok;
        }
        case DA_ALIASLINK:
            out->OpenLine("link");
            name(*data.GetBaseLink(), out);
            out->CloseLine();
            return true;
        case CUSTOMDATA_SHADERLINK: {
            const auto* sl =
                static_cast<const ShaderLinkData*>(data.GetCustomDataType(CUSTOMDATA_SHADERLINK));
            out->OpenLine("shaderlink");
            // A missing link is written as null, which ReadLinkTarget reads as a link without a
            // target.
            sl ? name(sl->link, out) : out->Null();
            out->CloseLine();
            return true;
        }
        default:
            *why = "a value of data type " + std::to_string(stored) + " cannot be written";
            return false;
    }
}

// With a null res every key is a number. The container's own ID is not written here: WriteValue
// does that for inner containers, and other callers have to keep it themselves.
bool WriteContainer(const BaseContainer& bc, const DescriptionResource* res,
                    const TargetNamer& name, JsonText* out, std::string* why) {
    Int32 written = 0, last = 0;
    // Pointer entries mean nothing outside the running program and are left out throughout. They
    // must not be counted either, or a container with one plain value and one pointer would lose
    // its one-line form.
    for (Int32 i = 0; i < bc.GetCount(); ++i)
        if (bc.GetIndexData(i)->GetType() != DA_POINTER) ++written, last = i;
    // Entries mostly follow the description's order: each search starts after the last found.
    std::size_t next = 0;
    // The search wraps around, so order affects only its speed. With five parameters and next at
    // 3, an ID at index 1 is found after looking at 3, 4, 0 and 1, and next becomes 2. An empty
    // list skips the loop and with it the division by zero.
    const auto param = [res, &next](Int32 id) -> const ResParameter* {
        const std::size_t count = res ? res->parameters.size() : 0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t at = (next + k) % count;
            if (res->parameters[at].id == id) {
                next = at + 1;
                return &res->parameters[at];
            }
        }
        return nullptr;
    };
    // last is meaningful only when something was counted, so the test of written has to come
    // first.
    const bool line = written == 1 &&
                      PlainValue(*bc.GetIndexData(last), DescribedType(param(bc.GetIndexId(last))));
    if (!line) out->Open('{');
    for (Int32 i = 0; i < bc.GetCount(); ++i) {
        const Int32 id = bc.GetIndexId(i);
        const GeData* data = bc.GetIndexData(i);
        if (data->GetType() == DA_POINTER) continue;
        const ResParameter* described = param(id);
        // key is only a view, into the description's symbol or into spelled, so spelled must live
        // until the key is written.
        std::string spelled = described ? std::string() : std::to_string(id);
        std::string_view key = described ? std::string_view(described->symbol) : spelled;
        // Only a later entry of an ID is not the one that a read by ID finds.
        if (bc.GetDataPointer(id) != data) {
            Int32 occurrence = 1;
            // Skipped pointers are not counted, so the suffixes have no gaps and InTurn accepts
            // them on reading. For a pointer and two integers under ID 1000, the first integer
            // gets occurrence 1 and the key "1000", the second "1000#2".
            for (Int32 j = 0; j < i; ++j)
                occurrence += bc.GetIndexId(j) == id && bc.GetIndexData(j)->GetType() != DA_POINTER;
            if (occurrence > 1) {
                // The new text is complete before it replaces spelled, which key may still point
                // into; after that key has to be set again.
                spelled = std::string(key) + "#" + std::to_string(occurrence);
                key = spelled;
            }
        }
        // Symbols are capitals, digits and underscores, IDs digits: no key needs escaping.
        line ? out->OpenLine(key) : out->PlainKey(key);
        // Each level puts its own entry in front of the reason, so a fault in an inner container
        // reads "entry 1000: entry 3: ...".
        if (!WriteValue(*data, DescribedType(described), name, out, why)) {
            *why = "entry " + std::to_string(id) + ": " + *why;
            return false;
        }
    }
    line ? out->CloseLine() : out->Close('}');
    return true;
}

}  // namespace scene

using namespace scene;

// A family given by the parameter itself wins. Without one, a shader link takes shaders, and 0 for
// every other kind means no restriction.
Int32 AcceptedFamily(const ResParameter& param) {
    if (param.accept != 0) return param.accept;
    return param.kind == ParamKind::ShaderLink ? static_cast<Int32>(Xbase) : 0;
}

std::string AcceptedText(Int32 family) {
    switch (family) {
        case 0:
        case Tbaselist2d:
            return "any node";
        case Xbase:
            return "a shader";
        case Mbase:
            return "a material";
        case Obase:
            return "an object";
        case Tscenehook:
            return "a scene hook";
        case Tvideopost:
            return "a video post";
        default:
            return "a node of type " + TypeSymbol(family);
    }
}

namespace {

// The type registered under a name, when exactly one type has that name.
const NodeType* FindNodeTypeByName(const std::string& name) {
    const NodeType* found = nullptr;
    for (const NodeType& type : NodeTypes()) {
        if (type.name.GetStd() != name) continue;
        // A second match makes the name useless as a key, so the result is null rather than
        // whichever type was registered first.
        if (found) return nullptr;
        found = &type;
    }
    return found;
}

}  // namespace

// The counterpart of FindTypeBySymbol: description name first, then the registered name, then the
// number. An unregistered type gives its number.
std::string TypeSymbol(Int32 type) {
    const NodeType* nt = FindNodeType(type);
    if (!nt) return std::to_string(type);
    if (nt->description_name.Content()) return nt->description_name.GetStd();
    // The registered name, when it names this type alone and reads as no number.
    const std::string name = nt->name.GetStd();
    Int32 number = 0;
    // The name is looked up again to prove that it leads back to this type. It fails if two types
    // share it or if it is another type's description name; a name such as "123" would be read as
    // an ID. The number is used in those cases.
    if (!name.empty() && !ParseInt32(name, &number) && FindTypeBySymbol(name) == type) return name;
    return std::to_string(type);
}

Int32 FindTypeBySymbol(const std::string& symbol) {
    Int32 id = 0;
    // Text that reads as a number is never tried as a name, so an unregistered ID gives 0 at once.
    if (ParseInt32(symbol, &id)) return FindNodeType(id) ? id : 0;
    if (const NodeType* nt = FindNodeTypeByDescription(symbol)) return nt->id;
    const NodeType* nt = FindNodeTypeByName(symbol);
    return nt ? nt->id : 0;
}

std::string ClosestTypeHint(const std::string& symbol) {
    std::vector<std::string> symbols;
    for (const NodeType& type : NodeTypes())
        if (type.description_name.Content()) symbols.push_back(type.description_name.GetStd());
    return DidYouMean(symbol, symbols);
}

bool ParseParameterKey(Int32 type, const std::string& key, Int32* id, std::string* why) {
    EntryKey entry;
    // A parameter has a single value, so keys for repeated entries are refused before ReadEntryKey
    // sees them. That path sets no reason, and the general message below fills it in, provided the
    // caller passes *why empty.
    if (key.find('#') != std::string::npos ||
        !ReadEntryKey(TypeDescription(type), key, &entry, why)) {
        if (why->empty()) *why = "bad parameter " + Quoted(key);
        return false;
    }
    *id = entry.id;
    return true;
}

std::string ParameterKey(Int32 type, Int32 id) {
    const ResParameter* param = FindParameter(type, id);
    return param ? param->symbol : std::to_string(id);
}

bool ParseParameterValue(Int32 type, Int32 id, const Json& value, const LinkResolver& resolve,
                         GeData* out, std::string* why) {
    Fault fault;
    // The value starts at an empty place, so a fault in the value itself is reported without a
    // path, and one deeper inside with the path from the value.
    if (ReadValue(value, DescribedType(type, id), resolve, Place(), out, &fault)) return true;
    *why = fault.where.empty() ? fault.why : fault.where + ": " + fault.why;
    return false;
}

// Judges the JSON form alone, without building a value: numbers against the bounds, links against
// the accepted family. All else returns true, so matching the data type is left to
// ParseParameterValue.
bool ValueAllowed(const ResParameter& param, const Json& value, const LinkTargetType& type_of,
                  std::string* why) {
    if (value.is_number()) return scene::WithinBounds(param, value, why);
    if (!value.is_object() || value.size() != 1) return true;
    const Int32 accept = AcceptedFamily(param);
    // The size check above guarantees one member, so begin() can be read without a further test.
    const Json& target = value.begin().value();
    const bool link = value.begin().key() == "link" || value.begin().key() == "shaderlink";
    if (accept == 0 || !link || !target.is_string()) return true;
    const std::string& name = target.get_ref<const std::string&>();
    const Int32 type = type_of(name);
    // Type 0 is taken as unknown and lets the link through; only a known type outside the family
    // is refused.
    if (type == 0 || TypeIsInstanceOf(type, accept)) return true;
    *why = param.symbol + " takes " + AcceptedText(accept) + ", and " + Quoted(name) + " is " +
           TypeSymbol(type);
    return false;
}

// An ID without a description has no limits to break, so every value is allowed.
bool ParameterValueAllowed(Int32 type, Int32 id, const Json& value, const LinkTargetType& type_of,
                           std::string* why) {
    const ResParameter* param = FindParameter(type, id);
    return !param || ValueAllowed(*param, value, type_of, why);
}

bool ParameterValueToJson(Int32 type, Int32 id, const GeData& data, const LinkNamer& name,
                          Json* out, std::string* why) {
    // WriteValue cannot write a pointer and would fail, so it is answered with null before that.
    if (data.GetType() == DA_POINTER) {
        *out = nullptr;
        return true;
    }
    std::string text;
    JsonText writer(&text);
    const TargetNamer namer = [&name](const BaseLink& link, JsonText* o) {
        o->Value(name(link.GetLinkAtom(nullptr)));
    };
    if (!WriteValue(data, DescribedType(type, id), namer, &writer, why)) return false;
    // The writer keeps faults of its own, which WriteValue does not report. They have to be
    // checked before the parse below, which throws on malformed text.
    if (!writer.Fault().empty()) {
        *why = writer.Fault();
        return false;
    }
    // The value's text read back: the notation has one writer.
    *out = Json::parse(text);
    return true;
}

}  // namespace kit
