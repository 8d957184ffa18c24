#include "core/kit_temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kit {
namespace {

std::atomic<unsigned> counter{0};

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
        temp_ =
            folder + ".q" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + suffix;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        created_ = fd_ >= 0;
        if (created_) return;
        if (errno != EEXIST) break;
    }
    error_ = "cannot create " + temp_ + ": " + std::strerror(errno);
}

TemporaryFile::~TemporaryFile() {
    if (stream_) std::fclose(stream_);
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !committed_) ::unlink(temp_.c_str());
}

FILE* TemporaryFile::Stream() {
    if (stream_ || fd_ < 0) return stream_;
    stream_ = ::fdopen(fd_, "wb");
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
    return true;
}

}  // namespace kit
