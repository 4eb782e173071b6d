// Lines to stdout and stderr through stdio, which the progress display writes through too.
#include "kplx/output/console.h"

#include <cstdio>

namespace kplx::console {

void say(const std::string &text)
{
    std::printf("%s\n", text.c_str());
}

void write(const std::string &text)
{
    std::fputs(text.c_str(), stdout);
}

void complain(const std::string &text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kplx: %s\n", text.c_str());
}

}  // namespace kplx::console
