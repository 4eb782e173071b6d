// Reads and checks the pages' token.
#include "kplx/web/token_file.h"

#include "kplx/files/secret_file.h"

#include <cctype>

namespace kplx::web {

bool readAccess(const ListenSettings &where, Access &out, std::string &error)
{
    // Reset first, so every false return leaves the default Access behind.
    out = Access();
    // No token file means the default Access and success.
    if (where.tokenFile.empty())
        return true;
    const std::string token = readSecretLine(where.tokenFile, {"a page's token", "the token"}, kMaxTokenBytes, error);
    // An empty token is refused; error is not set here.
    if (token.empty())
        return false;
    // Characters are checked before length, so a short token with a bad character is reported for
    // the character.
    for (char c : token)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' && c != '~') {
            error = where.tokenFile + ": a token has letters, digits and -._~ only (for example: openssl rand -hex 32)";
            return false;
        }
    if (token.size() < kMinTokenChars) {
        error = where.tokenFile + ": a token has at least " + std::to_string(kMinTokenChars) + " characters";
        return false;
    }
    out = Access(token);
    return true;
}

}  // namespace kplx::web
