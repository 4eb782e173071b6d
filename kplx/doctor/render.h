// kplx doctor's output: a line per check (its state, what it saw, and for anything but ok the
// fix on the next line), then the verdict; or all of it as one JSON document.
#pragma once

#include "kplx/doctor/facts.h"
#include "kplx/doctor/verdict.h"

#include <string>
#include <vector>

namespace kplx::doctor {

std::string renderText(const std::vector<Verdict> &verdicts);

// `platform`: what was checked ("linux", "windows", "simulator").
std::string renderJson(const std::vector<Verdict> &verdicts, const ProgramFacts &program, const std::string &platform);

// The last line: whether anything blocks a load, and what.
std::string verdictLine(const std::vector<Verdict> &verdicts);

}  // namespace kplx::doctor
