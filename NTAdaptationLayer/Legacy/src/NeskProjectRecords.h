#pragma once

// The frame and channel records of an older project file
// (NeskXMLProjectDataProvider.h), kept as their compact JSON texts: as JSON
// values they would take about twenty times the bytes, and a file can be
// made of nothing but records. Each record is JSON only while it is taken in
// and while a part of the project that shows it is written.
//
// A frame keeps its text with "channels" as null, where that member's place
// is noted, the channel records it names (by index, in token order) and the
// members the device list reads ("model", "model_name"). The texts a recall
// reads are written from these: the frame records by device-ID text (the
// layer's "ntal" member), and one frame's record as its device data blob
// holds it. Either gives the text DumpJSON gives of the converted record.
//
// Failures: ResolveChannels throws Common::ProjectStoreRecallException of
// kind Malformed, "Unable to find channel with ID." or "Imported project
// exceeds the size limit.", and the JSON library's errors for a frame whose
// "channels" is missing or no text; DeviceData passes on those of
// ParseLocalTime and the JSON library's for a "last_calibrated" that is no
// text.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace NTAL
{
class NeskProjectRecords
{
public:
    struct Frame
    {
        std::string text;        // "channels" written as null
        std::size_t channelsAt;  // where that null starts
        std::vector<std::size_t> channels; // indices of channel records, in token order
        bool named = false;      // "channels" held at least one token
        std::uint64_t frameID = 0;
        std::string uniqueID;
        // Until ResolveChannels: the member "channels" as the record had it
        // (absent when it had none). After: "model" and "model_name", as the
        // record has them.
        nlohmann::json members;
    };

    // A frame record, "unique_id" set, under its device-ID text; it replaces
    // one under the same text.
    void AddFrame(std::string const& key, nlohmann::json&& frame, std::uint64_t frameID);
    void AddChannel(nlohmann::json&& channel);

    // Each frame's "channels" text names channel records by their "id" (the
    // first record of an ID; a record without one matches none), in token
    // order, or none without a token (a token is a run of characters that
    // are neither blank nor punctuation). The frames together, counted as
    // their texts with each channel record counted once per naming, may take
    // at most `limit` bytes; nothing is resolved before that is known.
    void ResolveChannels(std::size_t limit);

    std::map<std::string, Frame> const& Frames() const { return frames_; }
    // The frames' records as one JSON object by device-ID text.
    std::string FramesText() const;
    // The frame's record as its device data blob holds it: each channel's
    // non-empty "last_calibrated" as seconds since the epoch.
    std::string DeviceData(Frame const& frame) const;

private:
    struct Channel
    {
        std::string text;
        bool calibrated; // has "last_calibrated", which a device data blob converts
    };

    // The frame's text with its channels written by `write`.
    template <typename Write>
    std::string Resolved(Frame const& frame, Write write) const;

    std::map<std::string, Frame> frames_;
    std::vector<Channel> channels_;
    std::vector<std::string> channelIDs_; // until ResolveChannels; "" for a record without an "id" text
};
} // namespace NTAL
