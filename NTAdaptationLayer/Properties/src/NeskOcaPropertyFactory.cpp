#include <NTAL/Properties/NeskOcaPropertyFactory.h>

#include <NTAL/Properties/NeskOcaActuatorProperty.h>
#include <NTAL/Properties/NeskOcaSensorProperty.h>
#include <NTAL/Properties/NeskOcaStaticSensorProperty.h>
#include <NTAL/Properties/NeskOcaStatusSensorProperty.h>

namespace NTAL
{
namespace
{
// The wrapper bound to whatever the cache holds under the role path, an
// empty reference included.
template <typename Wrapper>
std::shared_ptr<INeskOcaProperty> Bind(std::string const& key, std::string const& rolePath,
                                       PropertyLookupCache const& cache)
{
    return std::make_shared<Wrapper>(key, cache.Find(rolePath));
}
} // namespace

std::shared_ptr<INeskOcaProperty> CreateStaticSensorProperty(std::string const& key, std::string const& value)
{
    return std::make_shared<NeskOcaStaticSensorProperty<std::string>>(key, value);
}

std::shared_ptr<INeskOcaProperty> CreateStringActuatorProperty(std::string const& key, std::string const& rolePath,
                                                               PropertyInstance const&,
                                                               PropertyLookupCache const& cache)
{
    return Bind<NeskOcaActuatorProperty<OCAModel::IOcaStringActuator, std::string>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateStringSensorProperty(std::string const& key, std::string const& rolePath,
                                                             PropertyInstance const&,
                                                             PropertyLookupCache const& cache)
{
    return Bind<NeskOcaSensorProperty<OCAModel::IOcaStringSensor, std::string>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateStatusSensorProperty(std::string const& key, std::string const& rolePath,
                                                             PropertyInstance const&,
                                                             PropertyLookupCache const& cache)
{
    return Bind<NeskOcaStatusSensorProperty>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateBooleanActuatorProperty(std::string const& key, std::string const& rolePath,
                                                                PropertyInstance const&,
                                                                PropertyLookupCache const& cache)
{
    return Bind<NeskOcaActuatorProperty<OCAModel::IOcaBooleanActuator, bool>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateLevelSensorProperty(std::string const& key, std::string const& rolePath,
                                                            PropertyInstance const&,
                                                            PropertyLookupCache const& cache)
{
    return Bind<NeskOcaSensorProperty<OCAModel::IOcaLevelSensor, float>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateGainActuatorProperty(std::string const& key, std::string const& rolePath,
                                                             PropertyInstance const&,
                                                             PropertyLookupCache const& cache)
{
    return Bind<NeskOcaActuatorProperty<OCAModel::IOcaGain, float>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateFloat32SensorProperty(std::string const& key, std::string const& rolePath,
                                                              PropertyInstance const&,
                                                              PropertyLookupCache const& cache)
{
    return Bind<NeskOcaSensorProperty<OCAModel::IOcaFloat32Sensor, float>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateSwitchActuatorProperty(std::string const& key, std::string const& rolePath,
                                                               PropertyInstance const&,
                                                               PropertyLookupCache const& cache)
{
    return Bind<NeskOcaActuatorProperty<OCAModel::IOcaSwitch, std::uint16_t>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateUint8SensorProperty(std::string const& key, std::string const& rolePath,
                                                            PropertyInstance const&,
                                                            PropertyLookupCache const& cache)
{
    return Bind<NeskOcaSensorProperty<OCAModel::IOcaUint8Sensor, std::uint8_t>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateUint64SensorProperty(std::string const& key, std::string const& rolePath,
                                                             PropertyInstance const&,
                                                             PropertyLookupCache const& cache)
{
    return Bind<NeskOcaSensorProperty<OCAModel::IOcaUint64Sensor, std::uint64_t>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateFloat32ActuatorProperty(std::string const& key, std::string const& rolePath,
                                                                PropertyInstance const&,
                                                                PropertyLookupCache const& cache)
{
    return Bind<NeskOcaActuatorProperty<OCAModel::IOcaFloat32Actuator, float>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateBooleanSensorProperty(std::string const& key, std::string const& rolePath,
                                                              PropertyInstance const&,
                                                              PropertyLookupCache const& cache)
{
    return Bind<NeskOcaSensorProperty<OCAModel::IOcaBooleanSensor, bool>>(key, rolePath, cache);
}
} // namespace NTAL
