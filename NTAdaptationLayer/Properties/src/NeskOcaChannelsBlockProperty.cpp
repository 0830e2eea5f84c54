#include <NTAL/Properties/NeskOcaChannelsBlockProperty.h>

#include <NTAL/Base/INTALChannel.h>
#include <NTAL/Base/INTALFrame.h>

#include <nlohmann/json.hpp>

namespace NTAL
{
// Lists the frame's channel IDs, separated by spaces, under MemberName; the result is JSON null
// when the frame is gone or no text remains.
nlohmann::json NeskOcaChannelsBlockProperty::ToJSON() const
{
    auto const frame = frame_.lock();
    if (!frame)
    {
        return nullptr;
    }
    std::string text;
    for (auto const& channel : frame->GetChannels())
    {
        if (channel)
        {
            text += channel->GetID() + " ";
        }
    }
    // With an empty or all-space text, find_last_not_of gives npos, and npos + 1 wraps to 0, which
    // clears the text; IDs "1" and "2" give "1 2".
    text.erase(text.find_last_not_of(' ') + 1);
    if (text.empty())
    {
        return nullptr;
    }
    nlohmann::json result;
    result[MemberName] = text;
    return result;
}

void NeskOcaChannelsBlockProperty::FromJSON(nlohmann::json const&)
{
}
} // namespace NTAL
