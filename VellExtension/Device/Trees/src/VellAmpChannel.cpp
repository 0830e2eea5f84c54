/*
 * Builds one channel block of the tree. The three model capabilities are read before any child
 * exists, and they decide which optional children are made. Each child gets this block's object
 * number as its owner and the channel index. The Ohmwatch case adds a plain nested block that owns
 * the sweep's data sensor and its measurement.
 */
#include <VellExtension/Trees/VellAmpChannel.h>

#include <VellExtension/Channel/VellAmpChanAttenuation.h>
#include <VellExtension/Channel/VellAmpChanBridged.h>
#include <VellExtension/Channel/VellAmpChanDSPLabel.h>
#include <VellExtension/Channel/VellAmpChanGain.h>
#include <VellExtension/Channel/VellAmpChanLabel.h>
#include <VellExtension/Channel/VellAmpChanModuleLabel.h>
#include <VellExtension/Channel/VellAmpChanMute.h>
#include <VellExtension/Channel/VellAmpChannelPKLM.h>
#include <VellExtension/Channel/VellAmpChannelQRM.h>
#include <VellExtension/Ohmwatch/VellImpedanceSweepDataSensor.h>
#include <VellExtension/Ohmwatch/VellImpedanceSweepMeasurement.h>
#include <VellExtension/Ohmwatch/VellOhmwatch.h>
#include <VellExtension/Status/VellAmpChannelStatus.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <memory>

namespace VellExtension
{
namespace
{
constexpr float InitialGainDb = 35.0F;
constexpr float InitialAttenuationDb = 0.0F;
} // namespace

VellAmpChannel::VellAmpChannel(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                               std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device,
                               short channel)
    : BaseVellAmpChannelItem(channel), VellBlock(role, objectNumber, owner, device)
{
    // Asked once here; a capability that changes later does not reshape an existing channel.
    bool const bridgeMode = device.SupportsBridgeMode();
    bool const qrm = device.SupportsQRM();
    bool const ohmwatch = device.SupportsOhmwatch();

    // Each number is drawn just before its child is made, in this order.
    AddChild(std::make_shared<VellAmpChanLabel>(role + ".Label", numbers.GenerateONo(), objectNumber, device, channel,
                                                std::string()));
    // The generator is passed in as well as a freshly drawn number. Argument evaluation order is
    // unspecified, but the status numbers its own children inside its constructor, which runs only
    // after every argument is evaluated, so the status still gets the lower number.
    auto status = std::make_shared<VellAmpChannelStatus>(numbers, role + ".Status", channel, numbers.GenerateONo(),
                                                         objectNumber, device);
    AddChild(status);
    // Registered only after AddChild succeeded, so a constructor that throws leaves no listener on
    // the device. The weak pointer keeps the device from holding the status alive.
    device.AddMonitorDataListener(std::weak_ptr<IVellMonitorDataListener>(status));
    AddChild(std::make_shared<VellAmpChanModuleLabel>(role + ".ModuleName", numbers.GenerateONo(), objectNumber,
                                                      device, channel, std::string()));
    AddChild(std::make_shared<VellAmpChanDSPLabel>(role + ".DspName", numbers.GenerateONo(), objectNumber, device,
                                                   channel, std::string()));
    AddChild(std::make_shared<VellAmpChanMute>(role + ".Mute", numbers.GenerateONo(), objectNumber, device, channel));
    if (bridgeMode)
    {
        AddChild(std::make_shared<VellAmpChanBridged>(role + ".Bridged", numbers.GenerateONo(), objectNumber, device,
                                                      channel));
    }
    AddChild(std::make_shared<VellAmpChanGain>(role + ".AmpGain", numbers.GenerateONo(), objectNumber, device,
                                               InitialGainDb, channel));
    AddChild(std::make_shared<VellAmpChanAttenuation>(role + ".Attenuation", numbers.GenerateONo(), objectNumber,
                                                      device, InitialAttenuationDb, channel));
    // PKLM, QRM and Ohmwatch also receive `numbers`, like the status, and number their own
    // subitems depth-first.
    AddChild(std::make_shared<VellAmpChannelPKLM>(numbers, role + ".PKLM", numbers.GenerateONo(), objectNumber, device,
                                                  channel));
    if (qrm)
    {
        AddChild(std::make_shared<VellAmpChannelQRM>(numbers, role + ".QRM", numbers.GenerateONo(), objectNumber,
                                                     device, channel));
    }
    if (ohmwatch)
    {
        AddChild(std::make_shared<VellOhmwatch>(numbers, role + ".Ohmwatch", numbers.GenerateONo(), objectNumber,
                                                device, channel));
        auto const sweepRole = role + ".ImpedanceSweep";
        // The sweep's number is drawn and kept before its children are made, because both children
        // name it as their owner.
        auto const sweepNumber = numbers.GenerateONo();
        auto sweep = std::make_shared<VellBlock>(sweepRole, sweepNumber, objectNumber, device);
        AddChild(sweep);
        auto data = std::make_shared<VellImpedanceSweepDataSensor>(sweepRole + ".Data", numbers.GenerateONo(),
                                                                   sweepNumber, device, channel);
        // Added to the sweep block, not to the channel, so the channel's own child list has one
        // sweep entry.
        sweep->AddChild(data);
        // The measurement only observes the data sensor; the sweep block's child list is what owns
        // it.
        sweep->AddChild(std::make_shared<VellImpedanceSweepMeasurement>(
            sweepRole + ".Measurement", numbers.GenerateONo(), sweepNumber, device, channel,
            std::weak_ptr<VellImpedanceSweepDataSensor>(data)));
    }
}

VellAmpChannel::~VellAmpChannel() = default;
} // namespace VellExtension
