// What a request of the "ntal" face may wait for, by its row (see
// NTALRoutes.h).

#include "NTALRoutes.h"

#include <NTAL/Adapter/TolvoModelAdapter.h>
#include <NTAL/Face/NTAdaptationLayer.h>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

namespace NTAL::Routes
{
namespace
{
using nlohmann::json;

// The device of the frame or channel a subscription body names.
std::optional<Common::DeviceID> DeviceOfSubject(TolvoModelAdapter const& adapter, std::string const& body)
{
    auto const subject = TolvoModelAdapter::ParseRequestBody(body);
    auto const type = subject.is_object() ? subject.value("type", json()) : json();
    if (type == "frames")
    {
        return adapter.DeviceOfFrame(ReadIDAsString(subject));
    }
    if (type == "channels")
    {
        return adapter.DeviceOfChannel(ReadIDAsString(subject));
    }
    return std::nullopt;
}

// The device of the channel that a channel document, held as a JSON string
// in the body, names by "device_id".
std::optional<Common::DeviceID> DeviceOfChannelInBody(TolvoModelAdapter const& adapter, std::string const& body)
{
    auto const document = TolvoModelAdapter::ParseRequestBody(
        TolvoModelAdapter::ParseRequestBody(body).get_ref<std::string const&>());
    return adapter.DeviceOfChannel(document.at("device_id").get_ref<std::string const&>());
}

std::optional<Common::DeviceID> DeviceOf(Waits waits, TolvoModelAdapter const& adapter, Request const& request)
{
    switch (waits)
    {
    case Waits::Frame:
        return adapter.DeviceOfFrame(request.Segment("frame"));
    case Waits::Channel:
        return adapter.DeviceOfChannel(request.Segment("channel"));
    case Waits::ChannelInBody:
        return DeviceOfChannelInBody(adapter, request.body);
    case Waits::SubjectInBody:
        return DeviceOfSubject(adapter, request.body);
    default:
        return std::nullopt;
    }
}
} // namespace

Common::RequestKeys KeysOf(Route const& route, NTAdaptationLayer& layer, Request const& request)
{
    switch (route.waits)
    {
    case Waits::Nothing:
        return {};
    case Waits::LayerRun:
        return {Common::RequestKeyOf::LayerRun()};
    case Waits::ProjectChange:
        return {Common::RequestKeyOf::ProjectChange(), Common::RequestKeyOf::LayerRun()};
    default:
        break;
    }
    Common::RequestKeys keys{Common::RequestKeyOf::LayerLookUp()};
    try
    {
        if (auto const device = DeviceOf(route.waits, *layer.GetModelAdapter(), request))
        {
            keys.push_back(Common::RequestKeyOf::Device(*device));
        }
    }
    catch (std::exception const&)
    {
        // A body or ID that names nothing: the row refuses it without
        // waiting for a device.
    }
    return keys;
}
} // namespace NTAL::Routes
