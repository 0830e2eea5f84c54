#pragma once

// The device repository: a map from device ID to the device and its entry
// mutex, guarded by one mutex. The key is the ID the device had when it was
// added. ForEachDevice copies the map under the mutex and visits the copy
// without it.

#include <DeviceLayer/IDeviceRepository.h>

#include <map>

namespace DeviceLayer
{
class DeviceRepository : public IDeviceRepository
{
public:
    DeviceRepository() = default;
    DeviceRepository(DeviceRepository const&) = delete;
    DeviceRepository& operator=(DeviceRepository const&) = delete;

    void Initialize() override;
    void Clear() override;
    std::shared_ptr<Common::IDevice> GetDevice(Common::DeviceID const& id) override;
    std::weak_ptr<Common::IDevice> FindDevice(Common::DeviceID const& id) override;
    std::shared_ptr<std::mutex> GetDeviceEntryMutex(Common::DeviceID const& id) override;
    std::vector<Common::DeviceID> GetDeviceIDs() override;
    void ForEachDevice(DeviceVisitor visitor) override;
    void AddDevice(std::shared_ptr<Common::IDevice> const& device) override;
    void RemoveDevice(Common::DeviceID const& id) override;

private:
    struct Entry
    {
        std::shared_ptr<Common::IDevice> device;
        std::shared_ptr<std::mutex> entryMutex;
    };

    std::mutex mutex_;
    std::map<Common::DeviceID, Entry> entries_;
};
} // namespace DeviceLayer
