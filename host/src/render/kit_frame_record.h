// Frame records: what a finished frame of a render left on disk, and what made it. After a frame's
// files all exist under their final names, the renderer writes a small record of them beside the
// frame's picture; a later render asked to skip existing frames (a farm task resubmitted after a
// node failure) takes a frame as done only when its record was made by a render like the one at
// hand (final or preview, picture size, a digest of the settings and scene content that decide the
// files) and lists files that all exist with the recorded sizes. A file still being written never
// counts: it has another name until it is complete, and the record is written only after the
// frame's last file. A frame that failed leaves no record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api_data.h"

namespace kit {

// What made a frame's files.
struct FrameRecordKey {
    bool preview = false;
    Int32 width = 0;
    Int32 height = 0;
    // Digest (RecordDigest) of the settings and scene content that decide the frame's files.
    std::string digest;
};

// A short digest of text, as 16 hex digits: the same text always gives the same digest.
std::string RecordDigest(std::string_view text);

// `<folder>/.<name>_<frame, 4 digits>.frame`: hidden, one per frame and picture name.
Filename FrameRecordName(const Filename& folder, const String& name, Int32 frame);

// Writes the record of a frame's files (under a temporary name, then moved into place, so that a
// reader never sees half a record). false with *why.
bool WriteFrameRecord(const Filename& record, const FrameRecordKey& key,
                      const std::vector<Filename>& files, std::string* why);

struct FrameRecordCheck {
    bool complete = false;
    // Why the frame is not complete, for its console line ("its record is of a preview render");
    // empty when it is, or when there is no record at all (a frame never rendered).
    std::string why;
};

// Reads the record without following a symbolic link, without waiting on a named pipe and
// without reading more than a record can hold, and checks it against key and the files it lists.
FrameRecordCheck CheckFrameRecord(const Filename& record, const FrameRecordKey& key);

}  // namespace kit
