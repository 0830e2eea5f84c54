// The model adapter's REST operations on frames, channels and impedances.

#include <NTAL/Adapter/TolvoModelAdapter.h>

#include "AdapterBoundary.h"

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

void RequireFirst(TolvoModelAdapter::Segments const& segments, char const* resource)
{
    if (segments.empty() || segments.front() != resource)
    {
        throw URLNotFoundException();
    }
}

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
} // namespace

json TolvoModelAdapter::ParseRequestBody(std::string const& body)
{
    Serialization::JSONLimits limits;
    limits.maxDepth = kBodyMaxDepth;
    return Serialization::ParseJSON(body, limits);
}

json TolvoModelAdapter::GetFrames(Segments const& segments)
{
    RequireFirst(segments, "frames");
    std::lock_guard lock(*mutex_);
    return AtBoundary([&]() -> json {
        if (segments.size() == 1)
        {
            return Documents(GetAllFrames());
        }
        auto const frame = FindFrame(segments[1]);
        if (!frame)
        {
            throw URLNotFoundException();
        }
        if (segments.size() == 2)
        {
            return frame->ToJSON();
        }
        if (segments[2] != "channels")
        {
            throw URLNotFoundException();
        }
        auto const channels = frame->GetChannels();
        if (segments.size() == 3)
        {
            return Documents(channels);
        }
        auto const channel = FindChannelInList(channels, segments[3]);
        if (!channel)
        {
            throw URLNotFoundException();
        }
        return channel->ToJSON();
    });
}

json TolvoModelAdapter::GetChannels(Segments const& segments)
{
    RequireFirst(segments, "channels");
    std::lock_guard lock(*mutex_);
    return AtBoundary([&]() -> json {
        if (segments.size() == 1)
        {
            json documents = json::array();
            for (auto const& frame : GetAllFrames())
            {
                for (auto const& channel : frame->GetChannels())
                {
                    documents.push_back(channel->ToJSON());
                }
            }
            return documents;
        }
        auto const channel = FindChannel(segments[1]).lock();
        if (!channel)
        {
            throw URLNotFoundException();
        }
        return channel->ToJSON();
    });
}

json TolvoModelAdapter::GetImpedances(Segments const& segments)
{
    RequireFirst(segments, "impedances");
    std::lock_guard lock(*mutex_);
    return AtBoundary([&]() -> json {
        if (segments.size() < 2)
        {
            throw URLNotFoundException();
        }
        auto const& channelID = segments[1];
        auto const configuration = configuration_.lock();
        if (FindChannel(channelID).expired() || !configuration)
        {
            throw URLNotFoundException();
        }
        auto const sweeps = configuration->GetSweeps(channelID);
        if (segments.size() == 2)
        {
            auto const* const latest = Latest(sweeps);
            return latest != nullptr ? Numbers(latest->resistances) : json::array();
        }
        json all = json::array();
        if (segments[2] == "all")
        {
            for (auto const& sweep : sweeps)
            {
                all.push_back({{"resistances", Numbers(sweep.resistances)},
                               {"phases", Numbers(sweep.phases)},
                               {"frequencies", Numbers(sweep.frequencies)}});
            }
        }
        return all;
    });
}

json TolvoModelAdapter::PutFrame(Segments const& segments, std::string const& body)
{
    if (segments.size() != 2 || segments[0] != "frames")
    {
        throw URLNotFoundException();
    }
    std::lock_guard lock(*mutex_);
    return AtBoundary([&] {
        auto const frame = FindFrame(segments[1]);
        if (!frame)
        {
            throw URLNotFoundException();
        }
        frame->FromJSON(ParseRequestBody(body));
        return frame->ToJSON();
    });
}

json TolvoModelAdapter::PutChannel(Segments const& segments, std::string const& body)
{
    if (segments.size() != 2 || segments[0] != "channels")
    {
        throw URLNotFoundException();
    }
    std::lock_guard lock(*mutex_);
    return AtBoundary([&] {
        auto const channel = FindChannel(segments[1]).lock();
        if (!channel)
        {
            throw URLNotFoundException();
        }
        channel->FromJSON(ParseRequestBody(body));
        return channel->ToJSON();
    });
}

json TolvoModelAdapter::PostChannel(std::string const& body)
{
    std::lock_guard lock(*mutex_);
    return AtBoundary([&] {
        auto const document = ParseRequestBody(body);
        // "device_id" names the channel (a channel ID, not a device's). A
        // body without it as text is the JSON library's type error.
        auto const channelID = document.value("device_id", json()).get<std::string>();
        auto const channel = FindChannel(channelID).lock();
        if (!channel)
        {
            throw URLNotFoundException();
        }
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
        auto const frames = GetAllFrames();
        return ImpedanceSweepHistoryReport(configuration, frames).Generate();
    });
}

std::weak_ptr<INTALChannel> TolvoModelAdapter::FindChannel(std::string const& channelID)
{
    for (auto const& frame : GetAllFrames())
    {
        if (auto channel = FindChannelInList(frame->GetChannels(), channelID))
        {
            return channel;
        }
    }
    return {};
}

std::shared_ptr<INTALChannel> TolvoModelAdapter::FindChannelInList(Channels const& channels,
                                                                    std::string const& channelID)
{
    auto const found = std::find_if(channels.begin(), channels.end(),
                                    [&](auto const& channel) { return channel && channel->GetID() == channelID; });
    return found != channels.end() ? *found : nullptr;
}
} // namespace NTAL
