// The files of the render under way: the host writes no file over one of them, however it got its
// name (written there, or renamed or copied there by a plug-in during the render).
#pragma once

#include <string>

#include "api_data.h"

namespace kit {

// Forgets the files of an earlier render.
void BeginRenderFiles();
// Notes a file that the render wrote or that a plug-in copied during it, by its identity, which
// a rename keeps.
void NoteRenderFile(const Filename& file);
// A name for a file that the render is about to write: wanted itself unless a file of the render
// has that name (or is to take it when its frame closes); else wanted with "_2", "_3", ... before
// its suffix, and one console line says so.
Filename FreeRenderFileName(const Filename& wanted);

// The files of a frame are written in flight (see kit_file_moves.h): each under a hidden name of
// its own beside its name, `.q<ten random letters>.pending`, created new, which no other process
// can also give. Makes that file, empty, notes it in flight and answers where it is; false with
// *why.
bool StartFileInFlight(const Filename& name, Filename* where, std::string* why);
// A file in flight that could not be written: removed, and no longer in flight.
void DropFileInFlight(const Filename& name);
// When the frame closes, every file still in flight (no plug-in renamed it) takes its name, in one
// step that replaces what has it: another process rendering the same frame gives it the same
// complete file. false with *why when one cannot: that one is removed, as a file whose writing
// failed, and the others go on.
bool SettleFilesInFlight(std::string* why);

}  // namespace kit
