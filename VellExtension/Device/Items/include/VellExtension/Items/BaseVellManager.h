#pragma once

// An item that is one OCA manager of a device instance (device, firmware,
// subscription and power manager: classes 1.3.1, 1.3.3, 1.3.4, 1.3.5, all
// version 1, given by the interface I). It keeps only its role; the object
// number, lockability and the operations of I belong to the concrete manager.
// A manager that keeps this template's stored data stores JSON null and, when
// recalled, writes its state to the amplifier on the next update. Used under
// the device's lock, as every item.

#include <VellExtension/Items/BaseVellItem.h>

#include <OCAModel/OcaStatus.h>

#include <stdexcept>
#include <string>

namespace VellExtension
{
template <typename I>
class BaseVellManager : public BaseVellItem, public I
{
public:
    BaseVellManager(std::string const& role, IVellDeviceInstance& device) : BaseVellItem(device), I(), role_(role)
    {
    }

    std::string GetVellClassID() const override
    {
        std::string role;
        if (GetRole(role) != OCAModel::OcaStatusCode::OK)
        {
            throw std::runtime_error("Fatal error: Found OcaClass without role!");
        }
        return role;
    }

    void DeserializeItem(nlohmann::json const& data) override
    {
        BaseVellItem::DeserializeItem(data);
        ScheduleTransferToPhysical();
    }

    OCAModel::OcaStatus GetRole(std::string& role) const override
    {
        role = role_;
        return OCAModel::OcaStatusCode::OK;
    }

private:
    std::string const role_;
};
} // namespace VellExtension
