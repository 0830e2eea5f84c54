#pragma once

// The factories that the channel and frame bindings call, one per wrapper of
// the family. Each but the static one takes the JSON key, the role path, the
// device instance (not consulted) and the device's role lookup cache; it looks
// the role path up in the cache and binds whatever comes back: a role the
// device lacks is no error here, the wrapper exists and each of its reads and
// writes fails with "This property does not exist.".
//
// The power wrapper (NeskOcaActuatorProperty over IOcaPowerManager), the
// device-name and the channels-block wrappers have no factory: the frame
// constructs them with the object and, for the last two, itself.

#include <Common/DeviceUtils.h>

#include <memory>
#include <string>

namespace Common
{
class IDeviceInstance;
}

namespace NTAL
{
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
} // namespace NTAL
