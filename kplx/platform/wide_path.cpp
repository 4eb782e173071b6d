// UTF-8 paths and arguments to and from Windows' UTF-16.
#include "kplx/platform/wide_path.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kplx::platform {

#if defined(_WIN32)

std::wstring widePath(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int size = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
    return wide;
}

std::string utf8Text(const wchar_t *wide)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return std::string();
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
    utf8.pop_back();   // the terminating NUL
    return utf8;
}

std::string windowsErrorText(unsigned long code)
{
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string said = n > 0 && text ? utf8Text(text) : "";
    if (text)
        LocalFree(text);
    while (!said.empty() && (said.back() == '\r' || said.back() == '\n' || said.back() == '.'))
        said.pop_back();
    return said.empty() ? "Windows error " + std::to_string(code) : said;
}

std::FILE *openFile(const std::string &path, const char *mode)
{
    return _wfopen(widePath(path).c_str(), widePath(mode).c_str());
}

#else

std::FILE *openFile(const std::string &path, const char *mode) { return std::fopen(path.c_str(), mode); }

#endif

}  // namespace kplx::platform
