// Preloaded into kplx by a test, so that something happens at a known moment inside it rather
// than whenever a timer fires:
//   KPLX_TEST_SIGNAL_AT_SLEEP=N      signal N is raised the first time kplx sleeps (its first
//                                    wait between two looks at the devices);
//   KPLX_TEST_SIGNAL_AT_OPEN=N:PATH  signal N is sent to the process the first time it opens
//                                    PATH (the simulator writes a device's calls-out as the
//                                    port closes);
//   KPLX_TEST_NO_THREAD=K            the K-th thread kplx starts (from 1) is refused, as a system
//                                    out of tasks refuses it (EAGAIN).
// Built without a sanitizer: the sanitizers' own interceptors call these as the C library's.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> sleptOnce{false}, openedOnce{false};
std::atomic<int> threadsAsked{0};

template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void atSleep()
{
    const char *signal = std::getenv("KPLX_TEST_SIGNAL_AT_SLEEP");
    if (signal != nullptr && !sleptOnce.exchange(true))
        raise(std::atoi(signal));
}

void atOpen(const char *path)
{
    const char *signalAt = std::getenv("KPLX_TEST_SIGNAL_AT_OPEN");
    const char *colon = signalAt != nullptr ? std::strchr(signalAt, ':') : nullptr;
    if (colon == nullptr || path == nullptr || std::strcmp(colon + 1, path) != 0 || openedOnce.exchange(true))
        return;
    // To the process: the thread that opens (a meter's) blocks the signals kplx handles.
    kill(getpid(), std::atoi(signalAt));
}

}  // namespace

extern "C" int nanosleep(const timespec *request, timespec *remaining)
{
    atSleep();
    return next<int (*)(const timespec *, timespec *)>("nanosleep")(request, remaining);
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec *request, timespec *remaining)
{
    atSleep();
    return next<int (*)(clockid_t, int, const timespec *, timespec *)>("clock_nanosleep")(clock, flags, request,
                                                                                         remaining);
}

extern "C" FILE *fopen(const char *path, const char *mode)
{
    atOpen(path);
    return next<FILE *(*)(const char *, const char *)>("fopen")(path, mode);
}

extern "C" FILE *fopen64(const char *path, const char *mode)
{
    atOpen(path);
    return next<FILE *(*)(const char *, const char *)>("fopen64")(path, mode);
}

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    // ThreadSanitizer starts a thread of its own as the program starts its first: not kplx's.
    static const int sanitizers = dlsym(RTLD_DEFAULT, "__tsan_init") != nullptr ? 1 : 0;
    const char *refused = std::getenv("KPLX_TEST_NO_THREAD");
    if (refused != nullptr && ++threadsAsked == std::atoi(refused) + sanitizers)
        return EAGAIN;
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    return next<Create>("pthread_create")(thread, attr, start, arg);
}
