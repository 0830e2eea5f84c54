// The device manager: its fixed OCA answers, the name read from the device
// configuration and written with 112, its stored form and recall.

#include <VellExtension/Instance/VellDeviceManager.h>

#include "ManagerRig.h"

#include <VellExtension/Instance/VellPowerManager.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using VellExtension::VellDeviceManager;
using VellExtension::BaseVellItem;

// The name the manager reports before any read succeeds, after a failed first read, and after a
// recall that carries no name.
constexpr char const* ModelName = "JORVA 9N22";

// Made before the rig, which hands it to the manager.
struct ModelDescription
{
    OCAModel::OcaModelDescription description;
};

struct DeviceManagerRig : ModelDescription, Testing::ManagerRig<VellDeviceManager>
{
    // The manufacturer defaults to a non-empty value; an empty one makes GetModelDescription
    // answer NotImplemented, as FixedAnswers checks.
    explicit DeviceManagerRig(std::string const& manufacturer = "Dravik")
        : ModelDescription{{manufacturer, ModelName, "1.0a"}},
          ManagerRig([this](VellExtension::IVellDeviceInstance& device) {
              return std::make_shared<VellDeviceManager>("Dev.DeviceManager", device, description);
          })
    {
        Subscribe(VellDeviceManager::ObjectNumber);
    }

    // A non-OK status is reported as a failure of the calling test, but the name is still returned
    // so the caller's own comparison also runs.
    std::string Name() const
    {
        std::string name;
        EXPECT_EQ(item->GetDeviceName(name), OCAModel::OcaStatusCode::OK);
        return name;
    }

    // Answers the configuration read with `name` and acknowledges writes
    // with `ack`.
    void Amplifier(std::string const& name, std::int32_t ack = -2, std::size_t configSize = 512)
    {
        // Each call replaces the previous responder, so a test can switch the device's replies
        // between steps. Type 382 answers with a configuration of `configSize` bytes holding
        // `name`, and 112 is acknowledged with `ack`. The default -2 leads to no read-back after a
        // write; 0 makes the manager read the name again and log a warning.
        rig.network->SetResponder(Testing::RespondByType(
            {{382, [=](Request const& r) { return Answer::With(Testing::DeviceConfigReplyTo(r, "", name, configSize)); }},
             {112, [=](Request const& r) { return Answer::With(Fakes::FakeVellNetwork::AckTo(r, ack)); }}}));
    }
};

// The model description can be replaced afterwards, and nothing here raises an event. The name is
// ModelName because no read has run yet.
TEST(VellDeviceManager, FixedAnswers)
{
    DeviceManagerRig manager;
    auto& m = *manager.item;
    bool enabled = false;
    EXPECT_EQ(m.GetEnabled(enabled), OCAModel::OcaStatusCode::OK);
    EXPECT_TRUE(enabled);
    std::string message = "x";
    EXPECT_EQ(m.GetMessage(message), OCAModel::OcaStatusCode::OK);
    EXPECT_EQ(message, "");
    OCAModel::OcaDeviceState state{};
    EXPECT_EQ(m.GetState(state), OCAModel::OcaStatusCode::OK);
    EXPECT_EQ(state, OCAModel::OcaDeviceState::Operational);
    OCAModel::OcaModelGUID guid;
    constexpr auto No = OCAModel::OcaStatusCode::NotImplemented;
    EXPECT_EQ(m.GetModelGUID(guid), No);
    EXPECT_EQ(m.SetEnabled(false), No);
    EXPECT_EQ(m.SetMessage("m"), No);
    EXPECT_EQ(m.Lock(), No);
    EXPECT_EQ(m.GetBusy(), 0);
    EXPECT_EQ(m.GetObjectNumber(), 1U);
    EXPECT_EQ(m.GetID(), 1U);
    EXPECT_EQ(m.GetClassID(), (std::vector<std::uint16_t>{1, 3, 1}));
    EXPECT_EQ(manager.Name(), ModelName);

    OCAModel::OcaModelDescription description;
    EXPECT_EQ(m.GetModelDescription(description), OCAModel::OcaStatusCode::OK);
    EXPECT_EQ(description.Manufacturer, "Dravik");
    EXPECT_EQ(description.Name, ModelName);
    EXPECT_EQ(description.Version, "1.0a");
    m.SetModelDescription({"Other", "M", "2"});
    EXPECT_EQ(m.GetModelDescription(description), OCAModel::OcaStatusCode::OK);
    EXPECT_EQ(description.Manufacturer, "Other");
    EXPECT_EQ(manager.Events(), 0U);

    DeviceManagerRig anonymous("");
    OCAModel::OcaModelDescription untouched{"keep", "keep", "keep"};
    // On NotImplemented the output argument is left as the caller filled it.
    EXPECT_EQ(anonymous.item->GetModelDescription(untouched), No);
    EXPECT_EQ(untouched.Manufacturer, "keep");
}

// Each half is eight upper-case hexadecimal digits, zero-padded. For example, 0xABCDEF has a high
// half of 0 and a low half of 0x00ABCDEF, giving "00000000:00ABCDEF". The frame ID reads back
// unchanged.
TEST(VellDeviceManager, SerialNumberIsTheFrameIDInTwoHexadecimalHalves)
{
    struct Case
    {
        std::uint64_t frameID;
        char const* serial;
    };
    Case const cases[] = {
        {0, "00000000:00000000"},
        {0x0000000100000002, "00000001:00000002"},
        {0xABCDEF, "00000000:00ABCDEF"},
        {0xFFFFFFFFFFFFFFFF, "FFFFFFFF:FFFFFFFF"},
    };
    DeviceManagerRig manager;
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.serial);
        manager.item->SetFrameID(c.frameID);
        std::string serial;
        EXPECT_EQ(manager.item->GetSerialNumber(serial), OCAModel::OcaStatusCode::OK);
        EXPECT_EQ(serial, c.serial);
        EXPECT_EQ(manager.item->GetFrameID(), c.frameID);
    }
}

// The four managers are appended after the two entries already in the list: 2 + 4 = 6. Their
// object numbers are 1, 3, 4 and 5, each with the class ID {1, 3, n}, an empty name and class
// version 1.
TEST(VellDeviceManager, ManagersAreAppendedBehindWhatTheListHolds)
{
    DeviceManagerRig manager;
    std::vector<OCAModel::OcaManagerDescriptor> managers(2);
    managers[0].ObjectNumber = 77;
    managers[1].Name = "kept";
    EXPECT_EQ(manager.item->GetManagers(managers), OCAModel::OcaStatusCode::OK);
    ASSERT_EQ(managers.size(), 6U);
    EXPECT_EQ(managers[0].ObjectNumber, 77U);
    EXPECT_EQ(managers[1].Name, "kept");
    std::uint32_t const numbers[] = {1, 3, 4, 5};
    for (std::size_t i = 0; i < 4; ++i)
    {
        auto const& d = managers[2 + i];
        SCOPED_TRACE(numbers[i]);
        EXPECT_EQ(d.ObjectNumber, numbers[i]);
        EXPECT_EQ(d.Name, "");
        EXPECT_EQ(d.ClassID, (std::vector<std::uint16_t>{1, 3, static_cast<std::uint16_t>(numbers[i])}));
        EXPECT_EQ(d.ClassVersion, 1U);
    }
}

// The write is always 164 bytes. At most 127 name bytes go from offset 28, and everything after
// them up to byte 160 is zero. For length 200, bytes 28 to 154 carry the first 127 characters, and
// 28 + 127 = 155 is the first zero. Shorter names are zero-padded from 28 + length.
TEST(VellDeviceManager, NameWriteCarriesAtMost127BytesAndAZeroAt155)
{
    for (std::size_t length : {0U, 1U, 126U, 127U, 128U, 130U, 200U})
    {
        SCOPED_TRACE(length);
        DeviceManagerRig manager;
        manager.Amplifier("");
        std::string name;
        for (std::size_t i = 0; i < length; ++i)
        {
            name += static_cast<char>('a' + i % 26);
        }
        EXPECT_EQ(manager.item->SetDeviceName(name), OCAModel::OcaStatusCode::OK);
        manager.rig.Pump();

        auto const requests = manager.rig.network->Requests();
        ASSERT_EQ(requests.size(), 1U);
        ASSERT_EQ(Testing::RequestType(requests[0]), 112);
        auto const& bytes = requests[0].bytes;
        ASSERT_EQ(bytes.size(), 164U);
        auto const sent = std::min<std::size_t>(length, 127);
        // The cast turns the size into a signed iterator offset.
        EXPECT_EQ(std::string(bytes.begin() + 28, bytes.begin() + 28 + static_cast<long>(sent)), name.substr(0, sent));
        for (std::size_t at = 28 + sent; at < 160; ++at)
        {
            ASSERT_EQ(bytes[at], 0) << "byte " << at;
        }
        // Only the bytes on the wire are cut; the item keeps and reports the whole name, and
        // raises one event for it.
        EXPECT_EQ(manager.Name(), name) << "the item keeps the whole name";
        EXPECT_EQ(manager.Events(), 1U);
    }
}

// Each set sends a new 112 write, but only the first set changes the name, so only one event is
// raised.
TEST(VellDeviceManager, SettingTheSameNameWritesAgainWithoutAnEvent)
{
    DeviceManagerRig manager;
    manager.Amplifier("");
    manager.item->SetDeviceName("Amp");
    manager.rig.Pump();
    manager.item->SetDeviceName("Amp");
    manager.rig.Pump();
    EXPECT_EQ(Testing::RequestTypes(manager.rig), (std::vector<std::uint16_t>{112, 112}));
    EXPECT_EQ(manager.Events(), 1U);
}

// An acknowledgement of 0 makes the manager read the configuration back with 382, so the name
// returns to the device's "Old", and one warning records the refused ack.
TEST(VellDeviceManager, ARefusedNameIsReadBack)
{
    DeviceManagerRig manager;
    manager.Amplifier("Old", 0);
    manager.item->SetDeviceName("New");
    manager.rig.Pump();
    EXPECT_EQ(Testing::RequestTypes(manager.rig), (std::vector<std::uint16_t>{112, 382}));
    EXPECT_EQ(manager.Name(), "Old");
    EXPECT_EQ(manager.Warnings(),
              (std::vector<std::string>{"[0000000A:0000000B] Warning, Message Type 112 Ack: 0"}));
}

// The name is read up to its first zero byte, so "Amp\0junk" gives "Amp". An empty read still
// counts as a change from ModelName and raises an event. A reply one byte short of 512 is rejected
// with a size warning and retried until the transfer gives up; the name stays ModelName with no
// event, and the item still counts as initialized.
TEST(VellDeviceManager, ReadTakesTheNameUpToItsZero)
{
    struct Case
    {
        char const* name;
        std::string sent;
        std::size_t size;
        std::string expected;
        std::size_t events;
        std::vector<std::string> warnings;
        // A failed exchange goes again until the device is dead.
        std::size_t sends = 1;
    };
    // 268 bytes with no zero, taken whole from a 512-byte reply.
    std::string const full(268, 'n');
    Case const cases[] = {
        {"a name", "Stage Left", 512, "Stage Left", 1, {}},
        {"an empty name", "", 512, "", 1, {}},
        {"a name filling its field", full, 512, full, 1, {}},
        {"a name with bytes after its zero", std::string("Amp\0junk", 8), 512, "Amp", 1, {}},
        {"511 bytes", "Amp", 511, ModelName, 0,
         {"Vell Network Error: 'Message GetStrenkDeviceConfig unexpected response message size. Expected (512) "
          "Got (511)'."},
         Testing::ItemRig::SendsOfAFailingTransfer},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeviceManagerRig manager;
        manager.Amplifier(c.sent, -2, c.size);
        manager.rig.Pump();
        EXPECT_EQ(Testing::RequestTypes(manager.rig), std::vector<std::uint16_t>(c.sends, 382));
        EXPECT_EQ(manager.Name(), c.expected);
        EXPECT_EQ(manager.Events(), c.events);
        EXPECT_EQ(manager.Warnings(), Testing::Repeated(c.warnings, c.sends));
        EXPECT_TRUE(manager.item->IsInitialized());
    }
}

// A second read that returns the held name raises no new event. A later read with a short reply
// leaves "Amp" in place and is retried SendsOfAFailingTransfer times, each recorded as a failure
// of the manager's object number.
TEST(VellDeviceManager, AReadOfTheHeldNamePublishesNothingAndAFailedOneKeepsIt)
{
    DeviceManagerRig manager;
    manager.Amplifier("Amp");
    manager.rig.Pump();
    manager.item->HandleVellEvent();
    manager.rig.Pump();
    EXPECT_EQ(manager.Events(), 1U);

    manager.Amplifier("Other", -2, 511);
    manager.item->HandleVellEvent();
    manager.rig.Pump();
    EXPECT_EQ(manager.Name(), "Amp");
    // Read again until the device is dead.
    EXPECT_EQ(manager.rig.device->Failures(VellDeviceManager::ObjectNumber), Testing::ItemRig::SendsOfAFailingTransfer);
}

// The stored form carries the frame ID, and a name only when one is set. A recall ignores the
// frame ID it is given, which stays 0x100000002.
TEST(VellDeviceManager, StoredFormAndRecall)
{
    DeviceManagerRig manager;
    manager.Amplifier("FromAmp");
    manager.item->SetFrameID(0x0000000100000002);
    EXPECT_EQ(manager.item->SerializeItem(), (nlohmann::json{{"FrameID", 0x0000000100000002}}));

    // A recall with a name sets it and writes it.
    manager.item->DeserializeItem({{"FrameID", 5}, {"DeviceName", "Recalled"}});
    EXPECT_EQ(manager.item->GetFrameID(), 0x0000000100000002U);
    EXPECT_EQ(manager.Name(), "Recalled");
    EXPECT_EQ(manager.item->SerializeItem(),
              (nlohmann::json{{"FrameID", 0x0000000100000002}, {"DeviceName", "Recalled"}}));
    manager.rig.Pump();
    EXPECT_EQ(Testing::RequestTypes(manager.rig), (std::vector<std::uint16_t>{112}));
    EXPECT_EQ(manager.Events(), 1U);

    // A recall without one clears the name with an event and reads the
    // amplifier's instead of writing an empty one.
    manager.item->DeserializeItem({{"FrameID", 5}});
    // With the name cleared, Name() falls back to ModelName until the pump runs the 382 read that
    // brings "FromAmp" and the third event.
    EXPECT_FALSE(manager.item->HasDeviceName());
    EXPECT_EQ(manager.Events(), 2U);
    EXPECT_EQ(manager.Name(), ModelName);
    manager.rig.Pump();
    EXPECT_EQ(Testing::RequestTypes(manager.rig), (std::vector<std::uint16_t>{112, 382}));
    EXPECT_EQ(manager.Name(), "FromAmp");
    EXPECT_EQ(manager.Events(), 3U);

    // A name of the wrong type, a null document and an array each throw type_error, and the name
    // already held stays as it is.
    for (auto const& bad : {nlohmann::json{{"DeviceName", 5}}, nlohmann::json{{"DeviceName", nullptr}},
                            nlohmann::json(nullptr), nlohmann::json::array()})
    {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(manager.item->DeserializeItem(bad), nlohmann::json::type_error);
    }
    EXPECT_EQ(manager.Name(), "FromAmp");
}

// Manufacturer and frame ID are ignored; the comparison is symmetric here and case-sensitive ("x"
// against "X"). Two managers that have no name set are equal. An item of another type, here a
// power manager, is never equal.
TEST(VellDeviceManager, EqualsComparesOnlyTheName)
{
    DeviceManagerRig a;
    DeviceManagerRig b("Other");
    EXPECT_TRUE(a.item->Equals(*b.item));
    a.item->SetDeviceName("x");
    EXPECT_FALSE(a.item->Equals(*b.item));
    EXPECT_FALSE(b.item->Equals(*a.item));
    b.item->SetDeviceName("x");
    b.item->SetFrameID(9);
    EXPECT_TRUE(a.item->Equals(*b.item));
    b.item->SetDeviceName("X");
    EXPECT_FALSE(a.item->Equals(*b.item));
    auto const power = std::make_shared<VellExtension::VellPowerManager>("Dev.PowerManager", *a.rig.device);
    EXPECT_FALSE(a.item->Equals(*power));
}
} // namespace
