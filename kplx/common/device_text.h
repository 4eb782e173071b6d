// Device text as kplx shows it (core/device_text.h), where the link's messages reach it too.
#pragma once

#include "core/device_text.h"

namespace kplx {

using core::rawText;
using core::shownText;

}  // namespace kplx
