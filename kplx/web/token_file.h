// The token a page's readers show, from --token-file: a file its owner alone may read.
#pragma once

#include "kplx/web/access.h"
#include "kplx/common/listen_address.h"

#include <string>

namespace kplx::web {

// Access for `where`: open (no token file) or the file's token. False with `error` when the
// file cannot be used or its token is too short or holds characters other than letters, digits
// and "-._~" (it travels in a URL's query once).
bool readAccess(const ListenSettings &where, Access &out, std::string &error);

}  // namespace kplx::web
