/*
 * Creates a temporary file next to its target, lets the caller write it through a stream or a raw
 * descriptor, and renames it over the target at the end. The descriptor has one owner at a time:
 * fd_ is -1 once Stream or Release has passed it on. created_ and committed_ decide whether the
 * destructor still has a file to remove.
 */
#include "core/kit_temp_file.h"

#include <fcntl.h>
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

}  // namespace

TemporaryFile::TemporaryFile(const Filename& target, const char* suffix)
    : target_(target.GetString().GetStd()) {
    const std::string folder = FolderOf(target_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = folder + RandomName() + suffix;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        created_ = fd_ >= 0;
        if (created_) return;
        // Another name helps just when this one was taken; a missing folder, say, would fail again
        // each time.
        if (errno != EEXIST) break;
    }
    reason_ = std::strerror(errno);
    error_ = "cannot create " + temp_ + ": " + reason_;
}

TemporaryFile::~TemporaryFile() {
    if (stream_) std::fclose(stream_);
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !committed_) ::unlink(temp_.c_str());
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
        // Cleared first, because fclose ends the stream even when it fails and the destructor must
        // not close it again.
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
    return true;
}

void TemporaryFile::Keep() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    committed_ = created_;
}

}  // namespace kit
