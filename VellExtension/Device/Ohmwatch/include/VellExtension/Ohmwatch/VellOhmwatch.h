#pragma once

// A channel's load monitoring (Ohmwatch): the block role + ".Ohmwatch" of the
// channel block, with these children, made in this order with the device's
// next object numbers (a tone block takes its number before its own eight
// children's, so a block at b has its calibration job at b + 21):
//
//   ".Enabled"              boolean actuator, false         parent-managed
//   ".LastCalibrationTime"  u64 sensor, 0 to 2^64-1, none   parent-managed
//   ".High"                 VellOhmwatchTone, High tone     parent-managed
//   ".Low"                  VellOhmwatchTone, Low tone      parent-managed
//   ".Calibration"          VellOhmwatchCalibration
//
// The switch, the calibration time and the tones' fourteen parameters are
// one record on the amplifier, and the block mirrors it whole: a read (374
// -> 375) spreads the record over the children (enabled only when both tone
// words are non-zero; time 0 leaves no reading); a write (375, acknowledged)
// gathers every child's current value and sends the complete record, with the
// switch in both tone words, the time at 96 (0 when none) and bytes 104 to
// 107 zero. Any set or recall of a parent-managed child schedules the block's
// write (or read), never the child's own. The read impedances and the
// calibration job transfer their own messages.
//
// When the calibration job reports a calibration that ran and succeeded, the
// block stamps the time sensor with the extension clock's whole Unix seconds
// and schedules a write, so the amplifier keeps the time with the values the
// children hold then. The listener is the block's own; the job holds it
// weakly.
//
// Stored form: the block's ("Label", "Children") plus "Enabled" (boolean),
// "LastCalibrationTime" (unsigned, 0 when none) and, per tone, "Low." and
// "High." followed by "LowerImpThreshold", "UpperImpThreshold",
// "RefImpedance", "Factor", "CableImpedance", "Frequency" and "Amplitude"
// (floating-point). A recall restores the children first (which schedules a
// write of the block), then reads every key before it changes any child: a
// key of the wrong type ("Enabled" must be a boolean, the others numbers or
// booleans) fails with the JSON library's type error and changes no value; a
// missing or null key keeps its child's value; a fractional time is cut to
// its integer part and 0 clears the reading. Invalidate invalidates the
// block alone.
//
// No lock of its own: every call holds the device's lock; replies are stored
// by the network's threads in the block's transfer state.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Generic/VellNumericalSensor.h>
#include <VellExtension/Items/VellBlock.h>
#include <VellExtension/Ohmwatch/VellOhmwatchTone.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace OCAModel
{
class SequentialOcaONoGenerator;
}

namespace VellExtension
{
class VellBooleanActuator;
class VellOhmwatchCalibration;

class VellOhmwatch : public BaseVellAmpChannelItem, public VellBlock
{
public:
    using TimeSensor = VellNumericalSensor<unsigned long long, OCAModel::IOcaUint64Sensor>;

    // The values that the record, the children and the stored form share.
    struct OhmwatchData
    {
        bool Enabled = false;
        bool CalibrationTimePresent = false;
        // Whole seconds since the Unix epoch.
        std::uint64_t LastCalibrationTime = 0;
        VellOhmwatchTone::ChildValueMap Low{};
        VellOhmwatchTone::ChildValueMap High{};
    };

    VellOhmwatch(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role, std::uint32_t objectNumber,
                 std::uint32_t owner, IVellDeviceInstance& device, short channel);
    ~VellOhmwatch() override;

    void Invalidate() override;
    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferFromPhysical() override;
    void TransferToPhysical() override;

    OhmwatchData TransferFromChildren() const;
    // Shows the values without scheduling anything; events for what changed.
    void TransferToChildren(OhmwatchData const& data);

    // The block's own OCA answer stays reachable beside the child's getter.
    using VellBlock::GetEnabled;
    // The children; null when one is gone.
    std::shared_ptr<VellBooleanActuator> GetEnabled() const;
    std::shared_ptr<TimeSensor> GetLastCalibrationTime() const;
    std::shared_ptr<VellOhmwatchTone> GetTone(VellOhmwatchTone::PilotToneType tone) const;
    std::shared_ptr<VellOhmwatchCalibration> GetCalibration() const;

private:
    void OnCalibrationFinished();

    std::uint32_t enabledNumber_ = 0;
    std::uint32_t timeNumber_ = 0;
    std::uint32_t highNumber_ = 0;
    std::uint32_t lowNumber_ = 0;
    std::uint32_t calibrationNumber_ = 0;
    std::shared_ptr<std::function<void()>> const calibrationFinished_;
};
} // namespace VellExtension
