// Threads, a mutex and sleeping: Win32 calls on Windows, the standard library elsewhere.
#include "kplx/platform/threads.h"

#if defined(_WIN32)
#include <process.h>

#include <cerrno>
#include <cstring>
#else
#include <signal.h>

#include <chrono>
#include <mutex>
#include <system_error>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#endif

namespace kplx::platform {

#if defined(_WIN32)

bool Thread::launch(std::string &error)
{
    handle_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Thread::run, this, 0, nullptr));
    if (handle_ != nullptr)
        return true;
    error = std::string("cannot start a thread: ") + std::strerror(errno);
    return false;
}

unsigned __stdcall Thread::run(void *self)
{
    static_cast<Thread *>(self)->body_();
    return 0;
}

void Thread::join()
{
    if (handle_ == nullptr)
        return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
}

Mutex::Mutex() { InitializeCriticalSection(&section_); }
Mutex::~Mutex() { DeleteCriticalSection(&section_); }
void Mutex::lock() { EnterCriticalSection(&section_); }
void Mutex::unlock() { LeaveCriticalSection(&section_); }

void sleepMs(unsigned ms) { Sleep(ms); }

#else

namespace {

// Blocks the signals kplx handles for as long as it lives, so that a thread started meanwhile
// inherits the block: they reach the main thread, and no meter's I/O call is cut short by one.
class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t handled;
        sigemptyset(&handled);
        sigaddset(&handled, SIGINT);
        sigaddset(&handled, SIGHUP);
        sigaddset(&handled, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &handled, &old_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;

private:
    sigset_t old_;
};

}  // namespace

// A station starts a thread for every load, thousands in a shift. glibc gives threads arenas of
// their own, up to eight per core, and each keeps what its threads freed in pieces it cannot hand
// back: a station's memory crept up by megabytes over a shift. kplx's threads allocate little
// (they wait on their meters), so they share two.
namespace {

void shareFewArenas()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_ARENA_MAX, 2); });
#endif
}

}  // namespace

// std::thread throws std::system_error when the system gives no thread (EAGAIN: too many
// tasks, or no memory for its stack).
bool Thread::launch(std::string &error)
{
    shareFewArenas();
    SignalsBlocked blocked;
    try {
        thread_ = std::thread([this] { body_(); });
        return true;
    } catch (const std::system_error &e) {
        error = "cannot start a thread: " + e.code().message();
        return false;
    }
}

void Thread::join()
{
    if (thread_.joinable())
        thread_.join();
}

Mutex::Mutex() = default;
Mutex::~Mutex() = default;
void Mutex::lock() { mutex_.lock(); }
void Mutex::unlock() { mutex_.unlock(); }

void sleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

#endif

std::unique_ptr<Thread> Thread::start(std::function<void()> body, std::string &error)
{
    std::unique_ptr<Thread> thread(new Thread(NotYet{}, std::move(body)));
    if (!thread->launch(error))
        return nullptr;
    return thread;
}

Thread::Thread(std::function<void()> body) : body_(std::move(body))
{
    std::string error;
    if (!launch(error))
        body_();   // no thread to be had: do the work here rather than not at all
}

Thread::~Thread() { join(); }

}  // namespace kplx::platform
