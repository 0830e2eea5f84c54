// The device status block against a scripted amplifier: the verdict of
// words A, B and C with both reason tables, the hardware status request of
// either platform, its failures, and children written only on change.

#include <VellExtension/Status/VellDeviceStatusHX3R.h>
#include <VellExtension/Status/VellDeviceStatusHX5R.h>

#include "StatusItemSupport.h"
#include "TestItem.h"

#include <Testing/ItemRig.h>

#include <VellExtension/Items/VellNetworkErrorException.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace
{
using Testing::StatusBlockNumber;
using Testing::StatusFirstChild;
using VellExtension::BaseVellItem;
using VellExtension::VellDeviceStatus;
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using Testing::FlagOn;
using Testing::MonitorOf;

// Drives a device status block of either platform against a scripted fake amplifier. A rig
// template owns the item rig, an object-number generator, the status block and a fixed temperature
// source, and wires the block and the temperatures into the rig's device. The fake network answers
// the hardware status request with a reply of a chosen size carrying word B, or with a timeout.
// Each test hands a monitor record holding words A and C to the block and updates the device;
// during that update the block sends its request and writes its children. Tests then read the
// Status, StatusReason and TempLevel children and inspect the sent requests and the error log.
// HX3RSize and HX5RSize are the reply lengths each platform checks a reply against.
constexpr std::size_t HX3RSize = 156;
constexpr std::size_t HX5RSize = 176;
// Prefix carried by the rig's log lines; the failure test expects it at the start of its single
// error line.
constexpr char const* Frame = "[0000000A:0000000B] ";

template <typename Platform>
struct DeviceStatusRig
{
    // Adds the block as a root item and the fixed temperatures as the device's temperature item.
    // It then installs a default answer of B 0 with the platform's own reply size, so a run that
    // never calls Answer still gets a reply that passes the size check.
    DeviceStatusRig()
    {
        rig.device->AddRootItem(status);
        rig.device->SetTemperatureDataItem(temperatures);
        Answer();
    }

    // The amplifier answers 805 with `size` bytes carrying `word` (no answer
    // at all when `size` is 0).
    void Answer(std::uint16_t word = 0, std::size_t size = PlatformSize())
    {
        // Word and size are captured by value, so each call of Answer replaces the previous script
        // outright. A size of 0 turns every request into a timeout instead of a reply.
        rig.network->SetResponder([word, size](Request const& request) {
            if (size == 0)
            {
                return Answer::Of(Answer::Kind::Timeout);
            }
            return Answer::With(Testing::HardwareStatusReply(request, size, word));
        });
    }

    // Chooses the size the rig's platform checks against: 156 bytes for HX3R and 176 for HX5R.
    // With this default, a plain Answer call suits either rig.
    static std::size_t PlatformSize()
    {
        return std::is_same_v<Platform, VellExtension::VellDeviceStatusHX3R> ? HX3RSize : HX5RSize;
    }

    // A monitor record arrives and the device updates.
    void Run(VellExtension::tagMonitorData_t const& record)
    {
        // The record goes in first and the device update second. The update is where the request
        // is sent and the children are written: the failure test catches the exception from Update
        // alone, after a bare MonitorDataUpdate.
        status->MonitorDataUpdate(record);
        rig.Update();
    }

    std::string Status() const { return Testing::TextOf(status->GetStatusParam()); }
    std::string Reason() const { return Testing::TextOf(status->GetStatusReasonParam()); }
    unsigned Level() const { return Testing::ReadingOf(*status->GetTempParam())[0]; }
    // Selects lines of the rig's log with LinesUpTo at the Error level. The verdict test expects
    // none across all its cases.
    std::vector<std::string> ErrorLines() const { return Testing::LinesUpTo(rig.log, Common::Error); }

    Testing::ItemRig rig;
    // Children take object numbers counting up from StatusFirstChild. The build test confirms
    // Status, StatusReason and TempLevel in that order.
    OCAModel::SequentialOcaONoGenerator numbers{StatusFirstChild};
    // Declared after rig and numbers because its initializer uses both. Members initialize in
    // declaration order, so moving this line above them would pass unconstructed objects to the
    // constructor.
    std::shared_ptr<Platform> status =
        std::make_shared<Platform>(numbers, "Dev.Status", StatusBlockNumber, 100, *rig.device);
    // Tests assign its data field directly, and TempLevel is read from that data rather than from
    // the status reply.
    std::shared_ptr<Testing::FixedTemperatures> temperatures = std::make_shared<Testing::FixedTemperatures>();
};

using HX5RRig = DeviceStatusRig<VellExtension::VellDeviceStatusHX5R>;
using HX3RRig = DeviceStatusRig<VellExtension::VellDeviceStatusHX3R>;

// Checks A, B and C words against the expected status and reason. A and C travel in the monitor
// record, and B comes back in the hardware status reply. The multi-bit cases fix precedence: C
// 0x3000 reports service 3, but 0x3400 reports safe mode. A fault in any word beats a warning in
// another, so B's 0x0002 warning loses to A's 0x0002 amp fault. With the FlagOn bit clear, the
// verdict is Unknown with an empty reason whatever B and C hold.
TEST(VellDeviceStatus, TheVerdictFollowsWordsAAndCAndTheHardwareStatus)
{
    struct Case
    {
        std::uint16_t a;
        std::uint16_t b;
        std::uint16_t c;
        char const* status;
        std::string reason;
    };
    Case const cases[] = {
        {FlagOn, 0, 0, "OK", ""},
        // Each fault line alone.
        {FlagOn, 0, 0x0400, "Fault", "PSU SAFE MODE ACTIVE"},
        {FlagOn, 0x0100, 0, "Fault", "NO INPUT SOURCE AVAILABLE"},
        {FlagOn | 0x0008, 0, 0, "Fault", "AUDIO IN FAULT"},
        {FlagOn, 0x0020, 0, "Fault", "QUAV COMMUNICATION FAULT"},
        {FlagOn, 0, 0x1000, "Fault", "PSU NEEDS SERVICE 1"},
        {FlagOn, 0, 0xF000, "Fault", "PSU NEEDS SERVICE 15"},
        {FlagOn | 0x0020, 0, 0, "Fault", "TEMP FAULT PSU"},
        {FlagOn | 0x0200, 0, 0, "Fault", "TEMP FAULT DSP"},
        {FlagOn, 0, 0x0004, "Fault", "MAINS > 400 VPK"},
        {FlagOn, 0, 0x0002, "Fault", "MAINS > 270 VRMS"},
        {FlagOn, 0, 0x0001, "Fault", "MAINS < 65 VRMS"},
        {FlagOn, 0, 0x0200, "Fault", "CHECK AC MAINS"},
        {FlagOn, 0, 0x0008, "Fault", "PSU POWER PROTECT"},
        {FlagOn | 0x0400, 0, 0, "Fault", "AD DATA FAULT"},
        {FlagOn | 0x0002, 0, 0, "Fault", "AMP FAULT"},
        // Each warning line alone.
        {FlagOn, 0x0002, 0, "Warning", "A/D PSU FAULT"},
        {FlagOn, 0, 0x0800, "Warning", "MAINS GLITCH"},
        {FlagOn, 0, 0x0010, "Warning", "UVL ACTIVE"},
        {FlagOn, 0, 0x0020, "Warning", "FUSAR ACTIVE"},
        {FlagOn, 0, 0x0100, "Warning", "PAL ACTIVE"},
        {FlagOn, 0, 0x0080, "Warning", "PTL ACTIVE"},
        {FlagOn | 0x0010, 0, 0, "Warning", "TEMP WARNING PSU"},
        {FlagOn, 0, 0x0040, "Warning", "ATL ACTIVE"},
        {FlagOn, 0x0001, 0, "Warning", "DANTE NAME CONFLICT"},
        {FlagOn | 0x1000, 0, 0, "Warning", "SENSE FAULT"},
        {FlagOn, 0x0008, 0, "Warning", "DANTE NEED SERVICE"},
        {FlagOn, 0x0004, 0, "Warning", "DANTE FW MISMATCH"},
        {FlagOn, 0x0010, 0, "Warning", "DANTE DISABLED"},
        {FlagOn | 0x0100, 0, 0, "Warning", "TEMP WARNING DSP AREA"},
        {FlagOn | 0x8000, 0, 0, "Warning", "OLD PSU FIRMWARE"},
        {FlagOn | 0x0004, 0, 0, "Warning", "PAL ACTIVE"},
        // Precedence within and between the tables.
        {FlagOn, 0, 0x3000, "Fault", "PSU NEEDS SERVICE 3"},
        {FlagOn, 0, 0x3400, "Fault", "PSU SAFE MODE ACTIVE"},
        {0x0403, 0, 0, "Fault", "AD DATA FAULT"},
        {FlagOn, 0x0002, 0x0020, "Warning", "A/D PSU FAULT"},
        {FlagOn | 0x0004, 0, 0x0100, "Warning", "PAL ACTIVE"},
        {FlagOn | 0x8000, 0x0001, 0x0040, "Warning", "ATL ACTIVE"},
        {FlagOn | 0x9114, 0x001F, 0x09F0 | 0x0001, "Fault", "MAINS < 65 VRMS"},
        {FlagOn | 0x0002, 0x0002, 0, "Fault", "AMP FAULT"},
        // Bits of no table.
        {FlagOn | 0x6841, 0xFEC0, 0, "OK", ""},
        // The on bit clear: whatever the words hold.
        {0x0000, 0, 0x3000, "Unknown", ""},
        {0xFFFE, 0xFFFF, 0xFFFF, "Unknown", ""},
    };
    // One rig runs every case in turn, so each case also shows that the previous case's verdict
    // and reason do not linger.
    HX5RRig device;
    for (auto const& c : cases)
    {
        // Prints the three words in hex so a failing case names its bit pattern.
        SCOPED_TRACE(testing::Message() << std::hex << "A " << c.a << " B " << c.b << " C " << c.c);
        // B must be scripted before the run because the block asks for it during the run's device
        // update.
        device.Answer(c.b);
        device.Run(MonitorOf(c.a, c.c));
        EXPECT_EQ(device.Status(), c.status);
        EXPECT_EQ(device.Reason(), c.reason);
    }
    // No case may log an error, not even the Unknown ones.
    EXPECT_TRUE(device.ErrorLines().empty());
}

// A record with FlagOn clear still sends exactly one request: a GetResponse of type 805 and 32
// bytes, on the rig's frame, expecting a reply of type 806. The verdict stays Unknown although B
// holds 0x0020, and after the success the schedule returns to None.
TEST(VellDeviceStatus, EachRunAsksTheHardwareStatusAndTakesTheAmplifierLevel)
{
    HX5RRig device;
    device.temperatures->data = Testing::CountingTemperatures(30);
    device.Answer(0x0020);
    device.Run(MonitorOf(0, 0x3000));

    auto const requests = device.rig.network->Requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].kind, Fakes::FakeVellNetwork::SendKind::GetResponse);
    EXPECT_EQ(requests[0].expectedReplyType, 806);
    EXPECT_EQ(requests[0].bytes.size(), 32U);
    EXPECT_EQ(Testing::TypeOf(requests[0]), 805);
    EXPECT_EQ(requests[0].frameId, Testing::ItemRig::FrameID);
    EXPECT_EQ(device.Status(), "Unknown");
    // TempLevel comes from the temperature item, not the status reply: CountingTemperatures(30)
    // shows as 34 here.
    EXPECT_EQ(device.Level(), 34U);
    EXPECT_EQ(device.status->GetScheduledTransfer(), BaseVellItem::None);
}

// With transfers disallowed, no request goes out and B reads 0. The verdict then comes from A and
// C alone: C's 0x0020 yields the FUSAR ACTIVE warning, although the scripted B of 0x0100 would
// have been a fault.
TEST(VellDeviceStatus, WithoutTransfersNothingIsSentAndBIsZero)
{
    HX5RRig device;
    device.rig.device->SetTransferAllowed(false);
    device.Answer(0x0100);
    device.Run(MonitorOf(FlagOn, 0x0020));
    EXPECT_TRUE(device.rig.network->Requests().empty());
    EXPECT_EQ(device.Status(), "Warning");
    EXPECT_EQ(device.Reason(), "FUSAR ACTIVE");
    EXPECT_EQ(device.status->GetHWStatus(), 0);
}

// A first run succeeds and reports NO INPUT SOURCE AVAILABLE. A second run with a wrong-sized or
// missing reply must throw from Update and log one error. It keeps the first run's status, reason
// and level, and leaves FromPhysical scheduled. Sizes are compared with the platform's own length,
// so the other platform's valid size fails as well.
TEST(VellDeviceStatus, AFailedRequestWritesNothingAndKeepsTheReadScheduled)
{
    struct Case
    {
        char const* name;
        bool secondPlatform;
        std::size_t size; // 0: no reply
        std::string text;
    };
    Case const cases[] = {
        {"HX3R, 155 bytes", false, 155, "Size of the HW status message response does not match (155 != 156)."},
        {"HX3R, 160 bytes", false, 160, "Size of the HW status message response does not match (160 != 156)."},
        {"HX3R, the other platform's", false, 176,
         "Size of the HW status message response does not match (176 != 156)."},
        {"HX5R, 175 bytes", true, 175, "Size of the HW status message response does not match (175 != 176)."},
        {"HX5R, the other platform's", true, 156,
         "Size of the HW status message response does not match (156 != 176)."},
        {"HX3R, no reply", false, 0, "Message Get HW status failed"},
        {"HX5R, no reply", true, 0, "Message Get HW status failed"},
    };
    // A generic lambda so one body can drive both rig types.
    auto check = [](auto& device, Case const& c) {
        device.temperatures->data = Testing::CountingTemperatures(7);
        device.Answer(0x0100);
        device.Run(MonitorOf(FlagOn, 0));
        ASSERT_EQ(device.Reason(), "NO INPUT SOURCE AVAILABLE");

        device.temperatures->data = Testing::CountingTemperatures(50);
        device.Answer(0x0002, c.size);
        // Called without Run so the exception from Update can be caught here; Run would let it
        // escape the test.
        device.status->MonitorDataUpdate(MonitorOf(FlagOn | 0x0002, 0x3000));
        try
        {
            device.rig.device->Update();
            ADD_FAILURE() << "the run did not fail";
        }
        catch (VellExtension::VellNetworkErrorException const& error)
        {
            // Comparing typeid rules out a class derived from VellNetworkErrorException.
            EXPECT_EQ(typeid(error), typeid(VellExtension::VellNetworkErrorException));
            EXPECT_EQ(error.what(), c.text);
        }
        EXPECT_EQ(device.ErrorLines(),
                  std::vector<std::string>{std::string(Frame) + "Transfer from physical failed: '" + c.text + "'"});
        EXPECT_EQ(device.Status(), "Fault");
        EXPECT_EQ(device.Reason(), "NO INPUT SOURCE AVAILABLE");
        // Level 11 is the first run's value, from CountingTemperatures(7); the data set to 50
        // before the failing run is not shown.
        EXPECT_EQ(device.Level(), 11U);
        EXPECT_EQ(device.status->GetScheduledTransfer(), BaseVellItem::FromPhysical);
        // One request per run: the failing request is not repeated within that single update.
        EXPECT_EQ(device.rig.network->Requests().size(), 2U);
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.secondPlatform)
        {
            HX5RRig device;
            check(device, c);
        }
        else
        {
            HX3RRig device;
            check(device, c);
        }
    }
}

// The same B word, 0x0008, gives the same reason on both platforms, although their replies are 156
// and 176 bytes long.
TEST(VellDeviceStatus, EachPlatformReadsTheWordWhereItsRecordHasIt)
{
    HX3RRig first;
    first.Answer(0x0008);
    first.Run(MonitorOf(FlagOn, 0));
    EXPECT_EQ(first.Reason(), "DANTE NEED SERVICE");

    HX5RRig second;
    second.Answer(0x0008);
    second.Run(MonitorOf(FlagOn, 0));
    EXPECT_EQ(second.Reason(), "DANTE NEED SERVICE");
}

// Counts the writes to Status and StatusReason. The first run writes both, so the count is 2. The
// second run adds A's 0x4000, a bit in no table, and reaches the same Warning with the same
// reason, so nothing is written. The third run keeps Warning with a new reason, so only
// StatusReason gets its second write.
TEST(VellDeviceStatus, AnUnchangedTextIsNotWrittenAgain)
{
    HX5RRig device;
    Testing::ChangeCounter changes;
    changes.Subscribe(*device.rig.device, {StatusFirstChild, StatusFirstChild + 1});
    device.Answer(0x0002);
    device.Run(MonitorOf(FlagOn, 0));
    EXPECT_EQ(changes.All(), 2U);
    device.Answer(0x0002);
    device.Run(MonitorOf(FlagOn | 0x4000, 0));
    EXPECT_EQ(changes.All(), 2U);
    // Another warning: the reason alone changes.
    device.Answer(0);
    device.Run(MonitorOf(FlagOn | 0x0010, 0));
    ASSERT_EQ(device.Reason(), "TEMP WARNING PSU");
    EXPECT_EQ(changes.Of(StatusFirstChild), 1U);
    EXPECT_EQ(changes.Of(StatusFirstChild + 1), 2U);
}

// Children must come in the order Status, StatusReason, TempLevel, numbered from StatusFirstChild,
// and managed by the parent under StatusBlockNumber.
TEST(VellDeviceStatus, BuildsItsLevelAfterTheStatusChildren)
{
    HX3RRig device;
    Testing::ExpectedChild const children[] = {
        {device.status->GetStatusParam(), "Dev.Status.Status"},
        {device.status->GetStatusReasonParam(), "Dev.Status.StatusReason"},
        {device.status->GetTempParam(), "Dev.Status.TempLevel"},
    };
    Testing::ExpectParentManagedChildren(children, StatusFirstChild, StatusBlockNumber);
    auto const level = Testing::ReadingOf(*device.status->GetTempParam());
    // The level's bounds are 0 and 100; the 100 is the constructor argument that follows
    // StatusBlockNumber.
    EXPECT_EQ(level[1], 0);
    EXPECT_EQ(level[2], 100);
}
} // namespace
