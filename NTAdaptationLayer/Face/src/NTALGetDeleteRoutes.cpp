// The GET and DELETE tables of the "ntal" face (see NTALRoutes.h).

#include "NTALRoutes.h"

#include <NTAL/Adapter/TolvoModelAdapter.h>
#include <NTAL/Configuration/NeskConfiguration.h>
#include <NTAL/Face/NTALNetworkSettings.h>
#include <NTAL/Face/NTAdaptationLayer.h>

#include <BuildVersion.h>
#include <Common/BackendInstance.h>
#include <Common/IProjectManager.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace NTAL::Routes
{
namespace
{
using nlohmann::json;

// The project name of a project never named.
constexpr char const* kUntitled = "Untitled";

Common::RequestResult GetVersion(NTAdaptationLayer&, Request const&)
{
    return AnswerJSON({{"build_version", Common::kBuildVersionText}});
}

Common::RequestResult GetSessionInfo(NTAdaptationLayer& layer, Request const&)
{
    return AnswerJSON({{"user_id", layer.GetSessionInfo().GetUserID()}});
}

Common::RequestResult GetProjectStatus(NTAdaptationLayer& layer, Request const&)
{
    return AnswerJSON({{"project_dirty", layer.IsProjectDirty()}});
}

Common::RequestResult GetDiscoverySettings(NTAdaptationLayer& layer, Request const&)
{
    return AnswerJSON(NetworkSettingsToJSON(layer.GetVellDiscoverySettings()));
}

Common::RequestResult GetSystem(NTAdaptationLayer& layer, Request const& request)
{
    auto const format = FormatOf(request);
    if (format.empty() || format == "default")
    {
        return layer.StoreSystem();
    }
    // A store in the older product's format is not offered.
    return Common::ResultCode::Only(format == "legacy" ? Common::ResultCode::NotAllowed : Common::ResultCode::NotFound);
}

Common::RequestResult GetAllFramesAreSynced(NTAdaptationLayer& layer, Request const&)
{
    return AnswerJSON({{"all_frames_are_synced", layer.GetModelAdapter()->AreAllFramesSynced()}});
}

Common::RequestResult ExportImpedanceSweeps(NTAdaptationLayer& layer, Request const&)
{
    return {Common::ResultCode::Done, layer.GetModelAdapter()->ExportImpedanceSweeps(),
            {{"Content-Type", "text/csv;charset=utf-8"}}};
}

Common::RequestResult GetSettings(NTAdaptationLayer& layer, Request const&)
{
    auto project = Common::GetProjectManager()->GetName();
    auto filename = layer.GetConfiguration()->GetFileName();
    if (project == kUntitled)
    {
        project.clear();
        filename.clear();
    }
    return AnswerJSON({{"filename", filename}, {"project", project}});
}

Common::RequestResult GetFrames(NTAdaptationLayer& layer, Request const& request)
{
    return AnswerJSON(layer.GetModelAdapter()->GetFrames(request.path));
}

Common::RequestResult GetChannels(NTAdaptationLayer& layer, Request const& request)
{
    return AnswerJSON(layer.GetModelAdapter()->GetChannels(request.path));
}

Common::RequestResult GetImpedances(NTAdaptationLayer& layer, Request const& request)
{
    return AnswerJSON(layer.GetModelAdapter()->GetImpedances(request.path));
}

// The configuration's node at the path, filtered by the query when it has
// one; the filter is sorted by key, so which failure a bad filter reports
// does not depend on the order of the query.
Common::RequestResult GetConfiguration(NTAdaptationLayer& layer, Request const& request)
{
    auto const& configuration = *layer.GetConfiguration();
    if (request.query.empty())
    {
        return Answer(configuration.GetChildJSONObject(request.path));
    }
    NeskConfiguration::Filter filter(request.query.begin(), request.query.end());
    std::sort(filter.begin(), filter.end());
    return Answer(configuration.GetChildJSONObject(request.path, filter));
}

Common::RequestResult DeleteFrame(NTAdaptationLayer& layer, Request const& request)
{
    bool const before = layer.IsProjectDirty();
    auto const& adapter = layer.GetModelAdapter();
    adapter->DeleteFrame({request.path[1]});
    bool const after = layer.IsProjectDirty();
    if (after != before)
    {
        adapter->PublishProjectState(after);
    }
    return Answer("{}");
}

Common::RequestResult DeleteSystem(NTAdaptationLayer& layer, Request const&)
{
    return layer.ResetSystem();
}

Common::RequestResult DeleteConfiguration(NTAdaptationLayer& layer, Request const& request)
{
    layer.GetConfiguration()->DeleteChildJSONObject(request.path);
    return Answer("{}");
}

constexpr std::array kGetRoutes{
    Route{"", NotServed},
    Route{"api/version", GetVersion},
    Route{"api/session_info", GetSessionInfo},
    Route{"api/project_status", GetProjectStatus},
    Route{"api/vell_discovery_settings", GetDiscoverySettings},
    Route{"api/system", GetSystem},
    Route{"api/all_frames_are_synced", GetAllFramesAreSynced},
    Route{"api/export_impedance_sweeps", ExportImpedanceSweeps},
    Route{"api/**", NotServed},
    Route{"settings/1/**", GetSettings},
    Route{"settings/**", NotServed},
    Route{"frames/**", GetFrames},
    Route{"channels/**", GetChannels},
    Route{"impedances/**", GetImpedances},
    Route{"**", GetConfiguration},
};

constexpr std::array kDeleteRoutes{
    Route{"frames/*", DeleteFrame},
    Route{"api/system/**", DeleteSystem},
    Route{"api/**", NotServed},
    Route{"**", DeleteConfiguration},
};
} // namespace

Table GetRoutes()
{
    return kGetRoutes;
}

Table DeleteRoutes()
{
    return kDeleteRoutes;
}
} // namespace NTAL::Routes
