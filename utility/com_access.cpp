// ComAccess: each method one D2XX call on the port's handle, its status kept.
#include "utility/com_access.h"

#include "core/d2xx/driver_library.h"

#include <string.h>

// The constructor makes no driver call; the baud, line settings, timeouts and IDs here are only
// the recorded copies until a setter or openAndConfigure runs on an open port.
ComAccess::ComAccess()
    : deviceIndex(-1), handle(NULL), status(FT_OK), bytesWritten(0), bytesRead(0), baudRate(0),
      wordLength(0), stopBits(0), parity(0), readTimeout(0), writeTimeout(1000),
      vendorId(METER_VENDOR_ID), productId(METER_PRODUCT_ID), meterMismatch(0), bridgeTuned(0), latencyAtOpen(0)
{
    // The EEPROM record and the four string buffers are zero-filled, so the strings read as empty
    // until an EEPROM read.
    memset(&programData, 0, sizeof programData);
    memset(manufacturer, 0, sizeof manufacturer);
    memset(manufacturerId, 0, sizeof manufacturerId);
    memset(description, 0, sizeof description);
    memset(serialNumber, 0, sizeof serialNumber);
}

ComAccess::~ComAccess()
{
}

FT_STATUS ComAccess::openPort(int index)
{
    // On failure the handle is reset to NULL, so every other method treats the port as closed;
    // deviceIndex keeps its previous value.
    status = driver.open(index, &handle);
    if (status == FT_OK)
        deviceIndex = index;
    else
        handle = NULL;
    return status;
}

FT_STATUS ComAccess::closePort()
{
    // Closing a closed port makes no call and returns 0 (FT_OK in D2XX), so closePort may be
    // called more than once.
    if (handle == NULL)
        return 0;
    status = driver.close(handle);
    // The handle and index are cleared even when the close fails, so the port then counts as
    // closed either way.
    handle = NULL;
    deviceIndex = -1;
    return status;
}

FT_STATUS ComAccess::writeBytes(const void *buffer, DWORD length)
{
    if (handle == NULL)
        return 0;
    // The driver takes a non-const buffer, hence the cast; bytesWritten gets the count, and keeps
    // its last value when the port is closed.
    status = driver.write(handle, const_cast<void *>(buffer), length, &bytesWritten);
    return status;
}

FT_STATUS ComAccess::readBytes(void *buffer, DWORD length)
{
    if (handle == NULL)
        return 0;
    // Callers must take the count from bytesRead, not length: with a read timeout set, D2XX can
    // return FT_OK with fewer bytes.
    status = driver.read(handle, buffer, length, &bytesRead);
    return status;
}

FT_STATUS ComAccess::purge(ULONG mask)
{
    if (handle == NULL)
        return 0;
    status = driver.purge(handle, mask);
    return status;
}

FT_STATUS ComAccess::purgeReceive()
{
    return purge(FT_PURGE_RX);
}

FT_STATUS ComAccess::purgeTransmit()
{
    return purge(FT_PURGE_TX);
}

FT_STATUS ComAccess::setBaudRate(ULONG baud)
{
    if (handle == NULL)
        return 0;
    status = driver.setBaudRate(handle, baud);
    // The requested rate is recorded even when the call fails.
    baudRate = baud;
    return status;
}

FT_STATUS ComAccess::setDataCharacteristics(ULONG bits, ULONG stop, ULONG parityCode)
{
    if (handle == NULL)
        return 0;
    status = driver.setDataCharacteristics(handle, static_cast<UCHAR>(bits), static_cast<UCHAR>(stop),
                                           static_cast<UCHAR>(parityCode));
    wordLength = static_cast<BYTE>(bits);
    stopBits = static_cast<BYTE>(stop);
    parity = static_cast<BYTE>(parityCode);
    return status;
}

FT_STATUS ComAccess::setTimeouts(ULONG read, ULONG write)
{
    if (handle == NULL)
        return 0;
    status = driver.setTimeouts(handle, read, write);
    readTimeout = read;
    writeTimeout = write;
    return status;
}

FT_STATUS ComAccess::setFlowControl(USHORT mode, UCHAR xon, UCHAR xoff)
{
    if (handle == NULL)
        return 0;
    status = driver.setFlowControl(handle, mode, xon, xoff);
    return status;
}

FT_STATUS ComAccess::clearDtr()
{
    if (handle == NULL)
        return 0;
    status = driver.clrDtr(handle);
    return status;
}

FT_STATUS ComAccess::openAndConfigure(int index, ULONG baud, ULONG bits, ULONG stop, ULONG parityCode)
{
    openPort(index);
    clearDtr();   // nothing on a failed open, so status still holds the open's result
    if (status != FT_OK)
        return status;
    // Only the flow-control result decides, as the meter has always been configured.
    setBaudRate(baud);
    setDataCharacteristics(bits, stop, parityCode);
    // With FT_FLOW_NONE the driver ignores the xon and xoff characters, so they are passed as 0.
    setFlowControl(FT_FLOW_NONE, 0, 0);
    return status;
}

FT_STATUS ComAccess::getLatencyTimer(UCHAR *ms)
{
    if (handle == NULL)
        return 0;
    // The closed-port test comes first, so a closed port returns 0 even where the library lacks
    // the function.
    if (driverOptional.getLatencyTimer == NULL)
        return FT_NOT_SUPPORTED;
    status = driverOptional.getLatencyTimer(handle, ms);
    return status;
}

FT_STATUS ComAccess::setLatencyTimer(UCHAR ms)
{
    if (handle == NULL)
        return 0;
    if (driverOptional.setLatencyTimer == NULL)
        return FT_NOT_SUPPORTED;
    status = driverOptional.setLatencyTimer(handle, ms);
    return status;
}
