// The parser of description resources and string tables: JSON text in, plain data out. It uses
// nothing else of the kit (only the interface's type constants), so the resource compiler resgen
// is built from it alone; kit_resource.h turns its answers into the kit's descriptions. The
// format is documented in docs/resources.md.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api_types.h"

namespace kit {

enum class ParamKind {
    Group,
    Link,
    ShaderLink,
    Long,
    Popup,
    Real,
    Bool,
    String,
    Filename,
    Color,
    Vector,
    Button,
    Separator,
    StaticText,
    Container,
};

// The kind's name in resources ("shaderlink"), and the data type of its description level.
std::string_view KindName(ParamKind kind);
std::optional<ParamKind> KindFromName(std::string_view name);
Int32 KindDataType(ParamKind kind);

// A text as written: a literal, or the ID of a string table entry (resolved into text when the
// parser was given the table).
struct ParsedText {
    std::string text;
    Int32 string_id = 0;  // 0: a literal
};

// A default or bound as written; type says which member holds it.
struct ParsedValue {
    enum class Type { None, Long, Real, Bool, String, Filename, Vector };
    Type type = Type::None;
    Int32 integer = 0;  // Long, and Bool as 0/1
    Float real = 0.0;
    std::string text;  // String, Filename
    Float vector[3] = {0.0, 0.0, 0.0};
};

struct ParsedParameter {
    Int32 id = 0;
    std::string symbol;
    ParamKind kind = ParamKind::Long;
    ParsedText name;
    ParsedText short_name;
    std::string group;
    Int32 group_id = 0;
    ParsedValue default_value;
    ParsedValue min;
    ParsedValue max;
    Int32 accept = 0;
    bool removable = false;
    bool disabled = false;
    std::vector<std::pair<Int32, ParsedText>> cycle;
};

struct ParsedDescription {
    std::string name;
    Int32 type = 0;
    std::string icon;
    std::vector<ParsedParameter> parameters;
};

using ParsedStringTable = std::unordered_map<Int32, std::string>;

// The reason of a JSON parse error, "not valid JSON: parse error at line L, column C: ...".
std::string JsonErrorText(const std::exception& e);

// Errors read "<label>: <reason>". expected_name, when not empty, is what "description" must say
// (the file's stem). strings, when given, must hold every text ID and resolves them.
std::optional<ParsedDescription> ParseDescriptionText(std::string_view text, std::string_view label,
                                                      std::string_view expected_name,
                                                      const ParsedStringTable* strings,
                                                      std::string& error);
// Reads <path>; the expected name is the file's stem, the label its path.
std::optional<ParsedDescription> ReadDescriptionFile(const std::string& path,
                                                     const ParsedStringTable* strings,
                                                     std::string& error);
std::optional<ParsedStringTable> ParseStringTableText(std::string_view text, std::string_view label,
                                                      std::string& error);
// The whole of a file; nothing when it cannot be read.
std::optional<std::string> ReadTextFile(const std::string& path);

}  // namespace kit
