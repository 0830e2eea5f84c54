#pragma once

// "Dev.Selected": whether this amplifier is the selected frame, as an
// OcaBooleanActuator (5.1, false at first, counting as initialized). A
// client's SetSetting stores the value (an event when it changed) and always
// schedules a write: 115 with 1 to select the frame, 0 to deselect it.
//
// The frames report their selection: the extension root tells every device
// (SelectedStatusUpdate, through the device instance on the network's
// frame-event thread), the reporting frame's with the value it reported and
// every other with 0. The report is kept in an atomic and a read scheduled;
// the next read adopts it, but only while the device allows transfers (else
// it keeps its setting). The read sends nothing.
//
// Stored form: the worker's {"Label"} plus "Selected"; a recall takes the
// label and the setting and writes it to the amplifier. Two selection items
// are equal when their settings are; the label is not compared. Used under
// the device's lock, except the atomic report.

#include <VellExtension/Items/IVellSelectedStatusListener.h>
#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaBooleanActuator.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace VellExtension
{
class VellSelectFrame : public VellItemWorker<OCAModel::IOcaBooleanActuator>, public IVellSelectedStatusListener
{
public:
    VellSelectFrame(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                    IVellDeviceInstance& device);
    ~VellSelectFrame() override;

    // IVellItem
    bool Equals(IVellItem const& other) const override;
    nlohmann::json SerializeItem() const override;
    // Library type errors for a document that is no object or a "Selected"
    // that is not a boolean; without "Selected" the setting stays.
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferFromPhysical() override;
    void TransferToPhysical() override;

    OCAModel::OcaStatus SetSetting(bool const& setting) override;
    OCAModel::OcaStatus GetSetting(bool& setting) const override;

    // IVellSelectedStatusListener
    void SelectedStatusUpdate(std::uint32_t status) override;

private:
    VellProperty<bool> setting_;
    std::atomic<bool> reportedSelection_{false};
};
} // namespace VellExtension
