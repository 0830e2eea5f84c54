/*
 * Reports one tone's measured impedance on a channel. Each monitor record schedules a
 * MSG_GetLoadMonReadings request, and the reply's impedance for this tone becomes the reading. A
 * value that is not positive, a refused transfer or an acknowledge reply in place of the readings
 * clears the reading. The stored form adds "ReadImpedance" only while the reading is valid.
 */
#include <VellExtension/Ohmwatch/VellOhmwatchReadImpedance.h>

#include <VellExtension/Items/Detail/StoredValue.h>
#include <VellExtension/Items/VellNetworkErrorException.h>
#include <VellExtension/Messages/AckRecord.h>
#include <VellExtension/Messages/OhmwatchMessages.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <utility>

namespace VellExtension
{
namespace
{
constexpr char const* ReadImpedanceKey = "ReadImpedance";

// Whether the failed reply is the amplifier's acknowledge in place of the
// readings.
bool IsAcknowledge(Vell::Command<MSG_CmdHdr> const& reply)
{
    // An invalid reply, or one too short to hold a header, is treated as a real failure, so
    // OnReadingsFailed throws.
    if (!reply.valid || reply.buffer.size() < sizeof(MSG_CmdHdr))
    {
        return false;
    }
    MSG_CmdHdr header;
    // The header is copied out of the byte buffer instead of being read in place.
    std::memcpy(&header, reply.buffer.data(), sizeof header);
    return header.command == MSG_Ack::Type;
}
} // namespace

VellOhmwatchReadImpedance::VellOhmwatchReadImpedance(std::string const& role, std::uint32_t objectNumber,
                                                     std::uint32_t owner, IVellDeviceInstance& device, short channel,
                                                     VellOhmwatchTone::PilotToneType tone)
    : BaseVellAmpChannelItem(channel), VellNumericalSensor(role, objectNumber, owner, device, MinReading, MaxReading),
      tone_(tone)
{
}

VellOhmwatchReadImpedance::~VellOhmwatchReadImpedance() = default;

nlohmann::json VellOhmwatchReadImpedance::SerializeItem() const
{
    auto stored = VellNumericalSensor::SerializeItem();
    auto state = OCAModel::OcaSensorReadingState::Unknown;
    // Only a valid reading is stored; otherwise the key is left out.
    if (GetReadingState(state) == OCAModel::OcaStatusCode::OK && state == OCAModel::OcaSensorReadingState::Valid)
    {
        float reading = 0.0F;
        float minReading = 0.0F;
        float maxReading = 0.0F;
        ReadReading(reading, minReading, maxReading);
        stored[ReadImpedanceKey] = reading;
    }
    return stored;
}

void VellOhmwatchReadImpedance::DeserializeItem(nlohmann::json const& data)
{
    VellNumericalSensor::DeserializeItem(data);
    float reading = 0.0F;
    // When the key yields no value, the reading is cleared, so a recalled project without a stored
    // measurement shows none.
    if (Detail::ReadStored(data, ReadImpedanceKey, reading))
    {
        SetReadingProperty(reading);
    }
    else
    {
        ClearReadingProperty();
    }
}

void VellOhmwatchReadImpedance::TransferFromPhysical()
{
    // Chooses this tone's slot in the reply's impedance pair.
    auto const place = tone_ == VellOhmwatchTone::Low ? LowTonePlace : HighTonePlace;
    bool const allowed = RequestDataFromPhysicalIfTransferAllowed<MSG_GetLoadMonReadings>(
        0, [this](MSG_GetLoadMonReadings& request) { request.channel = GetChannelIndex(); },
        [this, place](MSG_SetLoadMonReadings const& reply) {
            float const impedance = reply.impedance[place];
            // Also false for NaN: only a positive value is a measurement.
            if (impedance > 0.0F)
            {
                SetReadingProperty(impedance);
            }
            else
            {
                ClearReadingProperty();
            }
        },
        [this](std::string const& text, Vell::Command<MSG_CmdHdr> reply) { OnReadingsFailed(text, std::move(reply)); });
    // When the transfer is not allowed, the reading is cleared so an old measurement is not left
    // on show.
    if (!allowed)
    {
        ClearReadingProperty();
    }
}

void VellOhmwatchReadImpedance::OnReadingsFailed(std::string const& text, Vell::Command<MSG_CmdHdr> reply)
{
    // An acknowledge reply means the amplifier sent no readings, so the reading is cleared instead
    // of raising an error.
    if (IsAcknowledge(reply))
    {
        ClearReadingProperty();
        return;
    }
    ThrowVellNetworkMessageError(text, std::move(reply));
}

void VellOhmwatchReadImpedance::MonitorDataUpdate(tagMonitorData_t const&)
{
    // The record's content is not used; it only schedules a fresh read.
    ScheduleTransferFromPhysical();
}
} // namespace VellExtension
