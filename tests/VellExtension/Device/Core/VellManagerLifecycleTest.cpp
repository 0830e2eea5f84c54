/*
 * Exercises the VellManager lifecycle through the ManagerFixture: creation, registration of model
 * factories under each feature set, Unload, restarting the network from recalled settings, waiting
 * for discovery, and recalling stored devices. Each test calls MakeManager first, optionally
 * RecallSettings, and then Initialize with the host and any stored blobs. Results are read from
 * the calls the fixture's host records ("register ", "unregister ", "invalidate"), from the calls
 * each created instance records, and from captured log lines. Settings recalled before Initialize
 * decide both the feature set and whether a network is started.
 */
#include <VellExtension/Core/VellManager.h>

#include "ManagerFixture.h"

#include <VellExtension/Core/Instance.h>
#include <VellExtension/Instance/VellDeviceInstance.h>
#include <VellExtension/Instance/VellStoreRecallUtil.h>

#include <Common/ExtensionException.h>
#include <Common/ILockedDeviceInstance.h>
#include <DeviceLayer/DeviceInstanceHandle.h>
#include <Logger/SeverityLogger.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

namespace
{
using Testing::Bytes;
using VellExtension::VellManager;
using VellExtension::VellStoreRecallData;
using VellExtension::VellStoreRecallUtil;
using ExtensionInitializationException = Common::IExtension::ExtensionInitializationException;

// The models in registration order: product ID and type ID.
struct Model
{
    // Must equal the product type that instances of this model report, and the key that
    // GetTypeIDForProductID looks up.
    int productID;
    char const* typeID;
};
// Listed in the order Initialize registers the factories. This is not the order GetAllTypeIDs
// returns, which is ascending product ID (4, 6, 9, ..., 29).
constexpr Model Models[] = {
    {20, "JORVA 9N22"},  {19, "JORVA 6N22"}, {24, "JORVA 4N22"},    {28, "JORVA 2N22"},    {23, "RUNA 170:2V"},
    {22, "RUNA 95:2V"},  {21, "RUNA 66:2V"}, {29, "RUNA 39:2V"},    {27, "RUNA 33:2V"},    {26, "RUNA 14:2V"},
    {25, "RUNA 7:2V"},   {4, "JORVA 3600R"}, {6, "JORVA 5200"},     {9, "JORVA 7400R"},    {14, "7400 SX"},
    {10, "IVRA 31"},     {12, "IVRA 57"},    {11, "IVRA 31 FENNA"}, {13, "IVRA 57 FENNA"},
};
// The first 15 entries, which are everything before the four IVRA models. The nesk feature set
// registers only these.
constexpr std::size_t AlwaysRegistered = 15;

// Uses the frame ID both as the frame and as its decimal unique ID string. For example,
// StoredDevice(10, "JORVA 9N22") yields frame 10 with unique ID "10", which matches the "[10] ...
// UniqueId='10'" recall log lines.
std::vector<std::uint8_t> StoredDevice(std::uint64_t frameID, std::string const& typeID)
{
    return VellStoreRecallUtil::DataToBlob(
        VellStoreRecallData{VellStoreRecallData::DefaultJSON, frameID, std::to_string(frameID), typeID, Bytes("[]")});
}

class VellManagerLifecycleTest : public Testing::ManagerFixture
{
public:
    // Keeps the host's call order, so the result can be compared directly with TypeIDsOf.
    std::vector<std::string> Registered() const
    {
        std::vector<std::string> typeIDs;
        for (auto const& call : host.CallsOf("register "))
        {
            // Strips the 9-character "register " prefix, leaving only the type ID.
            typeIDs.push_back(call.substr(9));
        }
        return typeIDs;
    }
};

// Takes the first count type IDs in table order; count must not exceed the 19 entries of Models.
std::vector<std::string> TypeIDsOf(std::size_t count)
{
    std::vector<std::string> typeIDs;
    for (std::size_t index = 0; index < count; ++index)
    {
        typeIDs.emplace_back(Models[index].typeID);
    }
    return typeIDs;
}

// No fixture here, so Instance() itself is under test.
TEST(VellExtensionInstance, EachCallMakesAnIndependentManagerAndSetsTheLogFilterToDebug)
{
    Testing::LogCapture log;
    std::shared_ptr<Common::IExtension> made[2];
    for (auto& extension : made)
    {
        // Raising the filter to Error before each call shows that Instance() lowers it to Debug
        // every time, not only on the first call.
        Common::SeverityLogger::SetFilterLevel(Common::Error);
        extension = VellExtension::Instance();
        // Clearing after Instance() counts only the two messages below, not whatever Instance()
        // logged itself.
        log.Clear();
        TOLVO_LOG(Common::Debug) << "debug";
        TOLVO_LOG(Common::Trace) << "trace";
        EXPECT_EQ(log.Count("debug"), 1);
        EXPECT_EQ(log.Count("trace"), 0);
        EXPECT_NE(dynamic_cast<VellManager*>(extension.get()), nullptr);
    }
    EXPECT_NE(made[0], made[1]);
    // Restores Trace so later tests in the process see every log level.
    Common::SeverityLogger::SetFilterLevel(Common::Trace);
}

TEST_F(VellManagerLifecycleTest, RegistersEveryModelUnderTheFullFeatureSet)
{
    MakeManager();
    EXPECT_EQ(log.Count("VellManager Created."), 1);
    manager->Initialize(host, {});
    EXPECT_EQ(Registered(), TypeIDsOf(std::size(Models)));
    for (auto const& model : Models)
    {
        SCOPED_TRACE(model.typeID);
        EXPECT_EQ(manager->GetTypeIDForProductID(model.productID), model.typeID);
    }
    // Product 5 is not in the table, so no type ID is found.
    EXPECT_EQ(manager->GetTypeIDForProductID(5), std::nullopt);
    // Sorted by ascending product ID, regardless of registration order.
    EXPECT_EQ(manager->GetAllTypeIDs(),
              (std::vector<std::string>{"JORVA 3600R", "JORVA 5200", "JORVA 7400R", "IVRA 31", "IVRA 31 FENNA",
                                        "IVRA 57", "IVRA 57 FENNA", "7400 SX", "JORVA 6N22", "JORVA 9N22",
                                        "RUNA 66:2V", "RUNA 95:2V", "RUNA 170:2V", "JORVA 4N22", "RUNA 7:2V",
                                        "RUNA 14:2V", "RUNA 33:2V", "JORVA 2N22", "RUNA 39:2V"}));
}

TEST_F(VellManagerLifecycleTest, LeavesTheIvraModelsOutUnderTheNeskFeatureSet)
{
    MakeManager();
    // RecallSettings must come before Initialize for the feature set to affect registration.
    manager->RecallSettings(Bytes(R"({"vell_feature_set":"nesk"})"));
    manager->Initialize(host, {});
    EXPECT_EQ(Registered(), TypeIDsOf(AlwaysRegistered));
    EXPECT_EQ(manager->GetAllTypeIDs().size(), AlwaysRegistered);
    // Product IDs 10 to 13 are the four IVRA models left out above.
    for (int productID : {10, 11, 12, 13})
    {
        EXPECT_EQ(manager->GetTypeIDForProductID(productID), std::nullopt) << productID;
    }
}

TEST_F(VellManagerLifecycleTest, UnloadUnregistersInProductOrderAndForgetsTheHost)
{
    MakeManager();
    manager->Initialize(host, {});
    auto const typeIDs = manager->GetAllTypeIDs();
    // Clearing the host leaves only the calls Unload makes.
    host.Clear();
    manager->Unload();
    std::vector<std::string> expected;
    for (auto const& typeID : typeIDs)
    {
        expected.push_back("unregister " + typeID);
    }
    // Unregistration follows the GetAllTypeIDs order, which is ascending product ID.
    EXPECT_EQ(host.Calls(), expected);
    EXPECT_TRUE(manager->GetAllTypeIDs().empty());
    EXPECT_THROW(manager->GetTolvoHost(), std::runtime_error);

    host.Clear();
    // A second Unload makes no host calls but still logs the disposal, hence the count of 2 below.
    manager->Unload();
    EXPECT_TRUE(host.Calls().empty());
    EXPECT_EQ(log.Count("VellManager Disposed."), 2);

    // It can be initialized again.
    manager->Initialize(host, {});
    EXPECT_EQ(Registered().size(), std::size(Models));
}

TEST_F(VellManagerLifecycleTest, ASecondInitializeRegistersAgainAndKeepsTheProductTable)
{
    MakeManager();
    manager->Initialize(host, {});
    manager->RecallSettings(Bytes(R"({"vell_feature_set":"nesk"})"));
    manager->Initialize(host, {});
    // No Unload in between, so the host sees 19 + 15 = 34 registrations.
    EXPECT_EQ(Registered().size(), std::size(Models) + AlwaysRegistered);
    // The nesk Initialize leaves the IVRA entry from the first Initialize in the product table.
    EXPECT_EQ(manager->GetTypeIDForProductID(10), "IVRA 31");
}

TEST_F(VellManagerLifecycleTest, WithoutAHostNothingIsRegisteredAndTheHostIsMissing)
{
    MakeManager();
    try
    {
        manager->GetTolvoHost();
        FAIL() << "a host";
    }
    catch (std::runtime_error const& error)
    {
        EXPECT_STREQ(error.what(), "Vell Manager has not been initialized.");
    }
    try
    {
        // Without a host, registration fails with the "Vell extension: " prefix added to the
        // message. The logged Fatal line below carries the message without that prefix.
        manager->RegisterFactories();
        FAIL() << "registered";
    }
    catch (ExtensionInitializationException const& error)
    {
        EXPECT_STREQ(error.what(), "Vell extension: device manager not properly initialized in factory registration.");
    }
    auto const lines = log.LinesOf("VellManager.cpp");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().severity, Common::Fatal);
    EXPECT_EQ(lines.back().text, "device manager not properly initialized in factory registration.");
    EXPECT_TRUE(manager->GetAllTypeIDs().empty());
}

TEST_F(VellManagerLifecycleTest, TheModelFactoriesBuildInstancesOfTheirModels)
{
    // Set before MakeManager so the fixture builds the manager with these types available.
    ownTypes = {"JORVA 9N22", "7400 SX"};
    MakeManager();
    manager->Initialize(host, {});
    for (auto const& [typeID, productID] : {std::pair{"JORVA 9N22", 20}, std::pair{"7400 SX", 14}})
    {
        SCOPED_TRACE(typeID);
        // The type ID is passed as both arguments.
        auto const handle = layer.layer->AddIncomingDeviceInstance(typeID, typeID);
        auto const locked = handle->Lock();
        auto const instance = std::dynamic_pointer_cast<VellExtension::VellDeviceInstance>(locked->GetInstance());
        ASSERT_NE(instance, nullptr);
        // The instance's product type matches the Models entry: 20 for JORVA 9N22 and 14 for 7400
        // SX.
        EXPECT_EQ(instance->GetProductType(), productID);
        EXPECT_FALSE(instance->GetObject(OCAModel::OcaObjectIdentification({}, 1, 100)).expired());
    }
    // The instances refer to the manager, which goes before the layer: the
    // layer's updates stop first.
    layer.layer->Dispose();
}

TEST_F(VellManagerLifecycleTest, InitializeWithoutAnAddressStartsNoNetworkAndDoesNotWait)
{
    MakeManager();
    manager->Initialize(host, {});
    // No "network" key in the settings means no network is started and no discovery wait takes
    // place.
    EXPECT_EQ(manager->TryGetNetwork().network, nullptr);
    EXPECT_EQ(log.Count("VellExtension wait for devices started."), 0);
    EXPECT_EQ(log.Count("VellManager Initialized."), 1);
}

TEST_F(VellManagerLifecycleTest, InitializeRestartsTheNetworkOfTheSettingsAndWaitsForDiscovery)
{
    MakeManager();
    manager->RecallSettings(Bytes(R"({"network":"127.0.0.2"})"));
    // Network() here returns the network created before Initialize. Initialize replaces it and
    // must leave it with no live subscriptions.
    auto const first = Network();
    manager->Initialize(host, {});
    EXPECT_NE(Network(), first);
    EXPECT_EQ(first->LiveSubscriptions(), 0u);
    EXPECT_EQ(manager->TryGetNetwork().network, Network());
    auto const texts = LogTexts();
    auto const started = std::find(texts.begin(), texts.end(), "VellExtension wait for devices started.");
    auto const finished = std::find(texts.begin(), texts.end(), "VellExtension wait for devices finished.");
    auto const initialized = std::find(texts.begin(), texts.end(), "VellManager Initialized.");
    // Together with the final check, these comparisons require all three lines to be present and
    // logged in this order.
    EXPECT_LT(started, finished);
    EXPECT_LT(finished, initialized);
    EXPECT_NE(initialized, texts.end());
}

TEST_F(VellManagerLifecycleTest, RecallsStoredDevicesAndFreezesOnlyThoseDiscoveredAgain)
{
    // Making RUNA 7:2V foreign causes its recall to fail with "Unable to create device" instead of
    // producing an instance.
    foreignTypes = {"RUNA 7:2V"};
    MakeManager();
    manager->RecallSettings(Bytes(R"({"network":"127.0.0.2"})"));
    std::vector<std::vector<std::uint8_t>> const blobs = {
        StoredDevice(10, "JORVA 9N22"), StoredDevice(12, "RUNA 7:2V"), StoredDevice(14, "JORVA 6N22")};
    // Runs while Initialize waits for discovery. Only frame 10 appears, with product 20 (JORVA
    // 9N22), so frame 14 stays undiscovered.
    duringDiscovery = [this] {
        Network()->SetFrame(Frame(10, 20));
        Network()->FireFrameAdded(10);
        Network()->WaitUntilIdle();
    };
    manager->Initialize(host, blobs);

    EXPECT_EQ(log.Count("Unable to create device TypeID='RUNA 7:2V'."), 1);
    auto const rediscovered = InstancesOf("JORVA 9N22");
    auto const lost = InstancesOf("JORVA 6N22");
    ASSERT_EQ(rediscovered.size(), 1u);
    ASSERT_EQ(lost.size(), 1u);
    // The recall log entry reports the blob's byte count, so the expected text is built from the
    // actual blob size.
    auto const recall = "Recall " + std::to_string(blobs[0].size()) + " bytes";
    EXPECT_EQ(CallsOf(*rediscovered[0]),
              (std::vector<std::string>{"SetFrameID 10", "SetUniqueIdentificationString 10", recall,
                                        // discovered again: the host hands back the active instance,
                                        // which reads again what it has no transfer scheduled for
                                        "SetFrameID 10", "SetUniqueIdentificationString 10",
                                        "ScheduleReadOfAllItems", "Invalidate", "FreezeFrontPanel"}));
    EXPECT_EQ(CallsOf(*lost[0]),
              (std::vector<std::string>{"SetFrameID 14", "SetUniqueIdentificationString 14",
                                        "Recall " + std::to_string(blobs[2].size()) + " bytes"}));
    for (auto const* text : {"Begin Recalling Device [10] TypeID='JORVA 9N22' UniqueId='10'.",
                             "Finish Recalling Device [10] TypeID='JORVA 9N22' UniqueId='10'.",
                             "Begin Recalling Device [14] TypeID='JORVA 6N22' UniqueId='14'."})
    {
        EXPECT_EQ(log.Count(text), 1) << text;
    }
    // Starting the network forgot the recalled devices, after invalidating them.
    EXPECT_EQ(host.CallsOf("invalidate").size(), 3u);
    // Frame 14 was recalled but never rediscovered, so its handle is gone, while frame 10 still
    // resolves.
    EXPECT_TRUE(manager->GetInstanceHandleForFrameID(14).expired());
    EXPECT_FALSE(manager->GetInstanceHandleForFrameID(10).expired());

    manager->OnAllComponentsInitialized();
    // The second call must not unfreeze again. The instance that was never frozen is never
    // unfrozen.
    manager->OnAllComponentsInitialized();
    EXPECT_EQ(rediscovered[0]->CallsOf("UnfreezeFrontPanel").size(), 1u);
    EXPECT_TRUE(lost[0]->CallsOf("UnfreezeFrontPanel").empty());
}

TEST_F(VellManagerLifecycleTest, WithoutANetworkEveryRecalledDeviceIsFrozen)
{
    MakeManager();
    // RUNA 7:2V is not foreign in this test, so both blobs produce instances.
    manager->Initialize(host, {StoredDevice(10, "JORVA 9N22"), StoredDevice(12, "RUNA 7:2V")});
    for (auto const* typeID : {"JORVA 9N22", "RUNA 7:2V"})
    {
        auto const instances = InstancesOf(typeID);
        ASSERT_EQ(instances.size(), 1u) << typeID;
        // With no network there is no discovery to wait for, so every recalled instance stays
        // frozen.
        EXPECT_EQ(instances[0]->CallsOf("FreezeFrontPanel").size(), 1u) << typeID;
    }
    EXPECT_EQ(log.Count("VellExtension wait for devices started."), 0);
}

TEST_F(VellManagerLifecycleTest, ABadBlobStopsInitializeAfterTheBlobsBeforeIt)
{
    MakeManager();
    try
    {
        // The middle blob is unreadable. The blob before it is recalled, and the one after it is
        // never reached.
        manager->Initialize(host, {StoredDevice(10, "JORVA 9N22"), {1, 2, 3}, StoredDevice(12, "RUNA 7:2V")});
        FAIL() << "initialized";
    }
    catch (Common::ExtensionException const& error)
    {
        EXPECT_EQ(error.message, "Corrupt recall blob");
    }
    EXPECT_EQ(InstancesOf("JORVA 9N22").size(), 1u);
    EXPECT_TRUE(InstancesOf("RUNA 7:2V").empty());
    // The exception leaves Initialize before its final log line.
    EXPECT_EQ(log.Count("VellManager Initialized."), 0);
}

TEST_F(VellManagerLifecycleTest, ANetworkThatCannotStartLeavesInitialize)
{
    MakeManager();
    manager->RecallSettings(Bytes(R"({"network":"127.0.0.2"})"));
    // Set before Initialize so that starting the network fails.
    failNetworks = true;
    try
    {
        manager->Initialize(host, {StoredDevice(10, "JORVA 9N22")});
        FAIL() << "initialized";
    }
    catch (ExtensionInitializationException const& error)
    {
        EXPECT_STREQ(error.what(), "Vell extension: network initialization failed.");
    }
    EXPECT_EQ(log.Count("Network initialization failed."), 1);
    // Factory registration and blob recall both happen before the network starts. Neither is
    // undone by the failure, and the discovery wait never begins.
    EXPECT_EQ(Registered().size(), std::size(Models));
    EXPECT_EQ(InstancesOf("JORVA 9N22").size(), 1u);
    EXPECT_EQ(log.Count("VellExtension wait for devices started."), 0);
    EXPECT_EQ(log.Count("VellManager Initialized."), 0);
}
} // namespace
