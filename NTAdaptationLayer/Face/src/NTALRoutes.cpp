/*
 * Matches request paths against route patterns segment by segment, and Find returns the first
 * matching row of a table. A pattern segment may be a literal, "*" for any one segment, "{name}"
 * capturing a segment by pointer, or "**" for any remainder. The Request helpers return captured
 * segments or the looked-up frame or channel, or schedule a follow-up step. They throw logic_error
 * when the row does not supply what is asked for.
 */
#include "NTALRoutes.h"

#include <NTAL/Base/RequestExceptions.h>
#include <NTAL/Face/NTAdaptationLayer.h>

#include <Serialization/JSONText.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace NTAL::Routes
{
namespace
{
// "{name}": the name, else empty.
std::string_view NameOf(std::string_view segment)
{
    // "{}" has no name and so is compared as a literal.
    if (segment.size() > 2 && segment.front() == '{' && segment.back() == '}')
    {
        return segment.substr(1, segment.size() - 2);
    }
    return {};
}
} // namespace

bool Matches(std::string_view pattern, Segments const& path, NamedSegments& named)
{
    // Find reuses one vector across rows, so captures from a failed row must not remain.
    named.clear();
    auto const fail = [&] {
        named.clear();
        return false;
    };
    std::size_t index = 0;
    while (!pattern.empty())
    {
        auto const slash = pattern.find('/');
        auto const segment = pattern.substr(0, slash);
        pattern = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash + 1);
        if (segment == "**")
        {
            return true;
        }
        if (index >= path.size())
        {
            return fail();
        }
        if (auto const name = NameOf(segment); !name.empty())
        {
            // The capture points into path, which must outlive named.
            named.emplace_back(name, &path[index]);
        }
        else if (segment != "*" && segment != path[index])
        {
            return fail();
        }
        ++index;
    }
    // A path longer than the pattern fails: "frames" against ["frames","7"]. An empty pattern
    // matches only an empty path.
    return index == path.size() || fail();
}

bool Matches(std::string_view pattern, Segments const& path)
{
    NamedSegments named;
    return Matches(pattern, path, named);
}

Route const* Find(Table table, Segments const& path, NamedSegments& named)
{
    auto const found = std::find_if(table.begin(), table.end(),
                                    [&](Route const& route) { return Matches(route.pattern, path, named); });
    return found != table.end() ? &*found : nullptr;
}

std::string const& Request::Segment(std::string_view name) const
{
    auto const found = std::find_if(named.begin(), named.end(), [&](auto const& entry) { return entry.first == name; });
    if (found == named.end())
    {
        throw std::logic_error("The row's pattern names no segment '" + std::string(name) + "'.");
    }
    // The reference points into the request's path.
    return *found->second;
}

TolvoModelAdapter::FrameChannel const& Request::Found() const
{
    if (found == nullptr)
    {
        throw std::logic_error("The row finds no frame.");
    }
    return *found;
}

void Request::Then(Common::RequestKeys keys, std::function<Common::RequestResult()> finish) const
{
    // rest is present only where the caller accepts a further step.
    if (rest == nullptr)
    {
        throw std::logic_error("No step follows the row's handler here.");
    }
    *rest = {std::move(keys), std::move(finish)};
}

// Answers with a NotFound result code, whereas NotFound below throws URLNotFoundException.
Common::RequestResult NotServed(NTAdaptationLayer&, Request const&)
{
    return Common::ResultCode::Only(Common::ResultCode::NotFound);
}

Common::RequestResult NotFound(NTAdaptationLayer&, Request const&)
{
    throw URLNotFoundException();
}

Common::RequestResult Answer(std::string body)
{
    return {Common::ResultCode::Done, std::move(body), {}};
}

Common::RequestResult AnswerJSON(nlohmann::json const& document)
{
    return Answer(Serialization::DumpJSON(document));
}

std::string FormatOf(Request const& request)
{
    auto const found = request.query.find("format");
    // Only an absent "format" defaults to "default"; an empty value stays empty.
    return found != request.query.end() ? found->second : std::string("default");
}

TolvoModelAdapter::FrameChannel FrameNamed(NTAdaptationLayer& layer, Request const& request)
{
    return layer.GetModelAdapter()->LookUpFrame(request.Segment("frame"));
}

TolvoModelAdapter::FrameChannel ChannelNamed(NTAdaptationLayer& layer, Request const& request)
{
    return layer.GetModelAdapter()->LookUpChannel(request.Segment("channel"));
}
} // namespace NTAL::Routes
