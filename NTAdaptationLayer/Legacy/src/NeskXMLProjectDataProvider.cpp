/*
 * Reads an older project's XML once, in the constructor: each frame record goes through AddFrame
 * and each channel record into NeskProjectRecords, then the frames' channel names are resolved
 * under a byte limit derived from the file's size. After that the methods only read the stored
 * records. The settings of the layer's component hold the configuration XML and the frames'
 * records by device-ID text. GetDevices maps each frame's model code to a type ID, and
 * GetDeviceSettings builds a blob of a length-prefixed JSON header followed by the frame's
 * converted record.
 */
#include <NTAL/Legacy/NeskXMLProjectDataProvider.h>

#include <NTAL/Frame/NTALDeviceModelMap.h>

#include "NeskProjectFile.h"
#include "NeskProjectRecords.h"

#include <Common/ProjectStoreRecallException.h>
#include <Common/TolvoIDGenerator.h>
#include <Logger/SeverityLogger.h>
#include <Serialization/JSONText.h>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace NTAL
{
namespace
{
constexpr char const* kUnparsableXML = "Unable to parse xml file during import.";
constexpr char const* kSorvan = "Sorvan frames are no longer supported. Use an older Nesk (1.3.x) to open file";
constexpr char const* kBadFrameID = "FrameID could not be parsed.";
constexpr char const* kUnknownModel = "Unknown device model in imported frame.";
constexpr char const* kFrameNotFound = "Frame key not found in NTAL";
constexpr char const* kUnknownComponent = "Unrecognized component name.";

constexpr char const* kLayerComponent = "NTAdaptationLayer";
constexpr char const* kExtensionComponent = "vell";
constexpr char const* kLegacyFormat = "NESK_LEGACY_JSON";

// Where the device data blob's header ends: a u32, little-endian, counting
// itself.
constexpr std::size_t kBlobHeaderOffset = 4;

[[noreturn]] void Refuse(char const* reason)
{
    throw Common::ProjectStoreRecallException(Common::ProjectFailureKind::Malformed, reason);
}

// A number of at most 32 bits, hexadecimal digits only; leading zeros do not
// count against the width.
std::optional<std::uint32_t> ReadHex32(std::string_view text)
{
    std::uint32_t value = 0;
    char const* const end = text.data() + text.size();
    // Base 16 without sign or "0x" prefix; a value above 32 bits is result_out_of_range, and
    // trailing characters leave stop short of end, so both are refused.
    auto const [stop, error] = std::from_chars(text.data(), end, value, 16);
    if (text.empty() || error != std::errc() || stop != end)
    {
        return std::nullopt;
    }
    return value;
}

// "<high>:<low>" -> high << 32 | low; an empty text is frame ID 0.
std::uint64_t ReadFrameID(std::string const& text)
{
    if (text.empty())
    {
        return 0;
    }
    // Splits at the first colon, so "1:2:3" fails because the low part "2:3" is not all digits;
    // "1A:2B" gives 26 << 32 | 43 = 111669149739.
    std::size_t const colon = text.find(':');
    if (colon == std::string::npos)
    {
        Refuse(kBadFrameID);
    }
    auto const high = ReadHex32(std::string_view(text).substr(0, colon));
    auto const low = ReadHex32(std::string_view(text).substr(colon + 1));
    if (!high || !low)
    {
        Refuse(kBadFrameID);
    }
    return (std::uint64_t{*high} << 32) | *low;
}

// Legacy requests build providers on HTTP pool threads outside every lock.
std::atomic<std::uint64_t> generatedUniqueIDs{0};

std::string GenerateVirtualUniqueID()
{
    // fetch_add returns the previous count, so the first generated ID is numbered 1; the atomic
    // keeps numbers distinct across concurrent constructions.
    std::uint64_t const number = generatedUniqueIDs.fetch_add(1) + 1;
    std::string const id = "VIRTUAL_" + std::to_string(number) + "_" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    TOLVO_LOG(Common::Debug) << "Generated UID: '" << id << "'";
    return id;
}

std::string UniqueID(std::uint64_t frameID)
{
    // A frame ID of 0, from an empty "device_id" or from "0:0", has no number of its own and gets
    // a virtual ID.
    return frameID != 0 ? std::to_string(frameID) : GenerateVirtualUniqueID();
}

// A frame record goes under its device ID; a later one with the same ID
// replaces it.
void AddFrame(NeskProjectRecords& records, nlohmann::json&& frame)
{
    // A missing "frame_type" or "device_id" throws the JSON library's error, not a Malformed
    // refusal.
    if (frame.at("frame_type").get<std::string>() == "sorvan")
    {
        Refuse(kSorvan);
    }
    std::uint64_t const frameID = ReadFrameID(frame.at("device_id").get<std::string>());
    std::string const uniqueID = UniqueID(frameID);
    // Set before the record is stored, so the stored text carries the same unique ID the device-ID
    // key is generated from.
    frame["unique_id"] = uniqueID;
    records.AddFrame(Common::TolvoIDGenerator::GenerateDeviceID(uniqueID).ToString(), std::move(frame), frameID);
}

// The records may take a bounded multiple of the file, as a token copies a
// whole channel record and tokens may repeat.
std::size_t RecordLimit(NeskXMLProjectDataProvider::Limits const& limits, std::size_t fileBytes)
{
    // For example, an allowance of 1000 and 4 per file byte let a 500-byte file take 3000 record
    // bytes, unless maxRecordBytes is smaller.
    std::size_t const relative = limits.recordBytesAllowance + limits.recordBytesPerFileByte * fileBytes;
    return std::min(limits.maxRecordBytes, relative);
}

std::vector<std::uint8_t> Bytes(std::string const& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The offset of local time from UTC now, in seconds east.
std::int64_t CurrentUTCOffset()
{
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr)
    {
        throw std::runtime_error("Local time is not available.");
    }
    // tm_gmtoff is seconds east, so a zone ahead of UTC gives a positive offset.
    return local.tm_gmtoff;
}
} // namespace

NeskXMLProjectDataProvider::NeskXMLProjectDataProvider(std::string_view xml)
    : NeskXMLProjectDataProvider(xml, Limits())
{
}

NeskXMLProjectDataProvider::NeskXMLProjectDataProvider(std::string_view xml, Limits const& limits)
    : records_(std::make_unique<NeskProjectRecords>())
{
    NeskProjectFile file;
    try
    {
        // Records arrive through the two callbacks while the file is read; only XMLReadException
        // is logged and turned into the unparsable-XML refusal, other failures pass.
        file = ReadNeskProjectFile(
            xml, limits.xml, [this](nlohmann::json&& frame) { AddFrame(*records_, std::move(frame)); },
            [this](nlohmann::json&& channel) { records_->AddChannel(std::move(channel)); });
    }
    catch (Common::XMLReadException const& error)
    {
        TOLVO_LOG(Common::Error) << kUnparsableXML << " " << error.what();
        Refuse(kUnparsableXML);
    }
    // Runs before the stored timestamp failure is rethrown, so an unknown channel or an oversized
    // import is reported ahead of it.
    records_->ResolveChannels(RecordLimit(limits, xml.size()));
    if (file.timestampFailure)
    {
        std::rethrow_exception(file.timestampFailure);
    }
    projectName_ = std::move(file.projectName);
    configurationXML_ = std::move(file.configurationXML);
    // The text lives as long as the provider, so spare capacity is released.
    configurationXML_.shrink_to_fit();
}

NeskXMLProjectDataProvider::~NeskXMLProjectDataProvider() = default;

Common::ProjectInfo NeskXMLProjectDataProvider::GetProjectInfo() const
{
    return Common::ProjectInfo{projectName_, "Imported from Nesk 1.3", "", "", "0"};
}

std::vector<std::string> NeskXMLProjectDataProvider::GetComponentNames() const
{
    return {kLayerComponent, kExtensionComponent};
}

std::vector<std::uint8_t> NeskXMLProjectDataProvider::GetComponentSettings(std::string const& name) const
{
    if (name == kLayerComponent)
    {
        // Built member by member: an initializer list would copy each text.
        nlohmann::json blob = nlohmann::json::object();
        blob["configuration"] = configurationXML_;
        // With no frames "ntal" is an empty text instead of FramesText's object.
        blob["ntal"] = records_->Frames().empty() ? std::string() : records_->FramesText();
        blob["version"] = 1;
        return Bytes(Serialization::DumpJSON(blob));
    }
    if (name == kExtensionComponent)
    {
        return Bytes(Serialization::DumpJSON({{"vell_feature_set", "nesk"}}));
    }
    // Refuse never returns, so no value is needed after it.
    Refuse(kUnknownComponent);
}

std::vector<Common::ProjectDeviceEntry> NeskXMLProjectDataProvider::GetDevices() const
{
    std::vector<Common::ProjectDeviceEntry> devices;
    for (auto const& [key, frame] : records_->Frames())
    {
        nlohmann::json const& record = frame.members;
        auto const model = record.find("model");
        if (model == record.end())
        {
            Refuse(kUnknownModel);
        }
        // Not a decimal number throws std::invalid_argument; a number too
        // large for any code is a model the map does not know.
        unsigned long code = std::numeric_limits<unsigned long>::max();
        try
        {
            code = std::stoul(model->get<std::string>());
        }
        catch (std::out_of_range const&)
        {
        }
        // Also refuses codes that stoul parsed but that exceed 32 signed bits, e.g. "4294967296".
        if (!std::in_range<std::int32_t>(code))
        {
            Refuse(kUnknownModel);
        }
        std::string typeID;
        try
        {
            // An absent "model_name" is looked up as an empty text; a model unknown to the map
            // becomes the same refusal.
            typeID = NTALDeviceModelMap::Lookup(static_cast<std::int32_t>(code), record.value("model_name", std::string()));
        }
        catch (NTALDeviceModelMap::NTALDeviceModelMapNotFoundException const&)
        {
            Refuse(kUnknownModel);
        }
        devices.push_back({std::move(typeID), Common::DeviceIDFromString(key)});
    }
    return devices;
}

std::vector<std::uint8_t> NeskXMLProjectDataProvider::GetDeviceSettings(Common::ProjectDeviceEntry const& entry) const
{
    // Frames are keyed by the device ID's text form, as AddFrame stored them.
    auto const found = records_->Frames().find(entry.deviceID.ToString());
    if (found == records_->Frames().end())
    {
        Refuse(kFrameNotFound);
    }
    NeskProjectRecords::Frame const& frame = found->second;
    nlohmann::json header = {
        {"version", "0"},
        {"format", kLegacyFormat},
        {"type_id", entry.deviceTypeID},
        {"unique_id", frame.uniqueID},
        {"frame_id", frame.frameID},
    };
    std::string const data = records_->DeviceData(frame);
    // The size of the data is written as decimal text, not as a JSON number.
    header["data_size"] = std::to_string(data.size());
    std::string const headerText = Serialization::DumpJSON(header);

    std::vector<std::uint8_t> blob(kBlobHeaderOffset);
    // The u32 counts its own 4 bytes plus the header text, so it is the offset where the data
    // begins: a 60-byte header text stores 64.
    boost::endian::store_little_u32(blob.data(), static_cast<std::uint32_t>(kBlobHeaderOffset + headerText.size()));
    blob.insert(blob.end(), headerText.begin(), headerText.end());
    blob.insert(blob.end(), data.begin(), data.end());
    return blob;
}

std::int64_t ParseLocalTime(std::string const& text)
{
    // The date is the text before the first "T" and the time the text after it.
    std::size_t const t = text.find('T');
    boost::gregorian::date const date = boost::gregorian::from_string(text.substr(0, t));
    // Without "T" the time is empty, which the duration's reader refuses.
    boost::posix_time::time_duration const time =
        boost::posix_time::duration_from_string(t == std::string::npos ? std::string() : text.substr(t + 1));
    // Built once on first call and shared by later calls.
    static boost::posix_time::ptime const epoch(boost::gregorian::date(1970, 1, 1));
    // The parsed local time is first counted as if it were UTC; subtracting the current offset
    // converts it, so local noon at an offset of 3600 becomes 11:00 UTC.
    std::int64_t const asUTC = (boost::posix_time::ptime(date, time) - epoch).total_seconds();
    return asUTC - CurrentUTCOffset();
}
} // namespace NTAL
