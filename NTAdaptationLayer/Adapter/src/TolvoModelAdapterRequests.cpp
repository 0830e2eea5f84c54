// The model adapter's REST operations on frames, channels and impedances.

#include <NTAL/Adapter/TolvoModelAdapter.h>

#include "AdapterBoundary.h"
#include "FrameWalk.h"

#include <NTAL/Base/MemberRefusal.h>
#include <NTAL/Base/RequestExceptions.h>
#include <NTAL/Configuration/ImpedanceSweepHistoryReport.h>

#include <Logger/ParseJSON.h>

#include <algorithm>

namespace NTAL
{
namespace
{
using nlohmann::json;
using Detail::AtBoundary;

template <typename Object>
json Documents(std::vector<std::shared_ptr<Object>> const& objects)
{
    json documents = json::array();
    documents.get_ref<json::array_t&>().reserve(objects.size());
    for (auto const& object : objects)
    {
        documents.push_back(object->ToJSON());
    }
    return documents;
}

// Each float widened to double, unrounded.
json Numbers(std::vector<float> const& values)
{
    json numbers = json::array();
    for (float const value : values)
    {
        numbers.push_back(static_cast<double>(value));
    }
    return numbers;
}

// The first sweep of the greatest timestamp.
INeskImpedanceSweepHistoryAccessor::Sweep const* Latest(
    std::vector<INeskImpedanceSweepHistoryAccessor::Sweep> const& sweeps)
{
    INeskImpedanceSweepHistoryAccessor::Sweep const* latest = nullptr;
    for (auto const& sweep : sweeps)
    {
        if (latest == nullptr || sweep.timestamp > latest->timestamp)
        {
            latest = &sweep;
        }
    }
    return latest;
}
// Every sweep's lists, in history order; the timestamp is left out.
json Every(std::vector<INeskImpedanceSweepHistoryAccessor::Sweep> const& sweeps)
{
    json all = json::array();
    for (auto const& sweep : sweeps)
    {
        all.push_back({{"resistances", Numbers(sweep.resistances)},
                       {"phases", Numbers(sweep.phases)},
                       {"frequencies", Numbers(sweep.frequencies)}});
    }
    return all;
}
} // namespace

json TolvoModelAdapter::ParseRequestBody(std::string const& body)
{
    Serialization::JSONLimits limits;
    limits.maxDepth = kBodyMaxDepth;
    return Serialization::ParseJSON(body, limits);
}

json TolvoModelAdapter::GetFrameList()
{
    std::lock_guard lock(*mutex_);
    return AtBoundary([&] {
        json documents = json::array();
        Detail::ForEachFrame(*this, [&](auto const& frame) {
            auto document = frame->ToJSON();
            // Null: the device manager no longer knows the device.
            if (!document.is_null() || !DropIfDeviceGone(frame))
            {
                documents.push_back(std::move(document));
            }
        });
        return documents;
    });
}

json TolvoModelAdapter::GetFrame(std::string const& frameID)
{
    std::lock_guard lock(*mutex_);
    return AtBoundary([&] { return RequireFrame(frameID)->ToJSON(); });
}

json TolvoModelAdapter::GetFrameChannels(std::string const& frameID)
{
    std::lock_guard lock(*mutex_);
    return AtBoundary([&] { return Documents(RequireFrame(frameID)->GetChannels()); });
}

json TolvoModelAdapter::GetFrameChannel(std::string const& frameID, std::string const& channelID)
{
    std::lock_guard lock(*mutex_);
    return AtBoundary([&] {
        auto const channel = FindChannelInList(RequireFrame(frameID)->GetChannels(), channelID);
        if (!channel)
        {
            throw URLNotFoundException();
        }
        return channel->ToJSON();
    });
}

json TolvoModelAdapter::GetChannelList()
{
    std::lock_guard lock(*mutex_);
    return AtBoundary([&] {
        json documents = json::array();
        Detail::ForEachFrame(*this, [&](auto const& frame) {
            // A frame's channels go in whole or not at all.
            for (auto& document : Documents(frame->GetChannels()))
            {
                documents.push_back(std::move(document));
            }
        });
        return documents;
    });
}

json TolvoModelAdapter::GetChannel(std::string const& channelID)
{
    std::lock_guard lock(*mutex_);
    return AtBoundary([&] { return RequireChannel(channelID)->ToJSON(); });
}

json TolvoModelAdapter::GetImpedances(std::string const& channelID, SweepView view)
{
    std::lock_guard lock(*mutex_);
    return AtBoundary([&]() -> json {
        auto const configuration = configuration_.lock();
        if (FindChannel(channelID).expired() || !configuration)
        {
            throw URLNotFoundException();
        }
        auto const sweeps = configuration->GetSweeps(channelID);
        switch (view)
        {
        case SweepView::Latest:
            if (auto const* const latest = Latest(sweeps))
            {
                return Numbers(latest->resistances);
            }
            break;
        case SweepView::All:
            return Every(sweeps);
        case SweepView::None:
            break;
        }
        return json::array();
    });
}

json TolvoModelAdapter::PutFrame(std::string const& frameID, std::string const& body)
{
    std::lock_guard lock(*mutex_);
    return AtBoundary([&] {
        auto const frame = RequireFrame(frameID);
        frame->FromJSON(ParseRequestBody(body));
        return frame->ToJSON();
    });
}

json TolvoModelAdapter::PutChannel(std::string const& channelID, std::string const& body)
{
    std::lock_guard lock(*mutex_);
    return AtBoundary([&] {
        auto const channel = RequireChannel(channelID);
        channel->FromJSON(ParseRequestBody(body));
        return channel->ToJSON();
    });
}

json TolvoModelAdapter::PostChannel(std::string const& body)
{
    std::lock_guard lock(*mutex_);
    return AtBoundary([&] {
        auto const document = ParseRequestBody(body);
        // "device_id" names the channel (a channel ID, not a device's).
        if (!document.is_object())
        {
            RefuseBody("a string holding the channel's document, an object", document);
        }
        auto const channel = RequireChannel(RequiredTextMember(document, "device_id"));
        channel->FromJSON(document);
        return channel->ToJSON();
    });
}

std::string TolvoModelAdapter::ExportImpedanceSweeps()
{
    std::lock_guard lock(*mutex_);
    return AtBoundary([&] {
        auto const configuration = configuration_.lock();
        if (!configuration)
        {
            throw URLNotFoundException();
        }
        auto const frames = GetLiveFrames();
        return ImpedanceSweepHistoryReport(configuration, frames).Generate();
    });
}

std::weak_ptr<INTALChannel> TolvoModelAdapter::FindChannel(std::string const& channelID)
{
    mutex_->RequireHeld("FindChannel");
    std::shared_ptr<INTALChannel> found;
    Detail::ForEachFrame(*this, [&](auto const& frame) {
        if (!found)
        {
            found = FindChannelInList(frame->GetChannels(), channelID);
        }
    });
    return found;
}

std::shared_ptr<INTALFrame> TolvoModelAdapter::RequireFrame(std::string const& frameID)
{
    auto frame = FindLiveFrame(frameID);
    if (!frame)
    {
        throw URLNotFoundException();
    }
    return frame;
}

std::shared_ptr<INTALChannel> TolvoModelAdapter::RequireChannel(std::string const& channelID)
{
    auto channel = FindChannel(channelID).lock();
    if (!channel)
    {
        throw URLNotFoundException();
    }
    return channel;
}

std::shared_ptr<INTALChannel> TolvoModelAdapter::FindChannelInList(Channels const& channels,
                                                                    std::string const& channelID)
{
    auto const found = std::find_if(channels.begin(), channels.end(),
                                    [&](auto const& channel) { return channel && channel->GetID() == channelID; });
    return found != channels.end() ? *found : nullptr;
}
} // namespace NTAL
