// The pages' own files (kplx/web/pages/), compiled into kplx: a page needs nothing from the
// network, nor a folder beside the program.
#pragma once

#include "kplx/web/http_server.h"

#include <string>

namespace kplx::web {

struct Asset {
    const char *name;   // "station.js"
    const char *type;   // its Content-Type
    const char *text;
};

// The file called `name`, or null.
const Asset *asset(const std::string &name);

// Serves `name` at `path` ("/" for a page's HTML).
void serveAsset(HttpServer &server, const std::string &path, const std::string &name);

}  // namespace kplx::web
