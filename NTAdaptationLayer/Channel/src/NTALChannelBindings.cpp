// The channel factory: the channel's keys as one table of bindings, walked in
// order under the channel block's role path (see NTAL/Channel/NTALChannel.h
// and NTAL/Properties/KeyBindings.h).

#include <NTAL/Channel/NTALChannel.h>

#include <NTAL/Base/INTALFrame.h>
#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Events/NTALDeviceInstanceEventProxy.h>
#include <NTAL/Properties/INeskOcaProperty.h>
#include <NTAL/Properties/KeyBindings.h>
#include <NTAL/Properties/NeskOcaPropertyFactory.h>

#include <Common/DeviceUtils.h>
#include <Common/IDeviceInstance.h>

#include <OCAModel/IOcaRoot.h>
#include <OCAModel/IOcaSwitch.h>
#include <OCAModel/IOcaVellImpedanceSweepDataSensor.h>
#include <OCAModel/OcaStatus.h>

namespace NTAL
{
namespace
{
// The enumerators by their names alone, in the table only.
namespace ChannelKeys
{
using enum KeySource;
using enum KeyFeature;

// clang-format off
constexpr KeyBinding Rows[] = {
    {"frame_type",           FixedText,     "vell",                              nullptr,                        Always},
    {"name",                 BlockRole,     ".Label",                            &CreateStringActuatorProperty,  Always},
    {"mod_label",            BlockRole,     ".ModuleName",                       &CreateStringSensorProperty,    Always},
    {"dsp_label",            BlockRole,     ".DspName",                          &CreateStringSensorProperty,    Always},
    {"mon_frame_status",     DeviceRole,    "Dev.Status.Status",                 &CreateStatusSensorProperty,    Always},
    {"mon_frame_reason",     DeviceRole,    "Dev.Status.StatusReason",           &CreateStringSensorProperty,    Always},
    {"routed_name",          FixedText,     "Unrouted",                          nullptr,                        Always},
    {"routing",              FixedText,     "unrouted",                          nullptr,                        Always},
    {"channel_id",           ChannelNumber, "",                                  nullptr,                        Always},
    {"mon_amp_status",       BlockRole,     ".Status.Status",                    &CreateStatusSensorProperty,    Always},
    {"mon_amp_reason",       BlockRole,     ".Status.StatusReason",              &CreateStringSensorProperty,    Always},
    {"mon_load_status",      BlockRole,     ".Status.LoadStatus",                &CreateStatusSensorProperty,    Always},
    {"mon_load_reason",      BlockRole,     ".Status.LoadStatusReason",          &CreateStringSensorProperty,    Always},
    {"mon_signal_status",    BlockRole,     ".Status.SignalStatus",              &CreateStatusSensorProperty,    Always},
    {"mon_signal_reason",    BlockRole,     ".Status.SignalStatusReason",        &CreateStringSensorProperty,    Always},
    {"mute",                 BlockRole,     ".Mute",                             &CreateBooleanActuatorProperty, Always},
    {"gain",                 BlockRole,     ".AmpGain",                          &CreateLevelSensorProperty,     Always},
    {"attenuation",          BlockRole,     ".Attenuation",                      &CreateGainActuatorProperty,    Always},
    {"threshold",            BlockRole,     ".PKLM.Threshold",                   &CreateFloat32SensorProperty,   Always},
    {"actual_vpl_threshold", BlockRole,     ".PKLM.ActualThreshold",             &CreateFloat32SensorProperty,   Always},
    {"profile",              BlockRole,     ".PKLM.Profile",                     &CreateSwitchActuatorProperty,  Always},
    {"temperature",          BlockRole,     ".Status.TempLevel",                 &CreateUint8SensorProperty,     Always},
    {"enabled_tones",        BlockRole,     ".Ohmwatch.Enabled",                 &CreateBooleanActuatorProperty, Ohmwatch},
    {"last_calibrated",      BlockRole,     ".Ohmwatch.LastCalibrationTime",     &CreateUint64SensorProperty,    Ohmwatch},
    {"t1_cable_resistance",  BlockRole,     ".Ohmwatch.Low.CableImpedance",      &CreateFloat32ActuatorProperty, Ohmwatch},
    {"t1_read_impedance",    BlockRole,     ".Ohmwatch.Low.ReadImpedance",       &CreateFloat32SensorProperty,   Ohmwatch},
    {"t1_frequency",         BlockRole,     ".Ohmwatch.Low.Frequency",           &CreateFloat32ActuatorProperty, Ohmwatch},
    {"t1_ref_impedance",     BlockRole,     ".Ohmwatch.Low.ReferenceImpedance",  &CreateFloat32ActuatorProperty, Ohmwatch},
    {"t1_upper_threshold",   BlockRole,     ".Ohmwatch.Low.UpperThreshold",      &CreateFloat32ActuatorProperty, Ohmwatch},
    {"t1_lower_threshold",   BlockRole,     ".Ohmwatch.Low.LowerThreshold",      &CreateFloat32ActuatorProperty, Ohmwatch},
    {"t1_amplitude",         BlockRole,     ".Ohmwatch.Low.Amplitude",           &CreateFloat32ActuatorProperty, Ohmwatch},
    {"t1_factor",            BlockRole,     ".Ohmwatch.Low.Factor",              &CreateFloat32ActuatorProperty, Ohmwatch},
    {"t2_cable_resistance",  BlockRole,     ".Ohmwatch.High.CableImpedance",     &CreateFloat32ActuatorProperty, Ohmwatch},
    {"t2_read_impedance",    BlockRole,     ".Ohmwatch.High.ReadImpedance",      &CreateFloat32SensorProperty,   Ohmwatch},
    {"t2_frequency",         BlockRole,     ".Ohmwatch.High.Frequency",          &CreateFloat32ActuatorProperty, Ohmwatch},
    {"t2_amplitude",         BlockRole,     ".Ohmwatch.High.Amplitude",          &CreateFloat32ActuatorProperty, Ohmwatch},
    {"t2_ref_impedance",     BlockRole,     ".Ohmwatch.High.ReferenceImpedance", &CreateFloat32ActuatorProperty, Ohmwatch},
    {"t2_upper_threshold",   BlockRole,     ".Ohmwatch.High.UpperThreshold",     &CreateFloat32ActuatorProperty, Ohmwatch},
    {"t2_lower_threshold",   BlockRole,     ".Ohmwatch.High.LowerThreshold",     &CreateFloat32ActuatorProperty, Ohmwatch},
    {"t2_factor",            BlockRole,     ".Ohmwatch.High.Factor",             &CreateFloat32ActuatorProperty, Ohmwatch},
    {"bridged",              BlockRole,     ".Bridged",                          &CreateBooleanSensorProperty,   BridgeMode},
    {"controls_bridge",      FixedText,     "true",                              nullptr,                        BridgeMode},
    {"bridged",              FixedText,     "false",                             nullptr,                        NoBridgeMode},
    {"controls_bridge",      FixedText,     "false",                             nullptr,                        NoBridgeMode},
    {"zafo_desired_vpl",     BlockRole,     ".QRM.DesiredVPL",                   &CreateFloat32ActuatorProperty, QRM},
    {"zafo_actual_vpl",      BlockRole,     ".PKLM.ActualThreshold",             &CreateFloat32SensorProperty,   QRM},
    {"zafo_crest_factor",    BlockRole,     ".QRM.CrestFactor",                  &CreateFloat32ActuatorProperty, QRM},
    {"zafo_z_nominal_load",  BlockRole,     ".QRM.ZNominalLoad",                 &CreateFloat32ActuatorProperty, QRM},
};
// clang-format on
} // namespace ChannelKeys

// The table has two rows named "bridged", one marked BridgeMode and one NoBridgeMode. Build looks
// this name up once binding is done and keeps the result as bridgedProperty_.
constexpr char const* BridgedKey = "bridged";
// Appended to the block's role, as the table's BlockRole paths are. A block role "Ch1" gives
// "Ch1.Ohmwatch.Calibration".
constexpr char const* CalibrationSuffix = ".Ohmwatch.Calibration";
constexpr char const* SweepSuffix = ".ImpedanceSweep.Measurement";
constexpr char const* SweepDataSuffix = ".ImpedanceSweep.Data";

// The object under the role and its number, the number 0 when the role is
// unknown. The number is kept even when the object is of another class.
template <typename Interface>
std::weak_ptr<Interface> FindMeasurementObject(PropertyLookupCache const& cache, std::string const& rolePath,
                                               std::uint32_t* objectNumber)
{
    // Find hands back a weak reference, so it is locked at once. An unknown role or an expired
    // object leaves a null pointer, and every later step then sees "not found".
    auto const object = cache.Find(rolePath).lock();
    // Callers that want only the object, such as the sweep data sensor, pass null and get no
    // number.
    if (objectNumber != nullptr)
    {
        *objectNumber = object ? object->GetObjectNumber() : 0;
    }
    // The cast is empty when the object does not implement Interface. The number written above
    // stays, so the channel can be subscribed to an object it cannot read. GetJobStatus then
    // reports such a job as failed, because its switch does not lock.
    return std::dynamic_pointer_cast<Interface>(object);
}
} // namespace

// A given cache is reused so that several calls can look roles up through one cache. Without one,
// a cache is built from the instance. The three feature flags are the frame's answers at the time
// of this call, and they are not read again later.
NTALChannel::Sources NTALChannel::MakeSources(
    INTALFrame& frame, std::shared_ptr<Common::IDeviceInstance> const& instance,
    std::shared_ptr<Common::DeviceUtils::RoleToOcaObjectIDLookupCache const> const& cache)
{
    Sources sources;
    sources.cache = cache ? cache : Common::DeviceUtils::CreateRoleToOcaObjectIDLookupCache(instance);
    sources.features.ohmwatch = frame.SupportsOhmwatch();
    sources.features.bridgeMode = frame.SupportsBridgeMode();
    sources.features.qrm = frame.SupportsQRM();
    return sources;
}

// Returns the whole table, with the rows of every feature, in table order. Nothing is filtered
// here.
std::span<KeyBinding const> NTALChannel::GetKeyBindings()
{
    return ChannelKeys::Rows;
}

std::shared_ptr<NTALChannel> NTALChannel::Create(std::shared_ptr<INTALServices> services,
                                                 std::weak_ptr<INTALFrame> const& frame, std::string const& id,
                                                 std::weak_ptr<OCAModel::IOcaRoot> const& block)
{
    // With no Sources given, Build makes its own from the frame and the device instance.
    return Build(std::move(services), frame, id, block, nullptr);
}

std::shared_ptr<NTALChannel> NTALChannel::Create(std::shared_ptr<INTALServices> services,
                                                 std::weak_ptr<INTALFrame> const& frame, std::string const& id,
                                                 std::weak_ptr<OCAModel::IOcaRoot> const& block,
                                                 Sources const& sources)
{
    // Build reads the caller's Sources only during this call and keeps a pointer to them for no
    // longer than that.
    return Build(std::move(services), frame, id, block, &sources);
}

// The checks come first: frame, block, instance and role. Each failure throws NTALObjectException
// before any channel exists. Only the binding step later is wrapped, so that only property errors
// carry the channel's ID.
std::shared_ptr<NTALChannel> NTALChannel::Build(std::shared_ptr<INTALServices> services,
                                                std::weak_ptr<INTALFrame> const& weakFrame, std::string const& id,
                                                std::weak_ptr<OCAModel::IOcaRoot> const& weakBlock,
                                                Sources const* sources)
{
    auto const frame = weakFrame.lock();
    auto const block = weakBlock.lock();
    // Both weak references must still lock. Otherwise there is no device to bind against.
    if (!frame || !block)
    {
        throw NTALObjectException(InvalidInputsText);
    }
    auto const instance = frame->GetDeviceInstance().lock();
    if (!instance)
    {
        throw NTALObjectException(NoInstanceText);
    }
    // Every BlockRole row and every measurement suffix is joined onto this role, so binding cannot
    // start without it.
    std::string blockRole;
    if (block->GetRole(blockRole) != OCAModel::OcaStatusCode::OK)
    {
        throw NTALObjectException(BlockRoleText);
    }

    // The channel must be held by a shared_ptr before the proxy is made, because the proxy
    // receives a weak_ptr to the channel as its event handler.
    std::shared_ptr<NTALChannel> channel(new NTALChannel(services, id));
    channel->eventProxy_ = NTALDeviceInstanceEventProxy::Create(std::move(services), frame->GetDeviceID(),
                                                                frame->GetDeviceInstanceID(),
                                                                std::weak_ptr<INTALDeviceEventHandler>(channel));
    channel->frame_ = weakFrame;
    channel->block_ = weakBlock;
    // Kept as a number so it can still be used after the block's weak reference expires.
    channel->blockObjectNumber_ = block->GetObjectNumber();
    channel->device_ = frame->GetDevice();

    try
    {
        // own is declared outside the if so that sources can point at it until the end of the try
        // block, through BindKeys.
        Sources own;
        if (sources == nullptr)
        {
            own = MakeSources(*frame, instance);
            sources = &own;
        }
        auto const& cache = sources->cache;
        // The calibration and sweep objects are looked up only on frames that support Ohmwatch. On
        // other frames the measurements keep their default members.
        if (sources->features.ohmwatch)
        {
            auto& calibration = channel->calibration_;
            calibration.jobSwitch = FindMeasurementObject<OCAModel::IOcaSwitch>(
                *cache, blockRole + CalibrationSuffix, &calibration.objectNumber);
            // Subscribes with the number FindMeasurementObject wrote, which is 0 when the role was
            // not found.
            channel->eventProxy_->SubscribeObjectNumber(calibration.objectNumber);
            auto& sweep = channel->sweep_;
            sweep.jobSwitch =
                FindMeasurementObject<OCAModel::IOcaSwitch>(*cache, blockRole + SweepSuffix, &sweep.objectNumber);
            channel->eventProxy_->SubscribeObjectNumber(sweep.objectNumber);
            channel->sweepData_ = FindMeasurementObject<OCAModel::IOcaVellImpedanceSweepDataSensor>(
                *cache, blockRole + SweepDataSuffix, nullptr);
        }
        // BindKeys walks the rows in table order under the block's role and the feature flags. It
        // appends the created properties to properties_.
        BindKeys(ChannelKeys::Rows, {instance, cache.get(), blockRole, weakFrame, sources->features}, KeyPass::Keys,
                 channel->properties_);
        // Properties are indexed in binding order. try_emplace keeps the first property of any
        // name, so a second property with the same name does not replace it in propertiesByName_.
        // A second property of that name is still subscribed and, if it is a monitoring key, still
        // listed.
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
        // Only property errors are wrapped, and they gain the channel's ID. The partly built
        // channel is dropped with the throw.
        throw NTALChannelException(channel->GetID(), error.Describe());
    }
    // Device updates are subscribed last. A throw above leaves the channel unsubscribed from them.
    channel->eventProxy_->SubscribeDeviceUpdate();
    return channel;
}
} // namespace NTAL
