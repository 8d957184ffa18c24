// File copies and file identity, which renames across file systems rely on: a rename cannot
// cross them, a copy followed by a delete can, and the delete is safe only when the two names are
// different files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Copies the regular file `from` into the open descriptor `to`.
bool CopyInto(const Filename& from, int to) {
    const int in = ::open(from.GetString().GetStd().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[1 << 16];
    while (ok) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
            ok = put > 0;
            done += put;
        }
    }
    ::close(in);
    return ok;
}

}  // namespace

// The copy is made new beside `to` and renamed over it, so that `to` is either the old file or
// the whole copy.
bool GeFCopyFile(const Filename& from, const Filename& to) {
    try {
        if (!from.Content() || !to.Content()) return false;
        kit::TemporaryFile temporary(to, ".copy");
        if (temporary.Failed()) return false;
        const int fd = temporary.Release();
        const bool copied = CopyInto(from, fd);
        if (::close(fd) != 0 || !copied || !temporary.Commit(nullptr)) return false;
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
        const bool same = fs::equivalent(PathOf(a), PathOf(b), ec);
        return same && !ec;
    } catch (...) {
        return false;
    }
}
