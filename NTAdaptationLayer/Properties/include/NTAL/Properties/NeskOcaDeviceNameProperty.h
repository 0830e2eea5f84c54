#pragma once

// The device name of a frame, bound to its device manager
// (IOcaDeviceManager). It holds the frame weakly, for the fallback name.
//
// ToJSON: null when the frame has gone; otherwise {key: name}, where name is
// GetDeviceName's text, or "<" + the frame's device ID + ">" when that read
// answers a non-zero status. A missing device manager throws "This property
// does not exist.".
// FromJSON: the document must hold the key (else "This property does not
// exist.", before the device manager is touched); the value must be a JSON
// string (else the JSON library's type error); SetDeviceName answering a
// non-zero status throws "Failed to update device name".

#include <NTAL/Properties/NeskOcaProperty.h>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

namespace NTAL
{
class INTALFrame;

class NeskOcaDeviceNameProperty : public NeskOcaProperty
{
public:
    NeskOcaDeviceNameProperty(std::string name, std::weak_ptr<OCAModel::IOcaRoot> object,
                              std::weak_ptr<INTALFrame> frame)
        : NeskOcaProperty(std::move(name), std::move(object)), frame_(std::move(frame))
    {
    }

    nlohmann::json ToJSON() const override;
    void FromJSON(nlohmann::json const& document) override;

private:
    std::weak_ptr<INTALFrame> const frame_;
};
} // namespace NTAL
