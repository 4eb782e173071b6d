// How far apart two words are, for "did you mean": an unknown option or command, a job file's key.
#pragma once

#include <cstddef>
#include <string_view>

namespace kplx {

// Edits (insert, delete, change a character) that turn `a` into `b`.
size_t editDistance(std::string_view a, std::string_view b);

}  // namespace kplx
