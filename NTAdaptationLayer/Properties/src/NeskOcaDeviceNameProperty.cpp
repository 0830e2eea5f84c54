#include <NTAL/Properties/NeskOcaDeviceNameProperty.h>

#include <NTAL/Base/INTALFrame.h>

#include <NTAL/Properties/Detail/NeskOcaJSONRules.h>

#include <OCAModel/IOcaDeviceManager.h>
#include <OCAModel/OcaStatus.h>

#include <nlohmann/json.hpp>

namespace NTAL
{
// Reads the name from the device manager and falls back to "<ID>", built from the frame's device
// ID, when the read fails; the result is JSON null when the frame is gone.
nlohmann::json NeskOcaDeviceNameProperty::ToJSON() const
{
    auto const frame = frame_.lock();
    if (!frame)
    {
        return nullptr;
    }
    auto const manager = LockInterface<OCAModel::IOcaDeviceManager>();
    std::string name;
    if (manager->GetDeviceName(name) != OCAModel::OcaStatusCode::OK)
    {
        name = "<" + frame->GetDeviceID().ToString() + ">";
    }
    return Detail::Member(GetName(), name);
}

// The document must be an object holding the key; the value then goes through the text rule, so a
// non-string is refused before SetDeviceName is called.
void NeskOcaDeviceNameProperty::FromJSON(nlohmann::json const& document)
{
    if (!document.is_object() || !document.contains(GetName()))
    {
        Fail(MissingObjectText);
    }
    auto const manager = LockInterface<OCAModel::IOcaDeviceManager>();
    if (manager->SetDeviceName(Detail::TextRule(GetName(), document.at(GetName()))) != OCAModel::OcaStatusCode::OK)
    {
        Fail("Failed to update device name");
    }
}
} // namespace NTAL
