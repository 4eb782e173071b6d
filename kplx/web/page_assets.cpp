// Finds the compiled-in page files (page_files.cpp, made from kplx/web/pages/ as kplx builds).
#include "kplx/web/page_assets.h"

#include <cstring>

namespace kplx::web {

extern const Asset kPageFiles[];
extern const size_t kPageFileCount;

const Asset *asset(const std::string &name)
{
    // A linear search by exact name; null when no file has it.
    for (size_t i = 0; i < kPageFileCount; ++i)
        if (name == kPageFiles[i].name)
            return &kPageFiles[i];
    return nullptr;
}

void serveAsset(HttpServer &server, const std::string &path, const std::string &name)
{
    const Asset *file = asset(name);
    // The file is looked up once, here. The handler keeps the pointer and the name, and a missing
    // file answers 500 on every request instead of failing the registration.
    server.page(path, [file, name](const Request &) {
        if (!file)
            return Reply{500, "text/plain; charset=utf-8", name + " is missing from this build\n", {}};
        return Reply{200, file->type, file->text, {}};
    });
}

}  // namespace kplx::web
