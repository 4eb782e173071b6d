// The D2XX library's version calls, bound by name where a library has them (FTDI's D2XX
// Programmer's Guide): FT_GetLibraryVersion needs no device, FT_GetDriverVersion an open one.
// Both give the version as 0x00MMmmbb: major, minor and build in the low three bytes.
#pragma once

#include "core/d2xx/d2xx.h"

typedef FT_STATUS (WINAPI *FtGetLibraryVersionFn)(LPDWORD version);
typedef FT_STATUS (WINAPI *FtGetDriverVersionFn)(FT_HANDLE handle, LPDWORD version);
