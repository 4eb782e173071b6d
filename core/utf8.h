// UTF-16 to UTF-8, for text the devices and the drivers hand over as UTF-16: an EEPROM's string
// descriptors and ODBC's wide calls alike.
#pragma once

#include <string>
#include <string_view>

namespace kplx::core {

// A surrogate pair becomes its one character; a surrogate without its partner becomes U+FFFD.
std::string utf8FromUtf16(std::u16string_view units);

}  // namespace kplx::core
