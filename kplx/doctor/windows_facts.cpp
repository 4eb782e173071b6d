// Gathers the D2XX facts on Windows: the library, where it came from, the COM ports.
#include "kplx/doctor/windows_facts.h"

#include "kplx/doctor/d2xx_facts.h"
#include "core/d2xx/driver_library.h"

#include <cstring>

namespace kplx::doctor {

namespace {

DriverProc procOf(void *library, int, const char *name)
{
    return reinterpret_cast<DriverProc>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// Every serial port the system has, as its drivers register them: the kernel's device name
// and the COM name (HARDWARE\DEVICEMAP\SERIALCOMM). No key: no serial port at all.
bool readComPorts(std::vector<ComPort> &ports)
{
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key);
    if (r == ERROR_FILE_NOT_FOUND)
        return true;
    if (r != ERROR_SUCCESS)
        return false;
    for (DWORD i = 0;; ++i) {
        char name[256];
        BYTE data[256];
        DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
        r = RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;   // a name or value too long for a port: not one
        data[dataSize] = 0;
        const char *text = reinterpret_cast<const char *>(data);
        ports.push_back(ComPort{std::string(name, nameSize), std::string(text, strnlen(text, dataSize))});
    }
    RegCloseKey(key);
    return true;
}

std::string systemLibraryPath()
{
    char folder[MAX_PATH];
    UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    return (length > 0 && length < MAX_PATH ? std::string(folder, length) : std::string("the system folder")) +
           "\\" DRIVER_FILE_NAME;
}

}  // namespace

D2xxFacts gatherWindowsFacts()
{
    D2xxFacts f;
    f.comPortsKnown = readComPorts(f.comPorts);
    if (!loadDriverLibrary()) {
        const std::string file = systemLibraryPath();
        f.libraryProblem = GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES
                               ? file + " is not there: the FTDI driver is not installed"
                               : file + " cannot be loaded, or lacks a function kplx needs";
        return f;
    }
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(driverLibrary, path, MAX_PATH);
    f.library = length > 0 && length < MAX_PATH ? std::string(path, length) : systemLibraryPath();
    D2xxLibrary library;
    library.driver = driver;
    library.optional = driverOptional;
    link::bindDeviceListFunctions(procOf, driverLibrary, library.list);
    bindVersionFunctions(procOf, driverLibrary, library);
    gatherD2xxFacts(library, f);
    return f;
}

}  // namespace kplx::doctor
