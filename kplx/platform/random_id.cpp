// Random bytes from the system, and a record's id made of them.
#include "kplx/platform/random_id.h"

#include "kplx/platform/sha256.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#endif

namespace kplx::platform {

namespace {

#if !defined(_WIN32)
// Where getrandom is missing (an old kernel: ENOSYS).
bool fromDevice(uint8_t *bytes, size_t count)
{
    // O_CLOEXEC keeps the descriptor from passing into any program this process executes.
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, bytes + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes (end of file) or a real error ends the loop, and the shortfall then shows in
        // the result.
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return got == count;
}
#endif

std::string hex(const uint8_t *bytes, size_t count)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < count; ++i) {
        // Each byte becomes two lowercase digits, 0x0a giving "0a"; two holds them and the
        // terminating zero.
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

}  // namespace

bool systemRandom(uint8_t *bytes, size_t count)
{
#if defined(_WIN32)
    return BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#else
    size_t got = 0;
    while (got < count) {
        const ssize_t n = getrandom(bytes + got, count - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Any error but EINTR, such as ENOSYS, hands only the bytes still missing to the device;
        // those already got are kept.
        if (n < 0)
            return fromDevice(bytes + got, count - got);
        got += static_cast<size_t>(n);
    }
    return true;
#endif
}

std::string newRecordId()
{
    uint8_t bytes[16];
    // 16 bytes give the 32 hex digits of an id.
    if (systemRandom(bytes, sizeof bytes))
        return hex(bytes, sizeof bytes);
    static std::atomic<uint64_t> counter{0};
#if defined(_WIN32)
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    // The seed joins the process id, the wall and steady clock counts, the counter's address and
    // the counter, which each call bumps, so two calls in one process differ at least in the
    // counter.
    const std::string seed = std::to_string(pid) + "/" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "/" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "/" +
                             std::to_string(reinterpret_cast<uintptr_t>(&counter)) + "/" + std::to_string(counter++);
    // The 64-digit SHA-256 hex is cut to 32 digits, the same length as the random form.
    return sha256Hex(reinterpret_cast<const uint8_t *>(seed.data()), seed.size()).substr(0, 32);
}

}  // namespace kplx::platform
