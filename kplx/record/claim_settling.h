// A station's claims left `loading` in the plant database by a run that ended without settling
// them (a crash, a kill, the database away at the end), settled when the station starts again
// from its own log: a record with the claim's id says how the load ended (ok: kept; anything
// else: given back). A claim without a record is given back when the process that made it, on
// this host, is gone: its meter was never loaded ok, or its record would be there. A claim made
// on another host under the same station name, or by a process still running, is left alone.
#pragma once

#include "kplx/record/plant_claims.h"

#include <string>
#include <vector>

namespace kplx::record {

struct SettledClaims {
    size_t kept = 0;       // found ok in the log
    size_t released = 0;   // failed in the log, or their process gone
    size_t left = 0;       // another process's, running or elsewhere
    std::string problem;   // the database or the log could not be asked
};

// "host pid", as a claim names the process that made it.
std::string claimOwner(const std::string &host, long pid);

SettledClaims settleLeftClaims(PlantClaims &claims, const std::string &station, const std::string &logPath,
                               const std::string &host, long pid);

}  // namespace kplx::record
