#pragma once

// One amplifier channel of a device's item tree, as an OCA block whose role
// is "Dev.Channels." followed by the channel index. It builds the channel's
// items once, in this order, each with the device's next object number
// drawn just before it is made (blocks among them draw their own children's
// numbers inside their constructors, so numbers run depth-first):
//
//   ".Label", ".Status", ".ModuleName", ".DspName", ".Mute",
//   ".Bridged"                       only when the model supports bridge mode,
//   ".AmpGain" (35 dB), ".Attenuation" (0 dB), ".PKLM",
//   ".QRM"                           only when the model supports QRM,
//   ".Ohmwatch", then ".ImpedanceSweep" with ".ImpedanceSweep.Data" and
//   ".ImpedanceSweep.Measurement"    only when the model supports Ohmwatch.
//
// What the model supports is asked of the device once, while the channel is
// built. The status is registered with the device as a monitor-data
// listener (weakly) right after it is added; the sweep's measurement holds
// the sweep's data sensor weakly. The sweep's two items belong to the
// ".ImpedanceSweep" block, not to the channel. Everything else is the
// block's: the channel sends nothing of its own.
//
// The channel index is checked first (std::logic_error "Bad amp channel
// index!" before anything is built); an exception from a child's
// constructor ends the construction and releases what was built.
//
// No lock of its own: it is built, like every item, under the device's lock.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Items/VellBlock.h>

#include <cstdint>
#include <string>

namespace OCAModel
{
class SequentialOcaONoGenerator;
}

namespace VellExtension
{
class VellAmpChannel : public BaseVellAmpChannelItem, public VellBlock
{
public:
    VellAmpChannel(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role, std::uint32_t objectNumber,
                   std::uint32_t owner, IVellDeviceInstance& device, short channel);
    ~VellAmpChannel() override;
};
} // namespace VellExtension
