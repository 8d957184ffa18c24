#include "core/kit_temp_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

namespace kit {
namespace {

// Names nobody can foresee, so that nothing planted in advance takes them all.
std::string RandomName() {
    static std::atomic<std::uint64_t> state{std::random_device{}() ^
                                            (std::uint64_t{std::random_device{}()} << 32)};
    // The atomic step gives each call its own counter value, also across threads; the lines below
    // scramble it, so successive names look unrelated.
    std::uint64_t x = state.fetch_add(0x9E3779B97F4A7C15ull) + 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
    std::string name = ".q";
    // Each digit takes five bits: low bits 10110 are 22, which gives 'm'.
    for (int i = 0; i < 10; ++i, x >>= 5) name += kDigits[x & 31];
    return name;
}

std::string FolderOf(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos) return std::string();
    return target.substr(0, slash + 1);
}

// The file that path names once every symbolic link at its end is followed (as many as the system
// itself follows); a link that leads nowhere gives the name it leads to, where the file is made.
std::string FollowLinks(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char to[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), to, sizeof(to) - 1);
        if (n <= 0) break;
        const std::string next(to, static_cast<std::size_t>(n));
        path = next.front() == '/' ? next : FolderOf(path) + next;
    }
    return path;
}

// The temporary files that a signal handler removes: fixed room, written and read with atomics
// only, so that the handler may read it at any moment.
constexpr int kSlots = 64;
struct Slot {
    std::atomic<int> state{0};  // 0: free, 1: being filled, 2: holds a file's path
    char path[PATH_MAX];
};
Slot slots[kSlots];

int NoteForSignals(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int free = 0;
        if (!slots[i].state.compare_exchange_strong(free, 1)) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(2);
        return i;
    }
    return -1;  // more files at once than the room holds: this one stays after a signal
}

}  // namespace

std::string SavedFileOf(const std::string& path) { return FollowLinks(path); }

void RemoveTemporaryFilesNow() {
    for (Slot& slot : slots)
        if (slot.state.load() == 2) ::unlink(slot.path);
}

TemporaryFile::TemporaryFile(const Filename& target, const char* suffix, Kind kind)
    : target_(target.GetString().GetStd()) {
    struct stat old {};
    bool keep_mode = false;
    if (kind == kSaveOver) {
        target_ = SavedFileOf(target_);
        keep_mode = ::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    }
    const std::string folder = FolderOf(target_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = folder + RandomName() + suffix;
        // Noted before it exists, so that a signal at any moment after finds it.
        slot_ = NoteForSignals(temp_);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        created_ = fd_ >= 0;
        if (created_) break;
        const int error = errno;
        Forget();  // that name is another's
        errno = error;
        if (errno != EEXIST) break;
    }
    if (created_) {
        // The new file is never readable by more users than the old one was.
        if (!keep_mode || ::fchmod(fd_, old.st_mode & 07777) == 0) return;
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        ::unlink(temp_.c_str());
        Forget();
        created_ = false;
        errno = error;
    }
    reason_ = std::strerror(errno);
    error_ = "cannot create " + temp_ + ": " + reason_;
}

TemporaryFile::~TemporaryFile() {
    if (stream_) std::fclose(stream_);
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !committed_) ::unlink(temp_.c_str());
    Forget();
}

void TemporaryFile::Forget() {
    if (slot_ >= 0) slots[slot_].state.store(0);
    slot_ = -1;
}

FILE* TemporaryFile::Stream() {
    if (stream_ || fd_ < 0) return stream_;
    stream_ = ::fdopen(fd_, "wb");
    // If fdopen failed, fd_ still owns the descriptor and the destructor closes it.
    if (stream_) fd_ = -1;
    return stream_;
}

int TemporaryFile::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool TemporaryFile::Commit(std::string* why) {
    const auto fail = [&](const std::string& what) {
        if (why) *why = what + ": " + std::strerror(errno);
        return false;
    };
    if (stream_) {
        FILE* stream = stream_;
        stream_ = nullptr;
        if (std::fclose(stream) != 0) return fail("cannot write " + temp_);
    }
    if (fd_ >= 0) {
        const int fd = Release();
        if (::close(fd) != 0) return fail("cannot write " + temp_);
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        return fail("cannot rename " + temp_ + " to " + target_);
    committed_ = true;
    Forget();
    return true;
}

void TemporaryFile::Keep() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    committed_ = created_;
    Forget();
}

}  // namespace kit
