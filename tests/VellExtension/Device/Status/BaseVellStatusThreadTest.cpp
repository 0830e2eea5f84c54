// A probe of the status block's one lock: its monitor records arrive on a
// network thread under the device's lock, as the device instance delivers
// them, beside an update worker that stores and reads the block under the
// same lock. The block has no mutex of its own; under ThreadSanitizer this
// shows that the device's lock alone guards its caches, which are never seen
// half written.

#include <VellExtension/Status/BaseVellStatus.h>

#include <Fakes/VellDeviceInstance.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
using VellExtension::BaseVellStatus;
using VellExtension::tagMonitorData_t;

constexpr int Rounds = 300;

tagMonitorData_t Filled(std::uint8_t value)
{
    tagMonitorData_t record;
    std::memset(&record, value, sizeof(record));
    return record;
}

TEST(BaseVellStatusDeviceLockProbe, MonitorRecordsAndStoresRunSideBySide)
{
    Fakes::FakeVellDeviceInstance device{0, "VIRTUAL_1"};
    OCAModel::SequentialOcaONoGenerator numbers{4200};
    auto const status = std::make_shared<BaseVellStatus>(numbers, "Dev.Status", 4100, 100, device);
    std::recursive_mutex deviceMutex;

    std::thread network([&] {
        for (int round = 0; round < Rounds; ++round)
        {
            std::lock_guard const lock(deviceMutex);
            status->MonitorDataUpdate(Filled(static_cast<std::uint8_t>(round % 2 == 0 ? 0x11 : 0x22)));
        }
    });
    int torn = 0;
    for (int round = 0; round < Rounds; ++round)
    {
        std::lock_guard const lock(deviceMutex);
        auto const stored = status->SerializeItem();
        auto const record = status->ReadPhysicalMonitorData();
        unsigned char bytes[sizeof(record)];
        std::memcpy(bytes, &record, sizeof(record));
        for (auto const byte : bytes)
        {
            torn += byte != bytes[0] ? 1 : 0;
        }
        status->ClearScheduledTransfer();
        status->DeserializeItem(stored);
    }
    network.join();
    EXPECT_EQ(torn, 0);
}
} // namespace
