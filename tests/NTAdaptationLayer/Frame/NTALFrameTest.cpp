// A frame: its creation and bindings (on the real model trees and on fake
// frame trees), its documents per device state, its stored form and recall,
// its dirty flag, its soft reset and what it does with its device's events.

#include <NTAL/Frame/NTALFrame.h>

#include "FrameRig.h"

#include <NTAL/Base/INTALChannel.h>
#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Properties/INeskOcaProperty.h>

#include <Fakes/DeviceLayer.h>
#include <Common/SubscriptionIdentifiers.h>
#include <DeviceLayer/DeviceManagerEvents.h>
#include <Testing/LogCapture.h>
#include <Testing/ModelDevices.h>

#include <OCAModel/IOcaRoot.h>
#include <OCAModel/OcaEnums.h>
#include <OCAModel/OcaEventData.h>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using ::testing::ElementsAre;
using DeviceLayer::DeviceManagerState;
using nlohmann::json;
using Testing::FrameFeatures;
using Testing::FrameRig;

// The message of the frame exception `call` throws; "none" without one.
std::string FrameFailure(std::function<void()> const& call)
{
    // Only NTALFrameException is caught, so any other exception type passes out of the helper and
    // fails the test as an uncaught exception instead of a wrong message.
    try
    {
        call();
    }
    catch (NTAL::NTALFrameException const& error)
    {
        return error.GetMessage();
    }
    // Reached only when the call returns normally; the sentinel "none" makes a missing throw show
    // up as a plain mismatch in the EXPECT_EQ that compares messages.
    return "none";
}

// Lists the frame's property names in the order GetProperties gives them; tests compare these
// vectors element by element, so the order of binding is part of what they check.
std::vector<std::string> Keys(NTAL::NTALFrame const& frame)
{
    std::vector<std::string> keys;
    for (auto const& property : frame.GetProperties())
    {
        keys.push_back(property->GetName());
    }
    return keys;
}

// The keys each frame in these tests binds first, ahead of the optional fuse and QRM groups and
// the closing selected/channels pair; Concat joins the groups in that order to build an expected
// key list.
std::vector<std::string> const CommonHead{"name",           "power_status",     "frame_type",      "temperature_psm",
                                          "temperature_slot", "mon_frame_status", "mon_frame_reason"};

// Appends the parts in order and keeps duplicates; for example {CommonHead, {"zafo_enabled"},
// tail} gives the seven head keys, then zafo_enabled, then selected and channels, ten keys in all.
std::vector<std::string> Concat(std::vector<std::vector<std::string>> const& parts)
{
    std::vector<std::string> all;
    for (auto const& part : parts)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// --- creation and bindings -------------------------------------------------------

struct ModelCase
{
    // Type ID given to the model factory; it is also expected back from GetTypeID and as
    // model_name in the document.
    char const* model;
    // Expected property names, compared in exact order.
    std::vector<std::string> keys;
    // Expected value of zafo_enabled in the frame's document, which holds it as a string.
    char const* zafoEnabled;
};

// Each real model is created as a virtual device. The cases differ only in the optional groups:
// RUNA 7:2V binds fuse and the full QRM trio, JORVA 7400R binds fuse and only zafo_enabled, and
// JORVA 3600R binds neither fuse nor the QRM mode but still zafo_enabled.
TEST(NTALFrameTest, RealModelsBindTheirKeysByFuseAndQRMAndShowAsVirtual)
{
    Testing::ModelDevices models;
    Testing::FrameBackend backend;
    // The backend must see the model host's device layer and manager, or Create cannot find the
    // devices made below.
    backend.backend->deviceLayer = models.host.layer.get();
    backend.services->deviceManager = models.host.layer->GetDeviceManager();
    // One generator serves every case, as it would for frames created side by side.
    auto const generator = std::make_shared<NTAL::NTALPermMapSeqIDGenerator>();
    std::vector<std::string> const fuse{"fuse_current_limit", "fuse_type", "fuse_actual_limit"};
    std::vector<std::string> const qrm{"zafo_mode", "zafo_enabled", "zafo_mains_voltage"};
    std::vector<std::string> const tail{"selected", "channels"};
    ModelCase const cases[] = {
        {"RUNA 7:2V", Concat({CommonHead, fuse, qrm, tail}), "1"},
        {"JORVA 7400R", Concat({CommonHead, fuse, {"zafo_enabled"}, tail}), "0"},
        {"JORVA 3600R", Concat({CommonHead, {"zafo_enabled"}, tail}), "0"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.model);
        // A fresh capture for each case, so the Count below sees only this case's log lines.
        Testing::LogCapture log;
        auto const device = models.Create(c.model);
        // A virtual instance is ready after its first update, as a worker runs it.
        {
            // The update runs under the device's mutex, as on a worker thread; the Virtual state
            // checked next is expected only after this first update.
            std::lock_guard const lock(*device->GetMutex());
            device->GetActiveInstance().instance->Update();
        }
        ASSERT_EQ(models.host.layer->GetDeviceManager()->GetDeviceState(device->GetDeviceID()),
                  DeviceManagerState::Virtual);
        // The cast to the concrete type reaches GetTypeID and GetChannels; a failed cast gives
        // null and stops the case at the ASSERT.
        auto const frame = std::dynamic_pointer_cast<NTAL::NTALFrame>(
            NTAL::NTALFrame::Create(backend.services, generator, device->GetDeviceID()));
        ASSERT_TRUE(frame);
        EXPECT_EQ(Keys(*frame), c.keys);
        EXPECT_EQ(frame->GetTypeID(), c.model);
        EXPECT_EQ(frame->GetChannels().size(), 4U);
        EXPECT_FALSE(frame->IsProjectDirty());

        auto const document = frame->ToJSON();
        ASSERT_TRUE(document.is_object());
        // A virtual device reports an empty device_id and offline network status, matching the
        // Virtual row of the state table further down.
        EXPECT_EQ(document["device_id"], "");
        EXPECT_EQ(document["mon_network_status"], "offline");
        EXPECT_EQ(document["synced"], true);
        EXPECT_EQ(document["model_name"], c.model);
        EXPECT_EQ(document["zafo_enabled"], c.zafoEnabled);
        EXPECT_EQ(document["__origin__"], "discovery");
        // The reset flag is not exposed as a document key.
        EXPECT_FALSE(document.contains("soft_reset"));
        // channels is a string in the document; the rebuild test further down shows it as the
        // channel IDs joined by spaces.
        EXPECT_EQ(document["channels"].get<std::string>().size() > 0, true);
        // The frame logs that it skips the serial-number read, with the device state as the log
        // prints it; the loop then checks that each such line comes from NTALFrame.cpp at debug
        // severity.
        EXPECT_GE(log.Count("Skipping GetSerialNumber, deviceState == 2."), 1);
        for (auto const& line : log.Lines())
        {
            if (line.text.starts_with("Skipping GetSerialNumber"))
            {
                EXPECT_EQ(line.file, "NTALFrame.cpp");
                EXPECT_EQ(line.severity, Common::Debug);
            }
        }
    }
}

// Creation answers the feature tests from its walk's lookup cache; the
// answers must stay those of the search by role suffix, which takes the first
// object in tree order whose role path ends with the tested path. Here a
// second path ending with the QRM mode's sorts first but comes later in the
// tree, and a path that only ends with it is found all the same.
TEST(NTALFrameTest, FeatureTestsFindWhatTheSearchBySuffixFinds)
{
    struct Case
    {
        char const* name;
        // Whether the rig lays out the QRM mode object at its usual place.
        bool qrm;
        // Whether the extra object under the longer path is a switch; only a switch counts as the
        // QRM mode.
        bool extraIsSwitch;
        // Expected both for the presence of the zafo_mode key and for SupportsQRM.
        bool expected;
    };
    Case const cases[]{
        {"the mode first in tree order, another object later", true, false, true},
        {"only a longer path ending with the mode's", false, true, true},
        {"only a longer path, not a switch", false, false, false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        FrameRig rig({.qrm = c.qrm});
        // This path ends with the QRM mode's role path, so a search by suffix matches it; it is
        // added after the rig's own layout.
        std::string const extra = "Dev.A.Dev.Channels.QRM.Mode";
        if (c.extraIsSwitch)
        {
            rig.tree.Add<Fakes::FakeSwitch>(extra);
        }
        else
        {
            rig.tree.Add<Fakes::FakeFloat32Sensor>(extra);
        }
        // Create(false) gives a frame without an event sink, so nothing in this test depends on
        // sent texts.
        auto const frame = rig.Create(false);
        ASSERT_TRUE(frame);
        auto const keys = Keys(*frame);
        // zafo_mode appears at most once even when two objects match, so the count is 1 or 0.
        EXPECT_EQ(std::count(keys.begin(), keys.end(), "zafo_mode"), c.expected ? 1 : 0);
        EXPECT_EQ(frame->SupportsQRM(), c.expected);
    }
}

TEST(NTALFrameTest, AQRMFrameWithoutFuseAndANewFramesState)
{
    // Fuse off and QRM on: the key list goes from the common head straight to the QRM trio.
    FrameRig rig({.fuse = false, .qrm = true});
    auto const frame = rig.Create(false);
    EXPECT_EQ(Keys(*frame), Concat({CommonHead, {"zafo_mode", "zafo_enabled", "zafo_mains_voltage", "selected",
                                                 "channels"}}));
    auto const stored = frame->Store();
    EXPECT_EQ(stored["__origin__"], "discovery");
    // A fresh frame stores three keys, __origin__ among them; the dump shows which on failure.
    EXPECT_EQ(stored.size(), 3U) << stored.dump();
    EXPECT_FALSE(frame->IsProjectDirty());
    // Creation by itself sends no event texts.
    EXPECT_TRUE(rig.Texts().empty());
    // The bound mains voltage reads from the fake tree as the string "230".
    EXPECT_EQ(frame->ToJSON()["zafo_mains_voltage"], "230");

    // A kept value wins over the bound one.
    frame->Recall({{"zafo_mains_voltage", 240}});
    // The recalled number 240 replaces the bound string, so the document now holds a number, not
    // "230".
    EXPECT_EQ(frame->ToJSON()["zafo_mains_voltage"], 240);
}

TEST(NTALFrameTest, TwoCreationsWithOneGeneratorGiveTheSameIdentifiers)
{
    FrameRig rig;
    auto const first = rig.Create(false);
    auto const second = rig.Create(false);
    // The same generator hands out the same frame ID for the same device, so two frames of one
    // device share it.
    EXPECT_EQ(first->GetID(), second->GetID());
    ASSERT_EQ(first->GetChannels().size(), 2U);
    for (std::size_t i = 0; i < 2; ++i)
    {
        // Channel IDs are stable per position across creations.
        EXPECT_EQ(first->GetChannels()[i]->GetID(), second->GetChannels()[i]->GetID());
    }
    // They still differ between positions within one frame.
    EXPECT_NE(first->GetChannels()[0]->GetID(), first->GetChannels()[1]->GetID());
}

TEST(NTALFrameTest, CreationFailures)
{
    FrameRig rig;
    // The rig's own instance does not qualify for an online frame, so the call returns null
    // instead of throwing.
    EXPECT_EQ(NTAL::NTALFrame::CreateOnlineFrame(rig.backend.services, rig.generator, rig.device.DeviceID()),
              nullptr)
        << "only an active instance";
    // An empty weak pointer gives Create no generator to use, and it throws the object exception
    // with the fixed message below.
    std::weak_ptr<NTAL::INTALIDGenerator> gone;
    try
    {
        NTAL::NTALFrame::Create(rig.backend.services, gone, rig.device.DeviceID());
        ADD_FAILURE() << "no generator";
    }
    catch (NTAL::NTALObjectException const& error)
    {
        EXPECT_EQ(error.GetMessage(), "Invalid id generator while attempting to create frame.");
    }
    // An unknown device ID surfaces as the device manager's own exception type, not wrapped in a
    // frame exception.
    EXPECT_THROW(NTAL::NTALFrame::Create(rig.backend.services, rig.generator,
                                         Common::DeviceIDFromString("00000000-0000-0000-0000-0000000000ff")),
                 DeviceLayer::IDeviceManager::DeviceNotFoundException);
}

TEST(NTALFrameTest, AnOnlineIncomingInstanceGetsAFrameOfItsOwn)
{
    FrameRig rig;
    // With an Incoming instance added, CreateOnlineFrame does return a frame for this device.
    auto const incoming = rig.device.device->AddInstance("00000000-0000-0000-0000-0000000000b2",
                                                         Common::DeviceInstanceClassification::Incoming);
    Testing::FrameTree incomingTree(incoming);
    // Only an empty channels block is laid out in the incoming tree, so the frame gets no
    // channels.
    incomingTree.Add<Fakes::FakeBlock>("Dev.Channels");
    auto const frame =
        NTAL::NTALFrame::CreateOnlineFrame(rig.backend.services, rig.generator, rig.device.DeviceID());
    ASSERT_TRUE(frame);
    // The frame is bound to the incoming instance, not to the rig's own.
    EXPECT_EQ(frame->GetDeviceInstance().lock(), incoming);
    EXPECT_TRUE(frame->GetChannels().empty());
}

TEST(NTALFrameTest, AMissingSelectionKeepsItsKeyAndFailsTheDocument)
{
    FrameRig rig;
    // Vanish removes the object while its number stays known (unlike Forget), so the key is still
    // bound at creation and fails only when read.
    rig.tree.Vanish("Dev.Selected");
    auto const frame = rig.Create();
    // selected keeps its place second to last, just before channels.
    EXPECT_EQ(Keys(*frame).back(), "channels");
    EXPECT_EQ(Keys(*frame)[Keys(*frame).size() - 2], "selected");
    // Reading the document fails at the unreadable key, with the key's name appended in
    // parentheses.
    EXPECT_EQ(FrameFailure([&] { frame->ToJSON(); }), "This property does not exist.(selected)");
}

// A recall tears the device's objects down while a channel's document is read.
TEST(NTALFrameTest, ASummaryWhoseNameCannotBeReadFailsAsAFrameFailure)
{
    FrameRig rig;
    auto const frame = rig.Create();
    // The manager the frame's name was bound to is gone; the instance
    // already has the new one.
    auto fresh = std::make_shared<Fakes::FakeOcaDeviceManager>();
    fresh->modelDescription.value.Name = "JORVA 3600R";
    rig.tree.Vanish("Dev.DeviceManager");
    rig.tree.Instance().Add(fresh);
    // GetSummaryJSON turns the property failure into a frame exception that names the key.
    EXPECT_EQ(FrameFailure([&] { frame->GetSummaryJSON(); }), "This property does not exist.(name)");
}

// --- computed keys per device state ------------------------------------------------

TEST(NTALFrameTest, ComputedKeysFollowTheDeviceState)
{
    struct Case
    {
        DeviceManagerState state;
        char const* deviceID;
        bool synced;
        char const* network;
    };
    // One row per device state: Virtual gives an empty device_id and offline, NotReady also hides
    // SN-42 but reports online, Error gives "error", and only OutOfSync reports synced false.
    Case const cases[] = {
        {DeviceManagerState::NotReady, "", true, "online"},
        {DeviceManagerState::Unmanaged, "SN-42", true, "online"},
        {DeviceManagerState::Virtual, "", true, "offline"},
        {DeviceManagerState::Offline, "SN-42", true, "offline"},
        {DeviceManagerState::OutOfSync, "SN-42", false, "online"},
        {DeviceManagerState::InSync, "SN-42", true, "online"},
        {DeviceManagerState::Error, "SN-42", true, "error"},
    };
    FrameRig rig;
    // An empty version list keeps the Error row at "error"; the firmware test below shows the same
    // for an empty list.
    rig.tree.FirmwareManager().versions.value = {};
    auto const frame = rig.Create();
    for (auto const& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.state));
        // The same frame serves every row; each document reflects the state at the time it is
        // read.
        rig.SetState(c.state);
        auto const document = frame->ToJSON();
        EXPECT_EQ(document["device_id"], c.deviceID);
        EXPECT_EQ(document["synced"], c.synced);
        EXPECT_EQ(frame->IsSynced(), c.synced);
        EXPECT_EQ(document["mon_network_status"], c.network);
        // id, model_name and bridged come out the same in every state.
        EXPECT_EQ(document["id"], frame->GetID());
        EXPECT_EQ(document["model_name"], "JORVA 3600R");
        EXPECT_EQ(document["bridged"], false);
    }
}

// Sets only the component ID and major number; the other fields keep OcaVersion's defaults.
OCAModel::OcaVersion Version(std::uint16_t component, std::uint32_t major)
{
    OCAModel::OcaVersion version;
    version.ComponentID = component;
    version.Major = major;
    return version;
}

// A firmware manager that the instance holds, one that has gone (its number
// still known), or one whose number the instance does not know.
enum class FirmwareManager
{
    // Left as the rig laid it out.
    Present,
    // Removed with Vanish; its object number stays known.
    Gone,
    // Dropped with Forget, so the instance no longer knows its number.
    Unknown
};

// Present changes nothing; only the other two values alter the tree.
void WithFirmwareManager(Testing::FrameTree& tree, FirmwareManager manager)
{
    if (manager == FirmwareManager::Gone)
    {
        tree.Vanish("Dev.FirmwareManager");
    }
    else if (manager == FirmwareManager::Unknown)
    {
        tree.Forget("Dev.FirmwareManager");
    }
}

TEST(NTALFrameTest, FirmwareDecidesBetweenErrorAndIncompatible)
{
    struct Case
    {
        char const* name;
        std::vector<OCAModel::OcaVersion> versions;
        FirmwareManager manager;
        char const* network;
    };
    // Traced from the rows: an empty list, or one with neither component 6 nor 10, keeps "error";
    // 150 against 157 or component 10 alone gives "incompatible"; when 6 is listed twice, only its
    // last entry, 157, is compared; a gone or unknown manager gives "incompatible".
    Case const cases[] = {
        {"157 against 157", {Version(6, 157), Version(10, 157)}, FirmwareManager::Present, "error"},
        {"150 against 157", {Version(6, 150), Version(10, 157)}, FirmwareManager::Present, "incompatible"},
        {"the last entry counts", {Version(6, 150), Version(10, 157), Version(6, 157)}, FirmwareManager::Present,
         "error"},
        {"only the required protocol", {Version(10, 157)}, FirmwareManager::Present, "incompatible"},
        {"neither component", {Version(7, 3)}, FirmwareManager::Present, "error"},
        {"an empty list", {}, FirmwareManager::Present, "error"},
        {"a firmware manager gone", {}, FirmwareManager::Gone, "incompatible"},
        {"no firmware manager", {}, FirmwareManager::Unknown, "incompatible"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        FrameRig rig;
        // The device is put in Error before creation; these rows turn on the firmware list in that
        // state.
        rig.SetState(DeviceManagerState::Error);
        rig.tree.FirmwareManager().versions.value = c.versions;
        WithFirmwareManager(rig.tree, c.manager);
        auto const frame = rig.Create();
        EXPECT_EQ(frame->ToJSON()["mon_network_status"], c.network);
    }
    // FirmwareComponentsMatch called directly: an empty list matches, a lone component 6 entry
    // does not.
    EXPECT_TRUE(NTAL::FirmwareComponentsMatch({}));
    EXPECT_FALSE(NTAL::FirmwareComponentsMatch({Version(6, 1)}));
}

TEST(NTALFrameTest, QuavVersionAndSerialNumberComeFromTheLastComponentEntries)
{
    FrameRig rig;
    // Component 7 gives quav_version and component 11 the serial number, and a repeated component
    // takes its last entry: 7/2 then 7/3 gives 3.
    rig.tree.FirmwareManager().versions.value = {Version(7, 2), Version(11, 4711), Version(7, 3)};
    auto const frame = rig.Create();
    auto const document = frame->ToJSON();
    EXPECT_EQ(document["quav_version"], 3);
    EXPECT_EQ(document["serial_number"], "4711");
    // The tree is read on each document, so clearing the list sets both keys back to 0 and an
    // empty string.
    rig.tree.FirmwareManager().versions.value = {};
    EXPECT_EQ(frame->ToJSON()["quav_version"], 0);
    EXPECT_EQ(frame->ToJSON()["serial_number"], "");

    // Without a firmware manager the document keeps both keys, empty.
    for (auto const manager : {FirmwareManager::Gone, FirmwareManager::Unknown})
    {
        // The cast turns the enum into a number that SCOPED_TRACE can print.
        SCOPED_TRACE(static_cast<int>(manager));
        FrameRig without;
        // The list holds both values, so the zeros below come from the missing manager, not from
        // the data.
        without.tree.FirmwareManager().versions.value = {Version(7, 2), Version(11, 4711)};
        WithFirmwareManager(without.tree, manager);
        auto const document = without.Create()->ToJSON();
        EXPECT_EQ(document["quav_version"], 0);
        EXPECT_EQ(document["serial_number"], "");
    }
}

// An amplifier that lacks a manager: the instance does not know its number.
TEST(NTALFrameTest, AManagerTheInstanceDoesNotKnowIsAMissingOne)
{
    {
        SCOPED_TRACE("device manager");
        FrameRig rig;
        auto const frame = rig.Create();
        // The device manager is forgotten after creation, so the failure comes from the document
        // read, and its message contains DeviceManagerMissingText.
        rig.tree.Forget("Dev.DeviceManager");
        try
        {
            frame->ToJSON();
            ADD_FAILURE() << "a document without a device manager";
        }
        catch (NTAL::NTALFrameException const& error)
        {
            EXPECT_THAT(error.GetMessage(), ::testing::HasSubstr(NTAL::NTALFrame::DeviceManagerMissingText));
        }
    }
    {
        SCOPED_TRACE("power manager");
        FrameRig rig;
        // The power manager is forgotten before creation, and creation still succeeds.
        rig.tree.Forget("Dev.PowerManager");
        std::shared_ptr<NTAL::NTALFrame> frame;
        ASSERT_NO_THROW(frame = rig.Create());
        // Its key is bound all the same and fails when read.
        EXPECT_THROW(frame->ToJSON(), NTAL::NTALFrameException);
    }
}

// --- channel monitoring ---------------------------------------------------------------

TEST(NTALFrameTest, TheWorstChannelStatusWinsWithItsReason)
{
    struct Case
    {
        char const* name;
        char const* first;
        char const* second;
        json expected; // amp status and reason
    };
    // Fault outranks Warning, and the reason comes from the channel with the worse status; on
    // equal ranks the first channel's reason is kept; an unknown text ranks like OK. The expected
    // status numbers are 2 with a fault and 0 otherwise.
    Case const cases[] = {
        {"warning and fault", "Warning", "Fault", {2, "reason 1"}},
        {"equal ranks", "Fault", "Fault", {2, "reason 0"}},
        {"ok and unknown text", "OK", "Strange", {0, "reason 0"}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        FrameRig rig;
        rig.Object<Fakes::FakeStringSensor>("Dev.Channels.0.Status.Status").text.value = c.first;
        rig.Object<Fakes::FakeStringSensor>("Dev.Channels.1.Status.Status").text.value = c.second;
        rig.Object<Fakes::FakeStringSensor>("Dev.Channels.0.Status.StatusReason").text.value = "reason 0";
        rig.Object<Fakes::FakeStringSensor>("Dev.Channels.1.Status.StatusReason").text.value = "reason 1";
        auto const frame = rig.Create();
        auto const monitoring = frame->GetChannelMonitoringJSON();
        // Status and reason are compared together as a two-element array.
        EXPECT_EQ(json({monitoring["mon_chs_amp_status"], monitoring["mon_chs_amp_reason"]}), c.expected);
        // The frame's full document carries the same status under the same key.
        EXPECT_EQ(frame->ToJSON()["mon_chs_amp_status"], c.expected[0]);
    }
}

TEST(NTALFrameTest, AFrameWithoutChannelsHasNoMonitoring)
{
    // With no channels, the monitoring is null, the document leaves out mon_chs_amp_status, and
    // the stored channels entry is null.
    FrameRig rig({.channels = 0});
    auto const frame = rig.Create();
    EXPECT_TRUE(frame->GetChannelMonitoringJSON().is_null());
    EXPECT_FALSE(frame->ToJSON().contains("mon_chs_amp_status"));
    EXPECT_TRUE(frame->Store()["channels"].is_null());
}

// --- documents from clients -------------------------------------------------------------

TEST(NTALFrameTest, FromJSONWritesBoundKeysKeepsKeptKeysAndMarksDirty)
{
    FrameRig rig;
    auto const frame = rig.Create();
    // power_status writes through to the power manager, where 0 sets Standby, and leaves the dirty
    // flag clear.
    frame->FromJSON({{"power_status", 0}});
    EXPECT_FALSE(frame->IsProjectDirty());
    EXPECT_EQ(rig.tree.PowerManager().state.value, OCAModel::OcaPowerState::Standby);

    // A document that is not an object is ignored entirely.
    frame->FromJSON(json::array({{{"room", "A"}}}));
    EXPECT_FALSE(frame->IsProjectDirty()) << "an array does nothing";

    // room is kept in the frame's own document and marks it dirty, while the unknown key is
    // dropped.
    frame->FromJSON({{"room", "A"}, {"unknown", 1}});
    EXPECT_TRUE(frame->IsProjectDirty());
    EXPECT_EQ(frame->ToJSON()["room"], "A");
    EXPECT_FALSE(frame->ToJSON().contains("unknown"));

    // The flag is cleared first, so the dirty flag after the next write comes from the selected
    // change alone.
    frame->SetProjectDirty(false);
    frame->FromJSON({{"selected", true}});
    EXPECT_TRUE(rig.Object<Fakes::FakeBooleanActuator>("Dev.Selected").setting.value);
    EXPECT_TRUE(frame->IsProjectDirty());
}

TEST(NTALFrameTest, FromJSONStopsAtAFailingKeyBeforeTheKeptKeys)
{
    FrameRig rig;
    // The fake actuator's setter now answers with a parameter error.
    rig.Object<Fakes::FakeBooleanActuator>("Dev.Selected").setStatus = OCAModel::OcaStatusCode::ParameterError;
    auto const frame = rig.Create();
    // The write fails at selected with the key in the message, and room is never kept, as the next
    // check shows.
    EXPECT_EQ(FrameFailure([&] { frame->FromJSON({{"selected", true}, {"room", "B"}}); }), "Can not set value.(selected)");
    EXPECT_FALSE(frame->ToJSON().contains("room"));
}

TEST(NTALFrameTest, GetPropertyJSONGivesOnlyWritableKeys)
{
    FrameRig rig;
    rig.Object<Fakes::FakeBooleanActuator>("Dev.Selected").setting.value = true;
    rig.tree.DeviceManager().deviceName.value = "Stage left";
    rig.tree.DeviceManager().deviceName.status = OCAModel::OcaStatusCode::OK;
    auto const frame = rig.Create();
    // The result is a one-key object holding the value, not the bare value.
    EXPECT_EQ(frame->GetPropertyJSON("selected"), json({{"selected", true}}));
    EXPECT_EQ(frame->GetPropertyJSON("name"), json({{"name", "Stage left"}}));
    // Read-only keys, channels and an unknown key all give null.
    for (char const* key : {"temperature_psm", "frame_type", "power_status", "channels", "nothing"})
    {
        EXPECT_TRUE(frame->GetPropertyJSON(key).is_null()) << key;
    }
}

// --- store and recall ---------------------------------------------------------------------

TEST(NTALFrameTest, StoreAndRecallCarryKeptKeysAndChannelForms)
{
    // Four channels, each given its own stored document so they can be told apart after recall.
    FrameRig rig({.channels = 4});
    auto const frame = rig.Create();
    frame->FromJSON({{"room", "R1"}, {"tags", {"a"}}});
    auto const channels = frame->GetChannels();
    for (std::size_t i = 0; i < channels.size(); ++i)
    {
        channels[i]->StoreDocument({{"tags", "ch" + std::to_string(i)}});
    }
    auto const stored = frame->Store();
    // The stored form carries the frame ID, the kept keys and the channel forms keyed by block
    // role path, such as Dev.Channels.3.
    EXPECT_EQ(stored["id"], frame->GetID());
    EXPECT_EQ(stored["room"], "R1");
    ASSERT_EQ(stored["channels"].size(), 4U);
    EXPECT_TRUE(stored["channels"].contains("Dev.Channels.3"));

    auto const other = FrameRig({.channels = 4});
    for (auto const& channel : channels)
    {
        // Stored documents are cleared, so any value read after recall must come from stored.
        channel->StoreDocument(nullptr);
    }
    frame->SetProjectDirty(true);
    frame->Recall(stored);
    // Recall leaves the dirty flag as it found it; here it stays true.
    EXPECT_TRUE(frame->IsProjectDirty()) << "recall leaves the flag";
    for (std::size_t i = 0; i < channels.size(); ++i)
    {
        EXPECT_EQ(channels[i]->GetStoredDocument()["tags"], "ch" + std::to_string(i));
    }
    EXPECT_EQ(frame->ToJSON()["room"], "R1");
    // __origin__ survives a store and recall round trip.
    EXPECT_EQ(frame->ToJSON()["__origin__"], "discovery");
}

TEST(NTALFrameTest, ABridgedPairsHiddenChannelLeavesNoGapInStoreAndRecall)
{
    // Channel 1 is hidden behind the bridged pair 0-1.
    FrameRig rig({.channels = 0});
    for (char const* block : {"Dev.Channels.0", "Dev.Channels.2", "Dev.Channels.3"})
    {
        Testing::LayOutChannel(rig.tree, block, {});
    }
    auto const frame = rig.Create();
    auto const channels = frame->GetChannels();
    // Only the laid-out blocks become channels, three of them.
    ASSERT_EQ(channels.size(), 3U);
    std::vector<std::string> const tags{"zero", "two", "three"};
    for (std::size_t i = 0; i < 3; ++i)
    {
        channels[i]->StoreDocument({{"tags", tags[i]}});
    }
    auto const stored = frame->Store();
    for (auto const& channel : channels)
    {
        channel->StoreDocument(nullptr);
    }
    // Two rounds, so a recall onto channels that were already recalled still gives each entry to
    // its own channel.
    for (int round = 0; round < 2; ++round)
    {
        frame->Recall(stored);
        for (std::size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(channels[i]->GetStoredDocument()["tags"], tags[i]) << i;
        }
    }
}

TEST(NTALFrameTest, RecallTakesEntriesByRoleElsePosition)
{
    struct Case
    {
        char const* name;
        json channels;
        std::vector<json> expected; // tags of channels 0 to 2
    };
    // Entries named by a role path go to that channel, the rest fill the remaining channels in
    // order, and an array is taken by position.
    Case const cases[] = {
        {"a single entry of another name", {{"whatever", {{"tags", "x"}}}}, {"x", nullptr, nullptr}},
        {"an array", json::array({{{"tags", "a"}}, {{"tags", "b"}}}), {"a", "b", nullptr}},
        {"named entries skip", {{"Dev.Channels.2", {{"tags", "two"}}}}, {nullptr, nullptr, "two"}},
        // "zzz" is the second entry: it goes to channel 1 after the named one.
        {"named and unnamed", {{"Dev.Channels.2", {{"tags", "two"}}}, {"zzz", {{"tags", "z"}}}},
         {nullptr, "z", "two"}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        FrameRig rig({.channels = 3});
        auto const frame = rig.Create();
        frame->Recall({{"channels", c.channels}});
        auto const channels = frame->GetChannels();
        for (std::size_t i = 0; i < 3; ++i)
        {
            auto const document = channels[i]->GetStoredDocument();
            // A missing or non-object document compares as null.
            EXPECT_EQ(document.is_object() && document.contains("tags") ? document["tags"] : json(), c.expected[i])
                << i;
        }
        auto const stored = frame->Store();
        // The recalled document has no __origin__, so the stored form no longer has one either.
        EXPECT_FALSE(stored.contains("__origin__")) << "a document without it drops it";
    }
}

// --- dirty flag ----------------------------------------------------------------------------------

TEST(NTALFrameTest, ProjectDirtyIsSentOnlyOnTheWayToDirty)
{
    FrameRig rig;
    auto const frame = rig.Create();
    // Setting true twice sends one project_dirty; only a change from false to true sends again.
    frame->SetProjectDirty(true);
    frame->SetProjectDirty(true);
    EXPECT_THAT(rig.Texts(), ElementsAre("project_dirty"));
    frame->SetProjectDirty(false);
    EXPECT_FALSE(frame->IsProjectDirty());
    frame->SetProjectDirty(true);
    EXPECT_THAT(rig.Texts(), ElementsAre("project_dirty", "project_dirty"));

    // A frame without a sink still tracks the flag but sends nothing, so the count of texts stays
    // at two.
    auto const silent = rig.Create(false);
    silent->SetProjectDirty(true);
    EXPECT_TRUE(silent->IsProjectDirty());
    EXPECT_EQ(rig.Texts().size(), 2U);
}

// --- soft reset -----------------------------------------------------------------------------------

// A reset actuator whose amplifier reports completion inside the write's own
// publish, on the writing thread.
class InstantResetActuator : public Fakes::FakeBooleanActuator
{
public:
    // After the base write records the value, a true write sets the setting back to false and
    // publishes it before returning, so the completion reaches the frame during the write call
    // itself.
    OCAModel::OcaStatus SetSetting(bool const& value) override
    {
        auto const status = FakeBooleanActuator::SetSetting(value);
        if (value)
        {
            setting.value = false;
            PublishChange(OCAModel::IOcaBooleanActuator::Attributes[0], false);
        }
        return status;
    }
};

class SoftResetTest : public ::testing::Test
{
protected:
    // Shortens the static reset time-out to 300 ms for each test; the destructor sets it back to
    // 15 s, because the setting is shared by all frames.
    SoftResetTest() { NTAL::NTALFrame::SetSoftResetTimeout(std::chrono::milliseconds(300)); }
    ~SoftResetTest() override { NTAL::NTALFrame::SetSoftResetTimeout(std::chrono::seconds(15)); }
};

TEST_F(SoftResetTest, ACompletionReportedInsideTheWriteIsNotLost)
{
    FrameRig rig;
    rig.tree.Vanish("Dev.Reset.Soft");
    // The standard reset actuator is replaced by the instant one at the same path, starting at
    // false.
    rig.tree.Add<InstantResetActuator>("Dev.Reset.Soft").setting.value = false;
    auto const frame = rig.Create();
    EXPECT_NO_THROW(frame->SoftReset());
    EXPECT_TRUE(frame->IsProjectDirty());
    // The completed reset marks the frame dirty; the only text is that dirty notice.
    EXPECT_THAT(rig.Texts(), ElementsAre("project_dirty")) << "the reset flag itself sends nothing";
}

TEST_F(SoftResetTest, NoCompletionTimesOutAndLeavesTheFlag)
{
    FrameRig rig;
    auto const frame = rig.Create();
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(FrameFailure([&] { frame->SoftReset(); }), "Frame reset operation has timed out.");
    // The call blocks for at least the full time-out before it throws.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // After a time-out the setting stays true, the frame stays clean and no text is sent.
    EXPECT_TRUE(rig.Object<Fakes::FakeBooleanActuator>("Dev.Reset.Soft").setting.value);
    EXPECT_FALSE(frame->IsProjectDirty());
    EXPECT_TRUE(rig.Texts().empty());
}

TEST_F(SoftResetTest, AMissingResetObjectFailsAtOnce)
{
    FrameRig rig;
    rig.tree.Vanish("Dev.Reset.Soft");
    auto const frame = rig.Create();
    // Without a reset object the property exception escapes directly, not as a frame exception.
    EXPECT_THROW(frame->SoftReset(), NTAL::NeskOcaPropertyException);
}

// --- device events ----------------------------------------------------------------------------------

void PublishChannelsChange(FrameRig& rig, OCAModel::OcaPropertyChangeType type)
{
    // Publishes a property-changed event on the channels block under the rig's mutex; type chooses
    // item added or item deleted.
    auto const& block = rig.Object<Fakes::FakeBlock>("Dev.Channels");
    std::lock_guard const lock(rig.Mutex());
    block.publish(std::make_shared<OCAModel::OcaPropertyChangedEventData>(
        block.objectNumber, OCAModel::IOcaRoot::Events[0], OCAModel::OcaPropertyID{}, boost::any{}, type));
}

TEST(NTALFrameTest, AChannelsItemAddedRebuildsTheChannelsKeepingTheirForms)
{
    FrameRig rig;
    auto const frame = rig.Create();
    auto const before = frame->GetChannels();
    before[1]->StoreDocument({{"tags", "kept"}});
    // Added, deleted, added: three changes, each rebuilding the channels and sending one text.
    for (int i = 0; i < 3; ++i)
    {
        PublishChannelsChange(rig, i == 1 ? OCAModel::OcaPropertyChangeType::ItemDeleted
                                          : OCAModel::OcaPropertyChangeType::ItemAdded);
    }
    auto const after = frame->GetChannels();
    ASSERT_EQ(after.size(), 2U);
    // The channel object is new, but its stored form carries over by position.
    EXPECT_NE(after[1], before[1]);
    EXPECT_EQ(after[1]->GetStoredDocument()["tags"], "kept");
    auto const keys = Keys(*frame);
    // A rebuild replaces the channels key rather than adding another.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "channels"), 1);
    auto const texts = rig.Texts();
    ASSERT_EQ(texts.size(), 3U);
    // The first text lists the channel IDs joined by a space, with the frame's ID, under a frames
    // path.
    EXPECT_EQ(texts[0], "application/json{\"events\":[{\"obj\":{\"channels\":\"" + after[0]->GetID() + " " +
                            after[1]->GetID() + "\",\"id\":\"" + frame->GetID() +
                            "\"},\"path\":{\"id\":\"" + frame->GetID() + "\",\"type\":\"frames\"}}]}");
    EXPECT_FALSE(frame->IsProjectDirty()) << "a block is no actuator";
}

TEST(NTALFrameTest, WithoutASinkNothingIsRebuiltOrSent)
{
    FrameRig rig;
    auto const frame = rig.Create(false);
    auto const before = frame->GetChannels();
    PublishChannelsChange(rig, OCAModel::OcaPropertyChangeType::ItemAdded);
    // Without a sink the channel event rebuilds nothing; the same channel pointers remain.
    EXPECT_EQ(frame->GetChannels(), before);
    rig.Object<Fakes::FakeBooleanActuator>("Dev.Selected").SetSetting(true);
    EXPECT_TRUE(frame->IsProjectDirty()) << "an actuator's change marks dirty without a sink";
    EXPECT_TRUE(rig.Texts().empty());
}

TEST(NTALFrameTest, AnActuatorChangeSendsItsKeyAndMarksDirtyASensorOnlySends)
{
    FrameRig rig;
    auto const frame = rig.Create();
    // A sensor publish sends its key's value but leaves the dirty flag clear.
    rig.Publish("Dev.Status.TempLevel");
    EXPECT_FALSE(frame->IsProjectDirty());
    {
        std::lock_guard const lock(rig.Mutex());
        rig.Object<Fakes::FakeBooleanActuator>("Dev.Selected").SetSetting(true);
    }
    EXPECT_TRUE(frame->IsProjectDirty());
    auto const id = frame->GetID();
    auto const path = ",\"path\":{\"id\":\"" + id + "\",\"type\":\"frames\"}}]}";
    // Order: the sensor's text, the actuator's key text, then project_dirty.
    EXPECT_THAT(rig.Texts(),
                ElementsAre("application/json{\"events\":[{\"obj\":{\"id\":\"" + id + "\",\"temperature_slot\":0}" +
                                path,
                            "application/json{\"events\":[{\"obj\":{\"id\":\"" + id + "\",\"selected\":true}" + path,
                            "project_dirty"));
}

TEST(NTALFrameTest, UpdateBridgedSendsOnlyChanges)
{
    // Bridge mode is laid out on each channel; bridged starts false, so the first update sends
    // nothing.
    FrameRig rig({.channel = {.bridgeMode = true}});
    auto const frame = rig.Create();
    frame->UpdateBridged();
    EXPECT_TRUE(rig.Texts().empty());
    rig.Object<Fakes::FakeBooleanSensor>("Dev.Channels.1.Bridged").reading.value = true;
    // Two updates after one change send one text, since only a changed value is sent.
    frame->UpdateBridged();
    frame->UpdateBridged();
    auto const id = frame->GetID();
    EXPECT_THAT(rig.Texts(), ElementsAre("application/json{\"events\":[{\"obj\":{\"bridged\":true,\"id\":\"" + id +
                                         "\"},\"path\":{\"id\":\"" + id + "\",\"type\":\"frames\"}}]}"));
}

TEST(NTALFrameTest, ADeviceUpdatePublishesTheWholeFrame)
{
    FrameRig rig;
    auto const frame = rig.Create();
    // RefreshDeviceState publishes the whole document once; the payload after the application/json
    // prefix equals ToJSON.
    frame->RefreshDeviceState();
    auto const texts = rig.Texts();
    ASSERT_EQ(texts.size(), 1U);
    auto const document = json::parse(texts[0].substr(std::string("application/json").size()));
    EXPECT_EQ(document["events"][0]["obj"], frame->ToJSON());
}

TEST(NTALFrameTest, AnActivationRebindsInPlaceKeepingIdentityDocumentAndDirtyFlag)
{
    FrameRig rig;
    auto const frame = rig.Create();
    frame->FromJSON({{"room", "R"}});
    frame->GetChannels()[1]->StoreDocument({{"tags", "kept"}});
    auto const id = frame->GetID();
    auto const firstChannels = frame->GetChannels();

    // A second instance, laid out alike, becomes the active one.
    auto const second = rig.device.device->AddInstance("00000000-0000-0000-0000-0000000000b2",
                                                       Common::DeviceInstanceClassification::Active);
    Testing::FrameTree secondTree(second);
    FrameRig::LayOut(secondTree, {});
    {
        std::lock_guard const lock(rig.Mutex());
        // The first instance is demoted under the mutex before the activation event, so the
        // device's only active instance is the second.
        rig.device.device->entries.front().classification = Common::DeviceInstanceClassification::Unclassified;
    }
    auto const before = rig.Texts().size();
    // The activation event names the new instance ID and the old one; the frame rebinds in place.
    rig.backend.subscriptions.Publish(
        Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier(),
        std::make_shared<Common::DeviceManagerDeviceInstanceActivationEvent>(
            rig.device.DeviceID(), Common::DeviceInstanceIDFromString("00000000-0000-0000-0000-0000000000b2"),
            rig.device.instanceID));

    // Identity, the kept room key and the dirty flag survive the rebinding; the channels are new
    // objects that keep their stored forms.
    EXPECT_EQ(frame->GetID(), id);
    EXPECT_EQ(frame->GetDeviceInstance().lock(), second);
    EXPECT_EQ(frame->GetDeviceInstanceID().ToString(), "00000000-0000-0000-0000-0000000000b2");
    EXPECT_TRUE(frame->IsProjectDirty());
    EXPECT_EQ(frame->ToJSON()["room"], "R");
    auto const channels = frame->GetChannels();
    ASSERT_EQ(channels.size(), 2U);
    EXPECT_NE(channels[1], firstChannels[1]);
    EXPECT_EQ(channels[1]->GetStoredDocument()["tags"], "kept");
    auto const keys = Keys(*frame);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "channels"), 1);
    auto const texts = rig.Texts();
    // Exactly one text is sent for the rebinding: the whole frame.
    ASSERT_EQ(texts.size(), before + 1) << "the whole frame, once";
    auto const published = json::parse(texts.back().substr(std::string("application/json").size()));
    EXPECT_EQ(published["events"][0]["obj"], frame->ToJSON());

    // The new instance's changes reach the frame.
    {
        std::lock_guard const lock(rig.Mutex());
        secondTree.Object<Fakes::FakeBooleanActuator>("Dev.Selected").SetSetting(true);
    }
    // A change on the second tree now adds one more text.
    EXPECT_EQ(rig.Texts().size(), before + 2);

    // And so do the device's updates: the whole frame, once each.
    auto const frameDocuments = [&] {
        auto const all = rig.Texts();
        // A whole-frame document is told apart by its frames path together with a channels key,
        // which the single-key texts lack.
        return std::count_if(all.begin(), all.end(),
                             [](auto const& text) { return text.find(R"("type":"frames")") != std::string::npos &&
                                                           text.find(R"("channels":)") != std::string::npos; });
    };
    auto const documentsBefore = frameDocuments();
    for (int update = 1; update <= 2; ++update)
    {
        std::lock_guard const lock(rig.Mutex());
        rig.backend.subscriptions.Publish(
            Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier(rig.device.DeviceID()),
            std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(rig.device.DeviceID()));
        // Each device update adds exactly one whole-frame document.
        EXPECT_EQ(frameDocuments(), documentsBefore + update);
    }
}

// A second instance, laid out as the first, made the device's active one
// without the device layer's announcement; the first is kept or released.
struct SecondInstance
{
    std::shared_ptr<Fakes::FakeDeviceInstance> instance;
    // Held by pointer so the struct can be returned along with the second instance's tree.
    std::unique_ptr<Testing::FrameTree> tree;
};

// Adds the second instance as Active and lays it out, then, under the mutex, either erases the
// first entry or marks it Unclassified; no activation event is published.
SecondInstance ActivateUnannounced(FrameRig& rig, bool releaseFirst)
{
    SecondInstance second;
    second.instance = rig.device.device->AddInstance("00000000-0000-0000-0000-0000000000b2",
                                                     Common::DeviceInstanceClassification::Active);
    second.tree = std::make_unique<Testing::FrameTree>(second.instance);
    FrameRig::LayOut(*second.tree, {});
    std::lock_guard const lock(rig.Mutex());
    auto& entries = rig.device.device->entries;
    if (releaseFirst)
    {
        entries.erase(entries.begin());
    }
    else
    {
        entries.front().classification = Common::DeviceInstanceClassification::Unclassified;
    }
    return second;
}

// A frame that missed the announcement of its device's new active instance
// binds it the next time it is used: by a request (its document, a write, a
// list's follow) or by the device's next update.
TEST(NTALFrameTest, AFrameThatMissedAChangeOfInstanceFollowsItWhenNextUsed)
{
    struct Case
    {
        char const* use;
        bool releaseFirst;
        std::function<void(NTAL::NTALFrame&)> run;
    };
    // Each use that should make the frame follow: reading its document, writing a kept key,
    // FollowActiveInstance itself, or a device update.
    Case const cases[] = {
        {"document, old instance kept", false, [](auto& frame) { frame.ToJSON(); }},
        {"document, old instance gone", true, [](auto& frame) { frame.ToJSON(); }},
        {"write", true, [](auto& frame) { frame.FromJSON({{"room", "R"}}); }},
        {"a list's follow", true, [](auto& frame) { EXPECT_TRUE(frame.FollowActiveInstance(false)); }},
        {"device update", true, [](auto& frame) { frame.RefreshDeviceState(); }},
    };
    for (auto const& test : cases)
    {
        SCOPED_TRACE(test.use);
        FrameRig rig;
        auto const frame = rig.Create();
        auto const second = ActivateUnannounced(rig, test.releaseFirst);
        Testing::LogCapture log;

        test.run(*frame);
        EXPECT_EQ(frame->GetDeviceInstance().lock(), second.instance);
        EXPECT_EQ(frame->GetDeviceInstanceID().ToString(), "00000000-0000-0000-0000-0000000000b2");
        EXPECT_EQ(frame->ToJSON()["model_name"], "JORVA 3600R");
        // Exactly one log line with this prefix for the one change of instance.
        EXPECT_EQ(log.CountPrefix("Frame [" + frame->GetID() + "] of device ["), 1);
        // Followed once: nothing more to mend.
        EXPECT_FALSE(frame->FollowActiveInstance(true));
        // The new instance's changes reach the frame.
        auto const before = rig.Texts().size();
        {
            std::lock_guard const lock(rig.Mutex());
            second.tree->Object<Fakes::FakeBooleanActuator>("Dev.Selected").SetSetting(true);
        }
        auto const texts = rig.Texts();
        // Only the texts sent after the change are searched.
        EXPECT_TRUE(std::any_of(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end(),
                                [](auto const& text) { return text.find("\"selected\"") != std::string::npos; }));
    }
}

// A binding that fails part way (here for want of the ID generator) leaves
// the frame hearing the device's next change of instance, and trying again.
TEST(NTALFrameTest, AFrameWhoseRebindingFailedHearsTheNextChangeOfInstance)
{
    FrameRig rig;
    auto const frame = rig.Create();
    // Dropping the generator makes the next binding fail part way, when the channels are added.
    rig.generator.reset();
    auto const announce = [&] {
        std::lock_guard const lock(rig.Mutex());
        // The event names the rig's own instance as both the new and the previous one.
        rig.backend.subscriptions.Publish(
            Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier(),
            std::make_shared<Common::DeviceManagerDeviceInstanceActivationEvent>(
                rig.device.DeviceID(), rig.device.instanceID, rig.device.instanceID));
    };
    auto const failures = [&] {
        auto const texts = rig.Texts();
        return std::count_if(texts.begin(), texts.end(), [](auto const& text) {
            // Each failed binding sends a text containing AddChannelsText; counting them shows
            // that each announcement is heard.
            return text.find(NTAL::NTALFrame::AddChannelsText) != std::string::npos;
        });
    };
    announce();
    EXPECT_EQ(failures(), 1);
    announce();
    EXPECT_EQ(failures(), 2);
    // Still half bound: the next use tries again.
    EXPECT_TRUE(frame->FollowActiveInstance(true));
}

TEST(NTALFrameTest, AFrameWhoseDeviceHasGoneFailsItsLockedOperations)
{
    auto rig = std::make_unique<FrameRig>();
    auto const frame = rig->Create(false);
    // Destroying the rig removes the device while the frame lives on; operations that lock the
    // device then fail with a single message.
    rig.reset();
    EXPECT_EQ(FrameFailure([&] { frame->GetChannels(); }), "Frame no longer exist");
    EXPECT_EQ(FrameFailure([&] { frame->ToJSON(); }), "Frame no longer exist");
    EXPECT_EQ(FrameFailure([&] { frame->SupportsQRM(); }), "Frame no longer exist");
}

TEST(NTALFrameTest, FeatureTestsLookAtTheTree)
{
    FrameRig rig({.fuse = true, .channels = 1, .channel = {.ohmwatch = true, .bridgeMode = true}});
    // A plain actuator at the QRM mode path is no switch, so QRM stays unsupported.
    rig.tree.Add<Fakes::FakeBooleanActuator>("Dev.Channels.QRM.Mode");
    auto const frame = rig.Create();
    EXPECT_TRUE(frame->SupportsFuse());
    EXPECT_FALSE(frame->SupportsQRM()) << "a mode that is no switch";
    EXPECT_TRUE(frame->SupportsBridgeMode());
    EXPECT_TRUE(frame->SupportsOhmwatch());
    // A rig without the optional features answers false for each of them.
    FrameRig bare({.channels = 1});
    auto const plain = bare.Create();
    EXPECT_FALSE(plain->SupportsFuse());
    EXPECT_FALSE(plain->SupportsBridgeMode());
    EXPECT_FALSE(plain->SupportsOhmwatch());
}
} // namespace
