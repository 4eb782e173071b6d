// Reads a secret's one line, refusing a file that others may read.
#include "kplx/files/secret_file.h"

#include "kplx/common/device_text.h"
#include "kplx/files/input_file.h"

#include <algorithm>
#include <cstdio>

namespace kplx {

namespace {

// Why a file whose rwx bits are `mode` must not hold the secret; "" when only its owner has it.
std::string looseAccess(unsigned mode, const std::string &path, const SecretWords &words)
{
    // Only the group and other bits count: mode 0640 gives loose 040, a read bit, so "may be read
    // by its group (mode 0640)"; 0602 gives 002, so "is open to others".
    const unsigned loose = mode & 077;
    if (loose == 0)
        return "";
    const char *who = (loose & 070) && (loose & 007) ? "its group and others" : (loose & 070) ? "its group" : "others";
    char bits[8];
    std::snprintf(bits, sizeof bits, "%04o", mode & 07777);
    return std::string((loose & 044) ? "may be read by " : "is open to ") + who + " (mode " + bits + "): a file holding " +
           words.holding + " must be readable by its owner only (chmod 600 " + path + ")";
}

}  // namespace

bool readsAsWritten(const std::string &text)
{
    std::string plain = text;
    // A backslash is judged as a slash would be; the text passes only when shownText returns it
    // unchanged.
    std::replace(plain.begin(), plain.end(), '\\', '/');
    return shownText(plain) == plain;
}

std::string readSecretLine(const std::string &path, const SecretWords &words, uint64_t maxBytes, std::string &error)
{
    InputFile input(path, path);
    // Permissions are checked before the size and before any read, and this assignment also
    // empties whatever error held on entry, so the last check sees only this call's findings.
    if (input.ok() && !(error = looseAccess(input.permissions(), path, words)).empty()) {
        error = path + " " + error;
        return "";
    }
    if (input.ok() && input.size() > maxBytes) {
        error = path + " has " + std::to_string(input.size()) + " bytes; it may have at most " + std::to_string(maxBytes);
        return "";
    }
    std::string text(input.ok() ? static_cast<size_t>(input.size()) : 0, '\0');
    if (!input.ok() || !input.readAt(0, reinterpret_cast<uint8_t *>(text.data()), text.size())) {
        error = input.error();
        return "";
    }
    // "token\r\n" becomes "token"; a newline that remains lies inside the text and means more than
    // one line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    if (text.empty())
        error = path + " is empty: it must hold " + words.itself;
    else if (text.find('\n') != std::string::npos)
        error = path + " holds more than one line: it must hold " + words.itself + " alone";
    else if (!readsAsWritten(text))
        error = path + " has a control character or bytes that are not UTF-8";
    return error.empty() ? text : "";
}

}  // namespace kplx
