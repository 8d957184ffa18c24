// Files written beside their target and renamed over it once complete, so that a failed write
// keeps the old file. The temporary file is created new in the target's folder under a short name
// of its own: it never opens a path that exists already (a symlink planted there leads nowhere),
// and a target whose name is as long as the file system allows still gets one.
//
// A save over a user's file (TemporaryFile::kSaveOver) keeps what the file is: when the target is
// a symbolic link the file it names is written (the temporary file lies beside that file, and the
// link stays), and the new file gets the old one's permission bits, never wider.
//
// Every temporary file not yet committed is also noted where a signal handler can find it:
// RemoveTemporaryFilesNow, called from a handler of SIGINT or SIGTERM, removes them all.
#pragma once

#include <cstdio>
#include <string>

#include "api_data.h"

namespace kit {

class TemporaryFile {
public:
    enum Kind { kNewFile, kSaveOver };

    // Creates the file: `<target's folder>/.q<ten random letters><suffix>`, trying other names
    // while one is taken. Failed() tells whether that worked, Error() why not.
    TemporaryFile(const Filename& target, const char* suffix, Kind kind = kNewFile);
    // Closes what is still open and removes the file unless it was committed.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool Failed() const { return !created_; }
    const std::string& Error() const { return error_; }
    // The system's reason alone ("No such file or directory").
    const std::string& Reason() const { return reason_; }
    const std::string& Path() const { return temp_; }

    // The open file as a stream (once; the stream then owns the descriptor) or as the descriptor
    // itself, handed to a library that closes it (Release).
    FILE* Stream();
    int Release();

    // Closes the stream when it is still open (false when that fails) and renames the file over
    // the target. false with *why when either fails; the file is then removed.
    bool Commit(std::string* why);
    // Closes the file and leaves it, empty, under its own name: a name that nobody else can take,
    // for a file that the caller then writes there and removes or renames itself.
    void Keep();

private:
    void Forget();

    std::string target_;
    std::string temp_;
    std::string error_;
    std::string reason_;
    int fd_ = -1;
    FILE* stream_ = nullptr;
    bool created_ = false;
    bool committed_ = false;
    int slot_ = -1;  // where a signal handler finds the file; -1: not noted
};

// The file that a save over path (kSaveOver) writes: path with the symbolic links at its end
// followed.
std::string SavedFileOf(const std::string& path);

// Removes every temporary file that is neither committed nor kept. Async-signal-safe.
void RemoveTemporaryFilesNow();

}  // namespace kit
