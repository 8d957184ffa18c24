/*
 * Keeps a small text record for a rendered frame, saying what made it and which files it left, so
 * that a check can tell whether the frame is done. Writing takes each file's size from the disk,
 * so it must run once the files exist under their final names, and it puts the record in place
 * through a temporary file. Checking reads the record back and compares the header, the line of
 * what made it and then the listed files, stopping at the first difference with a reason. Both
 * sides share one text format, so a change to how a line is written needs the same change where it
 * is read.
 */
#include "render/kit_frame_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "core/kit_temp_file.h"
#include "core/kit_text.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

// The first line must match this exactly. A change of the format needs a new number here, or
// records in the old format would be read by the new rules.
constexpr std::string_view kHeader = "qhost frame record 2";
// Recognised only to give a clearer reason; such a frame still counts as incomplete.
constexpr std::string_view kOlderHeader = "qhost frame record 1";
// A frame's record lists a few hundred files at most; anything larger is no record of ours and is
// not read into memory.
constexpr off_t kMaxRecordBytes = off_t{4} << 20;

// A listed file's path: relative to the record's folder when it lies inside it, so that the
// folder can move as a whole; absolute otherwise.
std::string ListedPath(const fs::path& folder, const fs::path& file) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec).lexically_normal();
    // Works on the text of the paths alone, so the folder must be absolute and normalised already.
    // With the folder /shots/a, /shots/a/pass/x.exr becomes pass/x.exr, while /shots/b/x.exr would
    // start with ".." and is listed in full.
    const fs::path relative = absolute.lexically_relative(folder);
    if (!relative.empty() && *relative.begin() != "..") return relative.string();
    return absolute.string();
}

// Gives a line such as "made final 1920x1080 DIGEST". Mismatch splits it at blanks, so no part may
// hold one.
std::string MadeLine(const FrameRecordKey& key) {
    return std::string("made ") + (key.preview ? "preview " : "final ") +
           std::to_string(key.width) + "x" + std::to_string(key.height) + " " + key.digest;
}

FrameRecordCheck Incomplete(std::string why) { return {false, std::move(why)}; }

// The record's bytes, read safely; false with *why (empty when there is no record).
bool ReadRecord(const std::string& path, std::string* text, std::string* why) {
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_NOFOLLOW makes a
    // symbolic link fail with ELOOP.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        *why = errno == ELOOP ? "its record is a symbolic link"
                              : std::string("its record cannot be read: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the type and size belong to the very file
    // that is read below.
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        *why = std::string("its record cannot be read: ") + std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        *why = S_ISDIR(st.st_mode) ? "its record is a folder" : "its record is no plain file";
    else if (st.st_size > kMaxRecordBytes)
        *why = "its record is larger than a record can be";
    // *why doubles as the sign of a refusal above, so the caller must pass it in empty.
    ok = ok && why->empty();
    if (ok) {
        text->resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        // A read may return fewer bytes than asked for, or be interrupted by a signal, so it goes
        // on until the size is reached or the file ends.
        while (got < text->size()) {
            const ssize_t n = ::read(fd, text->data() + got, text->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // Drops the zero bytes left over when the file turned out shorter than its size said.
        text->resize(got);
    }
    ::close(fd);
    return ok;
}

// Why the made line does not match the render at hand; empty when it does.
std::string Mismatch(std::string_view made, const FrameRecordKey& key) {
    std::istringstream words{std::string(made)};
    std::string word, kind, size, digest;
    // Fewer than four words, or another first word, is damage rather than a difference.
    if (!(words >> word >> kind >> size >> digest) || word != "made")
        return "its record is damaged";
    if (kind != (key.preview ? "preview" : "final"))
        return "its record is of a " + kind + " render";
    if (size != std::to_string(key.width) + "x" + std::to_string(key.height))
        return "its record is of a " + OneLine(size) + " picture";
    // Tested last because it is the least telling: it covers all the settings at once and cannot
    // say which one changed.
    if (digest != key.digest) return "its record is of other render settings or scene content";
    return std::string();
}

// Why a listed file does not match its line ("SIZE\tPATH"); empty when it does.
std::string FileMismatch(std::string_view line, const fs::path& folder) {
    // Only the first tab separates, so a path may hold tabs itself.
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) return "its record is damaged";
    long long size = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + tab, size);
    // The number must fill the whole space before the tab: "12x" stops early and is refused, as is
    // a number too large for the type.
    if (ec != std::errc() || end != line.data() + tab) return "its record is damaged";
    const std::string listed(line.substr(tab + 1));
    fs::path file = listed;
    // Resolved against the folder where the record lies now, which is what lets a moved folder
    // keep its records.
    if (file.is_relative()) file = folder / file;
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the file's place counts as missing.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Quoted(listed) + " is missing";
    // Only the size is compared; a file changed without changing its length still matches.
    if (st.st_size != size) return Quoted(listed) + " is not the size its record gives";
    return std::string();
}

}  // namespace

std::string RecordDigest(std::string_view text) {
    // FNV-1a: records guard against mistakes, not against someone who forges them.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and the
        // digest would depend on the platform.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    char digits[24];
    // Padded to 16 digits, so the digest is one word of fixed length in the made line.
    std::snprintf(digits, sizeof(digits), "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

Filename FrameRecordName(const Filename& folder, const String& name, Int32 frame) {
    char digits[16];
    // The minus sign counts towards the four places: frame 7 gives 0007 and frame -5 gives -005.
    // The name must stay the same between writing and checking, or the record is not found.
    std::snprintf(digits, sizeof(digits), "%04d", frame);
    return folder + Filename("." + name.GetStd() + "_" + digits + ".frame");
}

bool WriteFrameRecord(const Filename& record, const FrameRecordKey& key,
                      const std::vector<Filename>& files, std::string* why) {
    std::error_code ec;
    // Made absolute and normalised because ListedPath compares the files with this folder.
    const fs::path path = fs::absolute(record.GetString().GetStd(), ec).lexically_normal();
    const fs::path folder = path.parent_path();
    std::ostringstream text;
    text << kHeader << "\n" << MadeLine(key) << "\n";
    for (const Filename& file : files) {
        struct stat st;
        const std::string name = file.GetString().GetStd();
        if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            *why = OneLine(name) + " is missing after its frame closed";
            return false;
        }
        const std::string listed = ListedPath(folder, name);
        // A name that would split the record's lines cannot be listed: the frame never counts
        // as done, so it is rendered again rather than skipped wrongly.
        if (listed.find('\n') != std::string::npos) {
            *why = "the file name " + Quoted(listed) + " holds a line break";
            return false;
        }
        // The size goes first, as it can hold no tab and the path can.
        text << st.st_size << "\t" << listed << "\n";
    }
    TemporaryFile temp(Filename(path.string()), ".part");
    FILE* out = temp.Stream();
    const std::string bytes = text.str();
    // Covers both a temporary file that could not be made and a short write; neither reaches
    // Commit, so no partial record takes the name.
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        *why = "cannot write the record of " + OneLine(path.string()) + ": " +
               (temp.Failed() ? temp.Reason() : std::string(std::strerror(errno)));
        return false;
    }
    if (temp.Commit(nullptr)) return true;
    *why = "cannot write the record of " + OneLine(path.string()) + ": " + std::strerror(errno);
    return false;
}

FrameRecordCheck CheckFrameRecord(const Filename& record, const FrameRecordKey& key) {
    const fs::path path = record.GetString().GetStd();
    std::string text, why;
    // When there is no record the reason stays empty, which tells that case from a record that was
    // refused.
    if (!ReadRecord(path.string(), &text, &why)) return Incomplete(why);
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line)) return Incomplete("its record is damaged");
    if (line == kOlderHeader) return Incomplete("its record is of an older qhost");
    if (line != kHeader) return Incomplete("its record is damaged");
    if (!std::getline(lines, line)) return Incomplete("its record is damaged");
    // Compared before the file lines, so a record of other settings is refused without looking at
    // its files.
    if (std::string mismatch = Mismatch(line, key); !mismatch.empty())
        return Incomplete(std::move(mismatch));
    bool any = false;
    while (std::getline(lines, line)) {
        // An empty line has no tab and so counts as damage.
        if (std::string mismatch = FileMismatch(line, path.parent_path()); !mismatch.empty())
            return Incomplete(std::move(mismatch));
        any = true;
    }
    // With no file listed there is nothing to confirm, so such a frame never counts as done.
    if (!any) return Incomplete("its record lists no file");
    return {true, std::string()};
}

}  // namespace kit
