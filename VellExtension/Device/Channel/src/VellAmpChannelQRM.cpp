/*
 * Builds a channel's QRM block with three float settings: desired VPL, crest factor and nominal
 * load. Each is made through MakeSetting from a fixed range table, so its initial value, minimum
 * and maximum are set in one place. Every child takes its object number from the shared generator
 * as it is made, is named by the block's role plus a suffix, and has the block's object number as
 * owner.
 */
#include <VellExtension/Channel/VellAmpChannelQRM.h>

#include <VellExtension/Channel/VellAmpChannelQRMSetting.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <memory>

namespace VellExtension
{
namespace
{
// The settings' ranges and their values until the amplifier's first reply;
// 17.8 and 0.01 are the nearest floats.
struct SettingRange
{
    float initial;
    float min;
    float max;
};

// Each initial value equals its minimum, so every setting starts inside its range; for example,
// desired VPL starts at 17.8, within 17.8 to 600.
constexpr SettingRange DesiredVPL{17.8F, 17.8F, 600.0F};
constexpr SettingRange CrestFactor{0.0F, 0.0F, 120.0F};
constexpr SettingRange NominalLoad{0.01F, 0.01F, 100000.0F};

// Draws the object number as the setting is made, so the order of the calls in the constructor
// fixes each setting's number.
template <typename Setting>
std::shared_ptr<Setting> MakeSetting(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                                     std::uint32_t owner, IVellDeviceInstance& device, SettingRange const& range,
                                     short channel)
{
    return std::make_shared<Setting>(role, numbers.GenerateONo(), owner, device, range.initial, range.min, range.max,
                                     channel);
}
} // namespace

VellAmpChannelQRM::VellAmpChannelQRM(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                                     std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device,
                                     short channel)
    : BaseVellAmpChannelItem(channel), VellBlock(role, objectNumber, owner, device)
{
    AddChild(MakeSetting<VellAmpChannelQRMVPLThreshold>(numbers, role + ".DesiredVPL", objectNumber, device,
                                                        DesiredVPL, channel));
    AddChild(MakeSetting<VellAmpChannelQRMCrestFactor>(numbers, role + ".CrestFactor", objectNumber, device,
                                                       CrestFactor, channel));
    AddChild(MakeSetting<VellAmpChannelQRMNominalLoad>(numbers, role + ".ZNominalLoad", objectNumber, device,
                                                       NominalLoad, channel));
}

VellAmpChannelQRM::~VellAmpChannelQRM() = default;
} // namespace VellExtension
