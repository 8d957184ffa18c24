// File copies and file identity, which renames across file systems rely on: a rename cannot
// cross them, a copy followed by a delete can, and the delete is safe only when the two names are
// different files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "api_plugin.h"
#include "core/kit_file_moves.h"
#include "core/kit_temp_file.h"
#include "render/kit_render_files.h"

namespace {

namespace fs = std::filesystem;

fs::path PathOf(const Filename& name) { return fs::path(name.GetString().GetStd()); }

// Copies the regular file `from` into the open descriptor `to`. false with *why, the system's
// reason.
bool CopyInto(const Filename& from, int to, std::string* why) {
    const auto fail = [&](int error) {
        *why = std::generic_category().message(error);
        return false;
    };
    const int in = ::open(from.GetString().GetStd().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return fail(errno);
    struct stat st {};
    bool ok = true;
    if (::fstat(in, &st) != 0)
        ok = fail(errno);
    else if (!S_ISREG(st.st_mode))
        ok = fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    char buffer[1 << 16];
    while (ok) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0) ok = fail(errno);
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
            if (put <= 0) ok = fail(put < 0 ? errno : ENOSPC);
            done += put;
        }
    }
    ::close(in);
    return ok;
}

// Copies `from` (where it lies, when it is in flight) to `to`, which must not be in flight.
// false with *why, the system's reason.
bool Copy(const Filename& from, const Filename& to, std::string* why) {
    if (!from.Content() || !to.Content()) {
        *why = std::generic_category().message(ENOENT);
        return false;
    }
    if (kit::IsFileInFlight(to)) {
        *why = "the render is writing a file of that name";
        return false;
    }
    kit::TemporaryFile temporary(to, ".copy");
    if (temporary.Failed()) {
        *why = temporary.Reason();
        return false;
    }
    const int fd = temporary.Release();
    const bool copied = CopyInto(kit::WhereFileIs(from), fd, why);
    const bool closed = ::close(fd) == 0;
    if (!closed && copied) *why = std::generic_category().message(errno);
    if (!copied || !closed) return false;
    if (!temporary.Commit(nullptr)) {
        *why = std::generic_category().message(errno);
        return false;
    }
    return true;
}

}  // namespace

// The copy is made new beside `to` and renamed over it, so that `to` is either the old file or
// the whole copy.
bool GeFCopyFile(const Filename& from, const Filename& to) {
    try {
        std::string why;
        const bool copied = Copy(from, to, &why);
        kit::NoteFileError(copied ? std::string() : why);
        if (!copied) return false;
        kit::NoteFileCopied(from, to);
        kit::NoteRenderFile(to);
        return true;
    } catch (...) {
        return false;
    }
}

bool GeFSameFile(const Filename& a, const Filename& b) {
    try {
        std::error_code ec;
        const bool same =
            fs::equivalent(PathOf(kit::WhereFileIs(a)), PathOf(kit::WhereFileIs(b)), ec);
        return same && !ec;
    } catch (...) {
        return false;
    }
}
