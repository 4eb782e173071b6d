// The meter's answer to "VERSION", asked as the utility asks it: timeouts 200 / 1000 ms, both
// purges, the frame, then up to five reads of 100 bytes until the answer the frame announces
// is in.
#pragma once

#include "kplx/link/link.h"

#include <string>

namespace kplx {

// False when the meter gives no valid answer; `version` is then untouched. `failure`, where
// given, is set to the link's status when one of its calls failed (the meter gone, or a
// refusal that link.detail() words), else left ok: a meter that does not answer is no failure.
bool askVersion(link::MeterLink &link, std::string &version, link::Status *failure = nullptr);

}  // namespace kplx
