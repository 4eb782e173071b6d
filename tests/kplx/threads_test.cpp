// kplx's threads: a thread the system will not give is reported, not thrown into
// std::terminate. The failure is the system's own: a process allowed no more tasks.
#include "kplx/platform/threads.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>

namespace {

using kplx::platform::Thread;

// As kplx runs it: an exception that escapes ends the program through std::terminate.
int uncaught(const std::function<int()> &check) noexcept { return check(); }

// Runs `check` in a child process that may create no thread (RLIMIT_NPROC 0; root is exempt
// from it, so a root child first becomes nobody), and returns the child's exit code (-1: it
// died by a signal, as std::terminate makes it).
int withoutThreads(const std::function<int()> &check)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(90);
        rlimit none{0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0)
            _exit(91);
        _exit(uncaught(check));   // _exit: no leak check, which needs a thread of its own
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Threads, ThreadThatCannotBeCreatedRunsItsWorkHereInsteadOfAborting)
{
    EXPECT_EQ(0, withoutThreads([] {
        std::atomic<bool> ran{false};
        {
            Thread t([&] { ran = true; });
        }
        return ran ? 0 : 1;
    }));
}

TEST(Threads, ThreadThatCannotBeStartedIsReportedAndItsWorkNotDone)
{
    EXPECT_EQ(0, withoutThreads([] {
        std::atomic<bool> ran{false};
        std::string error;
        std::unique_ptr<Thread> t = Thread::start([&] { ran = true; }, error);
        if (t != nullptr)
            return 1;
        if (ran)
            return 2;
        return error.find("cannot start a thread") == 0 ? 0 : 3;
    }));
    // Where threads can be had, it runs.
    std::atomic<bool> ran{false};
    std::string error;
    std::unique_ptr<Thread> t = Thread::start([&] { ran = true; }, error);
    ASSERT_NE(nullptr, t) << error;
    t->join();
    EXPECT_TRUE(ran);
}

}  // namespace
