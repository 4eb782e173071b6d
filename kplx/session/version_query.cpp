// Asking a meter "VERSION" as the utility does.
#include "kplx/session/version_query.h"

#include "core/frame.h"
#include "core/replies.h"

#include <cstdint>

namespace kplx {

namespace {

constexpr char kVersionCommand[] = "VERSION";

}  // namespace

bool askVersion(link::MeterLink &link, std::string &version, link::Status *port)
{
    const auto failed = [&](link::Status st) {
        if (port != nullptr && st != link::Status::ok)
            *port = st;
        return st != link::Status::ok;
    };
    // Without its timeouts a read of a meter that does not answer would not end: no question.
    if (link.setTimeouts(core::VersionAnswer::kReadTimeoutMs, core::VersionAnswer::kWriteTimeoutMs) != link::Status::ok)
        return false;
    link.purgeReceive();
    link.purgeTransmit();
    uint8_t frame[core::kMaxFrameSize];
    size_t size = core::buildFrame(kVersionCommand, sizeof kVersionCommand - 1, frame);
    if (failed(link.write(frame, size)))
        return false;

    core::VersionAnswer answer;
    uint8_t chunk[core::VersionAnswer::kChunkSize] = {};
    while (answer.wantsMore()) {
        size_t got = 0;
        if (failed(link.read(chunk, sizeof chunk, got))) {
            answer.fail();
            break;
        }
        answer.add(chunk, got);
    }
    char text[core::VersionAnswer::kTextSize];
    if (answer.text(text, sizeof text) < 0)
        return false;
    version = text;
    return true;
}

}  // namespace kplx
