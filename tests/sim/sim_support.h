// For the simulator's tests: the entry points bound by ordinal as a client binds them, frames,
// and a fresh simulator with device 0 opened.
#pragma once

#include "sim/sim.h"
#include "core/d2xx/d2xx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace simtest {

typedef std::vector<uint8_t> Bytes;

// Binds by ordinal through the simulator's own table, casting through a plain function pointer
// type as a client does with a looked-up address.
template <typename F> F bind(int ordinal) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(sim::procByOrdinal(ordinal)));
}

// A frame is 0x02, the payload length, the payload, and the complement of the sum of the length
// and payload bytes: frame("X") is 02 01 58 A6.
inline Bytes frame(const std::string &payload) {
    // The length is kept in one byte, so only its low byte survives for payloads over 255 bytes.
    Bytes f{0x02, static_cast<uint8_t>(payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    unsigned sum = 0;
    for (size_t i = 1; i < f.size(); ++i) sum += f[i];
    f.push_back(static_cast<uint8_t>(~sum));
    return f;
}

// Each test gets the ordinal-bound entry points at construction and a handle that start fills.
class SimTest : public ::testing::Test {
protected:
    FtOpenFn open = bind<FtOpenFn>(FT_ORDINAL_OPEN);
    FtCloseFn close = bind<FtCloseFn>(FT_ORDINAL_CLOSE);
    FtReadFn read = bind<FtReadFn>(FT_ORDINAL_READ);
    FtWriteFn write = bind<FtWriteFn>(FT_ORDINAL_WRITE);
    FtPurgeFn purge = bind<FtPurgeFn>(FT_ORDINAL_PURGE);
    FtSetTimeoutsFn setTimeouts = bind<FtSetTimeoutsFn>(FT_ORDINAL_SET_TIMEOUTS);
    FtListDevicesFn listDevices = bind<FtListDevicesFn>(FT_ORDINAL_LIST_DEVICES);
    FtEeReadFn eeRead = bind<FtEeReadFn>(FT_ORDINAL_EE_READ);
    FtGetDeviceInfoFn getDeviceInfo = bind<FtGetDeviceInfoFn>(FT_ORDINAL_GET_DEVICE_INFO);
    FT_HANDLE handle = nullptr;

    // Resets, adds the devices (one default meter unless others are given), opens device 0 into
    // handle and sets 200 ms timeouts.
    void start(const std::vector<sim::DeviceConfig> &devices = {sim::defaultConfig(sim::Role::meter)}) {
        sim::reset();
        for (const sim::DeviceConfig &d : devices) sim::addDevice(d);
        ASSERT_EQ(FT_OK, open(0, &handle));
        ASSERT_EQ(FT_OK, setTimeouts(handle, 200, 200));
    }
    FT_STATUS send(Bytes bytes) {
        DWORD n = 0;
        FT_STATUS s = write(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &n);
        // On success every byte must be written; on failure none.
        EXPECT_EQ(s == FT_OK ? bytes.size() : 0u, n);
        return s;
    }
    Bytes receive(DWORD count, FT_STATUS expected = FT_OK) {
        Bytes buffer(count + 1);
        // got starts at a value no read of count bytes can report, so a read that leaves it
        // untouched, or reports more than asked, gives an empty result instead of stale bytes.
        DWORD got = 12345;
        EXPECT_EQ(expected, read(handle, buffer.data(), count, &got));
        buffer.resize(got <= count ? got : 0);
        return buffer;
    }
    DWORD listed() {
        DWORD n = 0;
        EXPECT_EQ(FT_OK, listDevices(&n, nullptr, FT_LIST_NUMBER_ONLY));
        return n;
    }
};

}  // namespace simtest
