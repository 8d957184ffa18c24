// Scene files: a document as a JSON text (docs/scene-format.md), and the value notation that the
// files and qhost's actions share.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api_document.h"
#include "core/kit_resource.h"

namespace kit {

using Json = nlohmann::ordered_json;

// The keys that a loaded scene file gave its nodes, each with a link to its node.
using SceneKeys = std::map<std::string, BaseLink>;

// Loads a scene file. The file is checked as a new document is built from it, a document that
// nothing sees until everything is checked: on any error it is freed, the answer is null, *error
// says "FILE: where: why" (where is a JSON pointer into the file, or a line and column for a syntax
// error), and nothing is left behind: no document, no node, the active document unchanged. After a
// successful load the document's scene hooks are initialised, the document becomes the active one
// when activate is set, and then every node of the document receives MSG_MULTI_DOCUMENTIMPORTED.
// keys, when given, receives the file's node keys.
BaseDocument* LoadScene(const Filename& path, std::string* error, SceneKeys* keys = nullptr,
                        bool activate = false);
// The same for a text; path names the file in messages and gives the document its name and folder
// (nothing is set when it is empty).
BaseDocument* LoadSceneFromString(const std::string& text, const Filename& path, std::string* error,
                                  SceneKeys* keys = nullptr, bool activate = false);

// Writes the document to a file; on success the document takes the file's name and folder.
bool SaveScene(BaseDocument* doc, const Filename& path, std::string* error);
// The file text of a document; empty with *error set when a value cannot be written.
std::string SaveSceneToString(const BaseDocument* doc, std::string* error);

// --- The value notation ------------------------------------------------------------------------

// The symbol of a node type in scene files: its description resource name, else the name it was
// registered under (when no other type answers to it), else its ID.
std::string TypeSymbol(Int32 type);
// The type that a symbol, a registered name or a decimal ID names; 0 when there is none.
Int32 FindTypeBySymbol(const std::string& symbol);
// For a symbol that names no type: " (did you mean \"Xnoise\"?)" with the closest symbol of a
// type, empty when none is close.
std::string ClosestTypeHint(const std::string& symbol);

// The family of nodes (or the one type) that a link parameter accepts; 0: any node.
Int32 AcceptedFamily(const ResParameter& param);
// The family in words: "a shader", "a material", "any node".
std::string AcceptedText(Int32 family);

// The parameter that key names for nodes of type: a symbol of the type's description or a decimal
// ID. false with *why when there is none (with the closest symbol as a hint, as a scene file's
// unknown symbol has it).
bool ParseParameterKey(Int32 type, const std::string& key, Int32* id, std::string* why);
// The symbol of a parameter of type, else its decimal ID.
std::string ParameterKey(Int32 type, Int32 id);

// Finds the node that a link names; false with *why when there is none. *node may be null (a name
// that is known but has no node yet).
using LinkResolver = std::function<bool(const std::string& name, GeAtom** node, std::string* why)>;
// The name under which a link target is written; a null Json writes a link to nothing.
using LinkNamer = std::function<Json(const GeAtom* target)>;

// Reads a value for parameter id of a node of type (checked against the type's description).
bool ParseParameterValue(Int32 type, Int32 id, const Json& value, const LinkResolver& resolve,
                         GeData* out, std::string* why);
// The type of the node that a link's target names ("key" or a path); 0 when no node is known by it.
using LinkTargetType = std::function<Int32(const std::string& name)>;
// Whether a value lies within what parameter id of a node of type allows: a number within its
// minimum, maximum and drop-down values, a link to a node of the family that its field accepts.
// false with *why ("the value -1.0 is below the minimum of NOISESHADER_SCALE, 0.0"). The loader
// checks a file's values with it; every other way into a document does the same. Values of other
// kinds, and undescribed parameters, pass.
bool ParameterValueAllowed(Int32 type, Int32 id, const Json& value, const LinkTargetType& type_of,
                           std::string* why);
// The same for a parameter's own description.
bool ValueAllowed(const ResParameter& param, const Json& value, const LinkTargetType& type_of,
                  std::string* why);
// Writes a value of parameter id of a node of type in the notation that ParseParameterValue reads.
// false with *why for a value that has no notation.
bool ParameterValueToJson(Int32 type, Int32 id, const GeData& data, const LinkNamer& name,
                          Json* out, std::string* why);

// --- Node addresses ----------------------------------------------------------------------------

// The node at a path such as "materials/Mat/shaders/Noise" (lists and names alternate; the lists
// are materials, objects, render_settings, scene_hooks and, below a node, "children" and its
// branches). null with *why when the path names no node or more than one.
BaseList2D* FindNodeByPath(const BaseDocument* doc, const std::string& path, std::string* why);
// Every node of doc (materials, objects, render settings, scene hooks, with their children and
// branches), each before what hangs below it.
std::vector<BaseList2D*> DocumentNodes(const BaseDocument* doc);
// Calls fn(node, parent, part) for every node of doc, each before what hangs below it: parent is
// the node that it hangs below (null in the document's lists) and part the end of its path below
// the parent ("materials/Mat", "shaders/Noise", "children/Grey"), so that paths are built as they
// are needed, not per node.
using NodePlaceFn =
    std::function<void(BaseList2D* node, BaseList2D* parent, const std::string& part)>;
void ForEachNodePlace(const BaseDocument* doc, const NodePlaceFn& fn);
// The path of a node of doc; empty when the node is not in doc.
std::string NodePath(const BaseDocument* doc, const BaseList2D* node);
// The name under which a branch appears in scene files and paths ("Shaders" -> "shaders").
std::string BranchKey(const BranchInfo& branch);

}  // namespace kit
