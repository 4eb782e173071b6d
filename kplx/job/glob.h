// The patterns a job's `meter-versions` holds, matched against a meter's answer to "VERSION"
// as kplx shows it. Shell-style, over characters (UTF-8 code points), case-sensitive:
//   *       any text, empty included
//   ?       one character
//   [abc]   one of a, b, c;  [a-z] one in the range;  [!a-z] or [^a-z] one not in it
//           (a ] right after [ or [! is itself; a - first or last is itself)
//   \c      c itself (\* a star, \\ a backslash)
// Pure functions, for the job file's check and for each meter's answer.
#pragma once

#include <string>
#include <string_view>

namespace kplx::job {

// Why `pattern` is not a pattern ("" when it is): an unclosed [, a range running backwards,
// a \ at the end, text that is not UTF-8.
std::string globProblem(std::string_view pattern);

// Whether `text` matches the whole of `pattern`; false for a pattern with a problem.
bool globMatches(std::string_view pattern, std::string_view text);

}  // namespace kplx::job
