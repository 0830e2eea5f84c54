/*
 * Works out the device's overall status from three 16-bit words: A and C from the cached monitor
 * record, and B requested from the amplifier through the platform subclass's GetHWStatus. It shows
 * the result as a status text and a reason, alongside the amplifier's temperature level. A device
 * with its on bit clear is "Unknown"; otherwise any fault bit gives "Fault", else any warning bit
 * gives "Warning", else "OK". The reason is the first table line whose bits are set in its word.
 * Texts are written only when they change, and a network error during the run is logged with the
 * frame ID and thrown on.
 */
#include <VellExtension/Status/VellDeviceStatus.h>

#include <VellExtension/Generic/VellStringSensor.h>
#include <VellExtension/Items/Detail/ParentManagedChild.h>
#include <VellExtension/Items/VellNetworkErrorException.h>

#include <Logger/SeverityLogger.h>

#include <array>
#include <span>
#include <string_view>

namespace VellExtension
{
namespace
{
constexpr std::uint16_t DeviceOnBit = 0x0001;
// Byte 4 of the temperature record is the amplifier's level.
constexpr std::size_t AmplifierLevel = 4;
// The service level that the power supply reports in the top four bits of C.
constexpr unsigned ServiceLevelShift = 12;

// The three status words: A and C from the monitor record, B from the
// amplifier's hardware status.
enum Word : std::uint8_t
{
    A,
    B,
    C,
    WordCount,
};
using Words = std::array<std::uint16_t, WordCount>;

enum class ReasonText : std::uint8_t
{
    Plain,
    WithServiceLevel,   // the text followed by C >> 12 in decimal
};

struct ReasonLine
{
    Word word;
    std::uint16_t mask;
    std::string_view text;
    ReasonText kind = ReasonText::Plain;
};

// The first line whose bits are set in its word gives the reason.
constexpr ReasonLine FaultReasons[] = {
    {C, 0x0400, "PSU SAFE MODE ACTIVE"},
    {B, 0x0100, "NO INPUT SOURCE AVAILABLE"},
    {A, 0x0008, "AUDIO IN FAULT"},
    {B, 0x0020, "QUAV COMMUNICATION FAULT"},
    {C, 0xF000, "PSU NEEDS SERVICE ", ReasonText::WithServiceLevel},
    {A, 0x0020, "TEMP FAULT PSU"},
    {A, 0x0200, "TEMP FAULT DSP"},
    {C, 0x0004, "MAINS > 400 VPK"},
    {C, 0x0002, "MAINS > 270 VRMS"},
    {C, 0x0001, "MAINS < 65 VRMS"},
    {C, 0x0200, "CHECK AC MAINS"},
    {C, 0x0008, "PSU POWER PROTECT"},
    {A, 0x0400, "AD DATA FAULT"},
    {A, 0x0002, "AMP FAULT"},
};

// Table order is precedence, and "PAL ACTIVE" appears once for A and once for C. With A = 0x0005
// and B = 0x0001 the reason is "DANTE NAME CONFLICT", listed before A's 0x0004.
constexpr ReasonLine WarningReasons[] = {
    {B, 0x0002, "A/D PSU FAULT"},
    {C, 0x0800, "MAINS GLITCH"},
    {C, 0x0010, "UVL ACTIVE"},
    {C, 0x0020, "FUSAR ACTIVE"},
    {C, 0x0100, "PAL ACTIVE"},
    {C, 0x0080, "PTL ACTIVE"},
    {A, 0x0010, "TEMP WARNING PSU"},
    {C, 0x0040, "ATL ACTIVE"},
    {B, 0x0001, "DANTE NAME CONFLICT"},
    {A, 0x1000, "SENSE FAULT"},
    {B, 0x0008, "DANTE NEED SERVICE"},
    {B, 0x0004, "DANTE FW MISMATCH"},
    {B, 0x0010, "DANTE DISABLED"},
    {A, 0x0100, "TEMP WARNING DSP AREA"},
    {A, 0x8000, "OLD PSU FIRMWARE"},
    {A, 0x0004, "PAL ACTIVE"},
};

// The bits of each word that give a verdict are exactly those of its reason
// lines, so a verdict always finds its reason.
constexpr Words MasksOf(std::span<ReasonLine const> lines)
{
    Words masks{};
    for (auto const& line : lines)
    {
        // The masks of a word's lines are ORed together into that word's mask.
        masks[line.word] |= line.mask;
    }
    return masks;
}
constexpr Words FaultMasks = MasksOf(FaultReasons);
constexpr Words WarningMasks = MasksOf(WarningReasons);
// Pins the masks, so a changed bit in either table does not compile until these values match it.
static_assert(FaultMasks == Words{0x062A, 0x0120, 0xF60F});
static_assert(WarningMasks == Words{0x9114, 0x001F, 0x09F0});

bool AnyWordSet(Words const& words, Words const& masks)
{
    for (std::size_t word = 0; word < WordCount; ++word)
    {
        if ((words[word] & masks[word]) != 0)
        {
            return true;
        }
    }
    return false;
}

std::string ReasonOf(std::span<ReasonLine const> lines, Words const& words)
{
    for (auto const& line : lines)
    {
        if ((words[line.word] & line.mask) == 0)
        {
            continue;
        }
        std::string reason(line.text);
        if (line.kind == ReasonText::WithServiceLevel)
        {
            // Any of C's top four bits gives this fault, and the shift turns them into 1 to 15: C
            // = 0x3000 gives "PSU NEEDS SERVICE 3".
            reason += std::to_string(words[C] >> ServiceLevelShift);
        }
        return reason;
    }
    // Not reached after AnyWordSet with the same table's masks.
    return {};
}

struct DeviceVerdict
{
    std::string status;
    std::string reason;
};

DeviceVerdict Decide(Words const& words)
{
    // Bit 0 of A is the on bit; it outranks every other bit.
    if ((words[A] & DeviceOnBit) == 0)
    {
        return {"Unknown", ""};
    }
    // Fault outranks Warning: words with bits of both give "Fault".
    if (AnyWordSet(words, FaultMasks))
    {
        return {"Fault", ReasonOf(FaultReasons, words)};
    }
    if (AnyWordSet(words, WarningMasks))
    {
        return {"Warning", ReasonOf(WarningReasons, words)};
    }
    return {"OK", ""};
}

// Writes the text only when it differs from what the child shows.
void ShowIfChanged(std::shared_ptr<VellStringSensor> const& child, std::string const& text)
{
    if (!child)
    {
        return;
    }
    // Reads the shown text so that an unchanged verdict writes nothing.
    std::string shown;
    child->GetString(shown);
    if (shown != text)
    {
        child->SetStringProperty(text);
    }
}
} // namespace

VellDeviceStatus::VellDeviceStatus(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                                   std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device)
    : BaseVellStatus(numbers, role, objectNumber, owner, device),
      tempLevelNumber_(Detail::AddParentManagedChild<TempLevelSensor>(*this, numbers, role + ".TempLevel",
                                                                      static_cast<unsigned char>(0), MaxTempLevel))
{
}

VellDeviceStatus::~VellDeviceStatus() = default;

void VellDeviceStatus::TransferFromPhysical()
{
    try
    {
        auto const data = ReadPhysicalMonitorData();
        Words words{};
        words[A] = data.deviceStatus;
        words[C] = data.deviceStatus2;
        // On the platforms shown this is a blocking request that gives 0 when network transfers
        // are not allowed, so B then adds no fault or warning.
        words[B] = GetHWStatus();
        auto const level = ReadPhysicalTemperature()[AmplifierLevel];
        auto const verdict = Decide(words);
        ShowIfChanged(GetStatusParam(), verdict.status);
        ShowIfChanged(GetStatusReasonParam(), verdict.reason);
        if (auto const sensor = GetTempParam())
        {
            sensor->SetReadingProperty(level);
        }
        // Reached only after every child is written; any exception skips it.
        ClearScheduledTransfer();
    }
    catch (VellNetworkErrorException const& error)
    {
        // Only network errors are caught here; any other exception passes through without this log
        // line.
        TOLVO_LOG(Common::Error) << "[" << Common::FrameIDFormatter(GetParentDevice().GetFrameID())
                                 << "] Transfer from physical failed: '" << error.what() << "'";
        // As the base class, without the reply a message error carries.
        throw VellNetworkErrorException(error.what());
    }
}

std::shared_ptr<VellDeviceStatus::TempLevelSensor> VellDeviceStatus::GetTempParam() const
{
    return Detail::ChildAs<TempLevelSensor>(*this, tempLevelNumber_);
}
} // namespace VellExtension
