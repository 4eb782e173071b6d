// Checks of option values, each saying in kplx's words what it takes: "--wait: takes seconds
// from 0.1 to 86400, not 0". CLI11 puts the option's name in front.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace kplx {

// A whole number from `lowest` to `highest`.
CLI::Validator wholeNumber(unsigned lowest, unsigned highest);

// A number of seconds from `lowest` to `highest` (decimals allowed).
CLI::Validator seconds(double lowest, double highest);

// One of `words`, exactly.
CLI::Validator oneOf(const std::vector<std::string> &words);

}  // namespace kplx
