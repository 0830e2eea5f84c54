#include <NTAL/Legacy/NeskXMLProjectDataProvider.h>

#include <NTAL/Configuration/XMLPropertyTree.h>
#include <NTAL/Frame/NTALDeviceModelMap.h>

#include <Common/ProjectStoreRecallException.h>
#include <Common/TolvoIDGenerator.h>
#include <Logger/SeverityLogger.h>
#include <Serialization/JSONText.h>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/endian/conversion.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <boost/tokenizer.hpp>

#include <atomic>
#include <charconv>
#include <chrono>
#include <ctime>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace NTAL
{
namespace
{
using boost::property_tree::ptree;

constexpr char const* kUnparsableXML = "Unable to parse xml file during import.";
constexpr char const* kSorvan = "Sorvan frames are no longer supported. Use an older Nesk (1.3.x) to open file";
constexpr char const* kBadFrameID = "FrameID could not be parsed.";
constexpr char const* kChannelNotFound = "Unable to find channel with ID.";
constexpr char const* kTooLarge = "Imported project exceeds the size limit.";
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
    std::uint64_t const number = generatedUniqueIDs.fetch_add(1) + 1;
    std::string const id = "VIRTUAL_" + std::to_string(number) + "_" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    TOLVO_LOG(Common::Debug) << "Generated UID: '" << id << "'";
    return id;
}

std::string UniqueID(std::uint64_t frameID)
{
    return frameID != 0 ? std::to_string(frameID) : GenerateVirtualUniqueID();
}

// The element as property_tree's JSON writer writes it, read back.
nlohmann::json ToRecord(ptree const& element)
{
    std::ostringstream text;
    boost::property_tree::write_json(text, element, false);
    return nlohmann::json::parse(std::move(text).str());
}

std::string const* FindText(nlohmann::json const& record, char const* key)
{
    if (!record.is_object())
    {
        return nullptr;
    }
    auto const found = record.find(key);
    return found != record.end() && found->is_string() ? &found->get_ref<std::string const&>() : nullptr;
}

// The channel records, found by "id" (the first record of an ID wins; a
// record without one matches nothing), with the size of their compact text,
// which is what each copy costs.
class ChannelIndex
{
public:
    explicit ChannelIndex(std::vector<nlohmann::json> records) : records_(std::move(records))
    {
        for (std::size_t index = 0; index < records_.size(); ++index)
        {
            if (std::string const* id = FindText(records_[index], "id"))
            {
                byID_.try_emplace(*id, index);
            }
        }
    }

    // The record's index and size; an ID without a record throws.
    std::pair<std::size_t, std::size_t> Find(std::string const& id)
    {
        auto const found = byID_.find(id);
        if (found == byID_.end())
        {
            Refuse(kChannelNotFound);
        }
        Entry& entry = found->second;
        if (!entry.bytes)
        {
            entry.bytes = Serialization::DumpJSON(records_[entry.index]).size();
        }
        return {entry.index, *entry.bytes};
    }

    nlohmann::json const& Record(std::size_t index) const { return records_[index]; }

private:
    struct Entry
    {
        explicit Entry(std::size_t index) : index(index) {}
        std::size_t index;
        std::optional<std::size_t> bytes;
    };

    std::vector<nlohmann::json> records_;
    std::unordered_map<std::string, Entry> byID_;
};

// "channels" of every frame: the text of channel IDs becomes the records of
// those IDs, in token order (a token is a run of characters that are neither
// blank nor punctuation), or null without a token. The records are counted
// against the limit first and copied only when all of them fit, so a file
// that would expand past it costs no more than itself.
void ResolveChannels(nlohmann::json& frames, std::vector<nlohmann::json> channelRecords, std::size_t limit)
{
    ChannelIndex channels(std::move(channelRecords));
    std::size_t left = limit;
    auto const spend = [&left](std::size_t bytes) {
        if (bytes > left)
        {
            Refuse(kTooLarge);
        }
        left -= bytes;
    };
    std::vector<std::vector<std::size_t>> picks;
    for (auto const& frame : frames)
    {
        std::string const text = frame.at("channels").get<std::string>();
        spend(Serialization::DumpJSON(frame).size());
        std::vector<std::size_t>& pick = picks.emplace_back();
        for (std::string const& token : boost::tokenizer<>(text))
        {
            auto const [index, bytes] = channels.Find(token);
            spend(bytes);
            pick.push_back(index);
        }
    }
    auto pick = picks.begin();
    for (auto& frame : frames)
    {
        nlohmann::json resolved = nullptr;
        for (std::size_t const index : *pick++)
        {
            resolved.push_back(channels.Record(index));
        }
        frame["channels"] = std::move(resolved);
    }
}

void ConvertSweepTimestamps(ptree& configuration)
{
    auto sweeps = configuration.get_child_optional("impedance_sweeps");
    if (!sweeps)
    {
        return;
    }
    for (auto& [name, sweep] : *sweeps)
    {
        if (name != "impedance_sweep")
        {
            continue;
        }
        if (auto timestamp = sweep.get_child_optional("timestamp"))
        {
            timestamp->data() = std::to_string(ParseLocalTime(timestamp->data()));
        }
    }
}

// In a device data blob's copy of a frame record: each channel's non-empty
// "last_calibrated" as seconds since the epoch.
void ConvertCalibrationDates(nlohmann::json& frame)
{
    auto const channels = frame.find("channels");
    if (channels == frame.end() || !channels->is_array())
    {
        return;
    }
    for (auto& channel : *channels)
    {
        if (!channel.is_object())
        {
            continue;
        }
        auto const date = channel.find("last_calibrated");
        if (date != channel.end() && !date->get_ref<std::string const&>().empty())
        {
            *date = std::to_string(ParseLocalTime(date->get<std::string>()));
        }
    }
}

std::string WriteXML(ptree const& tree)
{
    std::ostringstream text;
    boost::property_tree::write_xml(text, tree, boost::property_tree::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    return std::move(text).str();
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
    return local.tm_gmtoff;
}
} // namespace

NeskXMLProjectDataProvider::NeskXMLProjectDataProvider(std::string_view xml)
    : NeskXMLProjectDataProvider(xml, Limits())
{
}

NeskXMLProjectDataProvider::NeskXMLProjectDataProvider(std::string_view xml, Limits const& limits)
{
    ptree file;
    try
    {
        file = ReadXMLTree(xml, limits.xml);
    }
    catch (Common::XMLReadException const& error)
    {
        TOLVO_LOG(Common::Error) << kUnparsableXML << " " << error.what();
        Refuse(kUnparsableXML);
    }

    ptree configuration;
    std::vector<nlohmann::json> channels;
    for (auto& [name, child] : file.get_child("configuration"))
    {
        if (name == "frames")
        {
            for (auto const& element : child)
            {
                nlohmann::json frame = ToRecord(element.second);
                if (frame.at("frame_type").get<std::string>() == "sorvan")
                {
                    Refuse(kSorvan);
                }
                std::string const uniqueID = UniqueID(ReadFrameID(frame.at("device_id").get<std::string>()));
                frame["unique_id"] = uniqueID;
                frames_[Common::TolvoIDGenerator::GenerateDeviceID(uniqueID).ToString()] = std::move(frame);
            }
        }
        else if (name == "channels")
        {
            for (auto const& element : child)
            {
                channels.push_back(ToRecord(element.second));
            }
        }
        else
        {
            configuration.push_back({name, ptree()})->second.swap(child);
        }
    }
    file.clear();

    ResolveChannels(frames_, std::move(channels), limits.maxRecordBytes);

    ConvertSweepTimestamps(configuration);
    projectName_ = configuration.get("settings.setting.project", std::string());
    ptree document;
    document.push_back({"configuration", std::move(configuration)});
    configurationXML_ = WriteXML(document);
}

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
        return Bytes(Serialization::DumpJSON({
            {"configuration", configurationXML_},
            {"ntal", frames_.empty() ? std::string() : Serialization::DumpJSON(frames_)},
            {"version", 1},
        }));
    }
    if (name == kExtensionComponent)
    {
        return Bytes(Serialization::DumpJSON({{"vell_feature_set", "nesk"}}));
    }
    Refuse(kUnknownComponent);
}

std::vector<Common::ProjectDeviceEntry> NeskXMLProjectDataProvider::GetDevices() const
{
    std::vector<Common::ProjectDeviceEntry> devices;
    for (auto const& [key, frame] : frames_.items())
    {
        auto const model = frame.find("model");
        if (model == frame.end())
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
        if (!std::in_range<std::int32_t>(code))
        {
            Refuse(kUnknownModel);
        }
        std::string typeID;
        try
        {
            typeID = NTALDeviceModelMap::Lookup(static_cast<std::int32_t>(code), frame.value("model_name", std::string()));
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
    auto const found = frames_.find(entry.deviceID.ToString());
    if (found == frames_.end())
    {
        Refuse(kFrameNotFound);
    }
    nlohmann::json record = *found;
    nlohmann::json header = {
        {"version", "0"},
        {"format", kLegacyFormat},
        {"type_id", entry.deviceTypeID},
        {"unique_id", record.at("unique_id")},
        {"frame_id", ReadFrameID(record.at("device_id").get<std::string>())},
    };
    ConvertCalibrationDates(record);
    std::string const data = Serialization::DumpJSON(record);
    header["data_size"] = std::to_string(data.size());
    std::string const headerText = Serialization::DumpJSON(header);

    std::vector<std::uint8_t> blob(kBlobHeaderOffset);
    boost::endian::store_little_u32(blob.data(), static_cast<std::uint32_t>(kBlobHeaderOffset + headerText.size()));
    blob.insert(blob.end(), headerText.begin(), headerText.end());
    blob.insert(blob.end(), data.begin(), data.end());
    return blob;
}

std::int64_t ParseLocalTime(std::string const& text)
{
    std::size_t const t = text.find('T');
    boost::gregorian::date const date = boost::gregorian::from_string(text.substr(0, t));
    // Without "T" the time is empty, which the duration's reader refuses.
    boost::posix_time::time_duration const time =
        boost::posix_time::duration_from_string(t == std::string::npos ? std::string() : text.substr(t + 1));
    static boost::posix_time::ptime const epoch(boost::gregorian::date(1970, 1, 1));
    std::int64_t const asUTC = (boost::posix_time::ptime(date, time) - epoch).total_seconds();
    return asUTC - CurrentUTCOffset();
}
} // namespace NTAL
