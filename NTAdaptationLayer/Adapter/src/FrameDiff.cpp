/*
 * Builds the rows that compare a project frame with its device frame. DiffFrames diffs the two
 * frames' JSON documents, then pairs their channels by position and diffs each pair through
 * DiffChannels. Both go through AppendRows, which turns each JSON-patch operation into a key path
 * and asks each side for that property. AppendDiffValues then keeps a row only when the two sides
 * render to different texts. RenderDiffValue shows a property's first member as a named state,
 * On/Off, a six-decimal float or a 32-bit integer.
 */
#include <NTAL/Adapter/FrameDiff.h>

#include <NTAL/Base/INTALChannel.h>
#include <NTAL/Base/INTALFrame.h>

#include <Serialization/JSONText.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace NTAL
{
namespace
{
using nlohmann::json;
using Serialization::MemberOrNull;

// Switch-like keys shown by name: non-zero and zero.
struct NamedStates
{
    std::string_view key;
    std::string_view nonZero;
    std::string_view zero;
};
// A key found here is matched before the value's type, so {"mute": 1} renders "Muted" and {"mute":
// 0} "Unmuted".
constexpr NamedStates kNamedStates[] = {
    // The QRM mode switch's positions: 0 "Custom", 1 "Auto".
    {"zafo_mode", "Auto", "Custom"},
    {"mute", "Muted", "Unmuted"},
};

bool IsMissing(json const& property)
{
    // Null, or an empty object or array, counts as the property that side does not have.
    return property.is_null() || ((property.is_object() || property.is_array()) && property.empty());
}

std::string FloatText(json const& value)
{
    char buffer[64]; // a float in fixed notation has at most 39 integer digits
    double const number = value.get<double>();
    // A finite number goes through GetNumber<float> and is written with six decimals, so 0.1
    // becomes "0.100000"; a non-finite one is written from the double in its shortest form.
    auto const written = std::isfinite(number)
                             ? std::to_chars(buffer, buffer + sizeof buffer, Serialization::GetNumber<float>(value),
                                             std::chars_format::fixed, 6)
                             : std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, written.ptr);
}

// The patch operation's pointer without its leading "/".
std::string KeyPath(json const& operation)
{
    auto path = operation.at("path").get<std::string>();
    // For example, "/gain" becomes "gain" and "/a/b" becomes "a/b"; the inner slashes stay.
    if (!path.empty() && path.front() == '/')
    {
        path.erase(0, 1);
    }
    return path;
}

// "<frame name> | <channel_id + 1>"; the sum in 64 bits holds every int.
std::string ChannelLabel(json const& frameDocument, json const& channelDocument)
{
    // For example, channel_id "3" on frame "Amp" gives "Amp | 4".
    std::int64_t const number = std::stoi(channelDocument.at("channel_id").get<std::string>());
    return frameDocument.at("name").get<std::string>() + " | " + std::to_string(number + 1);
}

// Appends a row for each difference of the two documents that shows: the row
// begins with deviceID() (asked per row, so a document that lacks it fails
// only when there is a difference), `kind` and the key path; `finish`
// appends its last four elements.
template <typename Side, typename DeviceID, typename Finish>
void AppendRows(json& rows, char const* kind, Side& project, Side& device, json const& projectDocument,
                json const& deviceDocument, DeviceID const& deviceID, Finish const& finish)
{
    // json::diff gives the operations that turn the project document into the device document, so
    // "add" means only the device has the key and "remove" means only the project has it.
    for (auto const& operation : json::diff(projectDocument, deviceDocument))
    {
        std::string const key = KeyPath(operation);
        // The values are read from the frames or channels themselves by key, not from the
        // documents.
        json const projectProperty = project.GetPropertyJSON(key);
        json const deviceProperty = device.GetPropertyJSON(key);
        json row = json::array({deviceID(), kind, key});
        if (AppendDiffValues(operation, projectProperty, deviceProperty, row))
        {
            finish(row);
            rows.push_back(std::move(row));
        }
    }
}
} // namespace

void DiffFrames(json& rows, INTALFrame& projectFrame, INTALFrame& deviceFrame)
{
    json const deviceDocument = deviceFrame.ToJSON();
    json const projectDocument = projectFrame.ToJSON();
    if (deviceDocument.is_null() || projectDocument.is_null())
    {
        // Rendered while the device manager did not know the device: there
        // is nothing to compare, as a list leaves such a frame out.
        return;
    }
    AppendRows(
        rows, "frame", projectFrame, deviceFrame, projectDocument, deviceDocument,
        [&] { return MemberOrNull(projectDocument, "device_id"); },
        [&](json& row) {
            for (char const* member : {"name", "id"})
            {
                row.push_back(MemberOrNull(projectDocument, member));
                row.push_back(MemberOrNull(deviceDocument, member));
            }
        });

    auto const projectChannels = projectFrame.GetChannels();
    auto const deviceChannels = deviceFrame.GetChannels();
    // Channels are paired by position; the longer list's extra channels get no rows.
    auto const pairs = std::min(projectChannels.size(), deviceChannels.size());
    for (std::size_t index = 0; index < pairs; ++index)
    {
        // The frame documents travel along so each channel row can carry its device ID and
        // frame-name labels.
        DiffChannels(projectDocument, deviceDocument, rows, *projectChannels[index], *deviceChannels[index]);
    }
}

void DiffChannels(json const& projectFrameDocument, json const& deviceFrameDocument, json& rows,
                  INTALChannel& projectChannel, INTALChannel& deviceChannel)
{
    json const deviceDocument = deviceChannel.ToJSON();
    json const projectDocument = projectChannel.ToJSON();
    AppendRows(
        rows, "channel", projectChannel, deviceChannel, projectDocument, deviceDocument,
        [&] { return projectFrameDocument.at("device_id"); },
        [&](json& row) {
            row.push_back(ChannelLabel(projectFrameDocument, projectDocument));
            row.push_back(ChannelLabel(deviceFrameDocument, deviceDocument));
            row.push_back(MemberOrNull(projectDocument, "name"));
            row.push_back(MemberOrNull(deviceDocument, "name"));
        });
}

bool AppendDiffValues(json const& operation, json const& projectProperty, json const& deviceProperty, json& row)
{
    std::string const op = operation.at("op").get<std::string>();
    // A side may be missing only where the operation says the key is absent there: the project for
    // "add", the device for "remove". A "replace" needs both sides present.
    if ((IsMissing(projectProperty) && op != "add") || (IsMissing(deviceProperty) && op != "remove"))
    {
        return false;
    }
    std::string oldText = IsMissing(projectProperty) ? std::string() : RenderDiffValue(projectProperty);
    std::string newText = IsMissing(deviceProperty) ? std::string() : RenderDiffValue(deviceProperty);
    // Changes that render alike make no row, e.g. floats equal to six decimals, or types shown as
    // empty text.
    if (oldText == newText)
    {
        return false;
    }
    row.push_back(std::move(oldText));
    row.push_back(std::move(newText));
    return true;
}

std::string RenderDiffValue(json const& property)
{
    // Only an object is shown, and only by its first member; a scalar or an empty object renders
    // as empty text.
    if (!property.is_object() || property.empty())
    {
        return {};
    }
    auto const first = property.begin();
    json const& value = first.value();
    for (auto const& named : kNamedStates)
    {
        if (first.key() == named.key)
        {
            return std::string(Serialization::GetNumber<std::int32_t>(value) != 0 ? named.nonZero : named.zero);
        }
    }
    switch (value.type())
    {
    case json::value_t::string:
        return value.get<std::string>();
    case json::value_t::number_float:
        return FloatText(value);
    case json::value_t::boolean:
        return value.get<bool>() ? "On" : "Off";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        // Signed and unsigned JSON integers both print as 32-bit values through GetNumber.
        return std::to_string(Serialization::GetNumber<std::int32_t>(value));
    default:
        return {};
    }
}
} // namespace NTAL
