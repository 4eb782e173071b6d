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

void writeDeviceOutputs(const Device &d) {
    if (d.released) return;   // written a last time already
    writeFile(d.config.databaseOut, std::string(d.database.begin(), d.database.end()));
    writeFile(d.config.framesOut, frameLog(d.frames));
    std::string calls;
    for (const std::string &c : d.calls) calls += c + "\n";
    writeFile(d.config.callsOut, calls);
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
