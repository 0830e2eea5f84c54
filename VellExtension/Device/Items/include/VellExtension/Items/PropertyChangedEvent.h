#pragma once

// The one way items announce a property change to OCA clients: a
// property-changed event (1.1) of the emitting object, published through the
// device's subscription manager on the calling thread, which holds the
// device's lock. The event is made shared for the call only; a handler that
// needs it later takes a strong reference while it is called. A device that
// has no subscription manager yet (the factory makes it first) has nobody to
// tell, and the event is dropped.

#include <OCAModel/OcaEnums.h>
#include <OCAModel/OcaIdentifiers.h>

#include <boost/any.hpp>

#include <cstdint>

namespace VellExtension
{
class IVellDeviceInstance;

void PublishPropertyChangedEvent(IVellDeviceInstance& device, std::uint32_t emitterONo,
                                 OCAModel::OcaPropertyID const& propertyID, boost::any value,
                                 OCAModel::OcaPropertyChangeType changeType);
} // namespace VellExtension
