#pragma once

// The factories that the channel and frame bindings call, one per wrapper of
// the family. Each but the static one takes the JSON key, the role path, the
// device instance (not consulted) and the device's role lookup cache; it looks
// the role path up in the cache and binds whatever comes back: a role the
// device lacks is no error here, the wrapper exists and each of its reads and
// writes fails with "This property does not exist.".
//
// The frame's manager-backed wrappers have factories of their own, as they
// find their objects by identification or below the root block rather than
// through the cache: the device name (the device manager, object 1), the
// power state (NeskOcaActuatorProperty over the power manager, object 5) and
// the channels block; the first and the last hold the frame too.

#include <Common/DeviceUtils.h>

#include <memory>
#include <string>

namespace Common
{
class IDeviceInstance;
}

namespace NTAL
{
class INTALFrame;
class INeskOcaProperty;

using PropertyLookupCache = Common::DeviceUtils::RoleToOcaObjectIDLookupCache;
using PropertyInstance = std::shared_ptr<Common::IDeviceInstance>;

// A text fixed at creation, with no object.
std::shared_ptr<INeskOcaProperty> CreateStaticSensorProperty(std::string const& key, std::string const& value);

std::shared_ptr<INeskOcaProperty> CreateStringActuatorProperty(std::string const& key, std::string const& rolePath,
                                                               PropertyInstance const& instance,
                                                               PropertyLookupCache const& cache);
std::shared_ptr<INeskOcaProperty> CreateStringSensorProperty(std::string const& key, std::string const& rolePath,
                                                             PropertyInstance const& instance,
                                                             PropertyLookupCache const& cache);
std::shared_ptr<INeskOcaProperty> CreateStatusSensorProperty(std::string const& key, std::string const& rolePath,
                                                             PropertyInstance const& instance,
                                                             PropertyLookupCache const& cache);
std::shared_ptr<INeskOcaProperty> CreateBooleanActuatorProperty(std::string const& key, std::string const& rolePath,
                                                                PropertyInstance const& instance,
                                                                PropertyLookupCache const& cache);
std::shared_ptr<INeskOcaProperty> CreateLevelSensorProperty(std::string const& key, std::string const& rolePath,
                                                            PropertyInstance const& instance,
                                                            PropertyLookupCache const& cache);
std::shared_ptr<INeskOcaProperty> CreateGainActuatorProperty(std::string const& key, std::string const& rolePath,
                                                             PropertyInstance const& instance,
                                                             PropertyLookupCache const& cache);
std::shared_ptr<INeskOcaProperty> CreateFloat32SensorProperty(std::string const& key, std::string const& rolePath,
                                                              PropertyInstance const& instance,
                                                              PropertyLookupCache const& cache);
std::shared_ptr<INeskOcaProperty> CreateSwitchActuatorProperty(std::string const& key, std::string const& rolePath,
                                                               PropertyInstance const& instance,
                                                               PropertyLookupCache const& cache);
std::shared_ptr<INeskOcaProperty> CreateUint8SensorProperty(std::string const& key, std::string const& rolePath,
                                                            PropertyInstance const& instance,
                                                            PropertyLookupCache const& cache);
std::shared_ptr<INeskOcaProperty> CreateUint64SensorProperty(std::string const& key, std::string const& rolePath,
                                                             PropertyInstance const& instance,
                                                             PropertyLookupCache const& cache);
std::shared_ptr<INeskOcaProperty> CreateFloat32ActuatorProperty(std::string const& key, std::string const& rolePath,
                                                                PropertyInstance const& instance,
                                                                PropertyLookupCache const& cache);
std::shared_ptr<INeskOcaProperty> CreateBooleanSensorProperty(std::string const& key, std::string const& rolePath,
                                                              PropertyInstance const& instance,
                                                              PropertyLookupCache const& cache);

// The frame's device name, bound to the device manager of the frame's
// instance (an empty reference when the manager is of another class); null
// when the frame or its instance has gone. An instance that does not know
// the manager's number throws IOcaDevice::ObjectNotFoundException.
std::shared_ptr<INeskOcaProperty> CreateDeviceNameProperty(std::string const& key,
                                                           std::weak_ptr<INTALFrame> const& frame);
// The power state, bound to the power manager of `instance` (an empty
// reference without an instance or without the manager).
std::shared_ptr<INeskOcaProperty> CreatePowerStateProperty(std::string const& key, PropertyInstance const& instance);
// The frame's channel identifiers, bound to the first member below the root
// block of the frame's instance whose role path ends with `rolePath` (an
// empty reference when there is none); null when the frame or its instance
// has gone.
std::shared_ptr<INeskOcaProperty> CreateChannelsBlockProperty(std::string const& key, std::string const& rolePath,
                                                              std::weak_ptr<INTALFrame> const& frame);
} // namespace NTAL
