#pragma once

// Opens a project file of the older front-end product (its XML project file,
// version 1.3) as a project of this system. The adaptation layer builds one
// from the text a client posts for a legacy recall and hands it to the
// project manager, which recalls it as it recalls a package. Import only:
// nothing is ever written in the older format.
//
// The file:
//
//   <configuration>
//     <frames><frame><frame_type>..</frame_type><device_id>0001:00A5</device_id>
//       <model>3</model><model_name>..</model_name><channels>3 1</channels>...</frame></frames>
//     <channels><channel><id>1</id><last_calibrated>2019-05-14T10:22:33</last_calibrated>...</channel></channels>
//     <settings><setting><project>name</project></setting></settings>
//     <impedance_sweeps><impedance_sweep><timestamp>..</timestamp>...</impedance_sweep></impedance_sweeps>
//     ...
//   </configuration>
//
// Every child of "frames" and of "channels" (whatever its name) is a record:
// the element as property_tree's JSON writer makes it, so every text is a
// JSON string, an element with children an object, and of repeated names
// the last wins. Every other child of the root is kept, in file order, in
// the front end's configuration document; the sweeps' "timestamp" texts are
// converted there to seconds since the epoch.
//
// A frame record is keyed by its device ID: the one the device layer derives
// from the frame's unique identification, so a frame of the file and a live
// amplifier with the same frame ID share a device. "device_id" holds the
// frame ID as "<high>:<low>", two hexadecimal numbers of at most 32 bits
// each (leading zeros allowed); its unique identification is the frame ID
// in decimal. An empty "device_id" gives "VIRTUAL_<n>_<tick>", n counting
// the process's generated identifications from 1. "channels" is replaced
// by the channel records whose "id" equals each of its tokens, in token
// order, or by null when it has no token; a channel record without "id"
// matches no token.
//
// The slots give: the name under configuration/settings/setting/project;
// the components "NTAdaptationLayer" (its blob, version 1, with the
// configuration XML and the frame records as "ntal") and "vell" (the
// feature set "nesk"); one device per frame record, in the order of the
// device-ID texts, its type found by "model" and "model_name" in the device
// model map; and per device the device data blob of format
// "NESK_LEGACY_JSON" holding the frame record, where each channel's
// "last_calibrated" is converted to seconds since the epoch.
//
// Bounds: the XML reader's (depth, element cap); and the converted frame
// records together, since a token copies a whole channel record and tokens
// may repeat: a small file could otherwise expand without end (Limits).
//
// Memory: the file is read in one pass without a tree; the configuration is
// kept as its XML text and the records as their JSON texts, each record a
// JSON value only while it is taken in or written out. Reading a file and
// every part of it takes a small multiple of the file.
//
// Where faults are found matters not: one that makes the file unreadable
// wins, then a root other than "configuration", then the first fault of a
// record in file order, then the channels, then the sweeps' timestamps.
//
// Failures are Common::ProjectStoreRecallException of kind Malformed with
// the reason: "Unable to parse xml file during import." for a file the
// reader refuses, "Sorvan frames are no longer supported. Use an older Nesk
// (1.3.x) to open file", "FrameID could not be parsed.", "Unable to find
// channel with ID.", "Imported project exceeds the size limit." (all from
// the constructor), "Unknown device model in imported frame." (GetDevices),
// "Frame key not found in NTAL" (GetDeviceSettings) and "Unrecognized
// component name." (GetComponentSettings). Other faults of the file pass on
// as they are thrown: a root other than "configuration" (the property
// tree's), a frame without "frame_type", "device_id" or "channels" or with
// one that is no text (the JSON library's), a "model" that is no decimal
// number (std::invalid_argument) and a date-time that cannot be read (the
// date library's, or std::out_of_range without "T").
//
// All conversion happens in the constructor; the slots only read (writing
// the texts they give from the records), so any number of threads may call
// them. Constructors may run on several threads
// at once (the generated identifications' counter is atomic).

#include <NTAL/Configuration/NeskConfiguration.h>

#include <Common/IProjectDataProvider.h>
#include <Common/XMLReader.h>


#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace NTAL
{
class NeskProjectRecords;

class NeskXMLProjectDataProvider final : public Common::IProjectDataProvider
{
public:
    struct Limits
    {
        // The configuration document's own, as the file's configuration
        // ends up there.
        Common::XMLReadLimits xml = NeskConfiguration::kDefaultReadLimits;
        // The frame records together, counted as their compact JSON texts
        // with each copied channel record counted once per copy: at most
        // maxRecordBytes, and at most recordBytesAllowance plus
        // recordBytesPerFileByte per byte of the file, so that a small file
        // cannot expand into a large project (a file without shared channels
        // takes less than twice its size).
        std::size_t maxRecordBytes = std::size_t{64} * 1024 * 1024;
        std::size_t recordBytesPerFileByte = 2;
        std::size_t recordBytesAllowance = std::size_t{1024} * 1024;
    };

    explicit NeskXMLProjectDataProvider(std::string_view xml);
    NeskXMLProjectDataProvider(std::string_view xml, Limits const& limits);
    ~NeskXMLProjectDataProvider();

    Common::ProjectInfo GetProjectInfo() const override;
    std::vector<std::string> GetComponentNames() const override;
    std::vector<std::uint8_t> GetComponentSettings(std::string const& name) const override;
    std::vector<Common::ProjectDeviceEntry> GetDevices() const override;
    std::vector<std::uint8_t> GetDeviceSettings(Common::ProjectDeviceEntry const& entry) const override;

private:
    std::string projectName_;
    std::string configurationXML_;
    std::unique_ptr<NeskProjectRecords> records_;
};

// Seconds since the Unix epoch of a local date-time text "<date>T<time>":
// the date as boost.date_time reads delimited text ("2019-05-14"), the time
// as a delimited duration ("10:22:33" with an optional fraction, cut off).
// The text is read with the offset of local time from UTC as it is now, not
// as it was at that date. Failures: those of the date library, and
// std::out_of_range for a text without "T".
std::int64_t ParseLocalTime(std::string const& text);
} // namespace NTAL
