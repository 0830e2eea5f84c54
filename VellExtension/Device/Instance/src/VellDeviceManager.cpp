/*
 * Answers the OCA device manager calls for a Vell device and keeps its device name in step with
 * the amplifier. SetDeviceName stores the name and schedules a MSG_DownloadName. HandleVellEvent
 * schedules a MSG_GetDeviceConfig read whose reply replaces the name. The frame ID, set from
 * outside, is reported as the serial number and stored with the name in the item's data. Most
 * other getters give fixed answers, and the remaining setters and locking report NotImplemented.
 */
#include <VellExtension/Instance/VellDeviceManager.h>

#include <VellExtension/Instance/VellFirmwareManager.h>
#include <VellExtension/Instance/VellPowerManager.h>
#include <VellExtension/Items/Detail/StoredJSON.h>
#include <VellExtension/Items/Detail/StoredValue.h>
#include <VellExtension/Messages/ManagerMessages.h>

#include <Logger/SeverityLogger.h>

#include <nlohmann/json.hpp>

#include <sstream>

namespace VellExtension
{
namespace
{
using OCAModel::OcaStatusCode::NotImplemented;
using OCAModel::OcaStatusCode::OK;

// OcaDeviceManager.DeviceName
OCAModel::OcaPropertyID const DeviceNameProperty{3, 4};

// The managers besides this one that GetManagers lists, in its order.
struct OtherManager
{
    std::uint32_t objectNumber;
    std::uint16_t classIndex;
};
// Listed in GetManagers only.
constexpr std::uint32_t SubscriptionManagerNumber = 4;
// Each class ID is built as {1, 3, classIndex}, so the firmware manager is reported as {1, 3, 3}
// and the power manager as {1, 3, 5}.
constexpr OtherManager OtherManagers[] = {
    {VellFirmwareManager::ObjectNumber, 3},
    {SubscriptionManagerNumber, 4},
    {VellPowerManager::ObjectNumber, 5},
};
// Used for every entry of OtherManagers; this manager's own entry takes GetClassVersion instead.
constexpr std::uint16_t ManagerClassVersion = 1;
constexpr int NotBusy = 0;
} // namespace

VellDeviceManager::VellDeviceManager(std::string const& role, IVellDeviceInstance& device,
                                     OCAModel::OcaModelDescription& modelDescription)
    : BaseVellManager(role, device), deviceName_(ObjectNumber, DeviceNameProperty, device),
      modelDescription_(modelDescription)
{
}

VellDeviceManager::~VellDeviceManager() = default;

std::uint32_t VellDeviceManager::GetID() const
{
    return ObjectNumber;
}

void VellDeviceManager::HandleVellEvent()
{
    ScheduleTransferFromPhysical();
}

// Only the device names are compared; frame ID and model description are ignored, and an item of
// any other type is never equal.
bool VellDeviceManager::Equals(IVellItem const& other) const
{
    auto const* const manager = dynamic_cast<VellDeviceManager const*>(&other);
    if (manager == nullptr)
    {
        return false;
    }
    return deviceName_.Equals(manager->deviceName_);
}

// FrameID is always written, but DeviceName only when set. A record stored without a name clears
// the name on recall (see DeserializeItem).
nlohmann::json VellDeviceManager::SerializeItem() const
{
    nlohmann::json stored{{"FrameID", frameID_}};
    if (deviceName_.HasValue())
    {
        stored["DeviceName"] = deviceName_.Get();
    }
    return stored;
}

void VellDeviceManager::DeserializeItem(nlohmann::json const& data)
{
    BaseVellManager::DeserializeItem(data);
    // Fails as the library does for a document that is no object.
    Detail::StoredMember(data, "DeviceName");
    // A missing key clears the name rather than keeping the current one; a value that is not a
    // string makes get throw.
    if (auto const* const name = Detail::FindStored(data, "DeviceName"))
    {
        deviceName_.Set(name->get<std::string>());
    }
    else
    {
        deviceName_.Clear();
    }
}

// The request carries no payload to fill; the reply's config name replaces the stored name.
void VellDeviceManager::TransferFromPhysical()
{
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetDeviceConfig>(
        0, [](MSG_GetDeviceConfig&) {},
        [this](MSG_DeviceConfig const& reply) { deviceName_.Set(ReadDeviceConfigName(reply)); });
}

// Without a name the pending send is cleared before a read is scheduled, so the send is not tried
// again with nothing to send.
void VellDeviceManager::TransferToPhysical()
{
    if (!deviceName_.HasValue())
    {
        // Nothing to tell the amplifier: learn its name instead.
        ClearScheduledTransfer();
        ScheduleTransferFromPhysical();
        return;
    }
    SendDataToPhysicalIfTransferAllowed<MSG_DownloadName>(
        0, [this](MSG_DownloadName& request) { WriteDownloadName(request, deviceName_.Get()); });
}

// Without a stored name the model description's name is reported but not stored, so HasDeviceName
// stays false.
OCAModel::OcaStatus VellDeviceManager::GetDeviceName(std::string& name) const
{
    name = deviceName_.HasValue() ? deviceName_.Get() : modelDescription_.Name;
    return OK;
}

OCAModel::OcaStatus VellDeviceManager::GetEnabled(bool& enabled) const
{
    enabled = true;
    return OK;
}

OCAModel::OcaStatus VellDeviceManager::GetManagers(std::vector<OCAModel::OcaManagerDescriptor>& managers) const
{
    OCAModel::OcaManagerDescriptor own;
    own.ObjectNumber = GetObjectNumber();
    own.ClassID = GetClassID();
    own.ClassVersion = GetClassVersion();
    managers.push_back(own);
    for (auto const& other : OtherManagers)
    {
        OCAModel::OcaManagerDescriptor descriptor;
        descriptor.ObjectNumber = other.objectNumber;
        descriptor.ClassID = {1, 3, other.classIndex};
        descriptor.ClassVersion = ManagerClassVersion;
        managers.push_back(descriptor);
    }
    return OK;
}

OCAModel::OcaStatus VellDeviceManager::GetMessage(std::string& message) const
{
    message.clear();
    return OK;
}

// An empty manufacturer is taken as no model description known.
OCAModel::OcaStatus VellDeviceManager::GetModelDescription(OCAModel::OcaModelDescription& description) const
{
    if (modelDescription_.Manufacturer.empty())
    {
        return NotImplemented;
    }
    description = modelDescription_;
    return OK;
}

OCAModel::OcaStatus VellDeviceManager::GetModelGUID(OCAModel::OcaModelGUID&) const
{
    return NotImplemented;
}

// The text comes from the frame ID, not from the firmware manager's serial number.
OCAModel::OcaStatus VellDeviceManager::GetSerialNumber(std::string& serialNumber) const
{
    std::ostringstream text;
    text << Common::FrameIDFormatter(frameID_);
    serialNumber = text.str();
    return OK;
}

// Reported as Operational whatever state the device instance has decided.
OCAModel::OcaStatus VellDeviceManager::GetState(OCAModel::OcaDeviceState& state) const
{
    state = OCAModel::OcaDeviceState::Operational;
    return OK;
}

int VellDeviceManager::GetBusy()
{
    return NotBusy;
}

OCAModel::OcaStatus VellDeviceManager::SetDeviceName(std::string const& name)
{
    deviceName_.Set(name);
    ScheduleTransferToPhysical();
    return OK;
}

OCAModel::OcaStatus VellDeviceManager::SetEnabled(bool const&)
{
    return NotImplemented;
}

OCAModel::OcaStatus VellDeviceManager::SetMessage(std::string const&)
{
    return NotImplemented;
}

std::uint32_t VellDeviceManager::GetObjectNumber() const
{
    return ObjectNumber;
}

OCAModel::OcaStatus VellDeviceManager::GetLockable(bool*) const
{
    return NotImplemented;
}

OCAModel::OcaStatus VellDeviceManager::Lock()
{
    return NotImplemented;
}

OCAModel::OcaStatus VellDeviceManager::Unlock()
{
    return NotImplemented;
}

bool VellDeviceManager::HasDeviceName() const
{
    return deviceName_.HasValue();
}

// Stored only; SerializeItem and GetSerialNumber read it.
void VellDeviceManager::SetFrameID(std::uint64_t frameID)
{
    frameID_ = frameID;
}

std::uint64_t VellDeviceManager::GetFrameID() const
{
    return frameID_;
}

void VellDeviceManager::SetModelDescription(OCAModel::OcaModelDescription const& description)
{
    modelDescription_ = description;
}

VellProperty<std::string> const& VellDeviceManager::DeviceName() const
{
    return deviceName_;
}

OCAModel::OcaModelDescription const& VellDeviceManager::ModelDescription() const
{
    return modelDescription_;
}
} // namespace VellExtension
