// A file that several processes append whole lines to, as a shared bench log: opened for
// appending (created if need be, and then its folder synced, so that the new file survives a
// power cut), each line written under an advisory lock that every such writer takes, and synced
// to disk before the call returns. A line that does not fit (a full disk) is cut off again
// under the lock, so that no reader and no later writer meets a torn line.
//
// The lock is the file system's: fcntl's on Linux, LockFileEx's on Windows. It holds on one
// host, and on a network file system only where that honours locks. It belongs to the open
// file, not the process: another thread's descriptor of the same file (the database sender's)
// neither shares it nor, closed, lets it go.
#pragma once

#include <functional>
#include <string>

namespace kplx::platform {

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    // False, with `error` saying why, when it cannot be opened for appending, is not a regular
    // file, or cannot be locked.
    bool open(const std::string &path, std::string &error);
    bool isOpen() const;
    // Writes `line` (its newline included) under the lock and syncs it. False, with `error`
    // saying why and what became of the record: not kept (any part written was cut off again),
    // or, where the file could not be cut, kept in part as a line of its own; or written but
    // perhaps not on disk (the sync failed).
    bool append(const std::string &line, std::string &error);

    // Under the same lock, `decide` reads what it needs (the file's other writers are held
    // off) and gives the line to append, or "" for none; false from it is a failure, its
    // `error` said. The line is written and synced as append() does.
    using Decide = std::function<bool(std::string &line, std::string &error)>;
    bool appendDecided(const Decide &decide, std::string &error);

private:
#if defined(_WIN32)
    void *handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    std::string path_;
};

#if !defined(_WIN32)
// The lock every writer takes around a line, on the whole file, through the open file `fd`
// belongs to: held until destroyed; the constructor waits for it.
class FileLock {
public:
    explicit FileLock(int fd);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    int error() const { return error_; }   // errno when it could not be taken, else 0

private:
    int fd_;
    int error_ = 0;
    int command_ = 0;   // the fcntl command it was taken with
};
#endif

}  // namespace kplx::platform
