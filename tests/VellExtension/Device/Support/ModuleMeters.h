#pragma once

// The module "Mod.A" with its meters, built as the device factory builds
// them: in the given parent block, seven point blocks that all answer to
// "Mod.A.Meter", each holding its RMS meter and then its peak meter, both
// registered with the instance for the top-level broadcasts. Numbers come
// from the instance's generator in that order. TopLevel makes the broadcast
// that feeds such meters.

#include <VellExtension/Instance/VellDeviceInstance.h>
#include <VellExtension/Items/VellBlock.h>
#include <VellExtension/Module/VellMeter.h>

#include <OCAModel/SequentialOcaONoGenerator.h>
#include <Vell/BroadcastRecords.h>

#include <boost/endian/conversion.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace Testing
{
// A meter point: its role suffix, its meter number and where the broadcast
// carries its RMS and peak levels.
struct MeterPoint
{
    char const* suffix;
    std::uint32_t number;
    std::size_t rmsOffset;
    std::size_t peakOffset;
};

inline constexpr MeterPoint MeterPoints[] = {
    {".InputMix", 0, 40, 44},          {".PreLimiterFirst", 5, 100, 104},  {".ModuleOutputFirst", 2, 64, 68},
    {".PreLimiterSecond", 6, 112, 116}, {".ModuleOutputSecond", 3, 76, 80}, {".PreLimiterThird", 7, 124, 128},
    {".ModuleOutputThird", 4, 88, 92},
};

// A top-level broadcast of module `moduleIndex` whose float slots hold
// `level(message offset)`.
template <typename Level>
std::shared_ptr<MSG_BroadcastTopLevel> TopLevel(std::int16_t moduleIndex, Level level)
{
    constexpr std::size_t BodyOffset = 28;
    constexpr std::size_t FirstLevelOffset = 40;
    auto message = std::make_shared<MSG_BroadcastTopLevel>();
    std::memset(message->body, 0, sizeof message->body);
    boost::endian::store_little_s16(message->body, moduleIndex);
    for (std::size_t offset = FirstLevelOffset; offset + 4 <= sizeof(MSG_BroadcastTopLevel) - 4; offset += 4)
    {
        float const value = level(offset);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        boost::endian::store_little_u32(message->body + (offset - BodyOffset), bits);
    }
    return message;
}

struct ModuleMeters
{
    std::shared_ptr<::VellExtension::VellBlock> block;
    std::map<std::string, std::shared_ptr<::VellExtension::VellMeter>> meters; // by role
};

inline ModuleMeters BuildModuleMeters(::VellExtension::VellDeviceInstance& instance, ::VellExtension::VellBlock& parent)
{
    using ::VellExtension::VellBlock;
    using ::VellExtension::VellMeter;
    auto& numbers = instance.GetObjectNumberGenerator();
    ModuleMeters module;
    module.block = std::make_shared<VellBlock>("Mod.A", numbers.GenerateONo(), parent.GetID(), instance);
    parent.AddChild(module.block);
    for (auto const& point : MeterPoints)
    {
        auto pointBlock =
            std::make_shared<VellBlock>("Mod.A.Meter", numbers.GenerateONo(), module.block->GetID(), instance);
        module.block->AddChild(pointBlock);
        for (auto const kind : {VellMeter::RMS, VellMeter::Peak})
        {
            auto const role =
                std::string("Mod.A") + point.suffix + (kind == VellMeter::RMS ? ".Meter.RMS" : ".Meter.Peak");
            auto meter = std::make_shared<VellMeter>(role, numbers.GenerateONo(), pointBlock->GetID(), instance,
                                                     VellMeter::VellMeterID{0, point.number, kind});
            pointBlock->AddChild(meter);
            instance.AddTopLevelMeter(meter);
            module.meters[role] = std::move(meter);
        }
    }
    return module;
}
} // namespace Testing
