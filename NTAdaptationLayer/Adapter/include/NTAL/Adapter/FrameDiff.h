#pragma once

// The comparison of a project's frame with the amplifier's own settings,
// which the sync job shows the user as a table before the user decides which
// side wins. The project side is the adapter's frame, the device side a frame
// built over the same device's online instance.
//
// The JSON library's diff (a JSON Patch from the project document to the
// device document) names the keys that differ; a difference becomes a row
// only when at least one side has the key as a writable property (the
// frame's or channel's GetPropertyJSON) and the two display texts differ, so
// document-only keys ("synced" and the like) and float noise after the sixth
// decimal never show. Every row is an array of nine elements:
//
//   frame:   device_id, "frame", key path, old text, new text,
//            project frame name, device frame name, project frame id, device frame id
//   channel: device_id, "channel", key path, old text, new text,
//            project label, device label, project channel name, device channel name
//
// device_id and the names and ids are copied from the documents with their
// JSON type (a member a frame document lacks is null in a frame row); the key
// path is the patch operation's pointer without its leading "/"; a label is
// the frame's "name", " | " and the channel's "channel_id" plus 1 (channel 0
// shows as 1). Channels are paired by position; surplus channels on either
// side are not compared. A pair of which either frame renders null (its
// device unknown to the device manager meanwhile) gives no rows.
//
// Failures pass to the caller, which reports no rows: a channel row whose
// project frame document lacks "device_id", whose frame documents lack a text
// "name", or whose channel document lacks a decimal "channel_id" text fails
// with the JSON library's error or std::invalid_argument (std::out_of_range
// beyond the int range); frame and channel exceptions of ToJSON and
// GetPropertyJSON pass unchanged. Rows appended before a failure stay in
// `rows`. Nothing here locks: frames and channels take their devices' locks.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace NTAL
{
class INTALChannel;
class INTALFrame;

// Appends the frame rows of the pair, then the channel rows of each channel
// pair.
void DiffFrames(nlohmann::json& rows, INTALFrame& projectFrame, INTALFrame& deviceFrame);

// Appends the channel rows of one channel pair; the frame documents give the
// device_id and the labels.
void DiffChannels(nlohmann::json const& projectFrameDocument, nlohmann::json const& deviceFrameDocument,
                  nlohmann::json& rows, INTALChannel& projectChannel, INTALChannel& deviceChannel);

// Whether the patch operation's difference makes a row; if so, appends the old
// (project) and new (device) display texts to `row`. A property JSON that is
// null or an empty object or array is missing: the old text may be missing
// only for an "add", the new only for a "remove" (each then shows as empty
// text); equal texts make no row.
bool AppendDiffValues(nlohmann::json const& operation, nlohmann::json const& projectProperty,
                      nlohmann::json const& deviceProperty, nlohmann::json& row);

// The display text of a property JSON {key: value} (only the first member
// counts): "zafo_mode" 0 "Custom" and any other number "Auto" (the positions
// of the QRM mode switch), "mute" non-zero "Muted" and 0 "Unmuted"; else a
// text as it is, a float in fixed notation with six decimals as a 32-bit
// float ("nan" and "inf" for values that are none), a boolean "On" or "Off",
// an integer as a signed 32-bit decimal, anything else (and a property JSON
// without members) empty. A number the 32-bit integer cannot hold is the
// JSON library's type error.
std::string RenderDiffValue(nlohmann::json const& property);
} // namespace NTAL
