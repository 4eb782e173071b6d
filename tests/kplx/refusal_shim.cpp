// Test shim, preloaded into kplx by a test: makes the library call named in KPLX_TEST_REFUSE
// fail as it fails on a machine, for the refusals no emulated device can make:
//   libusb_init             LIBUSB_ERROR_OTHER, as libusb's Linux backend returns when it finds
//                           no usbfs (a container without /dev/bus/usb); libftdi's ftdi_init and
//                           ftdi_new fail with it
//   libusb_get_device_list  LIBUSB_ERROR_NO_MEM
// Built without a sanitizer: the sanitizers' own interceptors would come first otherwise.
#include <dlfcn.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>

namespace {

// libusb's codes (libusb.h, enum libusb_error).
constexpr int kErrorNoMem = -11;
constexpr int kErrorOther = -99;

bool refused(const char *call)
{
    const char *named = std::getenv("KPLX_TEST_REFUSE");
    return named != nullptr && std::strcmp(named, call) == 0;
}

}  // namespace

// The declarations are libusb's own.
struct libusb_context;
struct libusb_device;

extern "C" int libusb_init(libusb_context **context)
{
    if (refused("libusb_init"))
        return kErrorOther;
    return reinterpret_cast<int (*)(libusb_context **)>(dlsym(RTLD_NEXT, "libusb_init"))(context);
}

extern "C" ssize_t libusb_get_device_list(libusb_context *context, libusb_device ***list)
{
    if (refused("libusb_get_device_list"))
        return kErrorNoMem;
    using Call = ssize_t (*)(libusb_context *, libusb_device ***);
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, "libusb_get_device_list"))(context, list);
}
