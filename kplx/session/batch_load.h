// kplx load without --watch: the meters chosen when it starts, loaded in parallel, one thread
// and one port each, then a result line for each and the summary.
#pragma once

#include "kplx/session/load_options.h"

namespace kplx {

int runBatchLoad(const LoadOptions &options);

}  // namespace kplx
