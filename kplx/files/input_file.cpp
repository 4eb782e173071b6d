// Opening a file kplx reads only when it is a regular file, and reading exact ranges of it.
#include "kplx/files/input_file.h"
#include "kplx/platform/wide_path.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kplx {

namespace {

#ifdef _WIN32

// The message for a GetFileType result other than FILE_TYPE_DISK, which the constructor checks
// before calling this.
const char *notRegular(DWORD fileType)
{
    switch (fileType) {
    case FILE_TYPE_CHAR: return "is a character device, not a regular file";
    case FILE_TYPE_PIPE: return "is a pipe, not a regular file";
    default: return "is not a regular file";
    }
}

#else

// Why a file of this type cannot be read as a database or a utility; nullptr for a regular file.
const char *notRegular(mode_t mode)
{
    // Regular files are checked first, then each special type; a type none of these names gets the
    // generic message.
    if (S_ISREG(mode))
        return nullptr;
    if (S_ISDIR(mode))
        return "is a directory, not a regular file";
    if (S_ISFIFO(mode))
        return "is a FIFO, not a regular file";
    if (S_ISCHR(mode))
        return "is a character device, not a regular file";
    if (S_ISBLK(mode))
        return "is a block device, not a regular file";
    if (S_ISSOCK(mode))
        return "is a socket, not a regular file";
    return "is not a regular file";
}

#endif

}  // namespace

std::string tooLargeToBePacked(const std::string &shown, uint64_t size)
{
    // The numbers come from the three limits themselves, so the message follows them if they
    // change.
    return shown + " has " + std::to_string(size) + " bytes, more than a packed utility can have (" +
           std::to_string(kMaxPackedBytes) + ": a utility of at most " + std::to_string(kMaxUtilityBytes) +
           " bytes, a database of at most " + std::to_string(kMaxDatabaseBytes) + " and its trailer)";
}

// Sets the error, prefixed with the shown name; an open handle or descriptor is not closed here
// but by the destructor.
void InputFile::refuse(const std::string &why) { error_ = shown_ + " " + why; }

#ifdef _WIN32

InputFile::InputFile(const std::string &path, const std::string &shown) : shown_(shown)
{
    const std::wstring wide = platform::widePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // A directory is refused by its attributes before CreateFileW, so the message names it as a
    // directory instead of reporting a failed open.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        refuse("is a directory, not a regular file");
        return;
    }
    // Sharing read and write lets other programs keep the file open, even for writing, while kplx
    // reads it.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error_ = "cannot open " + shown_ + ": " + platform::windowsErrorText(GetLastError());
        return;
    }
    // The handle is kept before any further check, so the destructor closes it whichever later
    // step fails.
    handle_ = h;
    const DWORD type = GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        refuse(notRegular(type));
        return;
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(h, &size)) {
        error_ = "cannot read " + shown_ + ": " + platform::windowsErrorText(GetLastError());
        return;
    }
    size_ = static_cast<uint64_t>(size.QuadPart);
}

InputFile::~InputFile()
{
    if (handle_ != nullptr)
        CloseHandle(static_cast<HANDLE>(handle_));
}

InputFile::InputFile(InputFile &&other) noexcept
    : shown_(std::move(other.shown_)), error_(std::move(other.error_)), size_(other.size_),
      permissions_(other.permissions_), handle_(other.handle_)
{
    // The moved-from object gives up its handle, so only one destructor closes it.
    other.handle_ = nullptr;
}

bool InputFile::readAt(uint64_t offset, uint8_t *to, size_t count)
{
    if (!ok())
        return false;
    HANDLE h = static_cast<HANDLE>(handle_);
    LARGE_INTEGER at = {};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) {
        error_ = "cannot read " + shown_ + ": " + platform::windowsErrorText(GetLastError());
        return false;
    }
    while (count > 0) {
        // ReadFile takes a DWORD count, so a larger read goes in pieces of at most 1 GiB.
        const DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
        DWORD got = 0;
        if (!ReadFile(h, to, chunk, &got, nullptr)) {
            error_ = "cannot read " + shown_ + ": " + platform::windowsErrorText(GetLastError());
            return false;
        }
        // Zero bytes without an error means the end of the file came before `count` bytes were
        // read.
        if (got == 0) {
            error_ = "cannot read " + shown_ + ": it became shorter while kplx read it";
            return false;
        }
        to += got;
        count -= got;
    }
    return true;
}

#else

InputFile::InputFile(const std::string &path, const std::string &shown) : shown_(shown)
{
    // By name first: opening a FIFO or a tty is itself an action on it.
    struct stat byName = {};
    // stat looks at the name without opening it, so a FIFO, a tty or a directory is refused
    // untouched.
    if (stat(path.c_str(), &byName) != 0) {
        error_ = "cannot open " + shown_ + ": " + std::strerror(errno);
        return;
    }
    if (const char *why = notRegular(byName.st_mode)) {
        refuse(why);
        return;
    }
    // Non-blocking, so that a FIFO swapped in since the check cannot hold the open.
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // The open above: O_NOCTTY keeps a tty from becoming the controlling terminal and O_CLOEXEC
    // keeps the descriptor out of child processes.
    if (fd_ < 0) {
        error_ = "cannot open " + shown_ + ": " + std::strerror(errno);
        return;
    }
    struct stat opened = {};
    if (fstat(fd_, &opened) != 0) {
        error_ = "cannot read " + shown_ + ": " + std::strerror(errno);
        return;
    }
    // The type is checked again on what was actually opened, since the name may lead somewhere
    // else than when stat ran.
    if (const char *why = notRegular(opened.st_mode)) {
        refuse(why);
        return;
    }
    size_ = static_cast<uint64_t>(opened.st_size);
    // Keeps only the nine permission bits (read, write and execute for owner, group and others).
    permissions_ = static_cast<unsigned>(opened.st_mode & 0777);
}

InputFile::~InputFile()
{
    if (fd_ >= 0)
        close(fd_);
}

InputFile::InputFile(InputFile &&other) noexcept
    : shown_(std::move(other.shown_)), error_(std::move(other.error_)), size_(other.size_),
      permissions_(other.permissions_), fd_(other.fd_)
{
    // Setting -1 keeps the moved-from destructor from closing the descriptor.
    other.fd_ = -1;
}

bool InputFile::readAt(uint64_t offset, uint8_t *to, size_t count)
{
    if (!ok())
        return false;
    while (count > 0) {
        // pread reads at the given offset without moving the file position; a short read loops on
        // with the rest, and EINTR retries the same range.
        const ssize_t got = pread(fd_, to, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error_ = "cannot read " + shown_ + ": " + std::strerror(errno);
            return false;
        }
        // 0 from pread is the end of the file: the file shrank since its size was taken.
        if (got == 0) {
            error_ = "cannot read " + shown_ + ": it became shorter while kplx read it";
            return false;
        }
        to += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<size_t>(got);
    }
    return true;
}

#endif

}  // namespace kplx
