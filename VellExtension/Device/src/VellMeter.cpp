/*
 * Implements a Vell meter item: a VellItemWorker with a role, object number and owner that also
 * keeps the meter ID it was built with.
 */
#include <VellExtension/VellMeter.h>

namespace VellExtension
{
VellMeter::VellMeter(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                     IVellDeviceInstance& device, VellMeterID const& meterID)
    : VellItemWorker(role, objectNumber, owner, device), meterID_(meterID)
{
}

VellMeter::~VellMeter() = default;

VellMeter::VellMeterID VellMeter::GetMeterID() const
{
    return meterID_;
}
} // namespace VellExtension
