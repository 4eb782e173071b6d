// Loads a D2XX library as the utility does (by ordinal), lists its devices and asks each for
// its version; then, where the library has it (bound by name, as kplx binds it), prints the
// device information list made while device 0 is open. Exit code: 0 all went well, 1 a call
// failed, 2 the library or an entry point is missing.
#include <windows.h>

#include "core/d2xx/d2xx.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Module handle shared by bind and printInfoList; main sets it before either runs.
HMODULE library = nullptr;
// Set by bind on any failed lookup; main checks it only after every bind, so each missing ordinal
// is printed before exit code 2.
bool missing = false;

// Looks up an entry point by ordinal; a missing one comes back as a null pointer that must not be
// called, which is why main stops on missing before calling anything.
template <typename F> F bind(int ordinal) {
    FARPROC p = GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
    if (p == nullptr) {
        std::printf("missing ordinal %d\n", ordinal);
        missing = true;
    }
    // The cast goes through a plain function pointer type because FARPROC and the target types are
    // distinct function pointer types.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

std::string versionOf(FtWriteFn write, FtReadFn read, FT_HANDLE h) {
    unsigned char request[] = {0x02, 0x07, 'V', 'E', 'R', 'S', 'I', 'O', 'N', 0};
    unsigned sum = 0;
    // Sums indexes 1 to 8, the length and the letters, skipping the leading 0x02 and the checksum
    // slot: 7 plus the letters is 557 (0x22D), so the checksum byte is ~0x2D, that is 0xD2.
    for (size_t i = 1; i + 1 < sizeof request; ++i) sum += request[i];
    request[sizeof request - 1] = static_cast<unsigned char>(~sum);
    DWORD n = 0;
    // A short write counts as a failure, the same as a bad status.
    if (write(h, request, sizeof request, &n) != FT_OK || n != sizeof request) return "write-failed";
    unsigned char reply[300];
    DWORD got = 0;
    // Reads up to 100 bytes a call until a call yields none or 200 bytes are in; got is at most
    // 199 before a read, so the 300-byte buffer always has room. chunk starts at 1 only to enter
    // the loop, and main's 200 ms read timeout bounds each empty read.
    for (DWORD chunk = 1; chunk != 0 && got < sizeof reply - 100; got += chunk)
        if (read(h, reply + got, 100, &chunk) != FT_OK) return "read-failed";
    if (got == 0) return "none";
    // Expects 0x06, 0x02, a length byte, that many payload bytes and one trailing byte that is not
    // checked: a length of 5 must give exactly 9 bytes.
    if (got < 4 || reply[0] != 0x06 || reply[1] != 0x02 || reply[2] + 4u != got) return "garbled";
    return std::string(reinterpret_cast<char *>(reply + 3), reply[2]);
}

// Binds by name rather than ordinal; a library without these two entries prints "info none" and
// still counts as success.
FT_STATUS printInfoList(FtOpenFn open, FtCloseFn close) {
    auto createList = reinterpret_cast<FtCreateDeviceInfoListFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "FT_CreateDeviceInfoList")));
    auto detailOf = reinterpret_cast<FtGetDeviceInfoDetailFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "FT_GetDeviceInfoDetail")));
    if (createList == nullptr || detailOf == nullptr) {
        std::printf("info none\n");
        return FT_OK;
    }
    FT_HANDLE opened = nullptr;
    DWORD count = 0;
    // Device 0 is opened before the list is made so that its entry is listed as this process's.
    if (open(0, &opened) != FT_OK || createList(&count) != FT_OK) return FT_OTHER_ERROR;
    std::printf("info %lu\n", static_cast<unsigned long>(count));
    for (DWORD i = 0; i < count; ++i) {
        DWORD flags = 0, type = 0, id = 0, locId = 0;
        char serial[FT_INFO_SERIAL_SIZE] = "", description[FT_INFO_DESCRIPTION_SIZE] = "";
        FT_HANDLE h = nullptr;
        if (detailOf(i, &flags, &type, &id, &locId, serial, description, &h) != FT_OK) return FT_OTHER_ERROR;
        std::printf("info %lu flags=%lu type=%lu id=%08lx loc=%lx serial=%s description=%s handle=%s\n",
                    static_cast<unsigned long>(i), static_cast<unsigned long>(flags), static_cast<unsigned long>(type),
                    static_cast<unsigned long>(id), static_cast<unsigned long>(locId), serial, description,
                    h == nullptr ? "none" : h == opened ? "ours" : "other");
    }
    // The close's status is the function's result, so a failed close turns main's exit code to 1.
    return close(opened);
}

}  // namespace

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "Ftd2xx.dll";
    library = LoadLibraryA(path);
    if (library == nullptr) {
        std::printf("cannot load %s\n", path);
        return 2;
    }
    FtOpenFn open = bind<FtOpenFn>(FT_ORDINAL_OPEN);
    FtCloseFn close = bind<FtCloseFn>(FT_ORDINAL_CLOSE);
    FtReadFn read = bind<FtReadFn>(FT_ORDINAL_READ);
    FtWriteFn write = bind<FtWriteFn>(FT_ORDINAL_WRITE);
    // Bound only so that a missing ordinal among these also sets missing; their pointers are not
    // kept.
    bind<FtSetBaudRateFn>(FT_ORDINAL_SET_BAUD_RATE);
    bind<FtSetDataCharacteristicsFn>(FT_ORDINAL_SET_DATA_CHARACTERISTICS);
    bind<FtSetFlowControlFn>(FT_ORDINAL_SET_FLOW_CONTROL);
    bind<FtClrDtrFn>(FT_ORDINAL_CLR_DTR);
    bind<FtPurgeFn>(FT_ORDINAL_PURGE);
    FtSetTimeoutsFn setTimeouts = bind<FtSetTimeoutsFn>(FT_ORDINAL_SET_TIMEOUTS);
    FtListDevicesFn listDevices = bind<FtListDevicesFn>(FT_ORDINAL_LIST_DEVICES);
    FtEeReadFn eeRead = bind<FtEeReadFn>(FT_ORDINAL_EE_READ);
    FtGetDeviceInfoFn getDeviceInfo = bind<FtGetDeviceInfoFn>(FT_ORDINAL_GET_DEVICE_INFO);
    if (missing) return 2;

    DWORD count = 0;
    // A failure here ends the run with 1 before any device is opened.
    if (listDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) return 1;
    std::printf("devices %lu\n", static_cast<unsigned long>(count));
    int result = 0;
    // A device that fails to open or answer sets the result to 1, but the loop goes on to the
    // rest.
    for (DWORD i = 0; i < count; ++i) {
        FT_HANDLE h = nullptr;
        FT_STATUS s = open(static_cast<int>(i), &h);
        if (s != FT_OK) {
            std::printf("%lu open-failed %lu\n", static_cast<unsigned long>(i), static_cast<unsigned long>(s));
            result = 1;
            continue;
        }
        FT_DEVICE type = 0;
        DWORD id = 0;
        char serial[16] = "", description[64] = "";
        char manufacturer[32] = "", manufacturerId[16] = "", eeDescription[64] = "", eeSerial[16] = "";
        FT_PROGRAM_DATA data;
        // Zeroing leaves every other field at 0; the four string pointers aim at local buffers the
        // library writes into.
        std::memset(&data, 0, sizeof data);
        data.Signature2 = 0xFFFFFFFF;
        data.Version = 2;
        data.Manufacturer = manufacturer;
        data.ManufacturerId = manufacturerId;
        data.Description = eeDescription;
        data.SerialNumber = eeSerial;
        // The calls short-circuit, so a failed device info skips the EEPROM read and the timeouts;
        // the 200 ms timeouts keep versionOf's reads from waiting longer.
        if (getDeviceInfo(h, &type, &id, serial, description, nullptr) != FT_OK || eeRead(h, &data) != FT_OK ||
            setTimeouts(h, 200, 200) != FT_OK) {
            std::printf("%lu info-failed\n", static_cast<unsigned long>(i));
            result = 1;
        } else {
            std::printf("%lu type=%lu id=%08lx serial=%s description=%s eeprom=%s/%s dtr=%u cbus4=%u version=%s\n",
                        static_cast<unsigned long>(i), static_cast<unsigned long>(type),
                        static_cast<unsigned long>(id), serial, description, manufacturer, eeDescription,
                        data.InvertDTR, data.Cbus4, versionOf(write, read, h).c_str());
        }
        // Closed whether or not the info calls worked.
        if (close(h) != FT_OK) result = 1;
    }
    // Runs after every device has been closed, so only the open made inside it is listed as this
    // process's.
    if (printInfoList(open, close) != FT_OK) result = 1;
    return result;
}
