/*
 * Keeps a process-wide set of the identities of the current render's files and picks names that do
 * not write over them. BeginRenderFiles empties the set for a new render and NoteRenderFile adds
 * to it. For each output, FreeRenderFileName settles the name and StartFileInFlight makes the
 * hidden file. That file is then either dropped after a failure or renamed into place by
 * SettleFilesInFlight. The set is guarded by its own mutex.
 */
#include "render/kit_render_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

#include "api_plugin.h"
#include "core/kit_file_moves.h"
#include "core/kit_temp_file.h"
#include "core/kit_text.h"

namespace kit {
namespace {

// A file's device and inode, and its birth time where the file system keeps one: another process
// may replace a file of this render, and the inode freed may come back for a new file.
using Identity =
    std::tuple<std::uint32_t, std::uint32_t, std::uint64_t, std::int64_t, std::uint32_t>;

struct RenderFiles {
    std::mutex mutex;
    std::set<Identity> files;
};

RenderFiles& TheFiles() {
    static RenderFiles files;
    return files;
}

// Does not follow a symbolic link, so the link itself is identified, not its target. Without a
// birth time both time fields are 0 and only device and inode count.
bool IdentityOf(const Filename& file, Identity* identity) {
    struct statx st {};
    if (::statx(AT_FDCWD, file.GetString().GetStd().c_str(), AT_SYMLINK_NOFOLLOW,
                STATX_INO | STATX_BTIME, &st) != 0)
        return false;
    const bool born = (st.stx_mask & STATX_BTIME) != 0;
    *identity = {st.stx_dev_major, st.stx_dev_minor, st.stx_ino, born ? st.stx_btime.tv_sec : 0,
                 born ? st.stx_btime.tv_nsec : 0};
    return true;
}

bool IsRenderFile(const Filename& file) {
    Identity identity;
    // A name with no file behind it cannot be a file of the render. The file system is asked
    // before the lock is taken, so a slow disk does not hold up other threads.
    if (!IdentityOf(file, &identity)) return false;
    RenderFiles& f = TheFiles();
    std::lock_guard lock(f.mutex);
    return f.files.count(identity) != 0;
}

Filename Numbered(const Filename& wanted, Int32 n) {
    const String suffix = wanted.GetSuffix();
    const std::string path = wanted.GetString().GetStd();
    // The 1 is the dot before the suffix. For "out/a.png" and n = 2, 9 - 3 - 1 = 5 characters form
    // the stem, which gives "out/a_2.png"; without a suffix the number goes at the end.
    const std::size_t stem_end =
        suffix.Content() ? path.size() - suffix.GetStd().size() - 1 : path.size();
    return Filename(
        String(path.substr(0, stem_end) + "_" + std::to_string(n) + path.substr(stem_end)));
}

}  // namespace

void BeginRenderFiles() {
    RenderFiles& f = TheFiles();
    std::lock_guard lock(f.mutex);
    f.files.clear();
}

void NoteRenderFile(const Filename& file) {
    Identity identity;
    if (!IdentityOf(file, &identity)) return;
    RenderFiles& f = TheFiles();
    std::lock_guard lock(f.mutex);
    try {
        f.files.insert(identity);
    } catch (const std::bad_alloc&) {
        // A file not noted can be written over; nothing else is lost.
    }
}

Filename FreeRenderFileName(const Filename& wanted) {
    const auto taken = [](const Filename& name) {
        // Both checks are needed: a file in flight is not yet at its final name, so its identity
        // cannot be found there.
        return IsRenderFile(name) || IsFileInFlight(name);
    };
    if (!taken(wanted)) return wanted;
    Filename name = wanted;
    // Each try starts from wanted, giving "_2" and then "_3", not "_2_3". A file that is not of
    // this render does not count as taken.
    for (Int32 n = 2; taken(name); ++n) name = Numbered(wanted, n);
    GePrint(String(OneLine(wanted.GetString().GetStd()) +
                   " is a file of this render already; the new one is " +
                   OneLine(name.GetString().GetStd())));
    return name;
}

bool StartFileInFlight(const Filename& name, Filename* where, std::string* why) {
    // The reasons name only the file asked for, never its hidden name in flight.
    TemporaryFile file(name, ".pending");
    if (file.Failed()) {
        *why = file.Reason();
        return false;
    }
    *where = Filename(String(file.Path()));
    if (!NoteFileInFlight(name, *where)) {
        *why = "its folder is gone, or memory ran out";
        return false;
    }
    // Comes last, once the file is noted in flight, so the failure returns above leave without it.
    file.Keep();
    return true;
}

void DropFileInFlight(const Filename& name) {
    ::unlink(WhereFileIs(name).GetString().GetStd().c_str());
    // Only after the unlink, which needs the entry to learn the hidden name.
    ForgetFileInFlight(name);
}

bool SettleFilesInFlight(std::string* why) {
    bool ok = true;
    for (const auto& [name, where] : TakeFilesInFlight()) {
        const std::string from = where.GetString().GetStd();
        if (std::rename(from.c_str(), name.GetString().GetStd().c_str()) == 0) continue;
        // Only the first failure is told. The reason is built before the unlink below, which could
        // change errno.
        if (ok) *why = "cannot write " + name.GetString().GetStd() + ": " + std::strerror(errno);
        ok = false;
        ::unlink(from.c_str());
    }
    return ok;
}

}  // namespace kit
