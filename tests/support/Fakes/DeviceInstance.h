#pragma once

// Test doubles of the extension's device instance and factory, following what
// the server relies on: a factory makes a new, unbound instance whose unique
// identification begins "VIRTUAL_"; instances compare equal when their
// configurations do (never with another kind of instance); Store and Recall
// carry the configuration as bytes. Tests steer the state and what Update
// does.
//
// An instance also holds an OCA tree (see OcaObjects.h): objects are found by
// number alone, an unknown number throws ObjectNotFoundException, and an
// object the instance lets go (Release, AddExpired) is found but expired.

#include <Fakes/OcaObjects.h>

#include <Common/IDeviceInstance.h>
#include <Common/IDeviceInstanceFactory.h>
#include <Common/IJSONDeserializer.h>
#include <Common/IJSONSerializer.h>

#include <OCAModel/IOcaDevice.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Fakes
{
class FakeDeviceInstance : public Common::IDeviceInstance
{
public:
    explicit FakeDeviceInstance(std::string uniqueIDText = "1000") : uniqueID(std::move(uniqueIDText)) {}

    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification identification) const override
    {
        std::lock_guard const lock(mutex_);
        auto const found = objects_.find(identification.ONo);
        if (found == objects_.end())
        {
            throw OCAModel::IOcaDevice::ObjectNotFoundException(identification);
        }
        return found->second;
    }

    std::string GetUniqueIdentificationString() const override { return uniqueID; }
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

    // Holds the object under its own number.
    template <typename Object>
    std::shared_ptr<Object> Add(std::shared_ptr<Object> object)
    {
        std::lock_guard const lock(mutex_);
        held_.push_back(object);
        objects_[object->GetObjectNumber()] = object;
        return object;
    }
    // Makes and holds a fake object of the type under the number.
    template <typename Object>
    Object& Add(std::uint32_t objectNumber)
    {
        auto object = std::make_shared<Object>();
        object->objectNumber = objectNumber;
        return *Add(std::move(object));
    }
    // A block listing members of class 1.1.1, version 2, by number.
    FakeBlock& AddBlock(std::uint32_t objectNumber, std::vector<std::uint32_t> const& members)
    {
        auto& block = Add<FakeBlock>(objectNumber);
        for (std::uint32_t const member : members)
        {
            block.members.value.push_back(OCAModel::OcaObjectIdentification({1, 1, 1}, 2, member));
        }
        return block;
    }
    // The instance knows the number, but its object has gone.
    void AddExpired(std::uint32_t objectNumber)
    {
        std::lock_guard const lock(mutex_);
        objects_[objectNumber] = std::weak_ptr<OCAModel::IOcaRoot>();
    }
    // The instance still knows the number, but no longer keeps its object.
    void Release(std::uint32_t objectNumber)
    {
        std::lock_guard const lock(mutex_);
        auto const object = objects_.at(objectNumber).lock();
        std::erase(held_, object);
    }
    void Forget(std::uint32_t objectNumber)
    {
        std::lock_guard const lock(mutex_);
        objects_.erase(objectNumber);
    }

    std::string uniqueID;
    std::string configuration = "default";
    Common::DeviceInstanceState state = Common::DeviceInstanceState::Initializing;
    bool isMutable = false;
    int updates = 0;
    std::function<void(FakeDeviceInstance&)> onUpdate;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<OCAModel::IOcaRoot>> held_;
    std::map<std::uint32_t, std::weak_ptr<OCAModel::IOcaRoot>> objects_;
};

// Makes instances "VIRTUAL_<n>_1000", each first handed to `prepare` when
// set (to give it a tree or a state).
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
        // Discoveries on several threads make their instances at once.
        std::lock_guard const lock(madeMutex_);
        auto instance = std::make_shared<FakeDeviceInstance>("VIRTUAL_" + std::to_string(++counter_) + "_1000");
        if (prepare)
        {
            prepare(*instance);
        }
        made.push_back(instance);
        return instance;
    }
    std::string GetTypeID() const override { return typeID_; }
    int GetProductID() const override { return productID_; }

    // Every instance made so far, oldest first.
    std::vector<std::weak_ptr<FakeDeviceInstance>> made;
    bool returnNothing = false;
    std::function<void(FakeDeviceInstance&)> prepare;

private:
    std::string typeID_;
    int productID_;
    int counter_ = 0;
    std::mutex madeMutex_;
};

inline FakeDeviceInstance& AsFake(std::shared_ptr<Common::IDeviceInstance> const& instance)
{
    return dynamic_cast<FakeDeviceInstance&>(*instance);
}
} // namespace Fakes
