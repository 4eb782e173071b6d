// The one way kplx writes a whole line outside the progress display: what it did on stdout,
// an error on stderr as "kplx: ...", stdout flushed first so that the two keep their order.
#pragma once

#include <string>

namespace kplx::console {

void say(const std::string &text);        // stdout
void complain(const std::string &text);   // stderr, "kplx: " in front
void write(const std::string &text);      // stdout, as it is (a script)

}  // namespace kplx::console
