/*
 * Works out three verdicts for one amplifier channel: the amplifier stage, the load and the
 * signal, each from the channel's status flags in the monitor record. Each verdict is shown as a
 * status text and a reason, next to the channel's temperature level from the temperature record. A
 * verdict is a table of lines tried in order: the first line whose test holds gives the status,
 * and the first of its reasons, in list order, whose bit is set gives the reason. A device whose
 * on bit is clear gets "Unknown" with no reason for all three verdicts. The compile-time check
 * keeps every Fault or Warning mask equal to the bits of its reasons.
 */
#include <VellExtension/Status/VellAmpChannelStatus.h>

#include <VellExtension/Generic/VellStringSensor.h>
#include <VellExtension/Items/Detail/ParentManagedChild.h>

#include <span>
#include <string_view>

namespace VellExtension
{
namespace
{
constexpr std::uint16_t OnBit = 0x0001;
// Channel c's level sits at byte 8 + 4 x c of the temperature record: channel 2 reads byte 16.
constexpr std::size_t FirstChannelLevel = 8;
constexpr std::size_t LevelStride = 4;

constexpr std::string_view Unknown = "Unknown";
constexpr std::string_view Ok = "OK";
constexpr std::string_view Warning = "Warning";
constexpr std::string_view Fault = "Fault";

constexpr std::uint32_t Bit(unsigned number)
{
    return std::uint32_t{1} << number;
}

// A reason and the flag bit that gives it.
struct ReasonBit
{
    std::uint32_t bit;
    std::string_view text;
};

enum class LineTest : std::uint8_t
{
    AnySet,     // any bit of the mask is set
    NoneSet,    // no bit of the mask is set
    Always,
};

// One line of a verdict's table; the first line whose test holds decides,
// and its reason is the first of its bits that is set.
struct VerdictLine
{
    LineTest test;
    std::uint32_t mask;
    std::string_view status;
    std::span<ReasonBit const> reasons;
};

struct Verdict
{
    std::string_view status;
    std::string_view reason;
};

// Used only by the compile-time check below.
constexpr std::uint32_t UnionOf(std::span<ReasonBit const> reasons)
{
    std::uint32_t mask = 0;
    for (auto const& reason : reasons)
    {
        mask |= reason.bit;
    }
    return mask;
}

using enum LineTest;

// The amplifier stage.
constexpr ReasonBit AmpFaults[] = {{Bit(28), "TEMP FAULT"}, {Bit(31), "NEED SERVICE"}};
constexpr ReasonBit AmpWarnings[] = {{Bit(27), "TEMP WARNING"}};
// Flags 0x90000000 set bits 28 and 31: Fault, with "TEMP FAULT" as the reason because it is listed
// first.
constexpr VerdictLine AmpVerdict[] = {
    {AnySet, 0x90000000, Fault, AmpFaults},
    {AnySet, 0x08000000, Warning, AmpWarnings},
    {Always, 0, Ok, {}},
};

// The loudspeakers on the channel's output.
constexpr ReasonBit LoadFaults[] = {{Bit(16), "SPEAKER MAG TEMP FAULT"},
                                    {Bit(18), "VC TEMP FAULT"},
                                    {Bit(26), "NO LOAD"},
                                    {Bit(29), "SHORT CIRCUIT"},
                                    {Bit(22), "WRONG SPEAKER"}};
constexpr ReasonBit LoadWarnings[] = {{Bit(15), "SPEAKER SHORTED WARNING"},
                                      {Bit(17), "SPEAKER DAMAGED WARNING"},
                                      {Bit(13), "MORE SPEAKERS"},
                                      {Bit(14), "FEWER SPEAKERS"},
                                      {Bit(11), "UNCERTAIN"}};
// Bits 23 or 9 without any fault or warning bit give "OK", and none of these bits gives "Unknown".
// Flags 0x00006000 set bits 13 and 14: Warning, "MORE SPEAKERS".
constexpr VerdictLine LoadVerdict[] = {
    {AnySet, 0x24450000, Fault, LoadFaults},
    {AnySet, 0x0002E800, Warning, LoadWarnings},
    {AnySet, 0x00800200, Ok, {}},
    {Always, 0, Unknown, {}},
};

// The signal.
constexpr ReasonBit SignalFaults[] = {
    {Bit(10), "CAL ACTIVE"}, {Bit(24), "CURRENT CLIP"}, {Bit(30), "VHF FAULT"}, {Bit(25), "VOLTAGE CLIP"}};
// There is no warning level. Bit 8 clear gives "OK" and bit 8 set without a fault gives "Unknown".
// Flags 0x01000400 give Fault, "CAL ACTIVE", listed before "CURRENT CLIP".
constexpr VerdictLine SignalVerdict[] = {
    {AnySet, 0x43000400, Fault, SignalFaults},
    {NoneSet, Bit(8), Ok, {}},
    {Always, 0, Unknown, {}},
};

// A Fault or Warning line's mask is exactly the union of its reasons' bits,
// so a line that holds always has a reason.
constexpr bool MasksAreTheirReasons(std::span<VerdictLine const> table)
{
    for (auto const& line : table)
    {
        // Lines without reasons, the Ok and Unknown ones, are not checked. A line with reasons
        // must test AnySet with a mask equal to the union of its bits.
        if (!line.reasons.empty() && (line.test != AnySet || line.mask != UnionOf(line.reasons)))
        {
            return false;
        }
    }
    return true;
}
static_assert(MasksAreTheirReasons(AmpVerdict) && MasksAreTheirReasons(LoadVerdict) &&
              MasksAreTheirReasons(SignalVerdict));

bool Holds(VerdictLine const& line, std::uint32_t flags)
{
    switch (line.test)
    {
    case AnySet:
        return (flags & line.mask) != 0;
    case NoneSet:
        return (flags & line.mask) == 0;
    case Always:
        break;
    }
    // Reached by Always and by any value outside the three named tests.
    return true;
}

Verdict Decide(std::span<VerdictLine const> table, tagMonitorData_t const& data, short channel)
{
    // Bit 0 of the device status decides before any channel flag is read.
    if ((data.deviceStatus & OnBit) == 0)
    {
        return {Unknown, {}};
    }
    std::uint32_t const flags = data.channels[channel].statusFlags;
    for (auto const& line : table)
    {
        if (!Holds(line, flags))
        {
            continue;
        }
        for (auto const& reason : line.reasons)
        {
            if ((flags & reason.bit) != 0)
            {
                return {line.status, reason.text};
            }
        }
        // Only lines without reasons get here, by the compile-time check.
        return {line.status, {}};
    }
    // Not reached with the three tables, each of which ends in an Always line.
    return {Unknown, {}};
}

void Show(Verdict const& verdict, std::shared_ptr<VellStringSensor> const& status,
          std::shared_ptr<VellStringSensor> const& reason)
{
    // A missing child is skipped and the other is still written. Both are written on every run,
    // even when the text is unchanged.
    if (status)
    {
        status->SetStringProperty(std::string(verdict.status));
    }
    if (reason)
    {
        reason->SetStringProperty(std::string(verdict.reason));
    }
}
} // namespace

VellAmpChannelStatus::VellAmpChannelStatus(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                                           short channel, std::uint32_t objectNumber, std::uint32_t owner,
                                           IVellDeviceInstance& device)
    : BaseVellAmpChannelItem(channel), BaseVellStatus(numbers, role, objectNumber, owner, device)
{
    // Each text child takes the next number and the empty text; its number is kept for the getter.
    auto const addText = [&](char const* suffix, std::uint16_t maxLen) {
        return Detail::AddParentManagedChild<VellStringSensor>(*this, numbers, role + suffix, maxLen, std::string());
    };
    loadStatusNumber_ = addText(".LoadStatus", StatusMaxLen);
    loadStatusReasonNumber_ = addText(".LoadStatusReason", StatusReasonMaxLen);
    signalStatusNumber_ = addText(".SignalStatus", StatusMaxLen);
    signalStatusReasonNumber_ = addText(".SignalStatusReason", StatusReasonMaxLen);
    tempLevelNumber_ = Detail::AddParentManagedChild<TempLevelSensor>(*this, numbers, role + ".TempLevel",
                                                                      static_cast<unsigned char>(0), MaxTempLevel);
}

VellAmpChannelStatus::~VellAmpChannelStatus() = default;

void VellAmpChannelStatus::TransferFromPhysical()
{
    // ReadPhysicalTemperature first refreshes the cache from the device's temperature item.
    auto const data = ReadPhysicalMonitorData();
    auto const temperatures = ReadPhysicalTemperature();
    if (auto const level = GetTempParam())
    {
        // Channel index 1 reads byte 12; a level above MaxTempLevel is passed on as it comes.
        level->SetReadingProperty(temperatures[FirstChannelLevel + LevelStride * GetChannelIndex()]);
    }
    SetAmpStatus(data);
    SetLoadStatus(data);
    SetSignalStatus(data);
    // Reached only when every step above returned.
    ClearScheduledTransfer();
}

void VellAmpChannelStatus::SetAmpStatus(tagMonitorData_t const& data)
{
    Show(Decide(AmpVerdict, data, GetChannelIndex()), GetStatusParam(), GetStatusReasonParam());
}

void VellAmpChannelStatus::SetLoadStatus(tagMonitorData_t const& data)
{
    Show(Decide(LoadVerdict, data, GetChannelIndex()), GetLoadStatusParam(), GetLoadStatusReasonParam());
}

void VellAmpChannelStatus::SetSignalStatus(tagMonitorData_t const& data)
{
    Show(Decide(SignalVerdict, data, GetChannelIndex()), GetSignalStatusParam(), GetSignalStatusReasonParam());
}

std::shared_ptr<VellAmpChannelStatus::TempLevelSensor> VellAmpChannelStatus::GetTempParam() const
{
    return Detail::ChildAs<TempLevelSensor>(*this, tempLevelNumber_);
}

std::shared_ptr<VellStringSensor> VellAmpChannelStatus::GetLoadStatusParam() const
{
    return Detail::ChildAs<VellStringSensor>(*this, loadStatusNumber_);
}

std::shared_ptr<VellStringSensor> VellAmpChannelStatus::GetLoadStatusReasonParam() const
{
    return Detail::ChildAs<VellStringSensor>(*this, loadStatusReasonNumber_);
}

std::shared_ptr<VellStringSensor> VellAmpChannelStatus::GetSignalStatusParam() const
{
    return Detail::ChildAs<VellStringSensor>(*this, signalStatusNumber_);
}

std::shared_ptr<VellStringSensor> VellAmpChannelStatus::GetSignalStatusReasonParam() const
{
    return Detail::ChildAs<VellStringSensor>(*this, signalStatusReasonNumber_);
}
} // namespace VellExtension
