/*
 * Builds each property wrapper the bindings ask for. The role-bound factories all go through Bind,
 * which passes the cache's answer for the role path straight to the wrapper, so an unknown role
 * still yields a wrapper; each of them ignores the instance argument. The manager-backed factories
 * instead lock the frame and its device instance, find their object by identification or by role
 * below the root block, and hand on the frame's weak reference, which the wrapper locks again on
 * each ToJSON. Device name and channels block return null when the frame or its instance is gone;
 * the power state factory never does.
 */
#include <NTAL/Properties/NeskOcaPropertyFactory.h>

#include <NTAL/Base/INTALFrame.h>
#include <NTAL/Properties/Detail/ManagerObjects.h>
#include <NTAL/Properties/NeskOcaActuatorProperty.h>
#include <NTAL/Properties/NeskOcaChannelsBlockProperty.h>
#include <NTAL/Properties/NeskOcaDeviceNameProperty.h>
#include <NTAL/Properties/NeskOcaSensorProperty.h>
#include <NTAL/Properties/NeskOcaStaticSensorProperty.h>
#include <NTAL/Properties/NeskOcaStatusSensorProperty.h>

#include <Common/IDeviceInstance.h>

#include <OCAModel/IOcaBlock.h>
#include <OCAModel/IOcaDeviceManager.h>
#include <OCAModel/IOcaPowerManager.h>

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
    // The cache result becomes the wrapper's object reference; an empty result leaves the wrapper
    // without an object.
    return std::make_shared<Wrapper>(key, cache.Find(rolePath));
}
} // namespace

std::shared_ptr<INeskOcaProperty> CreateStaticSensorProperty(std::string const& key, std::string const& value)
{
    // The value is stored in the wrapper and returned by every Get, so ToJSON never reads a
    // device; FixedText rows pass their path here as the value.
    return std::make_shared<NeskOcaStaticSensorProperty<std::string>>(key, value);
}

std::shared_ptr<INeskOcaProperty> CreateStringActuatorProperty(std::string const& key, std::string const& rolePath,
                                                               PropertyInstance const&,
                                                               PropertyLookupCache const& cache)
{
    // The text comes from the setting, and a write takes only a JSON string.
    return Bind<NeskOcaActuatorProperty<OCAModel::IOcaStringActuator, std::string>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateStringSensorProperty(std::string const& key, std::string const& rolePath,
                                                             PropertyInstance const&,
                                                             PropertyLookupCache const& cache)
{
    // Read-only text; a failed read throws "Can not read value.".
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
    // A string writes true only when it is exactly "true", so "1" or "True" writes false; a number
    // writes true when its low 32 bits are not zero, so 4294967296 writes false.
    return Bind<NeskOcaActuatorProperty<OCAModel::IOcaBooleanActuator, bool>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateLevelSensorProperty(std::string const& key, std::string const& rolePath,
                                                            PropertyInstance const&,
                                                            PropertyLookupCache const& cache)
{
    // A float reading with its range dropped, widened to double in JSON.
    return Bind<NeskOcaSensorProperty<OCAModel::IOcaLevelSensor, float>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateGainActuatorProperty(std::string const& key, std::string const& rolePath,
                                                             PropertyInstance const&,
                                                             PropertyLookupCache const& cache)
{
    // A write takes a number or a string that begins with one; "3.5dB" writes 3.5 through
    // std::stof.
    return Bind<NeskOcaActuatorProperty<OCAModel::IOcaGain, float>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateFloat32SensorProperty(std::string const& key, std::string const& rolePath,
                                                              PropertyInstance const&,
                                                              PropertyLookupCache const& cache)
{
    // Read through GetReading with the range dropped, like the level sensor.
    return Bind<NeskOcaSensorProperty<OCAModel::IOcaFloat32Sensor, float>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateSwitchActuatorProperty(std::string const& key, std::string const& rolePath,
                                                               PropertyInstance const&,
                                                               PropertyLookupCache const& cache)
{
    // A string must begin with an unsigned decimal number: "12abc" writes 12.
    return Bind<NeskOcaActuatorProperty<OCAModel::IOcaSwitch, std::uint16_t>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateUint8SensorProperty(std::string const& key, std::string const& rolePath,
                                                            PropertyInstance const&,
                                                            PropertyLookupCache const& cache)
{
    // The 8-bit reading is written as a JSON unsigned integer.
    return Bind<NeskOcaSensorProperty<OCAModel::IOcaUint8Sensor, std::uint8_t>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateUint64SensorProperty(std::string const& key, std::string const& rolePath,
                                                             PropertyInstance const&,
                                                             PropertyLookupCache const& cache)
{
    // All 64 bits reach JSON as an unsigned integer.
    return Bind<NeskOcaSensorProperty<OCAModel::IOcaUint64Sensor, std::uint64_t>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateFloat32ActuatorProperty(std::string const& key, std::string const& rolePath,
                                                                PropertyInstance const&,
                                                                PropertyLookupCache const& cache)
{
    // Reads drop the range, and writes convert through the number rule as for the gain.
    return Bind<NeskOcaActuatorProperty<OCAModel::IOcaFloat32Actuator, float>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateBooleanSensorProperty(std::string const& key, std::string const& rolePath,
                                                              PropertyInstance const&,
                                                              PropertyLookupCache const& cache)
{
    // Read-only boolean, written as a JSON boolean.
    return Bind<NeskOcaSensorProperty<OCAModel::IOcaBooleanSensor, bool>>(key, rolePath, cache);
}

std::shared_ptr<INeskOcaProperty> CreateDeviceNameProperty(std::string const& key,
                                                           std::weak_ptr<INTALFrame> const& weakFrame)
{
    auto const frame = weakFrame.lock();
    // The instance is reached through the frame's weak reference, so both locks must succeed
    // before any object is looked up.
    auto const instance = frame ? frame->GetDeviceInstance().lock() : nullptr;
    if (!instance)
    {
        return nullptr;
    }
    // A found object of another class casts to an empty reference, which the wrapper still
    // receives.
    auto const manager = std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(
        Common::DeviceUtils::FindObject(*instance, Detail::DeviceManagerIdentification()).lock());
    // The weak frame is passed on rather than the locked one.
    return std::make_shared<NeskOcaDeviceNameProperty>(key, manager, weakFrame);
}

std::shared_ptr<INeskOcaProperty> CreatePowerStateProperty(std::string const& key, PropertyInstance const& instance)
{
    std::shared_ptr<OCAModel::IOcaPowerManager> manager;
    if (instance)
    {
        // Without an instance the manager stays empty, yet a wrapper is still returned.
        manager = Detail::FindManager<OCAModel::IOcaPowerManager>(*instance, Detail::PowerManagerIdentification());
    }
    return std::make_shared<NeskOcaActuatorProperty<OCAModel::IOcaPowerManager, std::uint8_t>>(key, manager);
}

std::shared_ptr<INeskOcaProperty> CreateChannelsBlockProperty(std::string const& key, std::string const& rolePath,
                                                              std::weak_ptr<INTALFrame> const& weakFrame)
{
    auto const frame = weakFrame.lock();
    auto const instance = frame ? frame->GetDeviceInstance().lock() : nullptr;
    if (!instance)
    {
        return nullptr;
    }
    std::weak_ptr<OCAModel::IOcaRoot> object;
    if (auto const root = Common::DeviceUtils::GetRootBlock(*instance).lock())
    {
        auto const identification = Common::DeviceUtils::FindObjectIdentificationByRole(instance, root, rolePath);
        // An object number of 0 marks no match, so the object stays empty instead of being looked
        // up.
        if (identification.ONo != 0)
        {
            object = Common::DeviceUtils::FindObject(*instance, identification);
        }
    }
    return std::make_shared<NeskOcaChannelsBlockProperty>(key, object, weakFrame);
}
} // namespace NTAL
