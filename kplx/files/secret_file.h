// A file that holds one secret line (a database connection with its password, a web page's
// token): read only when its owner alone may read it, so that the secret stands in no unit
// file, process list or world-readable folder.
#pragma once

#include <cstdint>
#include <string>

namespace kplx {

// What the messages call the secret: "a connection's password", "the connection string".
struct SecretWords {
    const char *holding;    // "a file holding <holding> must be readable by its owner only"
    const char *itself;     // "it must hold <itself>"
};

// Whether `text` reads as written: no control character, no bytes that are not UTF-8 (a
// backslash, which a Windows path or a connection may have, is fine).
bool readsAsWritten(const std::string &text);

// The file's one line, without the line's end; "" with `error` (a sentence naming the file)
// when it cannot be used: open to its group or others (POSIX bits; Windows tells none), over
// `maxBytes`, empty, more than one line, or a control character or bytes that are not UTF-8.
// The text is never put in a message.
std::string readSecretLine(const std::string &path, const SecretWords &words, uint64_t maxBytes, std::string &error);

}  // namespace kplx
