#pragma once

// The last impedance sweep of one amplifier channel: 149 points of magnitude
// (ohms) and phase (degrees) over a fixed table of frequencies, the first
// point the DC resistance at 0 Hz with phase 0. The data are valid when both
// vectors hold exactly 149 points. A valid sweep whose mean magnitude is
// above 80 ohms shows no load: it is offered as OverRange without a reading.
//
// Reading. A read is one request per chunk of 40 points (380, answered by
// 381, token 0), each carrying the channel and the chunk's offset; every
// chunk but the last schedules the item again. A reply that says the
// amplifier holds no result ends the read and keeps the data as they are. A
// chunk that echoes another offset than asked, or reports a total that no
// sweep has (below 0 or above 148 points besides the 0 Hz one), fails the
// read as a failed transfer; the points read so far stay (not valid) and the
// next read starts at offset 0. A total not above a chunk's offset ends the
// read with that chunk, so no read asks for more than four chunks.
//
// Listeners registered with RegisterOnDataValid are called once each when a
// read completes with valid data, in the order they came, and then dropped:
// a listener registered later waits for the next valid sweep.
//
// Stored form: the worker's {"Label"} plus "ImpSweepResistances" and
// "ImpSweepPhases" (arrays of numbers; a non-finite value is written as null
// and read back as not-a-number, so a stored sweep keeps its points). A
// recalled 149-point sweep is valid at once; the recall also schedules a
// read, which replaces it only when the amplifier holds a result. A missing
// key keeps the points held; a key that is not an array of numbers fails with
// the JSON library's type error and changes neither vector.
//
// No lock of its own: every call holds the device's lock, and listeners run
// inside the reply handler on the update worker.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Messages/ImpedanceSweepMessages.h>

#include <OCAModel/IOcaVellImpedanceSweepDataSensor.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace VellExtension
{
// The sweep's frequencies in Hz, 0 Hz first; shared by every sensor.
std::vector<float> const& ImpedanceSweepFrequencies();

class VellImpedanceSweepDataSensor : public BaseVellAmpChannelItem,
                                     public VellItemWorker<OCAModel::IOcaVellImpedanceSweepDataSensor>
{
public:
    static constexpr std::size_t PointCount = 149;
    // Points a reply may report, the 0 Hz point not counted.
    static constexpr std::int32_t MaxReportedPoints = PointCount - 1;
    static constexpr double NoLoadMeanOhms = 80.0;

    using DataValidListener = std::function<void()>;

    VellImpedanceSweepDataSensor(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                 IVellDeviceInstance& device, short channel);
    ~VellImpedanceSweepDataSensor() override;

    // IVellItem
    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferFromPhysical() override;
    void TransferToPhysical() override;

    // IOcaVellImpedanceSweepDataSensor: Unknown while not valid, OverRange
    // for no load, else Valid; the reading only when Valid (else 10).
    OCAModel::OcaStatus GetReadingState(OCAModel::OcaSensorReadingState& state) const override;
    OCAModel::OcaStatus GetReading(std::vector<float>& resistances, std::vector<float>& phases,
                                   std::vector<float>& frequencies) const override;

    bool IsDataValid() const;
    bool IsDataNoLoad() const;
    // Empties the data; listeners stay.
    void OnNewMeasurementStarted();
    void RegisterOnDataValid(DataValidListener listener);
    void NotifyOnDataValidListeners();
    // Appends the chunk's points from `offset` up to `total`, at most 40
    // (none when the total is not above the offset); Complete when they
    // reach the total.
    MultiMessageStatus AppendImpSweepDataFromMessageData(long long offset, long long total, float const* reals,
                                                         float const* imaginaries);

    std::vector<float> const& GetResistances() const { return resistances_; }
    std::vector<float> const& GetPhases() const { return phases_; }

private:
    MultiMessageStatus HandleChunk(MSG_SetImpedanceSweepResult const& reply, unsigned long long* offset);

    std::vector<float> resistances_;
    std::vector<float> phases_;
    std::vector<DataValidListener> listeners_;
};
} // namespace VellExtension
