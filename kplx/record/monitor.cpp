// A lock and a condition, on the platform's own primitives.
#include "kplx/record/monitor.h"

#if !defined(_WIN32)
#include <chrono>
#endif

namespace kplx::record {

#if defined(_WIN32)

Monitor::Monitor()
{
    InitializeCriticalSection(&section_);
    InitializeConditionVariable(&condition_);
}

Monitor::~Monitor() { DeleteCriticalSection(&section_); }
void Monitor::lock() { EnterCriticalSection(&section_); }
void Monitor::unlock() { LeaveCriticalSection(&section_); }
// A timeout is the usual way out; the caller checks its condition either way.
void Monitor::waitMs(unsigned ms) { SleepConditionVariableCS(&condition_, &section_, ms); }
void Monitor::notifyAll() { WakeAllConditionVariable(&condition_); }

#else

Monitor::Monitor() = default;
Monitor::~Monitor() = default;
void Monitor::lock() { mutex_.lock(); }
void Monitor::unlock() { mutex_.unlock(); }

void Monitor::waitMs(unsigned ms)
{
    std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
    condition_.wait_for(held, std::chrono::milliseconds(ms));
    held.release();   // still locked: the caller's Held lets it go
}

void Monitor::notifyAll() { condition_.notify_all(); }

#endif

}  // namespace kplx::record
