#pragma once

// Test doubles of the extension's device instance and factory, following what
// the server relies on: a factory makes a new, unbound instance whose unique
// identification begins "VIRTUAL_"; instances compare equal when their
// configurations do (never with another kind of instance); Store and Recall
// carry the configuration as bytes. Tests steer the state and what Update
// does.

#include <Common/IDeviceInstance.h>
#include <Common/IDeviceInstanceFactory.h>
#include <Common/IJSONDeserializer.h>
#include <Common/IJSONSerializer.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Fakes
{
class FakeDeviceInstance : public Common::IDeviceInstance
{
public:
    explicit FakeDeviceInstance(std::string uniqueID) : uniqueID_(std::move(uniqueID)) {}

    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification id) const override
    {
        throw OCAModel::IOcaDevice::ObjectNotFoundException(id);
    }

    std::string GetUniqueIdentificationString() const override { return uniqueID_; }
    void Update() override
    {
        ++updates;
        if (onUpdate)
        {
            onUpdate(*this);
        }
    }
    bool Equals(Common::IDeviceInstance const& other) const override
    {
        auto const* fake = dynamic_cast<FakeDeviceInstance const*>(&other);
        return fake != nullptr && fake->configuration == configuration;
    }
    void SetMutable(bool value) override { isMutable = value; }
    Common::DeviceInstanceState GetState() const override { return state; }
    std::vector<std::uint8_t> Store() const override { return {configuration.begin(), configuration.end()}; }
    void Recall(std::vector<std::uint8_t> const& data) override
    {
        std::string text(data.begin(), data.end());
        if (text == "reject")
        {
            throw std::runtime_error("instance data rejected");
        }
        configuration = std::move(text);
    }

    std::string configuration = "default";
    Common::DeviceInstanceState state = Common::DeviceInstanceState::Initializing;
    bool isMutable = false;
    int updates = 0;
    std::function<void(FakeDeviceInstance&)> onUpdate;

private:
    std::string uniqueID_;
};

class FakeFactory : public Common::IDeviceInstanceFactory
{
public:
    explicit FakeFactory(std::string typeID, int productID = 42)
        : typeID_(std::move(typeID)), productID_(productID)
    {
    }

    std::shared_ptr<Common::IDeviceInstance> CreateDeviceInstance() override
    {
        if (returnNothing)
        {
            return nullptr;
        }
        auto instance = std::make_shared<FakeDeviceInstance>("VIRTUAL_" + std::to_string(++counter_) + "_1000");
        made.push_back(instance);
        return instance;
    }
    std::string GetTypeID() const override { return typeID_; }
    int GetProductID() const override { return productID_; }

    // Every instance made so far, oldest first.
    std::vector<std::weak_ptr<FakeDeviceInstance>> made;
    bool returnNothing = false;

private:
    std::string typeID_;
    int productID_;
    int counter_ = 0;
};

inline FakeDeviceInstance& AsFake(std::shared_ptr<Common::IDeviceInstance> const& instance)
{
    return dynamic_cast<FakeDeviceInstance&>(*instance);
}
} // namespace Fakes
