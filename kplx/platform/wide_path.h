// Paths and the command line in UTF-8, kplx's text everywhere, opened through Windows' wide
// (UTF-16) calls: the ANSI calls read a path in the machine's code page, where most names
// cannot be written and UTF-8 is taken for something else.
#pragma once

#include <cstdio>
#include <string>

namespace kplx::platform {

// fopen's, with `path` in UTF-8 on every system.
std::FILE *openFile(const std::string &path, const char *mode);

#if defined(_WIN32)
std::wstring widePath(const std::string &utf8);
std::string utf8Text(const wchar_t *wide);
// Windows' words for an error code (FormatMessageW), without its closing ".\r\n".
std::string windowsErrorText(unsigned long code);
#endif

}  // namespace kplx::platform
