#pragma once

// An item that is at once an OCA worker of interface I: the object that the
// REST faces read and write is the item of the device's tree. The template
// gives what every worker shares: object number, owner, role and label, the
// class identification of I (from I's own constructor, version 1), the
// OCA root and worker operations, the item's ID and class key (its role),
// equality, and the "Label" of the stored JSON. The operations that I adds
// (readings, settings, positions, members) belong to the concrete items.
//
// Fixed answers: GetLockable false; Lock, Unlock, GetEnabled, SetEnabled,
// GetPorts and GetPortName 8 (not implemented), writing nothing; GetLatency
// 0.0. SetLabel stores the label only: no event, nothing scheduled.
//
// Equality: the other item is an OCA object of the same class ID (the version
// is not compared), a worker of the same I, and has the same label. Object
// number, owner, role and schedule are not compared.
//
// Recall (DeserializeItem): the item gets a new transfer state, then the
// label, then schedules by its dynamic type: a sensor reads (a derived class
// that is both follows this rule), an actuator writes its recalled setting
// to the amplifier, a block schedules nothing. A document that is not an
// object, or whose "Label" is missing or not a string, fails with the JSON
// library's type error; the label stays and nothing is scheduled.
//
// Instantiated for the 14 worker interfaces of the item tree: IOcaBlock,
// IOcaBooleanActuator, IOcaBooleanSensor, IOcaFloat32Actuator,
// IOcaFloat32Sensor, IOcaFrequencyActuator, IOcaGain,
// IOcaVellImpedanceSweepDataSensor, IOcaLevelSensor, IOcaStringActuator,
// IOcaStringSensor, IOcaSwitch, IOcaUint64Sensor and IOcaUint8Sensor (the
// bodies and the instantiations are in VellItemWorker.cpp). No lock of its
// own: every call holds the device's lock.

#include <VellExtension/Items/BaseVellItem.h>

#include <OCAModel/OcaPorts.h>
#include <OCAModel/OcaStatus.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace VellExtension
{
template <typename I>
class VellItemWorker : public BaseVellItem, public I
{
public:
    VellItemWorker(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                   IVellDeviceInstance& device);
    ~VellItemWorker() override;

    // IVellItem
    std::uint32_t GetID() const override;
    // The role; throws std::runtime_error "Fatal error: Found OcaClass without
    // role!" when GetRole fails.
    std::string GetVellClassID() const override;
    bool Equals(IVellItem const& other) const override;
    // {"Label": label}
    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;

    // IOcaRoot and IOcaWorker
    std::uint32_t GetObjectNumber() const override;
    OCAModel::OcaStatus GetLockable(bool* lockable) const override;
    OCAModel::OcaStatus Lock() override;
    OCAModel::OcaStatus Unlock() override;
    OCAModel::OcaStatus GetEnabled(bool& enabled) override;
    OCAModel::OcaStatus SetEnabled(bool const& enabled) override;
    OCAModel::OcaStatus GetPorts(std::vector<OCAModel::OcaPort>& ports) override;
    OCAModel::OcaStatus GetPortName(OCAModel::OcaPortID const& portID, std::string& name) override;
    OCAModel::OcaStatus SetLabel(std::string const& label) override;
    OCAModel::OcaStatus GetLabel(std::string& label) override;
    OCAModel::OcaStatus GetOwner(std::uint32_t& owner) override;
    OCAModel::OcaStatus GetLatency(float& latency) override;
    OCAModel::OcaStatus GetRole(std::string& role) const override;

private:
    std::uint32_t const objectNumber_;
    std::uint32_t const owner_;
    std::string label_;
    std::string const role_;
};
} // namespace VellExtension
