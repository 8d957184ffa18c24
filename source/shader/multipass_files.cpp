// Names of pass files. The save callback asks for the name of every layer file that the host
// writes; the video post renames the files at the end of the frame.
#include "multipass_files.h"

#include <string>

#include "api_plugin.h"
#include "quiva_shaders.h"

Filename PassImagePath(const Filename& path, const Filename& document_folder) {
    const String text = path.GetString();
    if (!text.Content()) return Filename();
    if (text.GetStd().front() == '/') return path;
    if (!document_folder.Content()) return Filename();
    return document_folder + path;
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
    const Filename folder = naming.path.GetDirectory();

    String name;
    if (naming.prefix_name) name = naming.path.GetFile().GetString() + "_";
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

bool MySaveCallback(Int32 cmd, void* /*userdata*/, BaseDocument* /*doc*/, Int32 frame,
                    BaseBitmap* bmp, Filename& fn) {
    if (!bmp || cmd != RDATA_SAVECALLBACK_CMD_FILE || !fn_manager) return true;
    FileManagerLock lock(fn_manager);
    // Every file of the frame counts, labelled or not: a rename must not overwrite the main
    // picture or a host pass either.
    fn_manager->frame_files.InsData(frame, GeData(fn));
    if (bmp->GetData(PASS_MARK, GeData(0)).GetLong() != ID_MULTIPASS_VP) return true;
    const String layer_name = bmp->GetData(PASS_LAYER_NAME).GetString();
    const Filename wanted = WantedPassFileName(fn_manager->naming, layer_name, frame, fn);
    if (!wanted.Content() || wanted == fn) return true;
    BaseContainer rename;
    rename.SetFilename(RENAME_WRITTEN, fn);
    rename.SetFilename(RENAME_WANTED, wanted);
    rename.SetLong(RENAME_FRAME, frame);
    fn_manager->queue.InsData(0, GeData(rename));
    return true;
}

namespace {

void Say(const Filename& written, const std::string& what) {
    GePrint(String("Pass file " + written.GetString().GetStd() + " " + what));
}

// Whether name is a file that the host wrote for this frame, or that a rename of this frame made.
bool OfTheFrame(const BaseContainer& frame_files, Int32 frame, const Filename& name) {
    for (Int32 i = 0; i < frame_files.GetCount(); ++i) {
        if (frame_files.GetIndexId(i) != frame) continue;
        const Filename& file = frame_files.GetIndexData(i)->GetFilename();
        if (file == name || GeFSameFile(file, name)) return true;
    }
    return false;
}

// Gives the host's file `written` the name `wanted`, replacing a file of an earlier render in one
// step; across file systems by a copy that replaces the target, then the deletion of the written
// file. Answers whether the file now has its wanted name.
bool Rename(const Filename& written, const Filename& wanted) {
    if (GeFRename(written, wanted)) return true;
    if (!GeFCopyFile(written, wanted)) return false;
    if (!GeFKill(written))
        Say(written, "was copied to " + wanted.GetString().GetStd() +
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
    if (OfTheFrame(manager->frame_files, frame, wanted)) {
        Say(written, "keeps its name: " + wanted.GetString().GetStd() +
                         " is another file of frame " + String::IntToString(frame).GetStd());
        return;
    }
    if (!Rename(written, wanted)) {
        Say(written, "keeps its name: it cannot be renamed to " + wanted.GetString().GetStd());
        return;
    }
    manager->frame_files.InsData(frame, GeData(wanted));
}

}  // namespace

void WorkOffRenames(MultipassFileManager* manager, const Int32* closed_frame) {
    for (Int32 i = 0; i < manager->queue.GetCount(); ++i) {
        if (manager->queue.GetIndexId(i) != 0) continue;
        if (const BaseContainer* rename = manager->queue.GetIndexData(i)->GetContainer())
            CarryOut(manager, *rename);
    }
    manager->queue.FlushAll();
    if (!closed_frame) return;
    BaseContainer later;
    for (Int32 i = 0; i < manager->frame_files.GetCount(); ++i)
        if (manager->frame_files.GetIndexId(i) > *closed_frame)
            later.InsData(manager->frame_files.GetIndexId(i),
                          *manager->frame_files.GetIndexData(i));
    manager->frame_files = std::move(later);
}
