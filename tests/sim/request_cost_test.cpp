// What each call costs on the virtual clock: a call that makes the driver ask the chip takes a
// USB request's round trip per request (usb-request-ms, 1 ms unless set), one the driver
// answers from its own buffers takes nothing. The same for the emulated FT232R's requests.
#include "sim/ft232r/chip.h"
#include "sim_support.h"
#include "core/d2xx/eeprom_record.h"

#include <functional>

using simtest::Bytes;
using simtest::frame;

namespace {

// Runs each entry of calls() against a fresh simulator and checks both the chip requests it made
// and how far the virtual clock moved.
class RequestCost : public simtest::SimTest {
protected:
    // Binds by exported name, for entry points SimTest has no ordinal for.
    template <typename F> F byName(const char *name) {
        return reinterpret_cast<F>(reinterpret_cast<void (*)()>(sim::lookupProc(0, name)));
    }
    FtSetBaudRateFn setBaudRate = simtest::bind<FtSetBaudRateFn>(FT_ORDINAL_SET_BAUD_RATE);
    FtSetDataCharacteristicsFn setData = simtest::bind<FtSetDataCharacteristicsFn>(FT_ORDINAL_SET_DATA_CHARACTERISTICS);
    FtSetFlowControlFn setFlow = simtest::bind<FtSetFlowControlFn>(FT_ORDINAL_SET_FLOW_CONTROL);
    FtClrDtrFn clrDtr = simtest::bind<FtClrDtrFn>(FT_ORDINAL_CLR_DTR);
    FtSetLatencyTimerFn setLatency = byName<FtSetLatencyTimerFn>("FT_SetLatencyTimer");
    FtGetLatencyTimerFn getLatency = byName<FtGetLatencyTimerFn>("FT_GetLatencyTimer");
    FtSetCharsFn setChars = byName<FtSetCharsFn>("FT_SetChars");
    FtGetQueueStatusFn queueStatus = byName<FtGetQueueStatusFn>("FT_GetQueueStatus");
    FtCreateDeviceInfoListFn createList = byName<FtCreateDeviceInfoListFn>("FT_CreateDeviceInfoList");
    FtGetDeviceInfoDetailFn listDetail = byName<FtGetDeviceInfoDetailFn>("FT_GetDeviceInfoDetail");

    // One case: its label, the call, the chip requests it should make with their counts, and its
    // expected cost.
    struct Call {
        const char *what;
        std::function<FT_STATUS()> call;
        std::vector<std::pair<sim::Request, int>> requests;   // what the chip is asked
        // The number of requests times 2.5: two requests cost 5 ms and the 64 EEPROM words 160 ms.
        double ms;                                             // what it costs at 2.5 ms a request
    };

    std::vector<Call> calls() {
        // Static so the EEPROM lambda, which captures only this, can point at buffers that outlive
        // each call of calls().
        static char manufacturer[32], manufacturerId[16], description[64], serial[16];
        return {
            {"FT_SetBaudRate", [this] { return setBaudRate(handle, 115200); }, {{sim::Request::baudRate, 1}}, 2.5},
            {"FT_SetDataCharacteristics", [this] { return setData(handle, 8, 0, 0); }, {{sim::Request::data, 1}}, 2.5},
            {"FT_SetFlowControl", [this] { return setFlow(handle, 0, 0, 0); }, {{sim::Request::flowControl, 1}}, 2.5},
            {"FT_ClrDtr", [this] { return clrDtr(handle); }, {{sim::Request::modemControl, 1}}, 2.5},
            {"FT_Purge RX", [this] { return purge(handle, FT_PURGE_RX); }, {{sim::Request::purgeRx, 1}}, 2.5},
            {"FT_Purge TX", [this] { return purge(handle, FT_PURGE_TX); }, {{sim::Request::purgeTx, 1}}, 2.5},
            {"FT_Purge both", [this] { return purge(handle, FT_PURGE_RX | FT_PURGE_TX); },
             {{sim::Request::purgeRx, 1}, {sim::Request::purgeTx, 1}}, 5},
            {"FT_SetLatencyTimer", [this] { return setLatency(handle, 2); }, {{sim::Request::setLatency, 1}}, 2.5},
            {"FT_GetLatencyTimer", [this] { UCHAR ms = 0; return getLatency(handle, &ms); },
             {{sim::Request::getLatency, 1}}, 2.5},
            {"FT_SetChars", [this] { return setChars(handle, 0x06, 1, 0, 0); },
             {{sim::Request::eventChar, 1}, {sim::Request::errorChar, 1}}, 5},
            {"FT_EE_Read", [this] {
                 FT_PROGRAM_DATA data;
                 // Points the record's strings at those buffers and passes the vendor and product
                 // values the read is given.
                 prepareEepromRead(data, manufacturer, manufacturerId, description, serial, 0x0403, 0x6001);
                 return eeRead(handle, &data);
             }, {{sim::Request::eepromRead, 64}}, 160},
            // Answered by the driver alone.
            {"FT_SetTimeouts", [this] { return setTimeouts(handle, 100, 100); }, {}, 0},
            {"FT_GetQueueStatus", [this] { DWORD n = 0; return queueStatus(handle, &n); }, {}, 0},
            {"FT_Write", [this] { return send(frame("X")); }, {}, 0},
            {"FT_Write, then FT_Read of the reply there", [this] {
                 // The reply is already in the driver's buffer, so the read adds no request.
                 send(frame("X"));
                 return receive(1).size() == 1 ? FT_OK : FT_OTHER_ERROR;
             }, {}, 0},
            {"FT_GetDeviceInfo", [this] {
                 FT_DEVICE type; DWORD id; char s[16], d[64];
                 return getDeviceInfo(handle, &type, &id, s, d, nullptr);
             }, {}, 0},
            {"FT_ListDevices", [this] { DWORD n = 0; return listDevices(&n, nullptr, FT_LIST_NUMBER_ONLY); }, {}, 0},
            {"FT_CreateDeviceInfoList", [this] { DWORD n = 0; return createList(&n); }, {}, 0},
            {"FT_GetDeviceInfoDetail", [this] {
                 DWORD flags, type, id, loc; char s[16], d[64]; FT_HANDLE h;
                 return listDetail(0, &flags, &type, &id, &loc, s, d, &h);
             }, {}, 0},
        };
    }
};

TEST_F(RequestCost, EachCallCostsARoundTripPerRequestItMakesOfTheChip) {
    // First at 2.5 ms a request, then at 0 ms, where every call must cost nothing.
    for (double requestMs : {2.5, 0.0}) {
        for (const Call &c : calls()) {
            // A fresh simulator and handle for each case, so the counts below start at zero; the
            // round trip is set after start because start resets the simulator.
            start();
            sim::setUsbRequestMs(requestMs);
            DWORD n = 0;
            // FT_GetDeviceInfoDetail needs a list before it reads entry 0; making it costs
            // nothing, as its own case shows, and it happens before the clock is read.
            ASSERT_EQ(FT_OK, createList(&n));   // for FT_GetDeviceInfoDetail
            const double before = sim::nowMs();
            ASSERT_EQ(FT_OK, c.call()) << c.what;
            int made = 0;
            for (const auto &r : c.requests) {
                EXPECT_EQ(r.second, sim::requests(0, r.first)) << c.what << ": " << sim::requestName(r.first);
                made += r.second;
            }
            // The total must equal the listed counts, so an extra request of any kind fails the
            // case.
            EXPECT_EQ(made, sim::usbRequests(0)) << c.what;   // and nothing else of the chip
            EXPECT_DOUBLE_EQ(requestMs == 0 ? 0 : c.ms, sim::nowMs() - before) << c.what << " at " << requestMs << " ms a request";
        }
    }
}

TEST_F(RequestCost, OpenAndCloseCostNothing) {
    sim::reset();
    sim::addDevice(sim::defaultConfig(sim::Role::meter));
    ASSERT_EQ(FT_OK, open(0, &handle));
    ASSERT_EQ(FT_OK, close(handle));
    // Neither the open nor the close moves the clock or asks the chip.
    EXPECT_DOUBLE_EQ(0, sim::nowMs());
    EXPECT_EQ(0, sim::usbRequests(0));
}

TEST_F(RequestCost, ReadThatWaitsForTheReplyIsNotChargedARequest) {
    sim::reset();
    sim::Link link;   // the reply waits for the wire (9600 baud) and the bridge's 16 ms timer
    link.enabled = true;
    sim::setLink(link);
    sim::addDevice(sim::defaultConfig(sim::Role::meter));
    ASSERT_EQ(FT_OK, open(0, &handle));
    ASSERT_EQ(FT_OK, setTimeouts(handle, 200, 200));
    send(frame("X"));
    EXPECT_EQ(Bytes{0x06}, receive(1));
    // The only time that passes is the bridge timer's first expiry; the read itself makes no
    // request.
    EXPECT_DOUBLE_EQ(16, sim::nowMs());   // the timer's first expiry, nothing more
    EXPECT_EQ(0, sim::usbRequests(0));
}

// A slow EEPROM answers its words late on top of their round trips.
TEST_F(RequestCost, SlowEepromAddsItsDelayToTheRequests) {
    sim::DeviceConfig meter = sim::defaultConfig(sim::Role::meter);
    // With the default 1 ms round trip, the 64 EEPROM words cost 64 ms plus the 300 ms delay, 364
    // ms in all.
    meter.faults.eepromDelayMs = 300;
    start({meter});
    char m[32], mi[16], d[64], s[16];
    FT_PROGRAM_DATA data;
    prepareEepromRead(data, m, mi, d, s, 0x0403, 0x6001);
    ASSERT_EQ(FT_OK, eeRead(handle, &data));
    EXPECT_DOUBLE_EQ(300 + 64, sim::nowMs());
}

// --- The emulated FT232R: every control transfer libftdi1 makes is a request -----------------

struct ControlCase {
    const char *what;
    sim::ft232r::Setup setup;
    sim::Request kind;
};

// Each setup as libftdi1 sends it must be answered done, counted once under its kind and once in
// the total, and delayed by exactly one round trip.
TEST_F(RequestCost, EmulatedChipCountsAndChargesEachControlTransfer) {
    // As libftdi1 sends them (ftdi.c: ftdi_usb_reset, ftdi_tciflush, ftdi_tcoflush, ...).
    const ControlCase setups[] = {
        {"reset", {0x40, 0x00, 0, 0, 0}, sim::Request::reset},
        {"ftdi_tciflush", {0x40, 0x00, 2, 0, 0}, sim::Request::purgeRx},
        {"ftdi_tcoflush", {0x40, 0x00, 1, 0, 0}, sim::Request::purgeTx},
        {"ftdi_setdtr", {0x40, 0x01, 0x0100, 0, 0}, sim::Request::modemControl},
        {"ftdi_setflowctrl", {0x40, 0x02, 0, 0, 0}, sim::Request::flowControl},
        {"ftdi_set_baudrate", {0x40, 0x03, 0x001A, 0, 0}, sim::Request::baudRate},
        {"ftdi_set_line_property", {0x40, 0x04, 0x0008, 0, 0}, sim::Request::data},
        {"ftdi_poll_modem_status", {0xC0, 0x05, 0, 0, 2}, sim::Request::pollModemStatus},
        {"ftdi_set_latency_timer", {0x40, 0x09, 2, 0, 0}, sim::Request::setLatency},
        {"ftdi_get_latency_timer", {0xC0, 0x0A, 0, 0, 1}, sim::Request::getLatency},
        {"ftdi_read_eeprom_location", {0xC0, 0x90, 0, 5, 2}, sim::Request::eepromRead},
        {"GET_DESCRIPTOR", {0x80, 0x06, 0x0300, 0, 255}, sim::Request::descriptor},
    };
    // At 1 ms and at 0 ms a request, each case on a freshly reset simulator with one meter.
    for (double requestMs : {1.0, 0.0}) {
        for (const ControlCase &s : setups) {
            sim::reset();
            sim::setUsbRequestMs(requestMs);
            sim::addDevice(sim::defaultConfig(sim::Role::meter));
            sim::ft232r::Chip chip(0, 1);
            sim::ft232r::Bytes in;
            EXPECT_EQ(sim::ft232r::Chip::Answer::done, chip.control(s.setup, nullptr, in)) << s.what;
            EXPECT_EQ(1, sim::requests(0, s.kind)) << s.what;
            EXPECT_EQ(1, sim::usbRequests(0)) << s.what;
            EXPECT_DOUBLE_EQ(requestMs, chip.answerDelayMs(s.setup)) << s.what;
        }
    }
    // A slow EEPROM: its 64 words share the delay, each on top of its round trip.
    sim::reset();
    sim::DeviceConfig slow = sim::defaultConfig(sim::Role::meter);
    // 640 ms spread over 64 words is 10 ms a word.
    slow.faults.eepromDelayMs = 640;
    sim::addDevice(slow);
    sim::ft232r::Chip chip(0, 1);
    // An EEPROM word read costs its 1 ms round trip plus its 10 ms share; a purge costs only the
    // round trip.
    EXPECT_DOUBLE_EQ(1 + 10, chip.answerDelayMs({0xC0, 0x90, 0, 0, 2}));
    EXPECT_DOUBLE_EQ(1, chip.answerDelayMs({0x40, 0x00, 2, 0, 0}));
}

}  // namespace
