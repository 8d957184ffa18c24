// The files of a render's frames: their folders and names, and the order in which a rendered
// frame's files are written, closed, named and recorded.
#include "render/kit_frame_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/kit_file_moves.h"
#include "core/kit_text.h"
#include "render/kit_image_io.h"
#include "render/kit_multipass_render.h"
#include "render/kit_render_files.h"

namespace kit {

bool MakeFolder(const Filename& folder, std::string* why) {
    std::error_code ec;
    std::filesystem::create_directories(folder.GetString().GetStd(), ec);
    if (!ec) return true;
    *why = "cannot make the folder " + OneLine(folder.GetString().GetStd()) + ": " + ec.message();
    return false;
}

FrameRecordKey RecordKey(const RenderOptions& options, const Settings& s, const String& pass_stem) {
    std::string decides = options.scene_digest + "\nformats";
    for (const Int32 format : s.formats) decides += " " + std::to_string(format);
    decides += "\nsubframes " + std::to_string(s.subframes) + "\nalpha " + std::to_string(s.alpha) +
               "\nname " + s.name.GetStd() + "\npasses " + pass_stem.GetStd();
    return {(s.flags & RENDERFLAGS_FINAL) == 0, s.width, s.height, RecordDigest(decides)};
}

void PassFileTarget(const BaseDocument* doc, const RenderOptions& options, const Settings& s,
                    Filename* folder, String* stem, Filename* video_post_path) {
    const RenderData* rd = doc->GetActiveRenderData();
    Filename path = rd ? rd->GetDataInstance()->GetFilename(RDATA_MULTIPASS_FILENAME) : Filename();
    if (path.Content() && path.GetString().GetStd().front() != '/' &&
        doc->GetDocumentPath().Content())
        path = doc->GetDocumentPath() + path;
    // A path that names a folder ("dir/", ".", "..", "/") puts the files into that folder.
    const std::string text = path.GetString().GetStd();
    const std::string file = path.GetFile().GetString().GetStd();
    const bool names_folder =
        path.Content() && (text.back() == '/' || file.empty() || file == "." || file == "..");
    *stem = path.Content() && !names_folder && ValidName(StemOf(path)) ? StemOf(path) : s.name;
    *video_post_path = Filename();
    if (options.output.Content() && path.Content()) {
        std::error_code ec;
        const std::filesystem::path absolute =
            std::filesystem::absolute(options.output.GetString().GetStd(), ec);
        if (!ec)
            *video_post_path = names_folder ? Filename(String(absolute.string() + "/"))
                                            : Filename(String(absolute.string())) + path.GetFile();
    }
    if (options.output.Content())
        *folder = options.output;
    else if (names_folder)
        *folder = path;
    else if (path.Content())
        *folder = path.GetDirectory().Content() ? path.GetDirectory() : Filename(".");
    else
        *folder = s.folder;
}

bool WriteFrameFiles(MultipassRender* mp, const Settings& s, const FrameFileTargets& targets,
                     Int32 frame, bool failed, double render_seconds,
                     const std::function<bool()>& close_frame, RenderReport* report) {
    const std::size_t files_before = report->files.size();
    std::vector<MultipassRender::PictureFile> pictures;
    if (s.folder.Content())
        for (const Int32 format : s.formats)
            pictures.push_back(
                {FrameFileName(s.folder, s.name, frame, format), format, s.savebits});
    std::string why;
    if (!mp->SaveFrame(pictures, targets.pass_folder, targets.pass_stem, frame, render_seconds,
                       &report->files, &why)) {
        Fail(report, RENDERRESULT_SAVINGFAILED, why);
        return false;
    }
    // The frame's stage closes only once its files exist.
    const bool closed = close_frame();
    // The files that no video post renamed take the names the host gave them.
    if (!SettleFilesInFlight(&why)) {
        Fail(report, RENDERRESULT_SAVINGFAILED, why);
        return false;
    }
    if (!closed) return false;
    // Only now do the frame's files carry their final names. A failed frame written all the same
    // is never recorded as done; an older record of it goes.
    if (!targets.record_folder.Content()) return true;
    const Filename record = FrameRecordName(targets.record_folder, s.name, frame);
    if (failed) {
        ::unlink(record.GetString().GetStd().c_str());
        return true;
    }
    std::vector<Filename> files;
    for (std::size_t k = files_before; k < report->files.size(); ++k)
        files.push_back(CurrentFileName(report->files[k]));
    if (!WriteFrameRecord(record, targets.key, files, &why)) {
        Fail(report, RENDERRESULT_SAVINGFAILED, why);
        return false;
    }
    return true;
}

Filename FrameFileName(const Filename& folder, const String& name, Int32 frame, Int32 format) {
    // Pre-roll frames carry a minus sign before the same four digits.
    char digits[24];
    std::snprintf(digits, sizeof(digits), "%s%04lld", frame < 0 ? "-" : "",
                  std::llabs(static_cast<long long>(frame)));
    return folder + Filename(name + "_" + digits + "." + FormatSuffix(format));
}

}  // namespace kit
