// The files of the render under way: the host writes no file over one of them, however it got its
// name (written there, or renamed or copied there by a plug-in during the render).
#pragma once

#include "api_data.h"

namespace kit {

// Forgets the files of an earlier render.
void BeginRenderFiles();
// Notes a file that the render wrote or that a plug-in copied during it, by its identity, which
// a rename keeps.
void NoteRenderFile(const Filename& file);
// A name for a file that the render is about to write: wanted itself unless a file of the render
// has that name; else wanted with "_2", "_3", ... before its suffix, and one console line says so.
Filename FreeRenderFileName(const Filename& wanted);

}  // namespace kit
