// kplx itself, as kplx doctor reports it first: its version and how it was built.
#pragma once

#include "kplx/doctor/facts.h"
#include "kplx/doctor/verdict.h"

namespace kplx::doctor {

ProgramFacts programFacts();

Verdict checkProgram(const ProgramFacts &program);

}  // namespace kplx::doctor
