// A record's id: 128 random bits from the system's generator (getrandom, else /dev/urandom, on
// Linux; BCryptGenRandom on Windows) as 32 lowercase hex digits. The plant's database keys its
// rows by it, so that a record sent twice is stored once and two records never collide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kplx::platform {

// False when the system gives no random bytes (no getrandom, no /dev/urandom).
bool systemRandom(uint8_t *bytes, size_t count);

// 32 lowercase hex digits. Where the system gives no random bytes, the SHA-256 of the time,
// the process and a counter stands in, which is unique still, though guessable.
std::string newRecordId();

}  // namespace kplx::platform
