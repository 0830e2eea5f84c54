// The GET and DELETE tables of the "ntal" face (see NTALRoutes.h).

#include "NTALRoutes.h"

#include <NTAL/Adapter/TolvoModelAdapter.h>
#include <NTAL/Base/INTALServices.h>
#include <NTAL/Configuration/NeskConfiguration.h>
#include <NTAL/Face/NTALNetworkSettings.h>
#include <NTAL/Face/NTAdaptationLayer.h>

#include <BuildVersion.h>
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
    if (format == "default")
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
    auto project = layer.GetServices().GetProjectManager().GetName();
    auto filename = layer.GetConfiguration()->GetFileName();
    if (project == kUntitled)
    {
        project.clear();
        filename.clear();
    }
    return AnswerJSON({{"filename", filename}, {"project", project}});
}

Common::RequestResult GetFrameList(NTAdaptationLayer& layer, Request const&)
{
    return AnswerJSON(layer.GetModelAdapter()->GetFrameList());
}

Common::RequestResult GetFrame(NTAdaptationLayer& layer, Request const& request)
{
    return AnswerJSON(layer.GetModelAdapter()->GetFrame(request.Found()));
}

Common::RequestResult GetFrameChannels(NTAdaptationLayer& layer, Request const& request)
{
    return AnswerJSON(layer.GetModelAdapter()->GetFrameChannels(request.Segment("frame")));
}

Common::RequestResult GetFrameChannel(NTAdaptationLayer& layer, Request const& request)
{
    return AnswerJSON(layer.GetModelAdapter()->GetFrameChannel(request.Found(), request.Segment("channel")));
}

Common::RequestResult GetChannelList(NTAdaptationLayer& layer, Request const&)
{
    return AnswerJSON(layer.GetModelAdapter()->GetChannelList());
}

Common::RequestResult GetChannel(NTAdaptationLayer& layer, Request const& request)
{
    return AnswerJSON(layer.GetModelAdapter()->GetChannel(request.Found(), request.Segment("channel")));
}

template <TolvoModelAdapter::SweepView view>
Common::RequestResult GetImpedances(NTAdaptationLayer& layer, Request const& request)
{
    return AnswerJSON(layer.GetModelAdapter()->GetImpedances(request.Segment("channel"), view));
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
    layer.GetModelAdapter()->DeleteFrame(request.Found());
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

// GET, first match serves:
//   ""                                    not served
//   api/version, api/session_info, api/project_status,
//   api/vell_discovery_settings, api/system, api/all_frames_are_synced,
//   api/export_impedance_sweeps           their answers
//   api/**                                not served
//   settings/1/**                         the project's and the file's name
//   settings/**                           not served
//   frames                                every frame's document
//   frames/{frame}                        the frame's document
//   frames/{frame}/channels               its channels' documents
//   frames/{frame}/channels/{channel}/**  one of its own channels; further
//                                         segments unread
//   frames/**                             not found
//   channels                              every frame's channels' documents
//   channels/{channel}/**                 a channel of any frame; further
//                                         segments unread
//   impedances/{channel}                  the latest sweep's resistances
//   impedances/{channel}/all/**           every sweep; further segments unread
//   impedances/{channel}/**               no sweeps, for a channel that exists
//   impedances                            not found
//   **                                    the configuration's node
constexpr std::array kGetRoutes{
    Route{"", Waits::Nothing, NotServed},
    Route{"api/version", Waits::Nothing, GetVersion},
    Route{"api/session_info", Waits::Nothing, GetSessionInfo},
    Route{"api/project_status", Waits::Nothing, GetProjectStatus},
    Route{"api/vell_discovery_settings", Waits::ProjectChange, GetDiscoverySettings},
    Route{"api/system", Waits::ProjectChange, GetSystem},
    Route{"api/all_frames_are_synced", Waits::LookUp, GetAllFramesAreSynced},
    Route{"api/export_impedance_sweeps", Waits::LookUp, ExportImpedanceSweeps},
    Route{"api/**", Waits::Nothing, NotServed},
    Route{"settings/1/**", Waits::Nothing, GetSettings},
    Route{"settings/**", Waits::Nothing, NotServed},
    Route{"frames", Waits::LookUp, GetFrameList},
    Route{"frames/{frame}", Waits::Device, GetFrame, FrameNamed},
    Route{"frames/{frame}/channels", Waits::LookUp, GetFrameChannels},
    Route{"frames/{frame}/channels/{channel}/**", Waits::Device, GetFrameChannel, FrameNamed},
    Route{"frames/**", Waits::Nothing, NotFound},
    Route{"channels", Waits::LookUp, GetChannelList},
    Route{"channels/{channel}/**", Waits::Device, GetChannel, ChannelNamed},
    Route{"impedances/{channel}", Waits::LookUp, GetImpedances<TolvoModelAdapter::SweepView::Latest>},
    Route{"impedances/{channel}/all/**", Waits::LookUp, GetImpedances<TolvoModelAdapter::SweepView::All>},
    Route{"impedances/{channel}/**", Waits::LookUp, GetImpedances<TolvoModelAdapter::SweepView::None>},
    Route{"impedances", Waits::Nothing, NotFound},
    Route{"**", Waits::Nothing, GetConfiguration},
};

// DELETE, first match serves:
//   frames/{frame}     the frame (its device is no longer managed)
//   api/system/**      back to the project as last recalled
//   api/**             not served
//   **                 the configuration's node
constexpr std::array kDeleteRoutes{
    Route{"frames/{frame}", Waits::Device, DeleteFrame, FrameNamed},
    Route{"api/system/**", Waits::ProjectChange, DeleteSystem},
    Route{"api/**", Waits::Nothing, NotServed},
    Route{"**", Waits::Nothing, DeleteConfiguration},
};
static_assert(FindsWhatItWaitsFor(kGetRoutes) && FindsWhatItWaitsFor(kDeleteRoutes));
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
