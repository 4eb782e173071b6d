// kplx on a terminal of its own: a pseudo-terminal of 30 rows, through the simulator backend, for
// the tests of what an operator sees where kplx draws live lines.
#pragma once

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kplxtest {

// `program` with `args` on a terminal `columns` wide, its simulated devices from `simConfig`,
// NO_COLOR unset and `env` (NAME=VALUE each) set besides: everything it wrote there.
inline std::string onTerminal(const std::string &program, const std::string &simConfig, const std::vector<std::string> &args,
                              unsigned short columns, const std::vector<std::string> &env = {})
{
    int fd = -1;
    winsize size{30, columns, 0, 0};
    const pid_t pid = forkpty(&fd, nullptr, nullptr, &size);
    if (pid == 0) {
        setenv("KPLX_BACKEND", "sim", 1);
        setenv("KPLX_SIM_CONFIG", simConfig.c_str(), 1);
        setenv("TERM", "xterm", 1);
        unsetenv("NO_COLOR");
        for (const std::string &e : env)
            putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string seen;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)   // EIO once kplx has gone
        seen.append(chunk, static_cast<size_t>(n));
    close(fd);
    waitpid(pid, nullptr, 0);
    return seen;
}

}  // namespace kplxtest
