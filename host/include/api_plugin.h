// Plug-in registration, the plug-in objects' base classes, the host's function table and the
// host services that reach the world outside the document.
#pragma once

#include "api_material.h"

class BaseBitmap;

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// The three entry points that every plug-in library exports.
PLUGIN_EXPORT bool PluginStart();
PLUGIN_EXPORT void PluginEnd();
PLUGIN_EXPORT bool PluginMessage(Int32 id, void* data);

// Messages to PluginMessage.
enum : Int32 {
    PLUGINMSG_NOOP = 0,
    PLUGINMSG_INIT_SYS = 1,  // sent before PluginStart: load the resource
    PLUGINMSG_END_ACTIVITY = 2,
};

using DataAllocator = NodeData* (*)();

// Scene hooks run in every execution of a document, by priority.
class SceneHookData : public NodeData {
public:
    virtual Int32 InitSceneHook(BaseSceneHook* node, BaseDocument* doc, BaseThread* bt);
    virtual void FreeSceneHook(BaseSceneHook* node, BaseDocument* doc);
    virtual Int32 Execute(BaseSceneHook* node, BaseDocument* doc, BaseThread* bt, Int32 priority,
                          Int32 flags);
};

enum : Int32 {
    EXECUTIONRESULT_OK = 0,
};

// Command states of CommandData::GetState.
enum : Int32 {
    CMD_ENABLED = 0x40000000,
};

// A command: run by CallCommand; RestoreLayout is called at start-up for each window of the
// command that the saved layout holds, with the host's record of it.
class CommandData {
public:
    virtual ~CommandData() = default;
    virtual bool Execute(BaseDocument* doc);
    virtual Int32 GetState(BaseDocument* doc);
    virtual bool RestoreLayout(void* secret);
};

// Registration: true on success. The host then makes, copies, stores and frees the nodes.
bool RegisterShaderPlugin(Int32 id, const String& name, Int32 info, DataAllocator alloc,
                          const String& description, Int32 disklevel);
bool RegisterSceneHookPlugin(Int32 id, const String& name, Int32 info, DataAllocator alloc,
                             Int32 priority, Int32 disklevel);
bool RegisterVideoPostPlugin(Int32 id, const String& name, Int32 info, DataAllocator alloc,
                             const String& description, Int32 disklevel, Int32 priority);
bool RegisterCommandPlugin(Int32 id, const String& name, Int32 info, BaseBitmap* icon,
                           const String& help, CommandData* dat);

// Runs a registered command; false when no command has that ID.
bool CallCommand(Int32 id, Int32 subid = 0);

// The host's function table. Plug-ins may replace entries at start-up; the host calls whatever
// the table holds whenever help is asked for or a shader field's pop-up menu is built or used.
using CallHelpBrowserFn = bool (*)(const String& optype, const String& main, const String& group,
                                   const String& property);
using HandleShaderPopupFn = bool (*)(const BaseContainer& nodes, const DescID& field, Int32 id,
                                     Int64 param);
using BuildShaderPopupMenuFn = bool (*)(BaseContainer* menu, const BaseContainer& source,
                                        const DescID& field, Int64 param);

struct GeneralFunctionTable {
    CallHelpBrowserFn CallHelpBrowser = nullptr;
};
struct ShaderFunctionTable {
    HandleShaderPopupFn HandleShaderPopup = nullptr;
    BuildShaderPopupMenuFn BuildShaderPopupMenu = nullptr;
};
GeneralFunctionTable* GetGeneralFunctionTable();
ShaderFunctionTable* GetShaderFunctionTable();

// The console. GePrintWarning is for what went wrong without stopping the work: the line joins
// the console as GePrint's do, and a host with an error stream shows it there too.
void GePrint(const String& line);
void GePrintWarning(const String& line);

// Requests that would reach outside the process: the host records and reports them.
void MessageDialog(const String& text);
void GeOpenHTML(const String& address);
bool ShowInFinder(const Filename& fn, bool open);
bool ShowBitmap(const Filename& fn);

// Input state: which modifier keys the user holds. GetInputState(BFM_INPUT_KEYBOARD, key, res)
// sets res's BFM_INPUT_VALUE to 1 when the key is held.
constexpr Int32 FourCC(const char (&s)[5]) {
    return (Int32(s[0]) << 24) | (Int32(s[1]) << 16) | (Int32(s[2]) << 8) | Int32(s[3]);
}
enum : Int32 {
    BFM_INPUT_KEYBOARD = FourCC("keyb"),
    BFM_INPUT_VALUE = FourCC("ipva"),
    KEY_SHIFT = 61456,
    KEY_CONTROL = 61457,
};
bool GetInputState(Int32 askdevice, Int32 askchannel, BaseContainer& res);

// The host's preferences; they persist across runs.
BaseContainer* GetWorldContainerInstance();

// Threads and the host's lock.
UInt64 GeGetCurrentThreadId();
class GeLock {
public:
    void Lock();
    void Unlock();
    GeLock();
    ~GeLock();
    GeLock(const GeLock&) = delete;
    GeLock& operator=(const GeLock&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A lock word: 0 is free. GeSpinLock waits until the word is free and takes it; GeSpinUnlock
// frees it. Not re-entrant: a thread that may pass through twice keeps track of that itself
// (with GeGetCurrentThreadId).
void GeSpinLock(Int32* word);
void GeSpinUnlock(Int32* word);

// Files.
enum : Int32 {
    GE_FKILL_DIRECTORY = 1,  // the name may be an empty folder
    GE_FKILL_RECURSIVE = 2,  // a folder goes with everything in it
    GE_FKILL_FORCE = 4,      // a write-protected file is deleted too
};
bool GeFExist(const Filename& name, bool isdir = false);
// Deletes a file (folders only with the flags above); false when nothing was deleted.
bool GeFKill(const Filename& name, Int32 flags = 0);
bool GeFRename(const Filename& from, const Filename& to);
// Copies a file. An existing target is replaced in one step: the copy is made beside it under a
// temporary name and renamed over it, so nobody sees half a file. false when nothing changed.
bool GeFCopyFile(const Filename& from, const Filename& to);
// Whether both names lead to one existing file (one file spelled two ways, or hard links).
bool GeFSameFile(const Filename& a, const Filename& b);
// Why the last of the file functions above that this thread called failed, in the system's words
// ("No such file or directory"); empty when it succeeded.
String GeFLastError();
// Finds a texture: as given when it exists, else its file part in the document's folder, its
// tex/ folder and the texture folders of the preferences. false when none exists.
bool GenerateTexturePath(const Filename& docpath, const Filename& srcname, Filename* dstname);
