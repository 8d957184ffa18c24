// The world outside the document: the console, requests that would reach outside the process,
// the keys the user holds, and the preferences (world container) with their file.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "api_plugin.h"

namespace kit {

// --- Console ---------------------------------------------------------------------------------
// GePrint and GePrintWarning keep every line in a capture; with an echo stream (qhost: stdout, or
// stderr while stdout carries data) GePrint also writes it there, and GePrintWarning into the
// warnings' stream (qhost: stderr), each line after warning_prefix ("qhost: "). Null: no echo.
// The kit's own diagnostics are warnings.
void SetConsoleEcho(std::FILE* out, std::FILE* warnings, const std::string& warning_prefix = "");
// More detail (what was loaded from where, each texture found): Detail lines go to the warnings'
// stream, after its prefix, only while verbose is on; the capture does not keep them.
void SetVerbose(bool verbose);
bool Verbose();
void Detail(const std::string& line);
// Whether GePrint's echo stream is a terminal.
bool ConsoleEchoesToTerminal();
std::vector<std::string> ConsoleLines();
void ClearConsole();

// --- Requests --------------------------------------------------------------------------------
// What would reach outside the process is recorded and printed as one console line
// "[<kind>] <text>"; no program is ever started. Kinds: "message" (MessageDialog), "open-html"
// (GeOpenHTML), "reveal" and "open" (ShowInFinder), "show-bitmap" (ShowBitmap), "edit"
// (RecordEdit), "help" (the host's help browser), "load-image" and "edit-image" (the shader
// pop-up menu).
struct Request {
    std::string kind;
    std::string text;
};
void RecordRequest(const std::string& kind, const std::string& text);
std::vector<Request> Requests();
void ClearRequests();
// BaseList2D::Edit: records "edit" with the node's name (its type ID when it has no name).
void RecordEdit(const BaseList2D* node);

// --- Input state -----------------------------------------------------------------------------
// The keys that GetInputState reports as held (KEY_SHIFT, KEY_CONTROL, ...); none at start.
void SetHeldKeys(std::initializer_list<Int32> keys);
void SetHeldKeys(const std::vector<Int32>& keys);

// --- Threads --------------------------------------------------------------------------------
// GeGetCurrentThreadId answers the system's thread ID (positive, fits 32 bits). GeLock is a plain,
// not re-entrant mutex: a caller that must pass a lock it holds tracks the owner itself.

// --- Preferences -----------------------------------------------------------------------------
// The world container persists in <config dir>/prefs.json, the config dir being
// $XDG_CONFIG_HOME/quiva_shaders, else $HOME/.config/quiva_shaders. It is loaded on first use.
// A corrupt file is reported, moved aside to prefs.json.corrupt, and an empty container used.
// The file's format is described in docs/resources.md ("Preferences file").

// World container key of the texture folders that GenerateTexturePath searches: a container
// whose entries (any IDs, in order) are Filename folders.
enum : Int32 { WPREF_TEXTURE_PATHS = 1000010 };
// Where GenerateTexturePath looks for a texture, in order: as given, in the document's folder
// (docpath; the path as given and the file name alone), its "tex" folder, the run's texture
// folders, the texture folders of the preferences.
std::vector<Filename> TextureSearchPlaces(const Filename& docpath, const Filename& srcname);

// Uses another config dir; the container is read from it on next use (tests use a temp dir).
void SetConfigDir(const Filename& dir);
Filename ConfigDir();
Filename PrefsFile();
// Forgets the container in memory and reads the file again (the pointer stays the same).
void ReloadWorldContainer();
// Writes the container to the prefs file (creating the folder); false, with a warning, on failure.
bool SaveWorldContainer();
// The same, but only when the container differs from what the file holds (a run that changed
// no preference writes nothing); true when nothing needed writing.
bool SaveChangedWorldContainer();

// Texture folders that hold for this run only (qhost's --texture-path and $QHOST_TEXTURE_PATH),
// searched before the preferences' folders; they are never saved.
void SetRunTextureFolders(const std::vector<Filename>& folders);
std::vector<Filename> RunTextureFolders();

}  // namespace kit
