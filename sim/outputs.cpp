// The files a test reads after the client is done: whole files, rewritten each time, so that
// they are complete whenever the client has closed the device.
#include "sim/internal.h"

#include <cstdio>

namespace sim {
namespace detail {

static std::string hex(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 0x0F];
    }
    return s.empty() ? "-" : s;
}

static void writeFile(const std::string &path, const std::string &content) {
    if (path.empty()) return;
    FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(content.data(), 1, content.size(), f) == content.size();
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "simulated D2XX: cannot write %s\n", path.c_str());
}

static std::string frameLog(const std::vector<FrameRecord> &frames) {
    std::string out;
    char times[96];
    for (const FrameRecord &r : frames) {
        std::snprintf(times, sizeof times, "%.3f %d ", r.timeMs, r.valid ? 1 : 0);
        out += times;
        out += hex(r.bytes);
        std::snprintf(times, sizeof times, " %.3f %.3f ", r.replyReadableMs, r.firstByteMs);
        out += times;
        out += hex(r.reply);
        out += '\n';
    }
    return out;
}

// What the device counted: every USB request (`usb-requests`), then each kind it was asked
// for, then the reads that got nothing in their timeout.
static std::string countLog(const Device &d) {
    int total = 0;
    std::string kinds;
    for (int k = 0; k < kRequestKinds; ++k) {
        total += d.requestsMade[k];
        if (d.requestsMade[k] != 0)
            kinds += std::string(requestName(static_cast<Request>(k))) + " " + std::to_string(d.requestsMade[k]) + "\n";
    }
    return "usb-requests " + std::to_string(total) + "\n" + kinds + "reads-timed-out " + std::to_string(d.readsTimedOut) + "\n";
}

void writeDeviceOutputs(const Device &d) {
    if (d.released) return;   // written a last time already
    writeFile(d.config.databaseOut, std::string(d.database.begin(), d.database.end()));
    writeFile(d.config.framesOut, frameLog(d.frames));
    std::string calls;
    for (const std::string &c : d.calls) calls += c + "\n";
    writeFile(d.config.callsOut, calls);
    writeFile(d.config.countsOut, countLog(d));
}

bool releaseIfFinished(Device &d) {
    const std::vector<PlugEvent> &t = d.config.timeline;
    if (!state().releaseFinished || d.released || d.plugged || t.empty() || d.nextEvent < t.size() || d.handle != 0 ||
        !d.staleHandles.empty())
        return false;
    writeDeviceOutputs(d);
    d.released = true;
    std::vector<FrameRecord>().swap(d.frames);
    std::vector<uint8_t>().swap(d.database);
    std::vector<uint8_t>().swap(d.pending);
    std::vector<std::string>().swap(d.calls);
    d.framesAtPlugIn = 0;
    return true;
}

}  // namespace detail

using namespace detail;

void writeOutputs() {
    for (const Device &d : state().devices) writeDeviceOutputs(d);
}

}  // namespace sim
