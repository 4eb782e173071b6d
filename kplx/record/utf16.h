// UTF-8, kplx's text everywhere, to and from UTF-16, the text of ODBC's wide calls (SQLWCHAR on
// Windows and in unixODBC alike). Both directions put U+FFFD for what they cannot convert, so
// a stray byte never ends a record's text early or reaches a driver as half a character.
#pragma once

#include "core/utf8.h"

#include <string>
#include <string_view>

namespace kplx::record {

std::u16string utf16FromUtf8(std::string_view text);
using core::utf8FromUtf16;   // shared with the EEPROM's string descriptors

// Whether `text` is UTF-8 throughout (shortest forms, no surrogates): what JSON writes as it is.
bool isUtf8(std::string_view text);

// How many UTF-16 units `text` takes: what NVARCHAR(n) and SQLBindParameter's column size count.
size_t utf16Length(std::string_view text);

}  // namespace kplx::record
