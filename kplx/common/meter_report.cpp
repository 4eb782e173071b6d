// An outcome's name in the record, the exit code it makes on its own, and its kind.
#include "kplx/common/meter_report.h"

#include "kplx/common/exit_codes.h"

namespace kplx {

// "unknown" is returned only for a value outside the cases listed.
const char *outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::ok: return "ok";
    case Outcome::wouldLoad: return "would-load";
    case Outcome::notAMeter: return "not-a-meter";
    case Outcome::unchecked: return "unchecked";
    case Outcome::portError: return "port-error";
    case Outcome::busy: return "busy";
    case Outcome::sharedSerial: return "shared-serial";
    case Outcome::nak: return "nak";
    case Outcome::silent: return "silent";
    case Outcome::badReply: return "bad-reply";
    case Outcome::endNotConfirmed: return "end-not-confirmed";
    case Outcome::unplugged: return "unplugged";
    case Outcome::interrupted: return "interrupted";
    case Outcome::wrongVersion: return "wrong-version";
    case Outcome::alreadyLoaded: return "already-loaded";
    case Outcome::quotaReached: return "quota-reached";
    case Outcome::plantUnreachable: return "plant-unreachable";
    }
    return "unknown";
}

// Outcomes are grouped into exit codes: ok and would-load give 0, and a value outside the cases
// listed gives kExitUsage.
int exitCodeOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::ok:
    case Outcome::wouldLoad: return kExitOk;
    case Outcome::notAMeter:
    case Outcome::unchecked: return kExitNoMeter;
    case Outcome::portError:
    case Outcome::busy:
    case Outcome::sharedSerial: return kExitPort;
    case Outcome::nak:
    case Outcome::silent:
    case Outcome::badReply: return kExitHandshake;
    case Outcome::endNotConfirmed: return kExitEndNotConfirmed;
    case Outcome::unplugged: return kExitUnplugged;
    case Outcome::interrupted: return kExitInterrupted;
    case Outcome::wrongVersion:
    case Outcome::alreadyLoaded:
    case Outcome::quotaReached: return kExitJobRefusal;
    case Outcome::plantUnreachable: return kExitDatabase;
    }
    return kExitUsage;
}

bool succeeded(Outcome outcome) { return outcome == Outcome::ok || outcome == Outcome::wouldLoad; }

bool isRefusal(Outcome outcome)
{
    // True for not-a-meter, unchecked, busy, shared-serial, the three job refusals and
    // plant-unreachable. False for the rest, including port-error.
    switch (outcome) {
    case Outcome::notAMeter:
    case Outcome::unchecked:
    case Outcome::busy:
    case Outcome::sharedSerial:
    case Outcome::wrongVersion:
    case Outcome::alreadyLoaded:
    case Outcome::quotaReached:
    case Outcome::plantUnreachable: return true;
    default: return false;
    }
}

bool isHandshake(Outcome outcome)
{
    return outcome == Outcome::nak || outcome == Outcome::silent || outcome == Outcome::badReply;
}

// Relies on the outcome values being contiguous from ok to plantUnreachable, with plantUnreachable
// the last. An outcome placed after it would be left out.
std::vector<Outcome> allOutcomes()
{
    std::vector<Outcome> all;
    for (int o = static_cast<int>(Outcome::ok); o <= static_cast<int>(Outcome::plantUnreachable); ++o)
        all.push_back(static_cast<Outcome>(o));
    return all;
}

std::string fullMessage(const MeterReport &report)
{
    // For example, message "no ACK" with detail "NAK" gives "no ACK; NAK". An empty detail leaves
    // the message alone.
    return report.detail.empty() ? report.message : report.message + "; " + report.detail;
}

}  // namespace kplx
