// Where files went: the host notes the renames, and the copies whose source was then deleted,
// that plug-ins make through its file functions, so that a render can report its files under the
// names they end with. Also where the files of a frame under way lie, and why a file function
// failed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "api_data.h"

namespace kit {

void NoteFileRenamed(const Filename& from, const Filename& to);
void NoteFileCopied(const Filename& from, const Filename& to);
void NoteFileDeleted(const Filename& name);

// The name that file has now, following every rename (and copy then delete) noted since the last
// ForgetFileMoves; the file itself when it has not moved.
Filename CurrentFileName(const Filename& file);
void ForgetFileMoves();

// Files in flight: a render writes each file of a frame under a name of its own (`where`, unique
// to the process) and gives it its name only when the frame closes, so that processes rendering
// the same frame into one folder never write through each other's names. Until then the file
// functions that plug-ins call find the file by its name.
// false when the folder of `name` does not exist or there is no memory to note it.
bool NoteFileInFlight(const Filename& name, const Filename& where);
// Where the file of that name lies while it is in flight; the name itself otherwise.
Filename WhereFileIs(const Filename& name);
bool IsFileInFlight(const Filename& name);
// The file left the flight (renamed, deleted, or given its name).
void ForgetFileInFlight(const Filename& name);
// Every file still in flight, as (name, where); the list is emptied.
std::vector<std::pair<Filename, Filename>> TakeFilesInFlight();

// What GeFLastError answers on this thread: the reason why the last file function failed, empty
// after one that succeeded.
void NoteFileError(const std::string& reason);
const std::string& LastFileError();

}  // namespace kit
