// This process's id, and whether another process of this host still runs: a claim left by a
// station on this host whose process is gone can be settled; one whose process runs cannot.
#pragma once

namespace kplx::platform {

long processId();
// False only when the system says no such process runs; an answer it will not give (another
// user's process) counts as running, which keeps a claim held rather than freed wrongly.
bool processRuns(long pid);

}  // namespace kplx::platform
