// The routes below "components": the loaded components, their settings,
// loading a component by name and unloading one. A component is named by the
// name the project manager reports, compared byte for byte. Loading a
// component and changing its settings hold the project, as unloading one
// does: each lies wholly before or after a recall.

#include <BackendAPI/API.h>

#include "Services.h"

#include <Serialization/JSONText.h>

#include <Common/IProjectManager.h>
#include <Common/ISystemComponent.h>
#include <Common/ProjectStoreRecallException.h>
#include <Common/ResultCodes.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace BackendAPI
{
namespace
{
std::string SettingsText(Common::ISystemComponent const& component)
{
    std::vector<std::uint8_t> const settings = component.StoreSettings();
    return std::string(settings.begin(), settings.end());
}
} // namespace

Common::RequestResult API::GetComponents()
{
    nlohmann::json names = nlohmann::json::array();
    for (std::string const& name : Detail::ProjectManager().GetComponentNames())
    {
        names.push_back(name);
    }
    return Common::RequestResult{Common::ResultCode::Done, Serialization::DumpJSON(names), {}};
}

std::shared_ptr<Common::ISystemComponent> API::FindComponent(std::string const& name)
{
    Common::IProjectManager& projects = Detail::ProjectManager();
    std::vector<std::string> const names = projects.GetComponentNames();
    if (std::find(names.begin(), names.end(), name) == names.end())
    {
        return nullptr;
    }
    return projects.GetComponent(name);
}

Common::RequestResult API::GetComponent(std::string const& name)
{
    std::shared_ptr<Common::ISystemComponent> const component = FindComponent(name);
    if (!component)
    {
        return Common::ResultCode::Only(Common::ResultCode::NotFound);
    }
    nlohmann::json const answer{{"id", component->GetComponentID()}, {"settings", SettingsText(*component)}};
    return Common::RequestResult{Common::ResultCode::Done, Serialization::DumpJSON(answer), {}};
}

Common::RequestResult API::GetComponentSettings(std::string const& name)
{
    std::shared_ptr<Common::ISystemComponent> const component = FindComponent(name);
    if (!component)
    {
        return Common::ResultCode::Only(Common::ResultCode::NotFound);
    }
    return Common::RequestResult{Common::ResultCode::Done, SettingsText(*component), {}};
}

Common::RequestResult API::PutComponentSettings(std::string const& name, std::string const& body)
{
    // Held while the settings go in: a recall meanwhile would unload the
    // component and could have its network started again after that.
    auto const project = Detail::ProjectManager().HoldProject();
    std::shared_ptr<Common::ISystemComponent> const component = FindComponent(name);
    if (!component)
    {
        return Common::ResultCode::Only(Common::ResultCode::NotFound);
    }
    component->RecallSettings(std::vector<std::uint8_t>(body.begin(), body.end()));
    return Common::ResultCode::Only(Common::ResultCode::Done);
}

Common::RequestResult API::PostComponents(std::string const& body)
{
    try
    {
        // Loads the component unless it is loaded already; the reference is
        // not kept. Held, so the load lies wholly before or after a recall.
        auto const project = Detail::ProjectManager().HoldProject();
        if (!Detail::ProjectManager().GetComponent(body))
        {
            return Common::ResultCode::Only(Common::ResultCode::BadRequest);
        }
    }
    catch (Common::ProjectStoreRecallException const&)
    {
        return Common::ResultCode::Only(Common::ResultCode::BadRequest);
    }
    return Common::ResultCode::Only(Common::ResultCode::Done);
}

Common::RequestResult API::DeleteComponent(std::string const& name)
{
    // The project manager looks the component up by its ID (the name it
    // reports) and unloads it in one step: a lookup here first could find a
    // component that a recall unloads before the unload comes.
    try
    {
        Detail::ProjectManager().UnloadComponent(name);
    }
    catch (Common::ComponentNotLoadedException const&)
    {
        return Common::ResultCode::Only(Common::ResultCode::NotFound);
    }
    return Common::ResultCode::Only(Common::ResultCode::Done);
}
} // namespace BackendAPI
