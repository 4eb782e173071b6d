// A check's verdict, and the exit code and summary of all of them.
#include "kplx/doctor/verdict.h"

#include <algorithm>

namespace kplx::doctor {

int exitCodeOf(const std::vector<Verdict> &verdicts)
{
    return std::any_of(verdicts.begin(), verdicts.end(), [](const Verdict &v) { return v.state == State::fail; }) ? 1 : 0;
}

}  // namespace kplx::doctor
