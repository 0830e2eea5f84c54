/*
 * A string OCA sensor whose text changes only through SetStringProperty, the message readers'
 * setter, or through a recall when the parent does not manage the transfers. OCA clients can read
 * the text and MaxLen but cannot change MaxLen.
 */
#include <VellExtension/Generic/VellStringSensor.h>

#include "StringItemJSON.h"

#include <nlohmann/json.hpp>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;

VellStringSensor::VellStringSensor(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                   IVellDeviceInstance& device, std::uint16_t maxLen, std::string const& text)
    : VellItemWorker(role, objectNumber, owner, device),
      text_(objectNumber, OCAModel::IOcaStringSensor::Attributes[0], device, text), maxLen_(maxLen)
{
}

VellStringSensor::~VellStringSensor() = default;

bool VellStringSensor::Equals(IVellItem const& other) const
{
    // Equal by the worker's checks and the class alone, because the text is a reading and does not
    // count.
    return VellItemWorker::Equals(other) && dynamic_cast<VellStringSensor const*>(&other) != nullptr;
}

nlohmann::json VellStringSensor::SerializeItem() const
{
    auto stored = VellItemWorker::SerializeItem();
    if (!GetParentManagesPhysical())
    {
        Detail::AddStringValue(stored, text_.Get(), maxLen_);
    }
    return stored;
}

void VellStringSensor::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker::DeserializeItem(data);
    if (!GetParentManagesPhysical())
    {
        // Reads the text and MaxLen through the shared string helpers.
        Detail::ReadStringValue(data, text_, maxLen_);
    }
}

OCAModel::OcaStatus VellStringSensor::GetReadingState(OCAModel::OcaSensorReadingState& state) const
{
    // Always Valid, whether or not a text has been received.
    state = OCAModel::OcaSensorReadingState::Valid;
    return Status::OK;
}

OCAModel::OcaStatus VellStringSensor::GetString(std::string& text)
{
    text = text_.Get();
    return Status::OK;
}

OCAModel::OcaStatus VellStringSensor::GetMaxLen(std::uint16_t& maxLen)
{
    maxLen = maxLen_;
    return Status::OK;
}

OCAModel::OcaStatus VellStringSensor::SetMaxLen(std::uint16_t const&)
{
    // MaxLen changes only through the constructor or a recall.
    return Status::NotImplemented;
}

void VellStringSensor::SetStringProperty(std::string const& text)
{
    text_.Set(text);
}
} // namespace VellExtension
