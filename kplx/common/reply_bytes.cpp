// The bytes of a reply as kplx names them.
#include "kplx/common/reply_bytes.h"

#include <cstdio>

namespace kplx {

namespace {

// Names reply bytes for messages: nameOf knows STX, ACK and NAK, replyByte prints one byte as 0xNN
// with that name when it has one, and replyBytes joins such texts with spaces.
const char *nameOf(uint8_t byte)
{
    switch (byte) {
    case 0x02: return "STX";
    case 0x06: return "ACK";
    case 0x15: return "NAK";
    default: return nullptr;
    }
}

}  // namespace

std::string replyByte(uint8_t byte)
{
    char text[16];
    const char *name = nameOf(byte);
    if (name != nullptr)
        std::snprintf(text, sizeof text, "0x%02X (%s)", byte, name);
    else
        std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

std::string replyBytes(const uint8_t *bytes, size_t count, size_t shown)
{
    std::string out;
    for (size_t i = 0; i < count && i < shown; ++i)
        out += (i ? " " : "") + replyByte(bytes[i]);
    // The total count is added only when bytes were left out: with count 12 and shown 10, ten
    // bytes then " ... (12 bytes)".
    if (count > shown)
        out += " ... (" + std::to_string(count) + " bytes)";
    return out;
}

}  // namespace kplx
