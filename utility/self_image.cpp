// The utility's own executable read and the database appended to it found.
#include "utility/self_image.h"

#include "utility/command_line.h"
#include "utility/messages.h"

#include <new>
#include <string.h>

// Filled in three stages: loadSelfImage sets buffer and fileSize, validateTrailer sets
// databaseOffset, and freeSelfImage clears all three.
SelfImage selfImage;
int quietMode;

// This is the shared exit for open, path and read failures. Quiet mode hides only this message; an
// allocation failure still shows its own.
static int cannotOpen()
{
    if (!quietMode)
        showMessage(MSG_CANT_LOAD_IMAGE, STYLE_ERROR);
    return -1;
}

// Appends ".exe" unless the path already ends in it (any case).
static bool ensureExeExtension(char *path, size_t capacity)
{
    size_t length = strlen(path);
    if (length >= 4 && lstrcmpiA(path + length - 4, ".exe") == 0)
        return true;
    // There must be room for four more characters plus the terminator. For example, length 507
    // with capacity 512 needs 507 + 5 = 512, which just fits.
    if (length + 4 + 1 > capacity)
        return false;
    memcpy(path + length, ".exe", 5);
    return true;
}

// Reads exactly `size` bytes; a failed or short read is as bad as no file.
static bool readWholeFile(HANDLE file, unsigned char *buffer, DWORD size)
{
    DWORD total = 0;
    while (total < size) {
        DWORD got = 0;
        // A zero-byte read before `size` is reached ends the loop. Without it, a file that shrank
        // would spin forever.
        if (!ReadFile(file, buffer + total, size - total, &got, NULL) || got == 0)
            return false;
        total += got;
    }
    return true;
}

int loadSelfImage()
{
    // Freeing first lets a restarted transfer reload without keeping the previous buffer.
    freeSelfImage();

    const char *commandLine = GetCommandLineA();
    if (commandLine == NULL || commandLine[0] == '\0')
        return -1;
    if (strlen(commandLine) >= COMMAND_LINE_BUFFER_SIZE)
        return cannotOpen();

    char work[COMMAND_LINE_BUFFER_SIZE];
    char path[PATH_BUFFER_SIZE];
    // `work` is used twice: first as a writable copy of the command line, then as the full-path
    // output.
    memcpy(work, commandLine, strlen(commandLine) + 1);
    if (!programPathFromCommandLine(work, path, sizeof path))
        return cannotOpen();

    // When the buffer is too small, GetFullPathNameA returns the size it needs, terminator
    // included. So any length of 512 or more means the path did not fit.
    DWORD length = GetFullPathNameA(path, sizeof work, work, NULL);
    if (length == 0 || length >= sizeof work)
        return cannotOpen();
    if (!ensureExeExtension(work, sizeof work))
        return cannotOpen();

    HANDLE file = CreateFileA(work, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_READONLY, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return cannotOpen();

    DWORD size = GetFileSize(file, NULL);
    if (size == INVALID_FILE_SIZE) {
        CloseHandle(file);
        return cannotOpen();
    }

    // A zero-byte file still gets a one-byte buffer, so a loaded image always has a non-null
    // buffer. validateTrailer then returns 0, since the size is under 8.
    unsigned char *buffer = new (std::nothrow) unsigned char[size ? size : 1];
    if (buffer == NULL) {
        CloseHandle(file);
        showMessage(MSG_CANT_ALLOCATE, STYLE_ERROR);
        return -1;
    }
    bool complete = readWholeFile(file, buffer, size);
    CloseHandle(file);
    if (!complete) {
        delete[] buffer;
        return cannotOpen();
    }

    selfImage.buffer = buffer;
    selfImage.fileSize = size;
    selfImage.databaseOffset = 0;
    return 0;
}

int validateTrailer()
{
    if (selfImage.buffer == NULL || selfImage.fileSize < TRAILER_SIZE)
        return 0;

    kplx::core::Trailer trailer = kplx::core::parseTrailer(
        selfImage.buffer + selfImage.fileSize - TRAILER_SIZE, TRAILER_SIZE, selfImage.fileSize);
    if (trailer.status != kplx::core::TrailerStatus::found)
        return 0;   // no "DATA", a database under one block, or one reaching before the file

    // For example, with fileSize 1000 and N 256, the offset is 1000 - 256 - 8 = 736 and there are
    // 2 blocks.
    selfImage.databaseOffset = static_cast<DWORD>(trailer.offset);
    return static_cast<int>(trailer.blockCount);
}

const unsigned char *blockAddress(int k)
{
    return selfImage.buffer + selfImage.databaseOffset + static_cast<DWORD>(k) * BLOCK_SIZE;
}

void copyBlock(int k, unsigned char block[BLOCK_SIZE])
{
    if (k < 0 || selfImage.buffer == NULL) {
        memset(block, 0, BLOCK_SIZE);
        return;
    }
    kplx::core::copyDataBlock(databaseView(), static_cast<uint64_t>(k), block);
}

kplx::core::DatabaseView databaseView()
{
    kplx::core::DatabaseView view;
    view.image = selfImage.buffer;
    view.imageSize = selfImage.fileSize;
    view.offset = selfImage.databaseOffset;
    // The guard keeps the unsigned subtraction from wrapping. For example, 1000 - 8 - 736 gives a
    // size of 256.
    if (selfImage.fileSize >= TRAILER_SIZE + selfImage.databaseOffset)
        view.size = selfImage.fileSize - TRAILER_SIZE - selfImage.databaseOffset;
    return view;
}

void freeSelfImage()
{
    // delete[] on null does nothing, so this may run with nothing loaded.
    delete[] selfImage.buffer;
    selfImage.buffer = NULL;
    selfImage.fileSize = 0;
    selfImage.databaseOffset = 0;
}
