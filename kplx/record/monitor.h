// A lock and a condition on it, for a thread that waits for work or for a time, whichever comes
// first. The MinGW compilers used here have no std::condition_variable, so on Windows this sits
// on a critical section and a condition variable of Win32's own; elsewhere on the standard
// library's.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#endif

namespace kplx::record {

class Monitor {
public:
    Monitor();
    ~Monitor();
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;

    void lock();
    void unlock();
    // With the lock held: lets it go until notified or `ms` have passed (or, rarely, for no
    // reason: callers check their condition again), and holds it again.
    void waitMs(unsigned ms);
    void notifyAll();

private:
#if defined(_WIN32)
    CRITICAL_SECTION section_;
    CONDITION_VARIABLE condition_;
#else
    std::mutex mutex_;
    std::condition_variable condition_;
#endif
};

class Held {
public:
    explicit Held(Monitor &m) : m_(m) { m_.lock(); }
    ~Held() { m_.unlock(); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    Monitor &m_;
};

}  // namespace kplx::record
