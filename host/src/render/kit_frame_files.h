// The files of a render's frames: where they go (the pictures, the pass files, the records) and
// writing those of a rendered frame, in the order that makes a frame done only when it is right.
#pragma once

#include <functional>
#include <string>

#include "render/kit_frame_record.h"
#include "render/kit_render_settings.h"

namespace kit {

class MultipassRender;

bool MakeFolder(const Filename& folder, std::string* why);

// Where a render's pass files go: the output folder that the options give, else the folder of
// the render settings' multipass image (relative to the document's folder), else the pictures'
// folder; empty: none are written. The names begin with the multipass image's name, else the
// pictures' name. *video_post_path: the multipass image path that the video posts see, the
// settings' file name in the output folder (made absolute, as a relative path would be taken
// relative to the document's folder); empty: the settings' own.
void PassFileTarget(const BaseDocument* doc, const RenderOptions& options, const Settings& s,
                    Filename* folder, String* stem, Filename* video_post_path);

// What a frame's record says made it: the kind of render, the size, and a digest of the scene's
// content and of every setting that decides which files the frame writes and what they hold.
// Folders are left out (the record lists where its files lie), so that a shot's folder moved as
// a whole keeps its records.
FrameRecordKey RecordKey(const RenderOptions& options, const Settings& s, const String& pass_stem);

// Where the files of every frame of one render go.
struct FrameFileTargets {
    Filename pass_folder;    // empty: no pass files
    String pass_stem;        // the pass files' names begin with it
    Filename record_folder;  // empty: no records
    FrameRecordKey key;      // what the records say made the frames
};

// Writes the files of a rendered frame: its pictures (one per format, when the settings name a
// folder) and layers through mp's saving thread; then close_frame, the video posts' closing of
// the frame, which may rename them, runs once they exist; then the files that no video post
// renamed take their names; then the frame's record is written, or, for a frame that failed and
// is written all the same, an older record removed. The files go into report->files. false when
// the render stops there: the report says why, unless close_frame failed (it says so itself).
bool WriteFrameFiles(MultipassRender* mp, const Settings& s, const FrameFileTargets& targets,
                     Int32 frame, bool failed, double render_seconds,
                     const std::function<bool()>& close_frame, RenderReport* report);

}  // namespace kit
