// Preloaded into kplx by a test: raises the signal numbered in KPLX_TEST_SIGNAL_AT_FSYNC the
// first time the program flushes a file to disk, which kplx pack does once its temporary file
// is written and before it renames it into place (or, KPLX_TEST_SIGNAL_AT_FDATASYNC, the first
// time it flushes a file's data: a load's first record in its log). So the signal comes at a
// known moment, not whenever a timer happens to fire.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> raised{false};

}  // namespace

extern "C" int fsync(int fd)
{
    const char *signal = std::getenv("KPLX_TEST_SIGNAL_AT_FSYNC");
    if (signal != nullptr && !raised.exchange(true))
        raise(std::atoi(signal));
    return reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"))(fd);
}

namespace {

std::atomic<bool> raisedAtSync{false};

}  // namespace

// KPLX_TEST_SIGNAL_AT_FDATASYNC: the same at the first fdatasync, which kplx load makes once a
// record is appended to its log.
extern "C" int fdatasync(int fd)
{
    const char *signal = std::getenv("KPLX_TEST_SIGNAL_AT_FDATASYNC");
    if (signal != nullptr && !raisedAtSync.exchange(true))
        raise(std::atoi(signal));
    return reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"))(fd);
}
