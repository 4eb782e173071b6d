// An outcome's name in the JSON and the log, and the exit code it makes on its own.
#include "kplx/common/meter_report.h"

#include "kplx/common/exit_codes.h"

namespace kplx {

const char *outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::ok: return "ok";
    case Outcome::wouldLoad: return "would-load";
    case Outcome::notAMeter: return "not-a-meter";
    case Outcome::portError: return "port-error";
    case Outcome::handshake: return "handshake";
    case Outcome::endNotConfirmed: return "end-not-confirmed";
    case Outcome::unplugged: return "unplugged";
    case Outcome::interrupted: return "interrupted";
    }
    return "unknown";
}

int exitCodeOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::ok:
    case Outcome::wouldLoad: return kExitOk;
    case Outcome::notAMeter: return kExitNoMeter;
    case Outcome::portError: return kExitPort;
    case Outcome::handshake: return kExitHandshake;
    case Outcome::endNotConfirmed: return kExitEndNotConfirmed;
    case Outcome::unplugged: return kExitUnplugged;
    case Outcome::interrupted: return kExitInterrupted;
    }
    return kExitUsage;
}

bool succeeded(Outcome outcome) { return outcome == Outcome::ok || outcome == Outcome::wouldLoad; }

}  // namespace kplx
