// The channel factory: the channel's keys as one table of bindings, walked in
// order under the channel block's role path (see NTAL/NTALChannel.h).

#include <NTAL/Channel/NTALChannel.h>

#include <NTAL/Base/INTALFrame.h>
#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Events/NTALDeviceInstanceEventProxy.h>
#include <NTAL/Properties/INeskOcaProperty.h>
#include <NTAL/Properties/NeskOcaPropertyFactory.h>

#include <Common/DeviceUtils.h>
#include <Common/IDeviceInstance.h>

#include <OCAModel/IOcaRoot.h>
#include <OCAModel/IOcaSwitch.h>
#include <OCAModel/IOcaVellImpedanceSweepDataSensor.h>
#include <OCAModel/OcaStatus.h>

#include <array>

namespace NTAL
{
namespace
{
using Factory = std::shared_ptr<INeskOcaProperty> (*)(std::string const& key, std::string const& rolePath,
                                                      PropertyInstance const& instance,
                                                      PropertyLookupCache const& cache);

// Where a row's value comes from.
enum class Source
{
    ChannelRole,   // an object under the block's role path plus `path`
    AbsoluteRole,  // an object under `path` itself
    FixedText,     // the text `path`, no object
    ChannelNumber, // the text after the block role's last ".", no object
};

// Which frames have the row.
enum class Feature
{
    Always,
    Ohmwatch,
    BridgeMode,
    NoBridgeMode,
    QRM,
};

struct KeyBinding
{
    char const* key;
    Source source;
    char const* path;
    Factory factory; // null for the rows without an object
    Feature feature;
};

// clang-format off
constexpr std::array<KeyBinding, 48> KeyBindings{{
    {"frame_type",           Source::FixedText,     "vell",                             nullptr,                       Feature::Always},
    {"name",                 Source::ChannelRole,   ".Label",                           &CreateStringActuatorProperty, Feature::Always},
    {"mod_label",            Source::ChannelRole,   ".ModuleName",                      &CreateStringSensorProperty,   Feature::Always},
    {"dsp_label",            Source::ChannelRole,   ".DspName",                         &CreateStringSensorProperty,   Feature::Always},
    {"mon_frame_status",     Source::AbsoluteRole,  "Dev.Status.Status",                &CreateStatusSensorProperty,   Feature::Always},
    {"mon_frame_reason",     Source::AbsoluteRole,  "Dev.Status.StatusReason",          &CreateStringSensorProperty,   Feature::Always},
    {"routed_name",          Source::FixedText,     "Unrouted",                         nullptr,                       Feature::Always},
    {"routing",              Source::FixedText,     "unrouted",                         nullptr,                       Feature::Always},
    {"channel_id",           Source::ChannelNumber, "",                                 nullptr,                       Feature::Always},
    {"mon_amp_status",       Source::ChannelRole,   ".Status.Status",                   &CreateStatusSensorProperty,   Feature::Always},
    {"mon_amp_reason",       Source::ChannelRole,   ".Status.StatusReason",             &CreateStringSensorProperty,   Feature::Always},
    {"mon_load_status",      Source::ChannelRole,   ".Status.LoadStatus",               &CreateStatusSensorProperty,   Feature::Always},
    {"mon_load_reason",      Source::ChannelRole,   ".Status.LoadStatusReason",         &CreateStringSensorProperty,   Feature::Always},
    {"mon_signal_status",    Source::ChannelRole,   ".Status.SignalStatus",             &CreateStatusSensorProperty,   Feature::Always},
    {"mon_signal_reason",    Source::ChannelRole,   ".Status.SignalStatusReason",       &CreateStringSensorProperty,   Feature::Always},
    {"mute",                 Source::ChannelRole,   ".Mute",                            &CreateBooleanActuatorProperty, Feature::Always},
    {"gain",                 Source::ChannelRole,   ".AmpGain",                         &CreateLevelSensorProperty,    Feature::Always},
    {"attenuation",          Source::ChannelRole,   ".Attenuation",                     &CreateGainActuatorProperty,   Feature::Always},
    {"threshold",            Source::ChannelRole,   ".PKLM.Threshold",                  &CreateFloat32SensorProperty,  Feature::Always},
    {"actual_vpl_threshold", Source::ChannelRole,   ".PKLM.ActualThreshold",            &CreateFloat32SensorProperty,  Feature::Always},
    {"profile",              Source::ChannelRole,   ".PKLM.Profile",                    &CreateSwitchActuatorProperty, Feature::Always},
    {"temperature",          Source::ChannelRole,   ".Status.TempLevel",                &CreateUint8SensorProperty,    Feature::Always},
    {"enabled_tones",        Source::ChannelRole,   ".Ohmwatch.Enabled",                &CreateBooleanActuatorProperty, Feature::Ohmwatch},
    {"last_calibrated",      Source::ChannelRole,   ".Ohmwatch.LastCalibrationTime",    &CreateUint64SensorProperty,   Feature::Ohmwatch},
    {"t1_cable_resistance",  Source::ChannelRole,   ".Ohmwatch.Low.CableImpedance",     &CreateFloat32ActuatorProperty, Feature::Ohmwatch},
    {"t1_read_impedance",    Source::ChannelRole,   ".Ohmwatch.Low.ReadImpedance",      &CreateFloat32SensorProperty,  Feature::Ohmwatch},
    {"t1_frequency",         Source::ChannelRole,   ".Ohmwatch.Low.Frequency",          &CreateFloat32ActuatorProperty, Feature::Ohmwatch},
    {"t1_ref_impedance",     Source::ChannelRole,   ".Ohmwatch.Low.ReferenceImpedance", &CreateFloat32ActuatorProperty, Feature::Ohmwatch},
    {"t1_upper_threshold",   Source::ChannelRole,   ".Ohmwatch.Low.UpperThreshold",     &CreateFloat32ActuatorProperty, Feature::Ohmwatch},
    {"t1_lower_threshold",   Source::ChannelRole,   ".Ohmwatch.Low.LowerThreshold",     &CreateFloat32ActuatorProperty, Feature::Ohmwatch},
    {"t1_amplitude",         Source::ChannelRole,   ".Ohmwatch.Low.Amplitude",          &CreateFloat32ActuatorProperty, Feature::Ohmwatch},
    {"t1_factor",            Source::ChannelRole,   ".Ohmwatch.Low.Factor",             &CreateFloat32ActuatorProperty, Feature::Ohmwatch},
    {"t2_cable_resistance",  Source::ChannelRole,   ".Ohmwatch.High.CableImpedance",    &CreateFloat32ActuatorProperty, Feature::Ohmwatch},
    {"t2_read_impedance",    Source::ChannelRole,   ".Ohmwatch.High.ReadImpedance",     &CreateFloat32SensorProperty,  Feature::Ohmwatch},
    {"t2_frequency",         Source::ChannelRole,   ".Ohmwatch.High.Frequency",         &CreateFloat32ActuatorProperty, Feature::Ohmwatch},
    {"t2_amplitude",         Source::ChannelRole,   ".Ohmwatch.High.Amplitude",         &CreateFloat32ActuatorProperty, Feature::Ohmwatch},
    {"t2_ref_impedance",     Source::ChannelRole,   ".Ohmwatch.High.ReferenceImpedance", &CreateFloat32ActuatorProperty, Feature::Ohmwatch},
    {"t2_upper_threshold",   Source::ChannelRole,   ".Ohmwatch.High.UpperThreshold",    &CreateFloat32ActuatorProperty, Feature::Ohmwatch},
    {"t2_lower_threshold",   Source::ChannelRole,   ".Ohmwatch.High.LowerThreshold",    &CreateFloat32ActuatorProperty, Feature::Ohmwatch},
    {"t2_factor",            Source::ChannelRole,   ".Ohmwatch.High.Factor",            &CreateFloat32ActuatorProperty, Feature::Ohmwatch},
    {"bridged",              Source::ChannelRole,   ".Bridged",                         &CreateBooleanSensorProperty,  Feature::BridgeMode},
    {"controls_bridge",      Source::FixedText,     "true",                             nullptr,                       Feature::BridgeMode},
    {"bridged",              Source::FixedText,     "false",                            nullptr,                       Feature::NoBridgeMode},
    {"controls_bridge",      Source::FixedText,     "false",                            nullptr,                       Feature::NoBridgeMode},
    {"zafo_desired_vpl",     Source::ChannelRole,   ".QRM.DesiredVPL",                  &CreateFloat32ActuatorProperty, Feature::QRM},
    {"zafo_actual_vpl",      Source::ChannelRole,   ".PKLM.ActualThreshold",            &CreateFloat32SensorProperty,  Feature::QRM},
    {"zafo_crest_factor",    Source::ChannelRole,   ".QRM.CrestFactor",                 &CreateFloat32ActuatorProperty, Feature::QRM},
    {"zafo_z_nominal_load",  Source::ChannelRole,   ".QRM.ZNominalLoad",                &CreateFloat32ActuatorProperty, Feature::QRM},
}};
// clang-format on

constexpr char const* BridgedKey = "bridged";
constexpr char const* CalibrationSuffix = ".Ohmwatch.Calibration";
constexpr char const* SweepSuffix = ".ImpedanceSweep.Measurement";
constexpr char const* SweepDataSuffix = ".ImpedanceSweep.Data";

// Whether the sources give the channel the row.
bool Has(NTALChannel::Sources const& sources, Feature feature)
{
    switch (feature)
    {
    case Feature::Ohmwatch:
        return sources.ohmwatch;
    case Feature::BridgeMode:
        return sources.bridgeMode;
    case Feature::NoBridgeMode:
        return !sources.bridgeMode;
    case Feature::QRM:
        return sources.qrm;
    case Feature::Always:
        break;
    }
    return true;
}

std::string ChannelNumber(std::string const& blockRole)
{
    auto const dot = blockRole.rfind('.');
    return dot == std::string::npos ? blockRole : blockRole.substr(dot + 1);
}

std::shared_ptr<INeskOcaProperty> Bind(KeyBinding const& row, std::string const& blockRole,
                                       PropertyInstance const& instance, PropertyLookupCache const& cache)
{
    switch (row.source)
    {
    case Source::ChannelRole:
        return row.factory(row.key, blockRole + row.path, instance, cache);
    case Source::AbsoluteRole:
        return row.factory(row.key, row.path, instance, cache);
    case Source::FixedText:
        return CreateStaticSensorProperty(row.key, row.path);
    case Source::ChannelNumber:
        break;
    }
    return CreateStaticSensorProperty(row.key, ChannelNumber(blockRole));
}

// The object under the role and its number, the number 0 when the role is
// unknown. The number is kept even when the object is of another class.
template <typename Interface>
std::weak_ptr<Interface> FindMeasurementObject(PropertyLookupCache const& cache, std::string const& rolePath,
                                               std::uint32_t* objectNumber)
{
    auto const object = cache.Find(rolePath).lock();
    if (objectNumber != nullptr)
    {
        *objectNumber = object ? object->GetObjectNumber() : 0;
    }
    return std::dynamic_pointer_cast<Interface>(object);
}
} // namespace

NTALChannel::Sources NTALChannel::MakeSources(
    INTALFrame& frame, std::shared_ptr<Common::IDeviceInstance> const& instance,
    std::shared_ptr<Common::DeviceUtils::RoleToOcaObjectIDLookupCache const> const& cache)
{
    Sources sources;
    sources.cache = cache ? cache : Common::DeviceUtils::CreateRoleToOcaObjectIDLookupCache(instance);
    sources.ohmwatch = frame.SupportsOhmwatch();
    sources.bridgeMode = frame.SupportsBridgeMode();
    sources.qrm = frame.SupportsQRM();
    return sources;
}

std::shared_ptr<NTALChannel> NTALChannel::Create(std::weak_ptr<INTALFrame> const& frame, std::string const& id,
                                                 std::weak_ptr<OCAModel::IOcaRoot> const& block)
{
    return Build(frame, id, block, nullptr);
}

std::shared_ptr<NTALChannel> NTALChannel::Create(std::weak_ptr<INTALFrame> const& frame, std::string const& id,
                                                 std::weak_ptr<OCAModel::IOcaRoot> const& block,
                                                 Sources const& sources)
{
    return Build(frame, id, block, &sources);
}

std::shared_ptr<NTALChannel> NTALChannel::Build(std::weak_ptr<INTALFrame> const& weakFrame, std::string const& id,
                                                std::weak_ptr<OCAModel::IOcaRoot> const& weakBlock,
                                                Sources const* sources)
{
    auto const frame = weakFrame.lock();
    auto const block = weakBlock.lock();
    if (!frame || !block)
    {
        throw NTALObjectException(InvalidInputsText);
    }
    auto const instance = frame->GetDeviceInstance().lock();
    if (!instance)
    {
        throw NTALObjectException(NoInstanceText);
    }
    std::string blockRole;
    if (block->GetRole(blockRole) != OCAModel::OcaStatusCode::OK)
    {
        throw NTALObjectException(BlockRoleText);
    }

    std::shared_ptr<NTALChannel> channel(new NTALChannel(id));
    channel->eventProxy_ = NTALDeviceInstanceEventProxy::Create(
        frame->GetDeviceID(), frame->GetDeviceInstanceID(), std::weak_ptr<INTALDeviceEventHandler>(channel));
    channel->frame_ = weakFrame;
    channel->block_ = weakBlock;
    channel->blockObjectNumber_ = block->GetObjectNumber();
    channel->device_ = frame->GetDevice();

    try
    {
        Sources own;
        if (sources == nullptr)
        {
            own = MakeSources(*frame, instance);
            sources = &own;
        }
        auto const& cache = sources->cache;
        if (sources->ohmwatch)
        {
            auto& calibration = channel->calibration_;
            calibration.jobSwitch = FindMeasurementObject<OCAModel::IOcaSwitch>(
                *cache, blockRole + CalibrationSuffix, &calibration.objectNumber);
            channel->eventProxy_->SubscribeObjectNumber(calibration.objectNumber);
            auto& sweep = channel->sweep_;
            sweep.jobSwitch =
                FindMeasurementObject<OCAModel::IOcaSwitch>(*cache, blockRole + SweepSuffix, &sweep.objectNumber);
            channel->eventProxy_->SubscribeObjectNumber(sweep.objectNumber);
            channel->sweepData_ = FindMeasurementObject<OCAModel::IOcaVellImpedanceSweepDataSensor>(
                *cache, blockRole + SweepDataSuffix, nullptr);
        }
        for (auto const& row : KeyBindings)
        {
            if (Has(*sources, row.feature))
            {
                channel->properties_.push_back(Bind(row, blockRole, instance, *cache));
            }
        }
        for (auto const& property : channel->properties_)
        {
            auto name = property->GetName();
            if (IsMonitoringKey(name))
            {
                channel->monitoringProperties_.push_back({name, property});
            }
            channel->propertiesByName_.try_emplace(name, property);
            channel->AddSubscription(name);
        }
        channel->bridgedProperty_ = channel->FindProperty(BridgedKey);
    }
    catch (NeskOcaPropertyException const& error)
    {
        throw NTALChannelException(channel->GetID(), error.Describe());
    }
    channel->eventProxy_->SubscribeDeviceUpdate();
    return channel;
}
} // namespace NTAL
