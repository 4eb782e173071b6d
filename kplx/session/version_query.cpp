// Asking a meter "VERSION" as the utility does.
#include "kplx/session/version_query.h"

#include "core/frame.h"
#include "core/replies.h"

#include <cstdint>

namespace kplx {

namespace {

constexpr char kVersionCommand[] = "VERSION";

}  // namespace

bool askVersion(link::MeterLink &link, std::string &version, link::Status *failure)
{
    link::Status unused = link::Status::ok;
    link::Status &failed = failure != nullptr ? *failure : unused;
    // Without its timeouts a read of a meter that does not answer would not end: no question.
    if ((failed = link.setTimeouts(core::VersionAnswer::kReadTimeoutMs, core::VersionAnswer::kWriteTimeoutMs)) !=
        link::Status::ok)
        return false;
    // A refused purge does not end the question, as it does not end a transfer; a meter gone does.
    for (link::Status purged : {link.purgeReceive(), link.purgeTransmit()})
        if (purged == link::Status::gone)
            failed = purged;
    if (failed != link::Status::ok)
        return false;
    uint8_t frame[core::kMaxFrameSize];
    size_t size = core::buildFrame(kVersionCommand, sizeof kVersionCommand - 1, frame);
    if ((failed = link.write(frame, size)) != link::Status::ok)
        return false;

    core::VersionAnswer answer;
    uint8_t chunk[core::VersionAnswer::kChunkSize] = {};
    while (answer.wantsMore()) {
        size_t got = 0;
        if ((failed = link.read(chunk, sizeof chunk, got)) != link::Status::ok) {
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
