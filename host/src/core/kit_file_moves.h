// Where files went: the host notes the renames, and the copies whose source was then deleted,
// that plug-ins make through its file functions, so that a render can report its files under the
// names they end with.
#pragma once

#include "api_data.h"

namespace kit {

void NoteFileRenamed(const Filename& from, const Filename& to);
void NoteFileCopied(const Filename& from, const Filename& to);
void NoteFileDeleted(const Filename& name);

// The name that file has now, following every rename (and copy then delete) noted since the last
// ForgetFileMoves; the file itself when it has not moved.
Filename CurrentFileName(const Filename& file);
void ForgetFileMoves();

}  // namespace kit
