/*
 * Holds a legacy file's frame and channel records as compact JSON text and links each frame's
 * "channels" tokens to channel records. AddFrame stores a frame with "channels" written as null
 * and remembers where that null starts. AddChannel appends channels in file order. ResolveChannels
 * runs after all records are in, matches tokens against a byte budget, and frees the IDs. Resolved
 * splices the matched channel texts over the null, either verbatim for FramesText or with
 * calibration dates converted for DeviceData.
 */
#include "NeskProjectRecords.h"

#include <NTAL/Legacy/NeskXMLProjectDataProvider.h>

#include <Common/ProjectStoreRecallException.h>
#include <Serialization/JSONText.h>

#include <boost/tokenizer.hpp>

#include <string_view>
#include <unordered_map>
#include <utility>

namespace NTAL
{
namespace
{
using nlohmann::json;

constexpr char const* kChannelNotFound = "Unable to find channel with ID.";
constexpr char const* kTooLarge = "Imported project exceeds the size limit.";
constexpr char const* kChannelsMember = "channels";
constexpr char const* kCalibratedMember = "last_calibrated";
constexpr std::string_view kNull = "null";

[[noreturn]] void RefuseRecords(char const* reason)
{
    throw Common::ProjectStoreRecallException(Common::ProjectFailureKind::Malformed, reason);
}

// The compact text of an object with the member `key` written as
// `replacement` (JSON text): the text DumpJSON gives of a copy so changed,
// without the copy. `at`, when given, receives where the replacement starts.
std::string DumpReplacing(json const& object, std::string const& key, std::string_view replacement,
                          std::size_t* at = nullptr)
{
    // Mirrors DumpJSON's compact form, so the result equals dumping a copy with the member
    // replaced.
    std::string text = "{";
    for (auto const& [name, value] : object.items())
    {
        if (text.size() > 1)
        {
            text.push_back(',');
        }
        text += Serialization::DumpJSON(name);
        text.push_back(':');
        if (name == key)
        {
            if (at != nullptr)
            {
                *at = text.size();
            }
            text += replacement;
        }
        else
        {
            text += Serialization::DumpJSON(value);
        }
    }
    text.push_back('}');
    return text;
}

// A channel record as a device data blob holds it: a non-empty
// "last_calibrated" as seconds since the epoch.
std::string DeviceDataChannel(json const& channel)
{
    auto const date = channel.find(kCalibratedMember);
    // A "last_calibrated" that is not a string makes `get_ref` throw.
    if (date == channel.end() || date->get_ref<std::string const&>().empty())
    {
        return Serialization::DumpJSON(channel);
    }
    return DumpReplacing(channel, kCalibratedMember,
                         Serialization::DumpJSON(std::to_string(ParseLocalTime(date->get<std::string>()))));
}
} // namespace

void NeskProjectRecords::AddFrame(std::string const& key, json&& frame, std::uint64_t frameID)
{
    Frame record;
    record.frameID = frameID;
    // `at` throws when "unique_id" is missing.
    record.uniqueID = frame.at("unique_id").get<std::string>();
    record.members = json::object();
    for (char const* member : {"model", "model_name"})
    {
        if (auto const found = frame.find(member); found != frame.end())
        {
            record.members[member] = *found;
        }
    }
    if (auto const found = frame.find(kChannelsMember); found != frame.end())
    {
        // "channels" is moved into `members` and left null in the frame. For {"channels": "3 1",
        // ...}, the text starts `{"channels":null` and `channelsAt` is 12.
        record.members[kChannelsMember] = std::move(*found);
    }
    frame[kChannelsMember] = nullptr;
    record.text = DumpReplacing(frame, kChannelsMember, kNull, &record.channelsAt);
    // A later frame with the same key replaces the earlier one.
    frames_.insert_or_assign(key, std::move(record));
}

void NeskProjectRecords::AddChannel(json&& channel)
{
    auto const id = channel.find("id");
    // A missing or non-string "id" is stored as empty and is never matched.
    channelIDs_.push_back(id != channel.end() && id->is_string() ? id->get<std::string>() : std::string());
    channels_.push_back({Serialization::DumpJSON(channel), channel.contains(kCalibratedMember)});
}

void NeskProjectRecords::ResolveChannels(std::size_t limit)
{
    // Tokens are never empty, so a record without an "id" matches none.
    std::unordered_map<std::string_view, std::size_t> byID;
    for (std::size_t index = 0; index < channelIDs_.size(); ++index)
    {
        if (!channelIDs_[index].empty())
        {
            // Of records sharing an ID, the first one wins.
            byID.try_emplace(channelIDs_[index], index);
        }
    }
    // One budget is shared by all frames.
    std::size_t left = limit;
    auto const spend = [&left](std::size_t bytes) {
        if (bytes > left)
        {
            RefuseRecords(kTooLarge);
        }
        left -= bytes;
    };
    for (auto& [key, frame] : frames_)
    {
        std::string const tokens = frame.members.at(kChannelsMember).get<std::string>();
        // The record as it stood, its "channels" still the text.
        spend(frame.text.size() - kNull.size() + Serialization::DumpJSON(tokens).size());
        for (std::string const& token : boost::tokenizer<>(tokens))
        {
            auto const found = byID.find(token);
            if (found == byID.end())
            {
                RefuseRecords(kChannelNotFound);
            }
            // Each occurrence is charged in full. A token repeated three times charges its
            // channel's text three times.
            spend(channels_[found->second].text.size());
            frame.channels.push_back(found->second);
        }
        // With no tokens, Resolved writes null.
        frame.named = !frame.channels.empty();
        frame.members.erase(kChannelsMember);
    }
    channelIDs_ = {};
}

template <typename Write>
std::string NeskProjectRecords::Resolved(Frame const& frame, Write write) const
{
    // Copies the text up to the null. With `channelsAt` 12, that is `{"channels":`.
    std::string text(frame.text, 0, frame.channelsAt);
    if (frame.named)
    {
        char separator = '[';
        for (std::size_t const index : frame.channels)
        {
            text.push_back(separator);
            separator = ',';
            write(text, channels_[index]);
        }
        text.push_back(']');
    }
    else
    {
        text += kNull;
    }
    // Resumes after the four characters of "null".
    text.append(frame.text, frame.channelsAt + kNull.size());
    return text;
}

std::string NeskProjectRecords::FramesText() const
{
    std::string text = "{";
    for (auto const& [key, frame] : frames_)
    {
        if (text.size() > 1)
        {
            text.push_back(',');
        }
        text += Serialization::DumpJSON(key);
        text.push_back(':');
        text += Resolved(frame, [](std::string& out, Channel const& channel) { out += channel.text; });
    }
    text.push_back('}');
    return text;
}

std::string NeskProjectRecords::DeviceData(Frame const& frame) const
{
    return Resolved(frame, [](std::string& out, Channel const& channel) {
        // Only channels with "last_calibrated" are parsed again to convert the date.
        out += channel.calibrated ? DeviceDataChannel(json::parse(channel.text)) : channel.text;
    });
}
} // namespace NTAL
