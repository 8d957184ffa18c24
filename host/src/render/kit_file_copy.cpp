// File copies and file identity, which renames across file systems rely on: a rename cannot
// cross them, a copy followed by a delete can, and the delete is safe only when the two names are
// different files.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "api_plugin.h"
#include "core/kit_file_moves.h"

namespace {

namespace fs = std::filesystem;

fs::path PathOf(const Filename& name) { return fs::path(name.GetString().GetStd()); }

// A name beside `to` that no file has: the copy is made there, then renamed over `to`.
bool TemporaryBeside(const fs::path& to, fs::path* temporary) {
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = to;
        candidate += ".copy-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        if (!fs::exists(fs::symlink_status(candidate, ec))) {
            *temporary = std::move(candidate);
            return true;
        }
    }
    return false;
}

}  // namespace

bool GeFCopyFile(const Filename& from, const Filename& to) {
    try {
        const fs::path source = PathOf(from);
        const fs::path target = PathOf(to);
        std::error_code ec;
        if (source.empty() || target.empty() || !fs::is_regular_file(source, ec)) return false;
        fs::path temporary;
        if (!TemporaryBeside(target, &temporary)) return false;
        if (!fs::copy_file(source, temporary, fs::copy_options::none, ec) || ec) {
            fs::remove(temporary, ec);
            return false;
        }
        fs::rename(temporary, target, ec);
        if (ec) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
        kit::NoteFileCopied(from, to);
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
