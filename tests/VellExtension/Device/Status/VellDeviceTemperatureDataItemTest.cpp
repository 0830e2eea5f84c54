// The device temperature item against a scripted amplifier: its request,
// the record it keeps byte for byte, the acknowledge -7 it passes over, and
// every other answer failing as the default handler fails it.

#include <VellExtension/Status/VellDeviceTemperatureDataItem.h>

#include "StatusItemSupport.h"
#include "TestItem.h"

#include <Testing/ItemRig.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using VellExtension::BaseVellItem;
using VellExtension::VellDeviceTemperatureDataItem;
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using Fakes::FakeVellNetwork;
using TemperatureData = VellExtension::IVellDeviceTemperatureDataItem::TemperatureData;

// Tests the device temperature item against a fake network. A rig sets one item both as a root
// item and as the device's temperature item. Pump runs the device so the item sends its read, and
// the responder script decides the answer. Payload copies a temperature record into reply bytes
// unchanged, so a test can compare the kept record with what was sent. The tests cover the
// request, the record kept, a new request after each monitor record, and how a -7 acknowledge,
// other acknowledges and malformed replies count and log.
std::vector<char> Payload(TemperatureData const& data)
{
    return {data.begin(), data.end()};
}

struct TemperatureRig
{
    // The same object is added as a root item and set as the device's temperature item.
    TemperatureRig()
    {
        rig.device->AddRootItem(item);
        rig.device->SetTemperatureDataItem(item);
    }

    Testing::ItemRig rig;
    std::shared_ptr<VellDeviceTemperatureDataItem> item = std::make_shared<VellDeviceTemperatureDataItem>(*rig.device);
};

// The item carries no OCA identity: its ID is 0, and before any read its record equals a
// default-constructed one.
TEST(VellDeviceTemperatureDataItem, IsNoOcaObject)
{
    TemperatureRig temperature;
    EXPECT_EQ(temperature.item->GetID(), 0U);
    EXPECT_EQ(temperature.item->GetVellClassID(), "");
    EXPECT_EQ(temperature.item->GetData(), TemperatureData{});
}

// A reply of type 331 and 56 bytes carrying CountingTemperatures(200) is kept exactly. The request
// is type 330 and 32 bytes, one success is counted on block 0, and the schedule returns to None.
TEST(VellDeviceTemperatureDataItem, KeepsTheTwentyFourBytesOfAReplyAsTheyCame)
{
    TemperatureRig temperature;
    auto const levels = Testing::CountingTemperatures(200);
    temperature.rig.network->SetResponder([&levels](Request const& request) {
        return Answer::With(FakeVellNetwork::ReplyTo(request, 331, 56, Payload(levels)));
    });
    temperature.rig.Pump();

    auto const requests = temperature.rig.network->Requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(Testing::TypeOf(requests[0]), 330);
    EXPECT_EQ(requests[0].bytes.size(), 32U);
    EXPECT_EQ(temperature.item->GetData(), levels);
    EXPECT_EQ(temperature.rig.device->Successes(0), 1U);
    EXPECT_EQ(temperature.item->GetScheduledTransfer(), BaseVellItem::None);

    // Each monitor record asks again.
    temperature.item->MonitorDataUpdate(Testing::MonitorOf(1, 0));
    // The monitor record only schedules the read; it is sent by this Pump, which brings the total
    // to two requests.
    temperature.rig.Pump();
    EXPECT_EQ(temperature.rig.network->Requests().size(), 2U);
}

// Each case first fills the record with a good reply, then answers the next read differently. A -7
// acknowledge, with or without extra bytes, ends the read with no failure or warning. The
// following each fail: other codes, the 28- and 31-byte acknowledges, a 52-byte reply, a -7 inside
// another message type, and a timeout.
TEST(VellDeviceTemperatureDataItem, AnAcknowledgeMinus7EndsTheReadQuietlyAndOtherAnswersFail)
{
    struct Case
    {
        char const* name;
        std::function<Answer(Request const&)> answer;
        std::size_t failures;
        std::vector<std::string> warnings;
    };
    auto const ack = [](std::int32_t code) {
        return [=](Request const& request) { return Answer::With(FakeVellNetwork::AckTo(request, code)); };
    };
    auto const reply = [](std::uint16_t type, std::size_t size, std::vector<char> payload) {
        return [=](Request const& request) { return Answer::With(FakeVellNetwork::ReplyTo(request, type, size, payload)); };
    };
    std::string const unexpectedAck =
        "Vell Network Error: 'Message GetAmpTempReadings unexpected response message. Expected (SetAmpTempReadings) "
        "Got (Ack)'.";
    Case const cases[] = {
        {"acknowledge -7", ack(-7), 0, {}},
        {"acknowledge -7 with more bytes", reply(2, 40, Testing::Int32Payload({-7, 1})), 0, {}},
        {"acknowledge -2", ack(-2), 1, {unexpectedAck}},
        {"acknowledge -13", ack(-13), 1, {unexpectedAck}},
        // Valid by its own header, too short for a code: never read at 28.
        {"a 28-byte acknowledge", reply(2, 28, {}), 1, {unexpectedAck}},
        {"a 31-byte acknowledge", reply(2, 31, {-7, -1, -1}), 1, {unexpectedAck}},
        {"52 bytes", reply(331, 52, Payload(Testing::CountingTemperatures(5))), 1,
         {"Vell Network Error: 'Message GetAmpTempReadings unexpected response message size. Expected (56) Got "
          "(52)'."}},
        {"-7 in a reply of another type", reply(333, 36, Testing::Int32Payload({-7})), 1,
         {"Vell Network Error: 'Message GetAmpTempReadings unexpected response message. Expected "
          "(SetAmpTempReadings) Got (SetAmpChGain)'."}},
        {"no reply", [](Request const&) { return Answer::Of(Answer::Kind::Timeout); }, 1,
         {"Vell Network Error: 'Message GetAmpTempReadings failed.'."}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        TemperatureRig temperature;
        auto const before = Testing::CountingTemperatures(9);
        temperature.rig.network->SetResponder([&before](Request const& request) {
            return Answer::With(FakeVellNetwork::ReplyTo(request, 331, 56, Payload(before)));
        });
        temperature.rig.Pump();
        ASSERT_EQ(temperature.item->GetData(), before);

        temperature.rig.network->SetResponder(c.answer);
        temperature.item->MonitorDataUpdate(Testing::MonitorOf(1, 0));
        temperature.rig.Pump();
        // A failed read goes again until the device is dead.
        auto const sends = c.failures > 0 ? Testing::ItemRig::SendsOfAFailingTransfer : 1;
        EXPECT_EQ(temperature.rig.network->Requests().size(), 1 + sends);
        // The record from the first read survives every case, the quiet acknowledge included.
        EXPECT_EQ(temperature.item->GetData(), before);
        EXPECT_EQ(temperature.rig.device->Successes(0), 1U);
        EXPECT_EQ(temperature.rig.device->Failures(0), c.failures * sends);
        EXPECT_EQ(Testing::LinesUpTo(temperature.rig.log, Common::Warning), Testing::Repeated(c.warnings, sends));
        // Even after repeated failures, the schedule ends at None.
        EXPECT_EQ(temperature.item->GetScheduledTransfer(), BaseVellItem::None);
    }
}
} // namespace
