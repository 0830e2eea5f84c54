// The firmware manager against a scripted amplifier: the component list, the
// verdict, the bounded blocking replies, the ARM version text, the product
// predicates and the stored serial number.

#include <VellExtension/Instance/VellFirmwareManager.h>

#include "ManagerRig.h"

#include <VellExtension/Instance/VellDeviceInstance.h>
#include <VellExtension/Items/VellNetworkErrorException.h>
#include <VellExtension/Messages/ManagerMessages.h>
#include <VellExtension/Models/ModelTraits.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using Answer = Fakes::FakeVellNetwork::Answer;
using Request = Fakes::FakeVellNetwork::Request;
using VellExtension::VellDeviceInstance;
using VellExtension::VellFirmwareManager;

// The SPI slot reply the fake sends. SlotEntries expects the same numbers back: 77 as Model Id, 5
// as QUAV SWFID, 3, 4 and 6 as the QUAV FW version, and 123456 as the serial number.
constexpr Testing::SPISlotWords Slot{77, 5, 3, 4, 6, 123456};
// Parsed from the device configuration reply, this text becomes the Image1 entry, component 2,
// version 2.15.
constexpr char const* ArmText = "ARM SW Version: 2.15";

using Entry = Testing::VersionEntry;

// Reads the manager's current list and turns it into comparable entries. A non-OK status is
// recorded as a failure but the test goes on with whatever list came back.
std::vector<Entry> Entries(VellFirmwareManager const& manager)
{
    std::vector<OCAModel::OcaVersion> versions;
    EXPECT_EQ(manager.GetComponentVersions(versions), OCAModel::OcaStatusCode::OK);
    return Testing::VersionEntries(versions);
}

// Entries that come from the frame alone, before any reply is used. The 41 is the value
// FirmwareRig passes to SetRigFrame, and 157 is always listed as the required protocol version.
// Each entry gives a name, a component ID and then three version numbers.
std::vector<Entry> FrameEntries(std::uint32_t productType, std::uint32_t protocol)
{
    return {{"Product Id", 9, productType, 0, 0},
            {"Image0", 1, 0, 41, 0},
            {"ProtocolVersion", 6, protocol, 0, 0},
            {"RequiredProtocolVersion", 10, 157, 0, 0}};
}

// Entries a valid SPI slot reply adds. In the fetched list they come after the frame entries and
// before Image1.
std::vector<Entry> SlotEntries()
{
    return {{"QUAV FW", 3, 3, 4, 6}, {"Model Id", 8, 77, 0, 0}, {"QUAV SWFID", 7, 5, 0, 0},
            {"Serial Number", 11, 123456, 0, 0}};
}

// Takes a by value and appends b. Order counts, because the lists are compared as vectors.
std::vector<Entry> Joined(std::vector<Entry> a, std::vector<Entry> const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A device configuration reply whose total size defaults to 512. The cases show that 511 and 513
// are both refused, as are 28 and 40.
Answer Config(Request const& request, std::string const& version, std::size_t size = 512)
{
    return Answer::With(Testing::DeviceConfigReplyTo(request, version, "Amp", size));
}

// An SPI slot reply of 100 bytes by default. The cases accept 100 and 120 and refuse 60.
Answer SlotReply(Request const& request, std::size_t size = 100)
{
    return Answer::With(Testing::SPISlotReplyTo(request, Slot, size));
}

// Builds the manager on the rig's device. It sets the frame's product type, the 41 that shows as
// Image0, and the protocol version.
struct FirmwareRig : Testing::ManagerRig<VellFirmwareManager>
{
    FirmwareRig(std::uint32_t productType, std::uint32_t protocol)
        : ManagerRig([](VellExtension::IVellDeviceInstance& device) {
              return std::make_shared<VellFirmwareManager>("Dev.FirmwareManager", device);
          })
    {
        Testing::SetRigFrame(rig, productType, 41, protocol);
    }
    // The verdict is read from the device, where the fetch leaves it, not from the manager.
    int Verdict() const { return rig.device->GetFirmwareCompatibility(); }
};

// Each case scripts answers by request type and expects the request types in the order sent, the
// resulting list and the verdict. A refused or missing SPI slot reply ends the fetch before the
// configuration request. A failed configuration reply still keeps the slot entries but drops
// Image1.
TEST(VellFirmwareManager, FetchBuildsTheListAndTheVerdict)
{
    struct Case
    {
        char const* name;
        std::uint32_t productType;
        std::uint32_t protocol;
        Testing::AnswerByType answers;
        std::vector<std::uint16_t> requests;
        std::vector<Entry> entries;
        int verdict;
    };
    // Captures the text and size by value so that each responder keeps its own copy after the case
    // table is built.
    auto const config = [](std::string text, std::size_t size = 512) {
        return [=](Request const& r) { return Config(r, text, size); };
    };
    auto const slot = [](std::size_t size = 100) { return [=](Request const& r) { return SlotReply(r, size); }; };
    Entry const image1{"Image1", 2, 2, 15, 0};
    // The list a fully answered fetch on type 20 produces: frame entries, then slot entries, then
    // Image1.
    auto const full = Joined(Joined(FrameEntries(20, 157), SlotEntries()), {image1});
    Case const cases[] = {
        {"type 20, protocol 157", 20, 157, {{185, slot()}, {382, config(ArmText)}}, {185, 382}, full,
         VellDeviceInstance::Compatible},
        {"type 10 has no SPI slot", 10, 157, {{185, slot()}, {382, config(ArmText)}}, {382},
         Joined(FrameEntries(10, 157), {image1}), VellDeviceInstance::Compatible},
        {"protocol 156", 20, 156, {{185, slot()}, {382, config(ArmText)}}, {185, 382},
         Joined(Joined(FrameEntries(20, 156), SlotEntries()), {image1}), VellDeviceInstance::Incompatible},
        {"SPI slot unanswered", 20, 157, {{382, config(ArmText)}}, {185}, FrameEntries(20, 157),
         VellDeviceInstance::Unchecked},
        {"configuration unanswered", 20, 157, {{185, slot()}}, {185, 382},
         Joined(FrameEntries(20, 157), SlotEntries()), VellDeviceInstance::Unchecked},
        {"version without a dot", 20, 157, {{185, slot()}, {382, config("ARM SW Version: 215")}}, {185, 382},
         Joined(FrameEntries(20, 157), SlotEntries()), VellDeviceInstance::Unchecked},
        {"version without a marker", 10, 157, {{382, config("Version: 2.15")}}, {382}, FrameEntries(10, 157),
         VellDeviceInstance::Unchecked},
        {"383 of 28 bytes", 10, 157, {{382, config(ArmText, 28)}}, {382}, FrameEntries(10, 157),
         VellDeviceInstance::Unchecked},
        {"383 of 40 bytes", 10, 157, {{382, config(ArmText, 40)}}, {382}, FrameEntries(10, 157),
         VellDeviceInstance::Unchecked},
        {"383 of 511 bytes", 10, 157, {{382, config(ArmText, 511)}}, {382}, FrameEntries(10, 157),
         VellDeviceInstance::Unchecked},
        {"383 of 513 bytes", 10, 157, {{382, config(ArmText, 513)}}, {382}, FrameEntries(10, 157),
         VellDeviceInstance::Unchecked},
        {"186 of 60 bytes", 20, 157, {{185, slot(60)}, {382, config(ArmText)}}, {185}, FrameEntries(20, 157),
         VellDeviceInstance::Unchecked},
        {"186 of 120 bytes", 20, 157, {{185, slot(120)}, {382, config(ArmText)}}, {185, 382}, full,
         VellDeviceInstance::Compatible},
        {"reply of another type",
         20,
         157,
         {{185, [](Request const& r) { return Answer::With(Fakes::FakeVellNetwork::AckTo(r, -2)); }}},
         {185},
         FrameEntries(20, 157),
         VellDeviceInstance::Unchecked},
    };
    // Every case gets a fresh rig, so requests, entries and the verdict never carry over between
    // cases.
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        FirmwareRig firmware(c.productType, c.protocol);
        firmware.rig.network->SetResponder(Testing::RespondByType(c.answers));
        firmware.item->FetchComponentVersions();

        EXPECT_EQ(Testing::RequestTypes(firmware.rig), c.requests);
        EXPECT_EQ(Entries(*firmware.item), c.entries);
        EXPECT_EQ(firmware.Verdict(), c.verdict);
        // Every request, failed or not, is a blocking 32-byte GetResponse whose expected reply
        // type is one more than its own type, such as 185 expecting 186.
        for (auto const& request : firmware.rig.network->Requests())
        {
            EXPECT_EQ(request.kind, Fakes::FakeVellNetwork::SendKind::GetResponse);
            EXPECT_EQ(request.bytes.size(), 32U);
            EXPECT_EQ(request.expectedReplyType, Testing::RequestType(request) + 1);
        }
        // Even the failing cases add no warnings. A failure shows only as the Unchecked verdict
        // and a shorter list.
        EXPECT_TRUE(firmware.Warnings().empty());
    }
}

TEST(VellFirmwareManager, ACompatibleDeviceIsNotAskedAgainAnUncheckedOneIs)
{
    // The first fetch gets no SPI slot answer, so it stops after 185 and leaves the device
    // Unchecked.
    FirmwareRig firmware(20, 157);
    firmware.rig.network->SetResponder(Testing::RespondByType({{382, [](Request const& r) {
                                                                     return Config(r, ArmText);
                                                                 }}}));
    firmware.item->FetchComponentVersions();
    EXPECT_EQ(firmware.Verdict(), VellDeviceInstance::Unchecked);

    firmware.rig.network->SetResponder(
        Testing::RespondByType({{185, [](Request const& r) { return SlotReply(r); }},
                                {382, [](Request const& r) { return Config(r, ArmText); }}}));
    firmware.item->FetchComponentVersions();
    EXPECT_EQ(firmware.Verdict(), VellDeviceInstance::Compatible);
    auto const entries = Entries(*firmware.item);
    // Nine entries: four from the frame, four from the slot reply and Image1.
    EXPECT_EQ(entries.size(), 9U);

    firmware.item->FetchComponentVersions();
    // The first fetch sent only 185 and the second sent 185 and 382. The third fetch, on a
    // Compatible device, sent nothing and left the list as it was.
    EXPECT_EQ(Testing::RequestTypes(firmware.rig), (std::vector<std::uint16_t>{185, 185, 382}));
    EXPECT_EQ(Entries(*firmware.item), entries);
}

TEST(VellFirmwareManager, NothingIsAskedWhileTransfersAreNotAllowedOrTheFrameIsUnknown)
{
    // With transfers not allowed, the fetch builds nothing, not even the frame entries.
    FirmwareRig blocked(20, 157);
    blocked.rig.device->SetTransferAllowed(false);
    blocked.item->FetchComponentVersions();
    EXPECT_TRUE(blocked.rig.network->Requests().empty());
    EXPECT_TRUE(Entries(*blocked.item).empty());

    // Once the frame is removed, the fetch sends nothing and the verdict stays Unchecked.
    FirmwareRig unknown(20, 157);
    unknown.rig.network->RemoveFrame(Testing::ItemRig::FrameID);
    unknown.item->FetchComponentVersions();
    EXPECT_TRUE(unknown.rig.network->Requests().empty());
    EXPECT_EQ(unknown.Verdict(), VellDeviceInstance::Unchecked);
}

TEST(VellFirmwareManager, ItsReadFetchesAndEndsTheScheduleItsWriteSendsNothing)
{
    FirmwareRig firmware(10, 157);
    firmware.rig.network->SetResponder(Testing::RespondByType({{382, [](Request const& r) {
                                                                     return Config(r, "ARM SW Version: 1.2");
                                                                 }}}));
    // The manager starts uninitialized. Pumping the schedule runs its read, which fetches and
    // marks it initialized.
    EXPECT_FALSE(firmware.item->IsInitialized());
    firmware.rig.Pump();
    EXPECT_TRUE(firmware.item->IsInitialized());
    // Type 10 sends no SPI slot request, so the configuration reply alone, version 1.2, is enough
    // for Compatible.
    EXPECT_EQ(firmware.Verdict(), VellDeviceInstance::Compatible);

    // A recall followed by a pump ends with nothing scheduled and no request beyond the single 382
    // of the read.
    firmware.item->DeserializeItem(nullptr);
    firmware.rig.Pump();
    EXPECT_EQ(firmware.item->GetScheduledTransfer(), VellExtension::BaseVellItem::None);
    EXPECT_EQ(firmware.rig.network->Requests().size(), 1U);
}

// Request 682 is answered with 683. Only a 52-byte reply fills the version, and 48 or 56 bytes
// throw with the message's name in the text.
TEST(VellFirmwareManager, DanteVersionTakesOnlyA52ByteReply)
{
    for (std::size_t size : {52U, 48U, 56U})
    {
        SCOPED_TRACE(size);
        FirmwareRig firmware(20, 157);
        firmware.rig.network->SetResponder([size](Request const& r) {
            // Twenty bytes of 'v' as payload, so index 19 checks that the last payload byte
            // reached versionInfo.
            return Answer::With(Fakes::FakeVellNetwork::ReplyTo(r, 683, size, std::vector<char>(20, 'v')));
        });
        MSG_SetBIIVersionInfo version{};
        if (size == 52)
        {
            firmware.item->GetDanteVersion(version, firmware.rig.services.GetNetwork());
            EXPECT_EQ(version.versionInfo[19], 'v');
        }
        else
        {
            try
            {
                firmware.item->GetDanteVersion(version, firmware.rig.services.GetNetwork());
                ADD_FAILURE() << "no exception";
            }
            catch (VellExtension::VellNetworkErrorException const& error)
            {
                EXPECT_STREQ(error.what(), "Message GetBIIVersionInfo failed");
            }
        }
        // Exactly one request is sent whether or not the reply is taken.
        EXPECT_EQ(Testing::RequestTypes(firmware.rig), (std::vector<std::uint16_t>{682}));
    }
}

TEST(VellFirmwareManager, BlockingFailuresCarryTheirTexts)
{
    FirmwareRig firmware(20, 157);
    // An empty answer table means no request is answered, so both blocking calls fail.
    firmware.rig.network->SetResponder(Testing::RespondByType({}));
    tagSPISlot_t slot{};
    MSG_DeviceConfig config{};
    auto const network = firmware.rig.services.GetNetwork();
    // Returns the exception text, or "no exception", so a failure prints what actually happened.
    auto const text = [](auto const& call) {
        try
        {
            call();
        }
        catch (VellExtension::VellNetworkErrorException const& error)
        {
            return std::string(error.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(text([&] { firmware.item->GetSPISlot(slot, network); }), "Message GetSPISlot failed");
    EXPECT_EQ(text([&] { firmware.item->GetDeviceConfig(config, network); }), "Message GetStrenkDeviceConfig failed");
}

MSG_DeviceConfig ConfigWithVersion(std::string const& text)
{
    MSG_DeviceConfig config{};
    // Copies at most the field's size. A text as long as the field is left without a terminator,
    // and the zeroed config ends shorter ones.
    std::memcpy(config.armVersion, text.data(), std::min(text.size(), sizeof config.armVersion));
    return config;
}

// A found version is component 2, named Image1, with build 0. A text with no marker, or a marker
// followed by no dot, gives component 0, an empty name and 0.0. Numbers beyond the int range clamp
// to INT_MAX or INT_MIN, stored as unsigned.
TEST(VellFirmwareManager, ArmVersionFollowsItsMarker)
{
    struct Case
    {
        char const* text;
        int productType;
        std::uint16_t component;
        std::uint32_t major;
        std::uint32_t minor;
    };
    constexpr auto Clamped = static_cast<std::uint32_t>(INT_MAX);
    constexpr auto ClampedLow = static_cast<std::uint32_t>(INT_MIN);
    // The cases cover several rules. The primary marker wins over the fallback even when it comes
    // later, and the first primary marker wins over a second. The MY8 text counts only for types
    // 16 and 18. Type 17 gets nothing even with the primary text. In "+4x.\t 9rc", a sign,
    // whitespace and trailing letters around the digits are tolerated. A minor of -5 is stored as
    // its unsigned wrap, 4294967291.
    Case const cases[] = {
        {"ARM SW Version: 2.15", 20, 2, 2, 15},
        {"ARM SW Version:3.", 20, 2, 3, 0},
        {"ARM SW Version: .7", 20, 2, 0, 7},
        {"ARM SW Version: 215", 20, 0, 0, 0},
        {"ARM SW Version: 123456789012.999999999999", 20, 2, Clamped, Clamped},
        {"ARM SW Version: -123456789012.-5", 20, 2, ClampedLow, static_cast<std::uint32_t>(-5)},
        {"ARM SW Version: 2147483647.2147483648", 20, 2, Clamped, Clamped},
        {"ARM SW Version: +4x.\t 9rc", 20, 2, 4, 9},
        {"ARM SW Version: 99999999999999999999999999.1", 20, 2, Clamped, 1},
        {"Board 1 ARM FW Version: 4.5", 20, 2, 4, 5},
        {"ARM FW Version: 1.1 ARM SW Version: 2.2", 20, 2, 2, 2},
        {"ARM SW Version: 1.2 ARM SW Version: 3.4", 20, 2, 1, 2},
        {"MY8 ARM Version: 6.7", 16, 2, 6, 7},
        {"MY8 ARM Version: 6.7", 18, 2, 6, 7},
        {"ARM SW Version: 6.7", 17, 0, 0, 0},
        {"MY8 ARM Version: 6.7", 19, 0, 0, 0},
        {"MY8 ARM Version: 6.7", 15, 0, 0, 0},
        {"", 20, 0, 0, 0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " type " + std::to_string(c.productType));
        auto const version = VellFirmwareManager::ExtractArmVersion(ConfigWithVersion(c.text), c.productType);
        EXPECT_EQ(version.ComponentID, c.component);
        EXPECT_EQ(version.Major, c.major);
        EXPECT_EQ(version.Minor, c.minor);
        EXPECT_EQ(version.Build, 0U);
        EXPECT_EQ(version.ComponentName, c.component == 2 ? "Image1" : "");
    }
}

TEST(VellFirmwareManager, AnUnterminatedVersionTextEndsAtItsField)
{
    // After the marker, the field holds nothing but '1' digits up to its end, with no terminator,
    // so the minor clamps to INT_MAX.
    MSG_DeviceConfig config{};
    std::memset(config.armVersion, '1', sizeof config.armVersion);
    std::string const marker = "ARM SW Version: 1.";
    std::memcpy(config.armVersion, marker.data(), marker.size());
    // The name field follows at once; its text must not extend the version.
    std::memcpy(config.deviceName, "9", 1);
    auto const version = VellFirmwareManager::ExtractArmVersion(config, 20);
    EXPECT_EQ(version.Major, 1U);
    EXPECT_EQ(version.Minor, static_cast<std::uint32_t>(INT_MAX));
    // Without a terminator, the text read is exactly the field's size, so the '9' in the following
    // name field never joins the minor's digits.
    EXPECT_EQ(VellExtension::ReadArmVersionText(config).size(), sizeof config.armVersion);
}

TEST(VellFirmwareManager, PinnedValuesAreTheFakeAmplifiersToo)
{
    // Reads the fake amplifier's catalogue from the source tree, so the markers and the protocol
    // version here and in the fake cannot drift apart.
    std::ifstream file(std::string(TOLVO_SOURCE_DIR) + "/tests/fakeamp/catalogue.json");
    ASSERT_TRUE(file.good());
    auto const catalogue = nlohmann::json::parse(file);
    auto const& markers = catalogue.at("arm_markers");
    EXPECT_EQ(markers.at("primary").get<std::string>(), VellFirmwareManager::ArmVersionMarker);
    EXPECT_EQ(markers.at("fallback").get<std::string>(), VellFirmwareManager::ArmVersionMarkerFallback);
    EXPECT_EQ(markers.at("my8").get<std::string>(), VellFirmwareManager::ArmVersionMarkerMY8);
    EXPECT_EQ(catalogue.at("identification").at("protocol_version").get<std::uint32_t>(),
              VellFirmwareManager::RequiredProtocolVersion);
    // The marker lengths are pinned as well: 16 for MY8 and 15 for the other two.
    EXPECT_EQ(VellFirmwareManager::ArmVersionMarkerMY8.size(), 16U);
    EXPECT_EQ(VellFirmwareManager::ArmVersionMarker.size(), 15U);
    EXPECT_EQ(VellFirmwareManager::ArmVersionMarkerFallback.size(), 15U);
}

TEST(VellFirmwareManager, ProductPredicates)
{
    struct Case
    {
        int productType;
        bool quav;
        bool hx5r;
        bool my8;
    };
    // FindModel gives null for unknown types, so each predicate is false there. Neighbours such as
    // 4 and 5, or 29 and 30, pin the edges of each range. Type 10 has no SPI slot, which matches
    // the fetch that sends no 185 for it.
    Case const cases[] = {
        {INT_MIN, false, false, false}, {-1, false, false, false}, {0, false, false, false},
        {4, true, false, false},        {5, false, false, false},  {6, true, false, false},
        {9, true, false, false},        {10, false, false, false}, {14, true, false, false},
        {16, false, false, true},       {18, false, false, true},  {19, true, true, false},
        {29, true, true, false},        {30, false, false, false}, {32, false, false, false},
        {200, false, false, false},     {INT_MAX, false, false, false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.productType);
        auto const* const model = VellExtension::FindModel(c.productType);
        EXPECT_EQ(model != nullptr && model->spiSlot, c.quav);
        EXPECT_EQ(model != nullptr && model->family == VellExtension::ModelFamily::HX5R, c.hx5r);
        EXPECT_EQ(model != nullptr && model->firmware == VellExtension::FirmwareFamily::MY8, c.my8);
    }
}

TEST(VellFirmwareManager, SerialNumberIsStoredForItsFrame)
{
    FirmwareRig firmware(20, 157);
    // A manager with no stored serial number serializes to null.
    EXPECT_TRUE(firmware.item->SerializeItem().is_null());

    // A serial number stored for another frame is ignored, and no entry appears.
    firmware.item->DeserializeItem({{"SerialNumber", {{"FrameID", Testing::ItemRig::FrameID + 2}, {"Value", 9}}}});
    EXPECT_TRUE(Entries(*firmware.item).empty());

    firmware.item->DeserializeItem({{"SerialNumber", {{"FrameID", Testing::ItemRig::FrameID}, {"Value", 4000000000U}}}});
    EXPECT_EQ(Entries(*firmware.item), (std::vector<Entry>{{"Serial Number", 11, 4000000000U, 0, 0}}));
    // The value -2 is kept as its 32-bit unsigned wrap, 0xFFFFFFFE, both in the list and in the
    // serialized form.
    firmware.item->DeserializeItem({{"SerialNumber", {{"FrameID", Testing::ItemRig::FrameID}, {"Value", -2}}}});
    EXPECT_EQ(Entries(*firmware.item), (std::vector<Entry>{{"Serial Number", 11, 0xFFFFFFFEU, 0, 0}}));
    EXPECT_EQ(firmware.item->SerializeItem(),
              (nlohmann::json{{"SerialNumber", {{"FrameID", Testing::ItemRig::FrameID}, {"Value", 0xFFFFFFFEU}}}}));
    // A recall that stores a serial number leaves a write scheduled toward the device.
    EXPECT_EQ(firmware.item->GetScheduledTransfer(), VellExtension::BaseVellItem::ToPhysical);

    // Each of these throws a JSON exception: a non-object, a missing FrameID or Value, a FrameID
    // given as text, and a value above 4294967295.
    for (auto const& bad : {nlohmann::json{{"SerialNumber", 5}},
                            nlohmann::json{{"SerialNumber", {{"Value", 5}}}},
                            nlohmann::json{{"SerialNumber", {{"FrameID", 1}}}},
                            nlohmann::json{{"SerialNumber", {{"FrameID", "x"}, {"Value", 5}}}},
                            nlohmann::json{{"SerialNumber", {{"FrameID", 1}, {"Value", 5000000000LL}}}}})
    {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(firmware.item->DeserializeItem(bad), nlohmann::json::exception);
    }
}

// None of the update or locking calls does anything beyond returning NotImplemented. The object
// number is 3 and the class ID is 1.3.3.
TEST(VellFirmwareManager, UpdateOperationsAreNotImplemented)
{
    FirmwareRig firmware(20, 157);
    auto& m = *firmware.item;
    OCAModel::OcaComponent component;
    constexpr auto No = OCAModel::OcaStatusCode::NotImplemented;
    EXPECT_EQ(m.StartUpdateProcess(), No);
    EXPECT_EQ(m.BeginActiveImageUpdate(component), No);
    EXPECT_EQ(m.AddImageData(1, {}), No);
    EXPECT_EQ(m.VerifyImage({}), No);
    EXPECT_EQ(m.EndActiveImageUpdate(), No);
    EXPECT_EQ(m.BeginPassiveComponentUpdate(component, {}, ""), No);
    EXPECT_EQ(m.Lock(), No);
    EXPECT_EQ(m.GetObjectNumber(), 3U);
    EXPECT_EQ(m.GetClassID(), (std::vector<std::uint16_t>{1, 3, 3}));
    // Adding a child throws, even a null one.
    EXPECT_THROW(m.AddChild(nullptr), std::runtime_error);
}
} // namespace
