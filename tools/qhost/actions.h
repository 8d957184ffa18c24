// qhost's action files: a JSON list of steps run on the active document (docs/actions.md).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <unordered_set>
#include <vector>

#include "scene/kit_scene.h"

namespace qhost {

// What the steps of one run share.
struct Session {
    BaseDocument* doc = nullptr;  // the active document, owned by the session
    // Node keys given by steps; the loaded file's stay with the document, which has them anyway.
    kit::SceneKeys step_keys;
    // Serials of the document's nodes that have received MSG_MULTI_DOCUMENTIMPORTED: those of the
    // loaded file, and those announced before an execution or a render.
    std::unordered_set<UInt64> announced;
    std::filesystem::path read_dir;  // relative files to read are looked up here
    // The folder of the scene file as the user named it ("" for the current folder), so that
    // files beside it are shown in that form.
    std::filesystem::path scene_dir;
    std::ostream* out = nullptr;  // where print steps write

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // Makes doc the active document (freeing the one before), with the keys of its file.
    void Adopt(BaseDocument* doc);
    // For a process about to end: the document is not freed with the session but left to the
    // end of the process, which gives its memory back at once (freeing a large document node by
    // node takes a tenth of its load). It stays reachable, so leak checkers do not count it.
    void LeaveToExit();
    // The link of a key that a step or the loaded file gave; null when no node has it.
    const BaseLink* FindKey(const std::string& key) const;
    bool HasKey(const std::string& key) const { return FindKey(key) != nullptr; }
    // Gives node a key that no node has yet.
    void AddKey(const std::string& key, const BaseList2D* node) { step_keys[key].SetLink(node); }
    // The node that a step names: a key, else a path such as "materials/Mat/shaders/Noise".
    BaseList2D* FindNode(const std::string& name, std::string* why) const;
    // Sends MSG_MULTI_DOCUMENTIMPORTED to every node of the document that has not had it yet:
    // nodes made by steps, by the pop-up menu's entries or by a plug-in since the last time.
    void AnnounceNew();
};

// The members a step may have.
enum class MemberType { String, Bool, Number, Object, Array, Any };
struct Member {
    const char* name;
    MemberType type;
    bool required;
};

// One kind of step: its name, its members and what it does. run answers false with *why.
struct ActionType {
    const char* name;
    std::vector<Member> members;
    bool (*run)(Session& session, const kit::Json& step, std::string* why);
};

// The steps that action files may use.
const std::vector<ActionType>& Actions();
// The step type of a name; null when there is none.
const ActionType* FindAction(const std::string& name);
// The form of one step: a known action with its members of the right types; false with *where
// (a JSON pointer into the step, may stay empty) and *why.
bool CheckStep(const kit::Json& step, std::string* where, std::string* why);

// Reads an action file and runs its steps on the session, after checking every step's form.
// false with *error ("FILE: /step: why") at the first fault or failed expectation.
bool RunActionFile(Session& session, const std::filesystem::path& file, std::string* error);
// The same for a text; label names it in messages.
bool RunActionText(Session& session, const std::string& text, const std::string& label,
                   std::string* error);

}  // namespace qhost
