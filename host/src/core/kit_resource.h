// Resources: descriptions and string tables as the kit keeps them (read by the parser of
// kit_resource_parse.h, which resgen shares), the store of loaded res/ folders, and the lookups
// that descriptions, the scene loader and the host's own nodes use. The format is documented in
// docs/resources.md.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api_description.h"
#include "core/kit_registry.h"
#include "core/kit_resource_parse.h"

namespace kit {

// Custom interfaces (DESC_CUSTOMGUI) that the kit gives the data types besides the two of the
// plug-in interface (CUSTOMGUI_BOOL, CUSTOMGUI_CYCLE).
enum : Int32 {
    CUSTOMGUI_LONG = 400006010,
    CUSTOMGUI_REAL = 400006011,
    CUSTOMGUI_VECTOR = 400006012,
    CUSTOMGUI_COLOR = 400006013,
    CUSTOMGUI_STRING = 400006014,
    CUSTOMGUI_FILENAME = 400006015,
    CUSTOMGUI_LINKBOX = 400006016,
    CUSTOMGUI_TEXBOX = 400006017,  // a shader field
    CUSTOMGUI_BUTTON = 400006018,
    CUSTOMGUI_SEPARATOR = 400006019,
    CUSTOMGUI_STATICTEXT = 400006020,
    CUSTOMGUI_SUBCONTAINER = 400006021,
    CUSTOMGUI_GROUP = 400006022,
};

// Description container key of the kit: 1 when the resource marks the parameter "disabled" (shown
// but not editable). The default NodeData::GetDEnabling may read it.
enum : Int32 { DESC_DISABLED = 1001 };

// A text of a resource: a literal, or the ID of an entry of the folder's string table. Once the
// folder is loaded, text holds the string either way.
struct ResText {
    String text;
    Int32 string_id = 0;  // 0: a literal
};

struct ResParameter {
    Int32 id = 0;
    std::string symbol;
    ParamKind kind = ParamKind::Long;
    ResText name;
    ResText short_name;    // empty: the name
    std::string group;     // symbol of the group parameter; empty: top level
    Int32 group_id = 0;    // its ID; 0: top level
    GeData default_value;  // DA_NIL when there is none; Booleans as DA_LONG 0/1, colours as vectors
    GeData min;            // DA_NIL when there is none
    GeData max;
    Int32 accept = 0;  // links: the accepted type family; 0: any
    bool removable = false;
    bool disabled = false;
    std::vector<std::pair<Int32, ResText>> cycle;  // popups: value -> text, in order
};

struct DescriptionResource {
    std::string name;
    Int32 type = 0;
    std::string icon;  // a file of the res/ folder; empty when none
    Filename res_dir;  // the folder it was loaded from; empty when only parsed
    std::vector<ResParameter> parameters;
    // The parameters' defaults as a new node's data holds them, made once: a copy of it costs a
    // node far less than setting each default.
    BaseContainer defaults;

    const ResParameter* FindById(Int32 id) const;
    const ResParameter* FindBySymbol(std::string_view symbol) const;
};

using StringTable = std::unordered_map<Int32, String>;

// Parsing into the kit's forms (see kit_resource_parse.h). Errors read "<label>: <reason>".
// expected_name, when not empty, is what "description" must say (the file's stem). strings, when
// given, must hold every text ID and resolves them.
std::optional<DescriptionResource> ParseDescriptionResource(std::string_view text,
                                                            std::string_view label,
                                                            std::string_view expected_name,
                                                            const StringTable* strings,
                                                            std::string& error);
// Reads <path>; the expected name is the file's stem, the label its path.
std::optional<DescriptionResource> ReadDescriptionResourceFile(const std::string& path,
                                                               const StringTable* strings,
                                                               std::string& error);
std::optional<StringTable> ParseStringTable(std::string_view text, std::string_view label,
                                            std::string& error);

// One loaded res/ folder.
struct LoadedResource {
    Filename dir;
    std::string key;  // the folder's normalised path
    StringTable strings;
    std::deque<DescriptionResource> descriptions;
};

// Loads a res/ folder: strings/strings.json (optional) and every description/*.res. Any bad file
// fails the whole folder and keeps nothing of it; errors lists one "<file>: <reason>" per bad
// file. Loading a folder again replaces its earlier load; answers stay valid for the process.
bool LoadResourceFolder(const Filename& dir, std::vector<std::string>& errors);
// The loaded folder; null when it has not been loaded.
const LoadedResource* FindLoadedResource(const Filename& dir);

// The host's own resources: $QHOST_HOST_RES, else <folder of libhostkit.so>/hostres. Loaded on
// first need; a bad host resource is reported on the console once.
Filename HostResourceDir();
// Points the kit at another host resource folder (tests); it is loaded on the next need.
void SetHostResourceDir(const Filename& dir);

// Description resources: by name (the plug-ins' folders, newest first, then the host's); in one
// folder (empty dir: the host's); of a registered node type (null when it has none).
const DescriptionResource* FindDescriptionResource(std::string_view name);
const DescriptionResource* FindDescriptionResource(const Filename& res_dir, std::string_view name);
const DescriptionResource* DescriptionResourceOfType(Int32 type);
// The registered node type whose description resource has that name (scene files name types so).
const NodeType* FindNodeTypeByDescription(std::string_view name);

// Parameters of a node type's description: by ID and by symbol; null when absent.
const ResParameter* FindParameter(Int32 type, Int32 id);
const ResParameter* FindParameter(Int32 type, std::string_view symbol);

// The description container of a parameter (keys DESC_*) and its DescID (one level: ID, data
// type, creator = the resource's type) and its group's DescID (empty at the top level).
BaseContainer DescriptionContainer(const ResParameter& param);
DescID ParameterDescID(const DescriptionResource& res, const ResParameter& param);
DescID GroupDescID(const DescriptionResource& res, const ResParameter& param);

// Writes each parameter's default into the node's container (directly: no change is counted).
// false when the node's type has no description resource or the defaults could not be stored.
bool ApplyDescriptionDefaults(BaseList2D* node);

// The icon file of a node type's description resource; empty when none.
Filename IconFileOfType(Int32 type);

}  // namespace kit
