// The PUT and POST tables of the "ntal" face (see NTALRoutes.h).

#include "NTALRoutes.h"

#include <NTAL/Adapter/TolvoModelAdapter.h>
#include <NTAL/Base/INTALServices.h>
#include <NTAL/Base/MemberRefusal.h>
#include <NTAL/Base/RequestExceptions.h>
#include <NTAL/Configuration/NeskConfiguration.h>
#include <NTAL/Face/NTALNetworkSettings.h>
#include <NTAL/Face/NTAdaptationLayer.h>

#include <Common/IProjectManager.h>
#include <Common/XMLReader.h>
#include <Logger/ParseJSON.h>
#include <Serialization/JSONText.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>

namespace NTAL
{
std::string ReadIDAsString(nlohmann::json const& body)
{
    auto const found = body.is_object() ? body.find("id") : body.end();
    if (found == body.end())
    {
        return {};
    }
    if (found->is_string())
    {
        return found->get<std::string>();
    }
    if (found->is_number())
    {
        try
        {
            return std::to_string(Serialization::GetNumber<std::int32_t>(*found));
        }
        catch (nlohmann::json::type_error const&)
        {
            RefuseMember("id", "a string, or a number within the range of a 32-bit integer", *found);
        }
    }
    return {};
}
} // namespace NTAL

namespace NTAL::Routes
{
namespace
{
using nlohmann::json;

json ParseBody(Request const& request)
{
    return TolvoModelAdapter::ParseRequestBody(request.body);
}

// settings/1 of either verb: the configuration's file name and the project's
// name, each when the body has it; the body is the answer. Both are read
// before either changes. The project name goes into every stored package's
// header: one XML cannot hold would make the package unreadable.
Common::RequestResult ChangeSettings(NTAdaptationLayer& layer, Request const& request)
{
    auto const body = ParseBody(request);
    auto const* const filename = FindTextMember(body, "filename");
    auto const* const project = FindTextMember(body, "project");
    if (project != nullptr && !Common::IsXMLText(*project))
    {
        RefuseMember("project", "text without control characters (but tab, line feed and carriage return), "
                                "U+FFFE or U+FFFF",
                     body.at("project"));
    }
    if (filename != nullptr)
    {
        layer.GetConfiguration()->SetFileName(*filename);
    }
    if (project != nullptr)
    {
        layer.GetServices().GetProjectManager().SetName(*project);
    }
    return AnswerJSON(body);
}

// The configuration's own rows (the last of each table).
template <std::string (NeskConfiguration::*change)(NeskConfiguration::Path const&, std::string const&)>
Common::RequestResult ChangeConfiguration(NTAdaptationLayer& layer, Request const& request)
{
    auto& configuration = *layer.GetConfiguration();
    return Answer((configuration.*change)(request.path, request.body));
}

Common::RequestResult PutFrame(NTAdaptationLayer& layer, Request const& request)
{
    return AnswerJSON(layer.GetModelAdapter()->PutFrame(request.Found(), request.body));
}

// Below a frame or not, the channel wherever it is: the frame ID plays no
// part.
Common::RequestResult PutChannel(NTAdaptationLayer& layer, Request const& request)
{
    return AnswerJSON(
        layer.GetModelAdapter()->PutChannel(request.Found(), request.Segment("channel"), request.body));
}

// The stored value goes out as a ui-states event; no project state.
Common::RequestResult PutUiStates(NTAdaptationLayer& layer, Request const& request)
{
    auto& configuration = *layer.GetConfiguration();
    auto answer = configuration.PutChildJSONObject(request.path, request.body);
    json stored;
    try
    {
        stored = Serialization::ParseJSON(configuration.GetChildJSONObject(request.path));
    }
    catch (json::parse_error const&)
    {
        throw InternalErrorException("Unable to parse ui_states");
    }
    layer.GetModelAdapter()->PublishUIStateEvent(stored);
    return Answer(std::move(answer));
}

// A subscription: "type" (text), "attr" (text; none, null or empty is the
// empty text) and the ID; a type other than frames or channels subscribes
// nothing.
struct Subscription
{
    std::string type;
    std::string attribute;
    std::string id;
};

Subscription ReadSubscription(json const& body)
{
    if (!body.is_object())
    {
        RefuseBody("an object", body);
    }
    Subscription subscription{RequiredTextMember(body, "type"), {}, ReadIDAsString(body)};
    auto const attribute = body.find("attr");
    bool const none = attribute == body.end() || attribute->is_null() ||
                      ((attribute->is_object() || attribute->is_array()) && attribute->empty());
    if (!none)
    {
        subscription.attribute = RequiredTextMember(body, "attr");
    }
    return subscription;
}

// The frame or channel a subscription names; nothing for another type or an
// unknown ID.
TolvoModelAdapter::FrameChannel SubjectOf(NTAdaptationLayer& layer, Request const& request)
{
    auto const subscription = ReadSubscription(ParseBody(request));
    auto& adapter = *layer.GetModelAdapter();
    if (subscription.type == "frames")
    {
        return adapter.FindFrameToSubscribe(subscription.id);
    }
    if (subscription.type == "channels")
    {
        return adapter.FindChannelToSubscribe(subscription.id);
    }
    return {};
}

using SubscribeCall = void (TolvoModelAdapter::*)(TolvoModelAdapter::FrameChannel const&, std::string const&);

template <SubscribeCall change>
Common::RequestResult Subscribe(NTAdaptationLayer& layer, Request const& request)
{
    auto const subscription = ReadSubscription(ParseBody(request));
    ((*layer.GetModelAdapter()).*change)(request.Found(), subscription.attribute);
    return Answer("{}");
}

// A job's body: an object.
json ParseJobBody(Request const& request)
{
    auto body = ParseBody(request);
    if (!body.is_object())
    {
        RefuseBody("an object", body);
    }
    return body;
}

// The next job ID in place of any "id" of the body, which must be an object.
Common::RequestResult RegisterJob(NTAdaptationLayer&, Request const& request)
{
    auto body = ParseJobBody(request);
    body["id"] = TolvoModelAdapter::RegisterJob();
    return AnswerJSON(body);
}

// A job about one frame's amplifier waits for that frame's device, in steps;
// any other job, or a body that is no job, waits as a change of the project
// does.
Waits JobWaits(Request const& request)
{
    try
    {
        return TolvoModelAdapter::IsOneFrameJob(ParseBody(request)) ? Waits::Device : Waits::ProjectChange;
    }
    catch (std::exception const&)
    {
        return Waits::ProjectChange;
    }
}

// The frame a job about one frame's amplifier names.
TolvoModelAdapter::FrameChannel JobFrame(NTAdaptationLayer& layer, Request const& request)
{
    return layer.GetModelAdapter()->LookUpJobFrame(ParseJobBody(request));
}

// The job runs to its end inside the request; its outcome goes to the event
// stream, the answer only echoes the body. A factory reset's wait for the
// amplifier's completion is a step of its own, under its reset-wait key.
Common::RequestResult StartJob(NTAdaptationLayer& layer, Request const& request)
{
    auto body = ParseJobBody(request);
    auto const job = body;
    auto& echo = body.get_ref<json::object_t&>();
    echo["status"] = "done";
    echo["type"] = "requests";
    auto& adapter = *layer.GetModelAdapter();
    if (request.found == nullptr)
    {
        adapter.StartJob(request.body);
        return AnswerJSON(body);
    }
    auto const& found = request.Found();
    if (auto wait = adapter.RunFrameJob(found, job))
    {
        request.Then({Common::RequestKeyOf::ResetWait(found.frame->GetDeviceID())},
                     [wait = std::move(wait), answer = AnswerJSON(body)] {
                         wait();
                         return answer;
                     });
    }
    return AnswerJSON(body);
}

// POST api/system by its "format": the package of this system ("default",
// also when the key is absent) or the older product's project file
// ("legacy"); another format, an empty one included, is not a project this
// row reads.
struct RecallFormat
{
    std::string_view format;
    Common::RequestResult (NTAdaptationLayer::*recall)(std::string const&);
};

constexpr std::array kRecallFormats{
    RecallFormat{"default", &NTAdaptationLayer::RecallSystem},
    RecallFormat{"legacy", &NTAdaptationLayer::RecallLegacySystem},
};

Common::RequestResult PostSystem(NTAdaptationLayer& layer, Request const& request)
{
    auto const format = FormatOf(request);
    auto const found = std::ranges::find(kRecallFormats, format, &RecallFormat::format);
    if (found == kRecallFormats.end())
    {
        return Common::ResultCode::Only(Common::ResultCode::NotFound);
    }
    return (layer.*found->recall)(request.body);
}

// An empty selection changes nothing.
Common::RequestResult PostDiscoverySettings(NTAdaptationLayer& layer, Request const& request)
{
    auto const settings = NetworkSettingsFromJSON(ParseBody(request));
    if (!settings.network.empty())
    {
        layer.ApplyVellDiscoverySettings(settings);
    }
    return Answer("{}");
}

Common::RequestResult PostFrame(NTAdaptationLayer& layer, Request const& request)
{
    return AnswerJSON(layer.GetModelAdapter()->PostFrame(ParseBody(request)));
}

// The body is a JSON string whose text is the channel's document.
json PostedChannelDocument(Request const& request)
{
    auto const body = ParseBody(request);
    if (!body.is_string())
    {
        RefuseBody("a string holding the channel's document", body);
    }
    return TolvoModelAdapter::ParseRequestBody(body.get_ref<std::string const&>());
}

// The channel the posted document's "device_id" names.
TolvoModelAdapter::FrameChannel PostedChannel(NTAdaptationLayer& layer, Request const& request)
{
    return layer.GetModelAdapter()->LookUpChannel(TolvoModelAdapter::PostedChannelID(PostedChannelDocument(request)));
}

Common::RequestResult PostChannel(NTAdaptationLayer& layer, Request const& request)
{
    return AnswerJSON(layer.GetModelAdapter()->PostChannel(request.Found(), PostedChannelDocument(request)));
}

// PUT, first match serves:
//   ""                            not served
//   settings/1/**                 the file's and the project's name
//   settings/**                   not served
//   frames/{frame}                the frame's keys
//   frames/*/channels/{channel}   the channel's keys, wherever it is
//   frames/**                     not served
//   channels/{channel}            the channel's keys
//   channels/**                   not served
//   ui_states/**                  the configuration's node, sent as an event
//   **                            the configuration's node
constexpr std::array kPutRoutes{
    Route{"", Waits::Nothing, NotServed},
    Route{"settings/1/**", Waits::Nothing, ChangeSettings},
    Route{"settings/**", Waits::Nothing, NotServed},
    Route{"frames/{frame}", Waits::Device, PutFrame, FrameNamed},
    Route{"frames/*/channels/{channel}", Waits::Device, PutChannel, ChannelNamed},
    Route{"frames/**", Waits::Nothing, NotServed},
    Route{"channels/{channel}", Waits::Device, PutChannel, ChannelNamed},
    Route{"channels/**", Waits::Nothing, NotServed},
    Route{"ui_states/**", Waits::Nothing, PutUiStates},
    Route{"**", Waits::Nothing, ChangeConfiguration<&NeskConfiguration::PutChildJSONObject>},
};

// POST, first match serves:
//   api/subscribe, api/unsubscribe  a frame's or channel's key, by the body
//   api/job/register                a job ID
//   api/job/start                   the job, run to its end: about one
//                                   frame's amplifier (its frame's key,
//                                   by the body), else a change
//   api/system                      a project recalled, by "format"
//   api/vell_discovery_settings/**  the extension's network
//   api/**                          not served
//   settings/1/**                   the file's and the project's name
//   settings/**                     not served
//   frames                          an offline frame
//   channels                        the channel the body names
//   **                              a new item of the configuration's node
constexpr std::array kPostRoutes{
    Route{"api/subscribe", Waits::Device, Subscribe<&TolvoModelAdapter::Subscribe>, SubjectOf},
    Route{"api/unsubscribe", Waits::Device, Subscribe<&TolvoModelAdapter::Unsubscribe>, SubjectOf},
    Route{"api/job/register", Waits::Nothing, RegisterJob},
    Route{"api/job/start", Waits::ProjectChange, StartJob, JobFrame, JobWaits},
    Route{"api/system", Waits::ProjectChange, PostSystem},
    Route{"api/vell_discovery_settings/**", Waits::ProjectChange, PostDiscoverySettings},
    Route{"api/**", Waits::Nothing, NotServed},
    Route{"settings/1/**", Waits::Nothing, ChangeSettings},
    Route{"settings/**", Waits::Nothing, NotServed},
    Route{"frames", Waits::LayerRun, PostFrame},
    Route{"channels", Waits::Device, PostChannel, PostedChannel},
    Route{"**", Waits::Nothing, ChangeConfiguration<&NeskConfiguration::PostChildJSONObject>},
};
static_assert(FindsWhatItWaitsFor(kPutRoutes) && FindsWhatItWaitsFor(kPostRoutes));
} // namespace

Table PutRoutes()
{
    return kPutRoutes;
}

Table PostRoutes()
{
    return kPostRoutes;
}
} // namespace NTAL::Routes
