// kplx's own version and build, as kplx doctor reports them.
#include "kplx/doctor/program.h"

#if !defined(_WIN32)
#include <climits>
#include <cstdlib>
#include <sstream>
#include <unistd.h>
#endif

#ifndef KPLX_VERSION
#define KPLX_VERSION "0.0.0"
#endif
#ifndef KPLX_BUILD_TYPE
#define KPLX_BUILD_TYPE ""
#endif

namespace kplx::doctor {

namespace {

std::string compiler()
{
#if defined(__clang__)
    std::string version = __clang_version__;   // ends in a space
    return "clang " + version.substr(0, version.find_last_not_of(' ') + 1);
#elif defined(__GNUC__)
    return "GCC " __VERSION__;
#else
    return "an unknown compiler";
#endif
}

std::string target()
{
#if defined(_WIN64)
    return "64-bit Windows";
#elif defined(_WIN32)
    return "32-bit Windows";
#elif defined(__x86_64__)
    return "x86_64 Linux";
#elif defined(__aarch64__)
    return "arm64 Linux";
#else
    return "Linux";
#endif
}

#if !defined(_WIN32)
std::string realPath(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

// "kplx" where the shell finds this very program by that name, else its own path: a fix that
// runs kplx must run as it is printed.
std::string command()
{
    const std::string self = realPath("/proc/self/exe");
    const char *path = std::getenv("PATH");
    if (self.empty() || path == nullptr)
        return "kplx";
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/kplx";
        if (access(candidate.c_str(), X_OK) == 0)
            return realPath(candidate) == self ? "kplx" : self;   // the shell takes the first
    }
    return self;
}
#endif

}  // namespace

ProgramFacts programFacts()
{
    ProgramFacts p;
    p.version = KPLX_VERSION;
    const std::string type = KPLX_BUILD_TYPE;
    p.build = (type.empty() ? std::string("a build") : type + " build") + " for " + target() + " by " + compiler();
#if defined(KPLX_WITH_SIM_BACKEND)
    p.build += ", with the simulator backend";
#endif
#if !defined(_WIN32)
    p.command = command();
#endif
    return p;
}

Verdict checkProgram(const ProgramFacts &program)
{
    return verdict("kplx", State::ok, program.version + ", " + program.build);
}

}  // namespace kplx::doctor
