// Frame records: what a finished frame of a render left on disk. After a frame's files all exist
// under their final names, the renderer writes a small record of them beside the frame's picture;
// a later render asked to skip existing frames (a farm task resubmitted after a node failure)
// takes a frame as done when its record lists files that all exist with the recorded sizes. A file
// still being written never counts: it has another name until it is complete, and the record is
// written only after the frame's last file.
#pragma once

#include <string>
#include <vector>

#include "api_data.h"

namespace kit {

// `<folder>/.<name>_<frame, 4 digits>.frame`: hidden, one per frame and picture name.
Filename FrameRecordName(const Filename& folder, const String& name, Int32 frame);

// Writes the record of a frame's files (under a temporary name, then moved into place, so that a
// reader never sees half a record). false with *why.
bool WriteFrameRecord(const Filename& record, const std::vector<Filename>& files, std::string* why);

// Whether the record exists and every file it lists exists with the size it lists.
bool FrameIsComplete(const Filename& record);

}  // namespace kit
