// Names of pass files. The save callback asks for the name of every layer file that the host
// writes; the video post renames the files at the end of the frame.
#include "multipass_files.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "api_plugin.h"
#include "quiva_shaders.h"

Filename PassImagePath(const Filename& path, const Filename& document_folder) {
    const String text = path.GetString();
    if (!text.Content()) return Filename();
    if (text.GetStd().front() == '/') return path;
    if (!document_folder.Content()) return Filename();
    return document_folder + path;
}

bool NamesFolder(const Filename& path) {
    const std::string text = path.GetString().GetStd();
    if (text.empty()) return false;
    const std::string file = path.GetFile().GetString().GetStd();
    return text.back() == '/' || file.empty() || file == "." || file == "..";
}

String SafeLayerFileName(const String& name) {
    std::string safe = name.GetStd();
    bool leading = true;
    for (char& c : safe) {
        const auto byte = static_cast<unsigned char>(c);
        leading = leading && c == '.';
        if (leading || c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    return String(std::move(safe));
}

String FrameDigits(Int32 frame, Int32 name_format) {
    const Int64 magnitude = frame < 0 ? -static_cast<Int64>(frame) : frame;
    const bool three = magnitude <= 999 && name_format >= NAMEFORMAT_NUMBER3_EXT &&
                       name_format <= NAMEFORMAT_DOT_NUMBER3;
    const Int32 width = three ? 3 : 4;
    String digits = String::IntToString(magnitude);
    while (digits.GetLength() < width) digits.Insert(0, String("0"));
    if (frame < 0) digits.Insert(0, String("-"));
    return digits;
}

namespace {

// "." and the suffix; nothing for an empty suffix, so a name without one stays as it is.
String DotSuffix(const String& suffix) {
    if (!suffix.Content()) return String();
    return String(".") + suffix;
}

}  // namespace

Filename WantedPassFileName(const PassFileNaming& naming, const String& layer_name, Int32 frame,
                            const Filename& written) {
    if (!naming.path.Content() || !layer_name.Content()) return Filename();
    const String extension = written.GetSuffix();
    const bool folder_only = NamesFolder(naming.path);
    const Filename folder = folder_only ? naming.path : naming.path.GetDirectory();

    String name;
    if (naming.prefix_name && !folder_only) name = naming.path.GetFile().GetString() + "_";
    name += SafeLayerFileName(layer_name);

    if (frame == -1 || naming.name_format == NAMEFORMAT_NO_FRAME)
        return folder + Filename(name + DotSuffix(extension));

    const String digits = FrameDigits(frame, naming.name_format);
    switch (naming.name_format) {
        case NAMEFORMAT_NUMBER_EXT:
        case NAMEFORMAT_NUMBER3_EXT:
            return folder + Filename(name + digits + DotSuffix(extension));
        case NAMEFORMAT_NUMBER:
        case NAMEFORMAT_NUMBER3:
            return folder + Filename(name + digits);
        case NAMEFORMAT_DOT_NUMBER:
        case NAMEFORMAT_DOT_NUMBER3:
            return folder + Filename(name + "." + digits);
        case NAMEFORMAT_DOT_NUMBER_EXT:
            // The final dot stays even without an extension: tools that split the name at its
            // dots find the same three parts in every file of the render.
            return folder + Filename(name + "." + digits + "." + extension);
        default:
            return Filename();
    }
}

// ---------------------------------------------------------------------------------------------
// The file manager.

MultipassFileManager* fn_manager = nullptr;

FileManagerLock::FileManagerLock(MultipassFileManager* manager) : manager_(manager) {
    if (!manager_) return;
    const UInt64 self = GeGetCurrentThreadId();
    // Only this thread ever stores its own identifier, so reading it back means it holds the lock.
    if (manager_->owner.load(std::memory_order_relaxed) == self) return;
    GeSpinLock(&manager_->lock);
    manager_->owner.store(self, std::memory_order_relaxed);
    locked_ = true;
}

FileManagerLock::~FileManagerLock() {
    if (!locked_) return;
    manager_->owner.store(MultipassFileManager::kNobody, std::memory_order_relaxed);
    GeSpinUnlock(&manager_->lock);
}

namespace {

std::string FilePart(const Filename& name) { return name.GetFile().GetString().GetStd(); }

}  // namespace

bool RenderFileRecord::Add(const Filename& file, Int32 frame) {
    try {
        by_file_part_[FilePart(file)].emplace_back(file, frame);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void RenderFileRecord::Remove(const Filename& file) {
    const auto found = by_file_part_.find(FilePart(file));
    if (found == by_file_part_.end()) return;
    auto& files = found->second;
    files.erase(
        std::remove_if(files.begin(), files.end(), [&](const auto& f) { return f.first == file; }),
        files.end());
    if (files.empty()) by_file_part_.erase(found);
}

bool RenderFileRecord::Find(const Filename& name, Int32* frame) const {
    const auto found = by_file_part_.find(FilePart(name));
    if (found == by_file_part_.end()) return false;
    for (const auto& [file, file_frame] : found->second) {
        if (file == name || GeFSameFile(file, name)) {
            *frame = file_frame;
            return true;
        }
    }
    return false;
}

bool MySaveCallback(Int32 cmd, void* /*userdata*/, BaseDocument* /*doc*/, Int32 frame,
                    BaseBitmap* bmp, Filename& fn) {
    if (!bmp || cmd != RDATA_SAVECALLBACK_CMD_FILE || !fn_manager) return true;
    FileManagerLock lock(fn_manager);
    // Every file of the render counts, labelled or not: a rename must not replace the picture or
    // a host pass either.
    fn_manager->files.Add(fn, frame);
    if (bmp->GetData(PASS_MARK, GeData(0)).GetLong() != ID_MULTIPASS_VP) return true;
    const String layer_name = bmp->GetData(PASS_LAYER_NAME).GetString();
    const Filename wanted = WantedPassFileName(fn_manager->naming, layer_name, frame, fn);
    if (!wanted.Content() || wanted == fn) return true;
    BaseContainer rename;
    rename.SetFilename(RENAME_WRITTEN, fn);
    rename.SetFilename(RENAME_WANTED, wanted);
    rename.SetLong(RENAME_FRAME, frame);
    rename.SetLong(RENAME_PLACE, bmp->GetData(PASS_ENTRY_PLACE, GeData(0)).GetLong());
    fn_manager->queue.InsData(0, GeData(rename));
    return true;
}

namespace {

void Say(const Filename& written, const std::string& what) {
    GePrint(String("Pass file " + written.GetString().GetStd() + " " + what));
}

// A file operation that failed, with the system's reason for it, as a warning.
void Warn(const Filename& written, const std::string& what) {
    const std::string reason = GeFLastError().GetStd();
    GePrintWarning(String("Pass file " + written.GetString().GetStd() + " " + what +
                          (reason.empty() ? "" : ": " + reason)));
}

// Gives the host's file `written` the name `wanted`, replacing a file of an earlier render in one
// step; across file systems by a copy that replaces the target, then the deletion of the written
// file. Answers whether the file now has its wanted name; when not, GeFLastError says why.
bool Rename(const Filename& written, const Filename& wanted) {
    if (GeFRename(written, wanted)) return true;
    if (!GeFCopyFile(written, wanted)) return false;
    if (!GeFKill(written))
        Warn(written, "was copied to " + wanted.GetString().GetStd() +
                          " but stays too: it cannot be deleted");
    return true;
}

void CarryOut(MultipassFileManager* manager, const BaseContainer& rename) {
    const Filename written = rename.GetFilename(RENAME_WRITTEN);
    const Filename wanted = rename.GetFilename(RENAME_WANTED);
    const Int32 frame = rename.GetLong(RENAME_FRAME);
    if (written == wanted) return;
    if (!GeFExist(written)) {
        Say(written, "is missing: nothing is named " + wanted.GetString().GetStd());
        return;
    }
    // One file spelled two ways already has its name.
    if (GeFSameFile(written, wanted)) return;
    Int32 other_frame = 0;
    if (manager->files.Find(wanted, &other_frame)) {
        Say(written, "keeps its name: " + wanted.GetString().GetStd() +
                         " is another file of frame " + String::IntToString(other_frame).GetStd());
        return;
    }
    if (!Rename(written, wanted)) {
        Warn(written, "keeps its name: it cannot be renamed to " + wanted.GetString().GetStd());
        return;
    }
    manager->files.Remove(written);
    manager->files.Add(wanted, frame);
}

}  // namespace

void WorkOffRenames(MultipassFileManager* manager) {
    std::vector<const BaseContainer*> renames;
    try {
        renames.reserve(static_cast<size_t>(manager->queue.GetCount()));
    } catch (const std::bad_alloc&) {
        // Without room to order them, the renames run in the order they were queued.
    }
    for (Int32 i = 0; i < manager->queue.GetCount(); ++i) {
        if (manager->queue.GetIndexId(i) != 0) continue;
        const BaseContainer* rename = manager->queue.GetIndexData(i)->GetContainer();
        if (!rename) continue;
        if (renames.size() < renames.capacity())
            renames.push_back(rename);
        else
            CarryOut(manager, *rename);
    }
    std::stable_sort(renames.begin(), renames.end(), [](const auto* a, const auto* b) {
        const Int32 frame_a = a->GetLong(RENAME_FRAME);
        const Int32 frame_b = b->GetLong(RENAME_FRAME);
        if (frame_a != frame_b) return frame_a < frame_b;
        return a->GetLong(RENAME_PLACE) < b->GetLong(RENAME_PLACE);
    });
    for (const BaseContainer* rename : renames) CarryOut(manager, *rename);
    manager->queue.FlushAll();
}

void StartRenderFiles(MultipassFileManager* manager) {
    manager->queue.FlushAll();
    manager->files.Clear();
}
