// Names of pass files: what a layer file that the host wrote is to be called, built from the
// render settings' multipass image path, the layer's name, the frame and the host's extension.
#pragma once

#include <atomic>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api_data.h"
#include "api_multipass.h"

// The render settings that pass-file names depend on.
struct PassFileNaming {
    Filename path;            // the multipass image path, absolute; empty: files keep their names
    Int32 name_format = 0;    // 0 to 6; -1 names files without a frame number
    bool prefix_name = true;  // names begin with the multipass image's own name and "_"
};

// Name formats (the render settings' name format).
enum : Int32 {
    NAMEFORMAT_NUMBER_EXT = 0,      // name0007.tif
    NAMEFORMAT_NUMBER = 1,          // name0007
    NAMEFORMAT_DOT_NUMBER = 2,      // name.0007
    NAMEFORMAT_NUMBER3_EXT = 3,     // name007.tif
    NAMEFORMAT_NUMBER3 = 4,         // name007
    NAMEFORMAT_DOT_NUMBER3 = 5,     // name.007
    NAMEFORMAT_DOT_NUMBER_EXT = 6,  // name.0007.tif
    NAMEFORMAT_NO_FRAME = -1,       // name.tif
};

// The multipass image path as files are named after it: an absolute path as it is, a relative
// one inside the document's folder. Empty when the path is empty, or relative while the document
// has no folder: a folder that the process happens to run in is no place for pass files.
Filename PassImagePath(const Filename& path, const Filename& document_folder);

// Whether the path names a folder rather than an image: it ends in "/", or its last part is "."
// or "..". Pass files then go into that folder, named without an image name before them.
bool NamesFolder(const Filename& path);

// A layer name as it may appear in a file name: every '/', '\' and control byte becomes '_', and
// so does every leading '.', so that a name can neither leave the multipass folder nor hide the
// file. Every other byte, inner dots included, stays.
String SafeLayerFileName(const String& name);

// The frame number as file names carry it: four digits, three for frames up to 999 in the name
// formats 3 to 5, all digits from 10000 on; a frame below zero is a minus sign before the digits
// of its magnitude, padded the same way.
String FrameDigits(Int32 frame, Int32 name_format);

// The name that the host's file `written` of the layer `layer_name` at `frame` is to get. Empty
// when the file keeps its name: no multipass image path, an empty layer name, or a name format
// that the render settings do not offer. The extension is the host's; it and the frame number
// are appended to the built name, so that dots inside the image or layer name survive.
Filename WantedPassFileName(const PassFileNaming& naming, const String& layer_name, Int32 frame,
                            const Filename& written);

// ---------------------------------------------------------------------------------------------
// The file manager: what the save callback (on the host's saving thread) and the video post (on a
// render thread) share.

// The mark of a buffer that the video post labelled, and its label (bitmap data).
enum : Int32 {
    PASS_MARK = 1050,         // the video post's plug-in ID
    PASS_LAYER_NAME = 1003,   // the multipass entry's name
    PASS_ENTRY_PLACE = 1051,  // the entry's place in the multipass list, 0 for the first
};

// Keys of a queued rename.
enum : Int32 {
    RENAME_WRITTEN = 1000,  // the file that the host wrote
    RENAME_WANTED = 1001,   // the name that it is to get
    RENAME_FRAME = 1002,    // the frame of the file
    RENAME_PLACE = 1003,    // the place of the file's entry in the multipass list
};

// Every file that the host wrote, or a rename made, since the render began: no rename may replace
// one of them, whatever frame wrote it. Kept by file part, so that finding a name, even one
// spelled another way, compares it with the few files of the same file part only.
class RenderFileRecord {
public:
    // false when memory ran out; the file is then not recorded.
    bool Add(const Filename& file, Int32 frame);
    void Remove(const Filename& file);
    // Whether name is a recorded file, spelled as it was or another way; *frame: its frame.
    bool Find(const Filename& name, Int32* frame) const;
    void Clear() { by_file_part_.clear(); }
    bool Empty() const { return by_file_part_.empty(); }

private:
    std::unordered_map<std::string, std::vector<std::pair<Filename, Int32>>> by_file_part_;
};

struct MultipassFileManager {
    static constexpr UInt64 kNobody = ~UInt64{0};

    Int32 lock = 0;                      // the host's lock word; guards everything below
    std::atomic<UInt64> owner{kNobody};  // the thread that holds the lock
    BaseContainer queue;                 // renames, oldest first, each under ID 0
    RenderFileRecord files;              // the files of the current render
    PassFileNaming naming;
};

// Created by RegisterQuivaMultipassVp, freed by FreeQuivaMultipassVp; null when memory ran out.
extern MultipassFileManager* fn_manager;

// Holds fn_manager's lock for its lifetime. Re-entrant: a thread that already holds it passes.
class FileManagerLock {
public:
    explicit FileManagerLock(MultipassFileManager* manager);
    ~FileManagerLock();
    FileManagerLock(const FileManagerLock&) = delete;
    FileManagerLock& operator=(const FileManagerLock&) = delete;

private:
    MultipassFileManager* manager_;
    bool locked_ = false;
};

// The render settings' save callback: queues the rename of every file of a labelled buffer whose
// wanted name differs from the host's, and notes every file the host writes. Always true.
bool MySaveCallback(Int32 cmd, void* userdata, BaseDocument* doc, Int32 frame, BaseBitmap* bmp,
                    Filename& fn);

// Carries out every queued rename, by frame and then in the order of the multipass list, so that
// of two entries wanting one name the first in the list gets it; empties the queue. The caller
// holds the lock.
void WorkOffRenames(MultipassFileManager* manager);

// Forgets the queue and the files of an earlier render: a render that stopped before closing its
// frame leaves nothing that a later one acts on. The caller holds the lock.
void StartRenderFiles(MultipassFileManager* manager);
