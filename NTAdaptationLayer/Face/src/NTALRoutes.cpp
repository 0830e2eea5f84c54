#include "NTALRoutes.h"

#include <Serialization/JSONText.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace NTAL::Routes
{
bool Matches(std::string_view pattern, Segments const& path)
{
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
        if (index >= path.size() || (segment != "*" && segment != path[index]))
        {
            return false;
        }
        ++index;
    }
    return index == path.size();
}

Route const* Find(Table table, Segments const& path)
{
    auto const found =
        std::find_if(table.begin(), table.end(), [&](Route const& route) { return Matches(route.pattern, path); });
    return found != table.end() ? &*found : nullptr;
}

Common::RequestResult NotServed(NTAdaptationLayer&, Request const&)
{
    return Common::ResultCode::Only(Common::ResultCode::NotFound);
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
    return found != request.query.end() ? found->second : std::string();
}
} // namespace NTAL::Routes
