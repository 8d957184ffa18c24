/*
 * Records which files a finished frame produced, with their sizes, and later decides from that
 * record whether the frame still stands complete. The writer checks each file on disk, then lists
 * it as size, tab and path below a header line; the reader parses the same layout and compares it
 * with the disk. Writing must come after the frame's files are closed, since the sizes are taken
 * then.
 */
#include "render/kit_frame_record.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/kit_temp_file.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHeader = "qhost frame record 1";

// A listed file's path: relative to the record's folder when it lies inside it, so that the
// folder can move as a whole; absolute otherwise.
std::string ListedPath(const fs::path& folder, const fs::path& file) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec).lexically_normal();
    // With folder /out, /out/a/b.png is listed as a/b.png, while /other/b.png would begin with
    // ".." and stays absolute.
    const fs::path relative = absolute.lexically_relative(folder);
    if (!relative.empty() && *relative.begin() != "..") return relative.string();
    return absolute.string();
}

}  // namespace

Filename FrameRecordName(const Filename& folder, const String& name, Int32 frame) {
    char digits[16];
    // Frame 7 of "shot" gives .shot_0007.frame; numbers above 9999 simply grow longer.
    std::snprintf(digits, sizeof(digits), "%04d", frame);
    return folder + Filename("." + name.GetStd() + "_" + digits + ".frame");
}

bool WriteFrameRecord(const Filename& record, const std::vector<Filename>& files,
                      std::string* why) {
    std::error_code ec;
    // Made absolute and normalised like the listed files, as ListedPath compares the two path by
    // path.
    const fs::path path = fs::absolute(record.GetString().GetStd(), ec).lexically_normal();
    const fs::path folder = path.parent_path();
    std::ostringstream text;
    text << kHeader << "\n";
    for (const Filename& file : files) {
        struct stat st;
        const std::string name = file.GetString().GetStd();
        if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            *why = name + " is missing after its frame closed";
            return false;
        }
        const std::string listed = ListedPath(folder, name);
        // A name that would split the record's lines cannot be listed: the frame never counts
        // as done, so it is rendered again rather than skipped wrongly.
        if (listed.find('\n') != std::string::npos) {
            *why = "the file name \"" + listed + "\" holds a line break";
            return false;
        }
        text << st.st_size << "\t" << listed << "\n";
    }
    // Opened only after every file has passed, so a refused list returns before a temporary file
    // exists.
    TemporaryFile temp(Filename(path.string()), ".part");
    FILE* out = temp.Stream();
    const std::string bytes = text.str();
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        *why = temp.Failed() ? temp.Error() : "cannot write " + path.string();
        return false;
    }
    return temp.Commit(why);
}

// Any doubt, from an unreadable record to a malformed line, answers false. Only sizes are
// compared, not contents.
bool FrameIsComplete(const Filename& record) {
    const fs::path path = record.GetString().GetStd();
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line != kHeader) return false;
    bool any = false;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        // The first tab ends the size, so a path may itself contain tabs.
        if (tab == std::string::npos || tab == 0) return false;
        long long size = 0;
        const auto [end, ec] = std::from_chars(line.data(), line.data() + tab, size);
        // The number must reach right up to the tab: "12x" is refused rather than read as 12.
        if (ec != std::errc() || end != line.data() + tab) return false;
        fs::path file = line.substr(tab + 1);
        // Resolved against the record's present folder, which keeps a moved folder valid.
        if (file.is_relative()) file = path.parent_path() / file;
        struct stat st;
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size)
            return false;
        any = true;
    }
    // A header with no files below it does not count as complete.
    return any;
}

}  // namespace kit
