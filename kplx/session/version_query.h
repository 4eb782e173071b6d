// The meter's answer to "VERSION", asked as the utility asks it: timeouts 200 / 1000 ms, both
// purges, the frame, then up to five reads of 100 bytes until the answer the frame announces
// is in.
#pragma once

#include "link/link.h"

#include <string>

namespace kplx {

// False when the meter gives no valid answer; `version` is then untouched. `port`, when given,
// is set to the status of a write or read the port failed (failed, gone), else left alone: a
// meter that does not answer is not a port that fails.
bool askVersion(link::MeterLink &link, std::string &version, link::Status *port = nullptr);

}  // namespace kplx
