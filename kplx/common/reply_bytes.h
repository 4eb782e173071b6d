// One form for the bytes a meter answered, wherever kplx names them: each as 0xNN, with its
// name where the conversation gives it one: "0x15 (NAK)", "0x06 (ACK) 0x02 (STX) 0x07".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kplx {

std::string replyByte(uint8_t byte);
// At most `shown` bytes, then "... (N bytes)" for the rest.
std::string replyBytes(const uint8_t *bytes, size_t count, size_t shown = 10);

}  // namespace kplx
