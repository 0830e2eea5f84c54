/*
 * A string OCA actuator. OCA clients set the text through SetSetting, which stores it and
 * schedules a write to the device. The message readers use SetStringProperty, which only stores.
 * MaxLen comes from the constructor and is reported, saved and recalled together with the text.
 */
#include <VellExtension/Generic/VellStringActuator.h>

#include "StringItemJSON.h"

#include <nlohmann/json.hpp>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;

VellStringActuator::VellStringActuator(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                       IVellDeviceInstance& device, std::uint16_t maxLen, std::string const& text)
    : VellItemWorker(role, objectNumber, owner, device),
      text_(objectNumber, OCAModel::IOcaStringActuator::Attributes[0], device, text), maxLen_(maxLen)
{
}

VellStringActuator::~VellStringActuator() = default;

bool VellStringActuator::Equals(IVellItem const& other) const
{
    if (!VellItemWorker::Equals(other))
    {
        return false;
    }
    auto const* const actuator = dynamic_cast<VellStringActuator const*>(&other);
    // Only the text is compared; MaxLen takes no part in equality.
    return actuator != nullptr && text_.Equals(actuator->text_);
}

nlohmann::json VellStringActuator::SerializeItem() const
{
    auto stored = VellItemWorker::SerializeItem();
    if (!GetParentManagesPhysical())
    {
        Detail::AddStringValue(stored, text_.Get(), maxLen_);
    }
    return stored;
}

void VellStringActuator::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker::DeserializeItem(data);
    if (!GetParentManagesPhysical())
    {
        // A recall can change MaxLen as well as the text.
        Detail::ReadStringValue(data, text_, maxLen_);
    }
}

OCAModel::OcaStatus VellStringActuator::GetSetting(std::string& text)
{
    text = text_.Get();
    return Status::OK;
}

OCAModel::OcaStatus VellStringActuator::SetSetting(std::string const& text)
{
    text_.Set(text);
    ScheduleTransferToPhysical();
    return Status::OK;
}

OCAModel::OcaStatus VellStringActuator::GetMaxLen(std::uint16_t& maxLen)
{
    maxLen = maxLen_;
    return Status::OK;
}

void VellStringActuator::SetStringProperty(std::string const& text)
{
    // Stores the device's text without scheduling a write, so it is not sent back to the device.
    text_.Set(text);
}
} // namespace VellExtension
