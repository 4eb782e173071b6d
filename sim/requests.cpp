// USB control requests: what each costs, how they are counted and how they fail, whichever
// face of the simulator (the D2XX entry points, the emulated FT232R) makes them.
//
// The cost. A control transfer is a Setup transaction, an optional Data stage and a Status
// stage (USB 2.0, chapter 8, "Control Transfers"); the host controller fits each transaction
// into the bus's frames, 1 ms apart at full speed, with a share of every frame kept for
// control transfers (USB 2.0, chapter 5, "Control Transfers" and its bandwidth section), and
// the caller waits until the Status stage is done. USB 2.0 gives no figure for that
// round trip as a program sees it; one frame, 1 ms, is the default here (`usb-request-ms`).
// Bulk transfers (the bytes themselves) are not charged this way: the wire and the bridge's
// latency timer (sim/bridge.h) time them.
#include "sim/internal.h"

#include <cstring>

namespace sim {

namespace {

const char *const kRequestNames[kRequestKinds] = {
    "reset",      "purge-rx",   "purge-tx",   "modem-control", "flow-control", "baud-rate",
    "data",       "poll-modem-status", "event-char", "error-char", "set-latency", "get-latency",
    "bit-mode",   "read-pins",  "eeprom-read", "descriptor",    "other",
};

}  // namespace

const char *requestName(Request request) { return kRequestNames[static_cast<int>(request)]; }

bool requestByName(const std::string &name, Request &request)
{
    for (int i = 0; i < kRequestKinds; ++i) {
        if (name == kRequestNames[i]) {
            request = static_cast<Request>(i);
            return true;
        }
    }
    return false;
}

namespace detail {

bool request(Device &d, Request kind)
{
    const int k = static_cast<int>(kind);
    const int use = d.requestsSincePlugIn[k]++;
    d.requestsMade[k] += 1;
    for (const Faults::RequestFailure &f : d.config.faults.requestFails)
        if (f.request == kind && use >= f.fromUse)
            return false;
    return true;
}

double requestMs(int count) { return count * state().usbRequestMs; }

}  // namespace detail

using namespace detail;

void setUsbRequestMs(double ms) { state().usbRequestMs = ms >= 0 ? ms : 0; }
double usbRequestMs() { return state().usbRequestMs; }

void setListFailure(double fromMs, double untilMs)
{
    state().listFailFromMs = fromMs;
    state().listFailUntilMs = untilMs;
}

bool listingFails()
{
    const double now = nowMs();
    return now >= state().listFailFromMs && now < state().listFailUntilMs;
}

int requests(int index, Request request)
{
    return state().devices.at(static_cast<size_t>(index)).requestsMade[static_cast<int>(request)];
}

int usbRequests(int index)
{
    int n = 0;
    for (int r : state().devices.at(static_cast<size_t>(index)).requestsMade)
        n += r;
    return n;
}

int readsTimedOut(int index) { return state().devices.at(static_cast<size_t>(index)).readsTimedOut; }

}  // namespace sim
