// Appending whole lines to a shared log file, each in one write and synced.
#include "kplx/platform/append_file.h"
#include "kplx/platform/wide_path.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace kplx::platform {

namespace {

// What became of a record that did not fit: `written` of its `size` bytes reached the file.
// `cut`: they were cut off again; else `ended`: a newline after them makes them a line of
// their own (`why` tells why they could not be cut, and why not ended where that failed too).
std::string recordFate(size_t written, size_t size, bool cut, bool ended, const std::string &why)
{
    const std::string part = std::to_string(written) + " of its " + std::to_string(size) + " bytes";
    if (written == 0)
        return "the record was not kept (none of its " + std::to_string(size) + " bytes was written)";
    if (cut)
        return "the record was not kept (" + part + " had been written and were cut off again)";
    if (ended)
        return "the record was not kept whole: " + part + " are in the file as a line of their own (they could not "
               "be cut off: " + why + ")";
    return "the record was not kept whole: " + part + " are in the file and could be neither cut off nor ended (" +
           why + "): the next line will be glued to them";
}

}  // namespace

#if defined(_WIN32)

namespace {

std::string windowsError(DWORD code) { return "Windows error " + std::to_string(code); }

// LockFileEx's locks keep others from the bytes they cover, readers too: the lock is one byte
// far beyond any record, which nobody reads or writes.
constexpr DWORD kLockOffsetHigh = 0x40000000;

class FileLock {
public:
    explicit FileLock(HANDLE h) : h_(h)
    {
        OVERLAPPED at = place();
        // A handle opened for synchronous I/O: waits until the lock is granted.
        if (!LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at))
            error_ = GetLastError();
    }
    ~FileLock()
    {
        OVERLAPPED at = place();
        if (error_ == 0)
            UnlockFileEx(h_, 0, 1, 0, &at);
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    DWORD error() const { return error_; }

private:
    static OVERLAPPED place()
    {
        OVERLAPPED at = {};
        at.OffsetHigh = kLockOffsetHigh;
        return at;
    }
    HANDLE h_;
    DWORD error_ = 0;
};

bool writeAt(HANDLE h, unsigned long long offset, const char *data, DWORD size, DWORD &written)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    written = 0;
    return WriteFile(h, data, size, &written, &at) != 0;
}

}  // namespace

AppendFile::~AppendFile()
{
    if (handle_ != nullptr)
        CloseHandle(static_cast<HANDLE>(handle_));
}

bool AppendFile::open(const std::string &path, std::string &error)
{
    path_ = path;
    // Read and write access: LockFileEx and cutting a record off need them. Every write goes to
    // the end as the lock's holder finds it.
    HANDLE h = CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot open " + path + " for appending (" + windowsError(GetLastError()) + ")";
        return false;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        error = path + " is not a regular file";
        return false;
    }
    DWORD lockError = FileLock(h).error();
    if (lockError != 0) {
        CloseHandle(h);
        error = "cannot lock " + path + " (" + windowsError(lockError) +
                "): without a lock, writers sharing it could tear each other's lines";
        return false;
    }
    handle_ = h;
    return true;
}

bool AppendFile::isOpen() const { return handle_ != nullptr; }

bool AppendFile::append(const std::string &line, std::string &error)
{
    return appendDecided([&line](std::string &out, std::string &) { out = line; return true; }, error);
}

bool AppendFile::appendDecided(const Decide &decide, std::string &error)
{
    HANDLE h = static_cast<HANDLE>(handle_);
    if (h == nullptr) {
        error = "cannot write to " + path_ + ": it is not open";
        return false;
    }
    {
        FileLock lock(h);
        LARGE_INTEGER size = {};
        if (lock.error() != 0 || !GetFileSizeEx(h, &size)) {
            error = "cannot lock " + path_ + " (" + windowsError(lock.error() != 0 ? lock.error() : GetLastError()) +
                    "): the record was not written";
            return false;
        }
        std::string line;
        if (!decide(line, error))
            return false;
        if (line.empty())
            return true;
        const unsigned long long start = static_cast<unsigned long long>(size.QuadPart);
        size_t done = 0;
        DWORD failure = 0;
        while (done < line.size()) {
            DWORD n = 0;
            if (!writeAt(h, start + done, line.data() + done, static_cast<DWORD>(line.size() - done), n) || n == 0) {
                failure = GetLastError();
                done += n;
                break;
            }
            done += n;
        }
        if (done < line.size()) {
            // Still under the lock: nobody has written behind the part.
            FILE_END_OF_FILE_INFO end = {};
            end.EndOfFile.QuadPart = static_cast<LONGLONG>(start);
            const bool cut = done == 0 || SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end);
            const std::string why = cut ? "" : windowsError(GetLastError());
            DWORD n = 0;
            const bool ended = !cut && writeAt(h, start + done, "\n", 1, n) && n == 1;
            error = "cannot write to " + path_ + " (" + windowsError(failure) + "): " +
                    recordFate(done, line.size(), cut, ended, why);
            FlushFileBuffers(h);
            return false;
        }
    }
    if (!FlushFileBuffers(h)) {
        error = "cannot sync " + path_ + " (" + windowsError(GetLastError()) + "): the record may not be on disk";
        return false;
    }
    return true;
}

#else

namespace {

// Blocks until the open file `fd` belongs to holds the lock every kplx writer of the file takes
// (the whole file). An open file description's lock (Linux 3.15 on), so that the lock is this
// open file's, not the process's: a POSIX lock goes as soon as the process closes any of its
// descriptors of the file. Both kinds exclude each other, so an older kplx is still kept out.
// `command`: the one that worked, F_SETLKW where the kernel has no such locks.
bool lockWhole(int fd, short type, int &command)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (command == 0)
        command = F_OFD_SETLKW;
    for (;;) {
        const int r = fcntl(fd, command, &lock);
        if (r != 0 && errno == EINTR)
            continue;
        if (r != 0 && errno == EINVAL && command == F_OFD_SETLKW) {
            command = F_SETLKW;
            continue;
        }
        return r == 0;
    }
}

}  // namespace

FileLock::FileLock(int fd) : fd_(fd)
{
    if (!lockWhole(fd_, F_WRLCK, command_))
        error_ = errno;
}

FileLock::~FileLock()
{
    if (error_ == 0)
        lockWhole(fd_, F_UNLCK, command_);
}

namespace {

// A new file's name is in its folder only once the folder is on disk too.
bool syncFolderOf(const std::string &path, std::string &error)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A file system that cannot sync a folder says EINVAL: it has nothing to sync.
    if (fd < 0 || (fsync(fd) != 0 && errno != EINVAL)) {
        error = "cannot sync the folder " + folder + " after creating " + path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace

AppendFile::~AppendFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool AppendFile::open(const std::string &path, std::string &error)
{
    path_ = path;
    // Non-blocking for the open only, so that a FIFO cannot hold kplx up. Created apart, so
    // that this process knows when it made the file.
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK;
    bool created = false;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = ::open(path.c_str(), flags);
    }
    if (fd < 0) {
        error = "cannot open " + path + " for appending: " + std::strerror(errno);
        return false;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + " is not a regular file";
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int lockError = FileLock(fd).error();
    if (lockError != 0) {
        ::close(fd);
        error = "cannot lock " + path + ": " + std::strerror(lockError) +
                " (without a lock, writers sharing it could tear each other's lines)";
        return false;
    }
    if (created && !syncFolderOf(path, error)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool AppendFile::isOpen() const { return fd_ >= 0; }

bool AppendFile::append(const std::string &line, std::string &error)
{
    return appendDecided([&line](std::string &out, std::string &) { out = line; return true; }, error);
}

bool AppendFile::appendDecided(const Decide &decide, std::string &error)
{
    {
        FileLock lock(fd_);
        struct stat st = {};
        if (lock.error() != 0 || fstat(fd_, &st) != 0) {
            error = "cannot lock " + path_ + ": " + std::strerror(lock.error() != 0 ? lock.error() : errno) +
                    ": the record was not written";
            return false;
        }
        std::string line;
        if (!decide(line, error))
            return false;
        if (line.empty())
            return true;
        // Under the lock the file ends where the last writer's record did.
        const off_t start = st.st_size;
        size_t done = 0;
        int failure = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failure = n < 0 ? errno : ENOSPC;
                break;
            }
            done += static_cast<size_t>(n);
        }
        if (done < line.size()) {
            const bool cut = done == 0 || ftruncate(fd_, start) == 0;
            const std::string why = cut ? "" : std::strerror(errno);
            const bool ended = !cut && ::write(fd_, "\n", 1) == 1;
            fdatasync(fd_);   // so that the fragment does not come back after a crash
            error = "cannot write to " + path_ + ": " + std::strerror(failure) + ": " +
                    recordFate(done, line.size(), cut, ended, why);
            return false;
        }
    }
    if (fdatasync(fd_) != 0) {
        error = "cannot sync " + path_ + ": " + std::strerror(errno) + ": the record may not be on disk";
        return false;
    }
    return true;
}

#endif

}  // namespace kplx::platform
