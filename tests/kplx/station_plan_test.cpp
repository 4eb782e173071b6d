// The station's rules on their own, fed listings as the device watch would give them: what is
// loaded, once per plug-in; what is reported, once; what is left alone.
#include "kplx/station/station_plan.h"

#include <gtest/gtest.h>

using kplx::SelectionRequest;
using kplx::StationPlan;
using kplx::link::DeviceInfo;

namespace {

DeviceInfo meter(const std::string &serial, const std::string &location, int address)
{
    DeviceInfo d;
    d.serial = serial;
    d.description = "Quorvel KPLX";
    d.location = location;
    d.bus = 1;
    d.address = address;
    return d;
}

DeviceInfo cable(const std::string &serial, const std::string &location, int address)
{
    DeviceInfo d = meter(serial, location, address);
    d.description = "FT232R USB UART";
    return d;
}

// Through D2XX, a device another program has open: the open flag and nothing else.
DeviceInfo heldElsewhere()
{
    DeviceInfo d;
    d.problem = "another program has it open, so the D2XX library does not tell what it is";
    return d;
}

std::vector<std::string> serials(const std::vector<DeviceInfo> &devices)
{
    std::vector<std::string> out;
    for (const DeviceInfo &d : devices)
        out.push_back(d.serial);
    return out;
}

// A new device is looked at when a second listing shows it alike: the listing twice.
StationPlan::Changes settled(StationPlan &plan, const std::vector<DeviceInfo> &listing)
{
    StationPlan::Changes first = plan.update(listing);
    EXPECT_TRUE(first.settling);
    EXPECT_TRUE(first.load.empty() && first.notMeters.empty() && first.notNamed.empty());
    StationPlan::Changes second = plan.update(listing);
    EXPECT_FALSE(second.settling);
    EXPECT_TRUE(second.left.empty());
    return second;
}

TEST(StationPlan, EachPlugInIsLoadedOnceAndAgainOnlyAfterAReplug)
{
    StationPlan plan{SelectionRequest{}};
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(settled(plan, {meter("KP1", "1-1", 5)}).load));
    EXPECT_TRUE(plan.update({meter("KP1", "1-1", 5)}).load.empty());   // left plugged in after its load
    StationPlan::Changes out = plan.update({});
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(out.left));
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(settled(plan, {meter("KP1", "1-1", 6)}).load));
}

TEST(StationPlan, ReplugBetweenTwoLooksIsANewPlugInWhereTheKernelGivesANewAddress)
{
    StationPlan plan{SelectionRequest{}};
    settled(plan, {meter("KP1", "1-1", 5)});
    StationPlan::Changes out = plan.update({meter("KP1", "1-1", 7)});
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(out.left));
    EXPECT_TRUE(out.settling);
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(plan.update({meter("KP1", "1-1", 7)}).load));
}

TEST(StationPlan, DeviceHalfAnnouncedOrHalfGoneIsNeverLookedAt)
{
    // The kernel writes a device's attributes one by one: first its description, then its serial.
    StationPlan plan{SelectionRequest{}};
    DeviceInfo partial = meter("", "1-1", 5);
    StationPlan::Changes out = plan.update({partial});
    EXPECT_TRUE(out.settling);
    EXPECT_TRUE(out.load.empty());
    out = plan.update({meter("KP1", "1-1", 5)});   // complete now, but not yet seen alike twice
    EXPECT_TRUE(out.load.empty());
    EXPECT_TRUE(out.left.empty());   // the partial one was never taken for a plug-in
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(plan.update({meter("KP1", "1-1", 5)}).load));

    // Pulled out: its serial goes first, then the entry. No plug-in of a serial-less meter.
    out = plan.update({partial});
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(out.left));
    EXPECT_TRUE(out.load.empty());
    out = plan.update({});
    EXPECT_TRUE(out.load.empty() && out.left.empty());
    EXPECT_FALSE(out.settling);

    // A cable whose description is not there yet is not reported as something else.
    DeviceInfo bare = cable("FT1", "1-2", 3);
    bare.description.clear();
    EXPECT_TRUE(plan.update({bare}).notMeters.empty());
    out = plan.update({cable("FT1", "1-2", 3)});
    EXPECT_TRUE(out.notMeters.empty());
    out = plan.update({cable("FT1", "1-2", 3)});
    ASSERT_EQ(1u, out.notMeters.size());
    EXPECT_EQ("FT232R USB UART", out.notMeters[0].description);
}

TEST(StationPlan, NonMeterIsReportedOnceAndNeverLoaded)
{
    StationPlan plan{SelectionRequest{}};
    StationPlan::Changes first = settled(plan, {cable("FT1", "1-2", 3), meter("KP1", "1-1", 4)});
    EXPECT_EQ(std::vector<std::string>{"FT1"}, serials(first.notMeters));
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(first.load));
    StationPlan::Changes second = plan.update({cable("FT1", "1-2", 3), meter("KP1", "1-1", 4)});
    EXPECT_TRUE(second.notMeters.empty());
    EXPECT_TRUE(second.load.empty());
}

TEST(StationPlan, SerialsAndPortsFilterWhatIsLoaded)
{
    SelectionRequest bySerial;
    bySerial.serials = {"KP2"};
    StationPlan plan{bySerial};
    StationPlan::Changes out = settled(plan, {meter("KP1", "1-1", 4), meter("KP2", "1-2", 5)});
    EXPECT_EQ(std::vector<std::string>{"KP2"}, serials(out.load));
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(out.notNamed));

    // A device at a named port is taken whatever its description says: it is named.
    SelectionRequest byPort;
    byPort.ports = {"1-3"};
    StationPlan fixture{byPort};
    out = settled(fixture, {cable("FT1", "1-3", 6), meter("KP1", "1-1", 4)});
    EXPECT_EQ(std::vector<std::string>{"FT1"}, serials(out.load));
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(out.notNamed));
}

TEST(StationPlan, AlikeDevicesWithoutAnAddressAreCountedNotMerged)
{
    // Through D2XX two cloned bridges may look the same in every field.
    StationPlan plan{SelectionRequest{}};
    DeviceInfo clone = meter("KP1", "", -1);
    EXPECT_EQ(2u, settled(plan, {clone, clone}).load.size());
    StationPlan::Changes out = plan.update({clone});
    EXPECT_EQ(1u, out.left.size());
    EXPECT_TRUE(out.load.empty());
    EXPECT_EQ(1u, settled(plan, {clone, clone}).load.size());
}

TEST(StationPlan, MeterHeldByAnotherProgramIsKeptAndNotLoadedAgainWhenItComesBack)
{
    StationPlan plan{SelectionRequest{}};
    const DeviceInfo kp1 = meter("KP1", "0x11", -1), kp2 = meter("KP2", "0x12", -1);
    settled(plan, {kp1, kp2});
    // KP1 is opened elsewhere: it is listed without its strings, in its own place.
    StationPlan::Changes out = plan.update({heldElsewhere(), kp2});
    EXPECT_TRUE(out.left.empty());
    EXPECT_TRUE(out.load.empty());
    EXPECT_FALSE(out.settling);
    EXPECT_EQ(1u, out.withheld.size());
    out = plan.update({heldElsewhere(), kp2});
    EXPECT_TRUE(out.withheld.empty());   // said once
    EXPECT_TRUE(out.load.empty() && out.left.empty());
    // Closed by the other program: the same plug-in, not loaded again.
    out = plan.update({kp1, kp2});
    EXPECT_TRUE(out.load.empty() && out.left.empty());
    EXPECT_FALSE(out.settling);
    // Pulled out while held: gone once its stand-in goes.
    plan.update({heldElsewhere(), kp2});
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(plan.update({kp2}).left));
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(settled(plan, {kp1, kp2}).load));
}

TEST(StationPlan, EntryWithoutStringsIsNeverLoadedAndTheMeterItHidIsLoadedOnceItShows)
{
    StationPlan plan{SelectionRequest{}};
    // Held from its plug-in on: nothing to load, and no meter vanished for it to stand for.
    StationPlan::Changes out = plan.update({heldElsewhere()});
    EXPECT_EQ(1u, out.withheld.size());
    EXPECT_TRUE(out.load.empty() && out.notMeters.empty() && out.notNamed.empty());
    out = plan.update({heldElsewhere()});
    EXPECT_TRUE(out.load.empty() && out.withheld.empty());
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(settled(plan, {meter("KP1", "0x11", -1)}).load));

    // Two vanish as one entry without strings appears: either may be it, both are kept until
    // one comes back; the other has left then, and is a new plug-in when it shows again.
    StationPlan two{SelectionRequest{}};
    const DeviceInfo kp1 = meter("KP1", "0x11", -1), kp2 = meter("KP2", "0x12", -1);
    settled(two, {kp1, kp2});
    out = two.update({heldElsewhere()});
    EXPECT_TRUE(out.left.empty() && out.load.empty());
    out = two.update({kp1});
    EXPECT_EQ(std::vector<std::string>{"KP2"}, serials(out.left));
    EXPECT_TRUE(out.load.empty());
    EXPECT_EQ(std::vector<std::string>{"KP2"}, serials(settled(two, {kp1, kp2}).load));
}

TEST(StationPlan, MeterOpenedElsewhereInTheLookThatFreesAnotherHeldFromItsPlugInIsKept)
{
    // Seen in the shift's soak: KP2 is held from its plug-in; in one look it is let go and
    // shows, while KP1 is opened elsewhere. The one entry without strings is now KP1's.
    StationPlan plan{SelectionRequest{}};
    const DeviceInfo kp1 = meter("KP1", "0x11", -1), kp2 = meter("KP2", "0x12", -1);
    settled(plan, {kp1});
    plan.update({kp1, heldElsewhere()});
    StationPlan::Changes out = plan.update({heldElsewhere(), kp2});
    EXPECT_TRUE(out.left.empty()) << serials(out.left).front();
    EXPECT_EQ(std::vector<std::string>{"KP2"}, serials(plan.update({heldElsewhere(), kp2}).load));
    // Closed by the other program: the same plug-in, not loaded again.
    out = plan.update({kp1, kp2});
    EXPECT_TRUE(out.load.empty() && out.left.empty());
    EXPECT_TRUE(plan.update({kp1, kp2}).load.empty());
}

TEST(StationPlan, EntryWithoutStringsFromBeforeKeepsNoMeterThatLeavesLater)
{
    // A cable held open in a terminal all day: meters that come and go meanwhile are plug-ins.
    StationPlan plan{SelectionRequest{}};
    const DeviceInfo kp1 = meter("KP1", "0x12", -1);
    plan.update({heldElsewhere()});
    plan.update({heldElsewhere()});
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(settled(plan, {heldElsewhere(), kp1}).load));
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(plan.update({heldElsewhere()}).left));
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(settled(plan, {heldElsewhere(), kp1}).load));
}

TEST(StationPlan, MeterWhoseStringsCannotBeReadForAMomentIsNotForgotten)
{
    // sysfs cannot be read for a moment (EMFILE): the entry lacks its strings, not its meter.
    StationPlan plan{SelectionRequest{}};
    settled(plan, {meter("KP1", "1-1", 5)});
    DeviceInfo unreadable = meter("", "1-1", 5);
    unreadable.description.clear();
    unreadable.problem = "its strings cannot be read from /sys/bus/usb/devices/1-1/serial";
    for (int i = 0; i < 3; ++i) {
        StationPlan::Changes out = plan.update({unreadable});
        EXPECT_TRUE(out.left.empty() && out.load.empty() && out.notMeters.empty());
    }
    StationPlan::Changes out = plan.update({meter("KP1", "1-1", 5)});
    EXPECT_TRUE(out.load.empty() && out.left.empty());
    EXPECT_FALSE(out.settling);
}

TEST(StationPlan, RefusalThatMayClearIsOfferedAgainAFewTimesThenSpent)
{
    StationPlan plan{SelectionRequest{}};
    const DeviceInfo kp1 = meter("KP1", "1-1", 5);
    settled(plan, {kp1});
    std::vector<size_t> offeredAt;   // looks after each re-arm until it is offered again
    for (unsigned rearm = 0; rearm < StationPlan::kMostRearms; ++rearm) {
        ASSERT_TRUE(plan.rearm(kp1));
        size_t looks = 1;
        while (plan.update({kp1}).load.empty() && looks < 100)
            ++looks;
        offeredAt.push_back(looks);
    }
    EXPECT_EQ((std::vector<size_t>{1, 2, 4, 8, 16}), offeredAt);
    EXPECT_FALSE(plan.rearm(kp1));
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(plan.update({kp1}).load.empty());

    // An armed plug-in that leaves is reported as left; one not known cannot be re-armed.
    StationPlan other{SelectionRequest{}};
    settled(other, {kp1});
    ASSERT_TRUE(other.rearm(kp1));
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(other.update({}).left));
    EXPECT_FALSE(other.rearm(kp1));
}

TEST(StationPlan, LoadThatEndedWithTheDeviceGoneMakesItsNextListingANewPlugIn)
{
    // Through D2XX a meter pulled out mid-load and plugged back in before the next look is
    // listed as it was.
    StationPlan plan{SelectionRequest{}};
    const DeviceInfo kp1 = meter("KP1", "0x11", -1);
    settled(plan, {kp1});
    plan.ended(kp1);
    EXPECT_EQ(std::vector<std::string>{"KP1"}, serials(settled(plan, {kp1}).load));
    plan.ended(kp1);
    StationPlan::Changes out = plan.update({});
    EXPECT_TRUE(out.left.empty() && out.load.empty());   // gone already
}

}  // namespace
