/*
 * Shared implementation of OCA worker items as a template over the OCA interface an item exposes.
 * It is explicitly instantiated here for each listed interface, so the definitions can stay out of
 * the header. It keeps the object number, owner, role and label; the item ID is the object number
 * and the class ID is the role. Serialization stores only the label, and deserializing schedules a
 * transfer from the device for sensors and one to the device for actuators. Locking, enabling and
 * ports return NotImplemented.
 */
#include <VellExtension/Items/VellItemWorker.h>

#include <VellExtension/Items/Detail/StoredJSON.h>

#include <OCAModel/IOcaActuator.h>
#include <OCAModel/IOcaBlock.h>
#include <OCAModel/IOcaBooleanActuator.h>
#include <OCAModel/IOcaBooleanSensor.h>
#include <OCAModel/IOcaFloat32Actuator.h>
#include <OCAModel/IOcaFloat32Sensor.h>
#include <OCAModel/IOcaFrequencyActuator.h>
#include <OCAModel/IOcaGain.h>
#include <OCAModel/IOcaLevelSensor.h>
#include <OCAModel/IOcaSensor.h>
#include <OCAModel/IOcaStringActuator.h>
#include <OCAModel/IOcaStringSensor.h>
#include <OCAModel/IOcaSwitch.h>
#include <OCAModel/IOcaUint64Sensor.h>
#include <OCAModel/IOcaUint8Sensor.h>
#include <OCAModel/IOcaVellImpedanceSweepDataSensor.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;

template <typename I>
VellItemWorker<I>::VellItemWorker(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                  IVellDeviceInstance& device)
    : BaseVellItem(device), I(), objectNumber_(objectNumber), owner_(owner), role_(role)
{
}

template <typename I>
VellItemWorker<I>::~VellItemWorker() = default;

template <typename I>
std::uint32_t VellItemWorker<I>::GetID() const
{
    return GetObjectNumber();
}

template <typename I>
std::string VellItemWorker<I>::GetVellClassID() const
{
    std::string role;
    if (GetRole(role) != Status::OK)
    {
        // An item whose role cannot be read has no class ID to be stored under, so this is treated
        // as fatal.
        throw std::runtime_error("Fatal error: Found OcaClass without role!");
    }
    return role;
}

template <typename I>
bool VellItemWorker<I>::Equals(IVellItem const& other) const
{
    auto const* const object = dynamic_cast<OCAModel::IOcaRoot const*>(&other);
    // Items are equal only with the same OCA class ID and the same label.
    if (object == nullptr || object->GetClassID() != this->GetClassID())
    {
        return false;
    }
    // The cast is to this same instantiation, so a worker over another interface never compares
    // equal.
    auto const* const worker = dynamic_cast<VellItemWorker const*>(&other);
    return worker != nullptr && worker->label_ == label_;
}

template <typename I>
nlohmann::json VellItemWorker<I>::SerializeItem() const
{
    // Only the label is stored; role, owner and object number come from construction.
    return {{"Label", label_}};
}

template <typename I>
void VellItemWorker<I>::DeserializeItem(nlohmann::json const& data)
{
    // The base part is restored before this class's own data.
    BaseVellItem::DeserializeItem(data);
    // A missing label fails as a label of the wrong type does.
    label_ = Detail::StoredMember(data, "Label").template get<std::string>();
    // By the dynamic type, seen from the item side: a derived item may add
    // the other kind of interface.
    BaseVellItem* const item = this;
    // The sensor test comes first, so an item that is both a sensor and an actuator is read from
    // the device.
    if (dynamic_cast<OCAModel::IOcaSensor*>(item) != nullptr)
    {
        ScheduleTransferFromPhysical();
    }
    else if (dynamic_cast<OCAModel::IOcaActuator*>(item) != nullptr)
    {
        ScheduleTransferToPhysical();
    }
}

template <typename I>
std::uint32_t VellItemWorker<I>::GetObjectNumber() const
{
    return objectNumber_;
}

template <typename I>
OCAModel::OcaStatus VellItemWorker<I>::GetLockable(bool* lockable) const
{
    *lockable = false;
    return Status::OK;
}

template <typename I>
OCAModel::OcaStatus VellItemWorker<I>::Lock()
{
    return Status::NotImplemented;
}

template <typename I>
OCAModel::OcaStatus VellItemWorker<I>::Unlock()
{
    return Status::NotImplemented;
}

template <typename I>
OCAModel::OcaStatus VellItemWorker<I>::GetEnabled(bool&)
{
    return Status::NotImplemented;
}

template <typename I>
OCAModel::OcaStatus VellItemWorker<I>::SetEnabled(bool const&)
{
    return Status::NotImplemented;
}

template <typename I>
OCAModel::OcaStatus VellItemWorker<I>::GetPorts(std::vector<OCAModel::OcaPort>&)
{
    return Status::NotImplemented;
}

template <typename I>
OCAModel::OcaStatus VellItemWorker<I>::GetPortName(OCAModel::OcaPortID const&, std::string&)
{
    return Status::NotImplemented;
}

template <typename I>
OCAModel::OcaStatus VellItemWorker<I>::SetLabel(std::string const& label)
{
    label_ = label;
    return Status::OK;
}

template <typename I>
OCAModel::OcaStatus VellItemWorker<I>::GetLabel(std::string& label)
{
    label = label_;
    return Status::OK;
}

template <typename I>
OCAModel::OcaStatus VellItemWorker<I>::GetOwner(std::uint32_t& owner)
{
    owner = owner_;
    return Status::OK;
}

template <typename I>
OCAModel::OcaStatus VellItemWorker<I>::GetLatency(float& latency)
{
    // Workers always report zero latency.
    latency = 0.0F;
    return Status::OK;
}

template <typename I>
OCAModel::OcaStatus VellItemWorker<I>::GetRole(std::string& role) const
{
    role = role_;
    return Status::OK;
}

// An interface missing from this list has no definitions and fails to link.
template class VellItemWorker<OCAModel::IOcaBlock>;
template class VellItemWorker<OCAModel::IOcaBooleanActuator>;
template class VellItemWorker<OCAModel::IOcaBooleanSensor>;
template class VellItemWorker<OCAModel::IOcaFloat32Actuator>;
template class VellItemWorker<OCAModel::IOcaFloat32Sensor>;
template class VellItemWorker<OCAModel::IOcaFrequencyActuator>;
template class VellItemWorker<OCAModel::IOcaGain>;
template class VellItemWorker<OCAModel::IOcaVellImpedanceSweepDataSensor>;
template class VellItemWorker<OCAModel::IOcaLevelSensor>;
template class VellItemWorker<OCAModel::IOcaStringActuator>;
template class VellItemWorker<OCAModel::IOcaStringSensor>;
template class VellItemWorker<OCAModel::IOcaSwitch>;
template class VellItemWorker<OCAModel::IOcaUint64Sensor>;
template class VellItemWorker<OCAModel::IOcaUint8Sensor>;
} // namespace VellExtension
