// The settings half of the manager: settings and session settings as JSON text,
// the feature set, the network selection with the interface list, and the log
// level.

#include <VellExtension/Core/VellManager.h>

#include <VellExtension/Items/Detail/JSONText.h>

#include <Logger/ParseJSON.h>
#include <Logger/SeverityLogger.h>
#include <Network/NetworkInterface.h>
#include <Vell/IVellNetwork.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

namespace VellExtension
{
namespace
{
constexpr char const* FeatureSetKey = "vell_feature_set";
constexpr char const* NetworkKey = "network";
constexpr char const* LogLevelKey = "log_level";
// Both the network value that means "no network" and the first interface entry, with that text as
// address and description.
constexpr char const* Offline = "offline";

struct FeatureSetName
{
    std::string_view name;
    VellManager::FeatureSet featureSet;
};
// Read both ways: name to set when applying settings, set to name when reporting them.
constexpr FeatureSetName FeatureSetNames[] = {
    {"full", VellManager::Full},
    {"nesk", VellManager::Nesk},
};

struct LogLevelName
{
    std::string_view name;
    Common::Severity severity;
};
// Any other text is Trace.
constexpr LogLevelName LogLevelNames[] = {
    {"fatal", Common::Fatal}, {"error", Common::Error}, {"warning", Common::Warning},
    {"info", Common::Info},   {"debug", Common::Debug},
};

// One byte per character, with no terminator.
std::vector<std::uint8_t> Bytes(std::string const& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The settings member, or null when the settings are no object or lack it.
nlohmann::json const* Member(nlohmann::json const& settings, char const* key)
{
    if (!settings.is_object())
    {
        return nullptr;
    }
    auto const found = settings.find(key);
    return found == settings.end() ? nullptr : &*found;
}

std::string DottedAddress(std::uint32_t hostOrder)
{
    return std::to_string(hostOrder >> 24) + "." + std::to_string((hostOrder >> 16) & 0xFF) + "." +
           std::to_string((hostOrder >> 8) & 0xFF) + "." + std::to_string(hostOrder & 0xFF);
}

// Only parse errors become an initialization exception. Anything else thrown while parsing passes
// through.
nlohmann::json ParseSettings(std::vector<std::uint8_t> const& settings)
{
    try
    {
        // Settings come from clients too: nesting and size are bounded.
        return Serialization::ParseJSON(
            std::string_view(reinterpret_cast<char const*>(settings.data()), settings.size()));
    }
    catch (nlohmann::json::parse_error const&)
    {
        TOLVO_LOG(Common::Error) << "Failed to parse extension settings.";
        throw Common::IExtension::ExtensionInitializationException(
            "Vell extension: Failed to parse extension settings.");
    }
}

nlohmann::json InterfaceEntry(std::string const& address, std::string const& description)
{
    nlohmann::json entry = nlohmann::json::object();
    entry["address"] = address;
    entry["description"] = description;
    return entry;
}
} // namespace

std::vector<std::uint8_t> VellManager::StoreSessionSettings() const
{
    std::lock_guard lock(componentMutex_);
    // A session keeps only the network part; feature set and log level are not stored.
    return Bytes(DumpCompact(GetJSONSettingsForNetwork()));
}

void VellManager::RecallSessionSettings(std::vector<std::uint8_t> const& sessionSettings)
{
    std::lock_guard lock(componentMutex_);
    SetNetworkFromJSONSettings(ParseSettings(sessionSettings));
}

void VellManager::SetConfigurationFromSettings(std::vector<std::uint8_t> const& settings)
{
    std::lock_guard lock(componentMutex_);
    // Feature set comes first, so an invalid feature set throws before the network or the log
    // level changes. A network that fails to start throws nothing here.
    auto const json = ParseSettings(settings);
    SetVellFeatureSetFromJSONSettings(json);
    SetNetworkFromJSONSettings(json);
    SetLoggingFilterLevelFromJSONSettings(json);
}

std::vector<std::uint8_t> VellManager::GetConfigurationFromSettings() const
{
    std::lock_guard lock(componentMutex_);
    FeatureSet const featureSet = featureSet_;
    nlohmann::json settings = nlohmann::json::object();
    // The network block goes under "selected_network", and the feature set is written only when
    // the current one has a name in FeatureSetNames. The log level is not written.
    settings["selected_network"] = GetJSONSettingsForNetwork();
    for (auto const& entry : FeatureSetNames)
    {
        if (entry.featureSet == featureSet)
        {
            settings[FeatureSetKey] = std::string(entry.name);
        }
    }
    return Bytes(DumpCompact(settings));
}

nlohmann::json VellManager::GetJSONSettingsForNetwork() const
{
    std::lock_guard lock(componentMutex_);
    nlohmann::json settings = nlohmann::json::object();
    settings[NetworkKey] = NetworkAddressText();

    nlohmann::json interfaces = nlohmann::json::array();
    // "offline" is always the first entry, so the list is never empty.
    interfaces.push_back(InterfaceEntry(Offline, Offline));
    std::vector<Network::Interface> list;
    try
    {
        interfaces_->GetListOfIPInterfaces(list);
    }
    catch (Network::FailedToEnumerateNetworkException const&)
    {
        // If enumeration fails, only the offline entry is offered.
        list.clear();
    }
    for (auto const& entry : list)
    {
        // Interfaces without a usable IPv4 address are not offered.
        if (entry.GetAddress().empty() || entry.GetAddress() == "0.0.0.0")
        {
            continue;
        }
        // Descriptions name interfaces for the adaptation layer, which keys
        // them by it; without a description of its own (none has one here)
        // the interface's name stands in, unique and never empty.
        auto const& description = entry.GetDescription().empty() ? entry.GetName() : entry.GetDescription();
        interfaces.push_back(InterfaceEntry(entry.GetAddress(), description));
    }
    settings["network_interfaces"] = std::move(interfaces);
    return settings;
}

void VellManager::SetVellFeatureSetFromJSONSettings(nlohmann::json const& settings)
{
    std::lock_guard lock(componentMutex_);
    // No key means Full. A value that is not a string throws the JSON library's type error, and an
    // unknown name throws; either way featureSet_ keeps its old value.
    FeatureSet featureSet = Full;
    if (auto const* member = Member(settings, FeatureSetKey))
    {
        auto const name = member->get<std::string>();
        auto const* found = std::find_if(std::begin(FeatureSetNames), std::end(FeatureSetNames),
                                         [&](FeatureSetName const& entry) { return entry.name == name; });
        if (found == std::end(FeatureSetNames))
        {
            throw ExtensionInitializationException("Vell extension: Invalid Vell feature set");
        }
        featureSet = found->featureSet;
    }
    featureSet_ = featureSet;
}

void VellManager::SetNetworkFromJSONSettings(nlohmann::json const& settings)
{
    std::lock_guard lock(componentMutex_);
    // The selection is cleared before the key is read, so a missing key or "offline" leaves no
    // network running.
    UnsetNetwork();
    selectedNetworkAddress_.reset();
    auto const* member = Member(settings, NetworkKey);
    if (member == nullptr)
    {
        return;
    }
    auto address = member->get<std::string>();
    if (address == Offline)
    {
        return;
    }
    selectedNetworkAddress_ = std::move(address);
    try
    {
        StartNetwork();
    }
    catch (ExtensionInitializationException const&)
    {
        // The start has logged why; the settings stay applied without a
        // network.
        UnsetNetwork();
        // A network that failed to start leaves no selection behind, so a later StartNetwork does
        // nothing.
        selectedNetworkAddress_.reset();
    }
}

void VellManager::SetLoggingFilterLevelFromJSONSettings(nlohmann::json const& settings)
{
    std::lock_guard lock(componentMutex_);
    auto const* member = Member(settings, LogLevelKey);
    // A missing key leaves the current filter level as it is.
    if (member == nullptr)
    {
        return;
    }
    auto const name = member->get<std::string>();
    // An unknown name, such as "verbose", falls through to Trace.
    Common::Severity severity = Common::Trace;
    for (auto const& entry : LogLevelNames)
    {
        if (entry.name == name)
        {
            severity = entry.severity;
        }
    }
    Common::SeverityLogger::SetFilterLevel(severity);
}

std::string VellManager::NetworkAddressText() const
{
    auto const record = TryGetNetwork();
    // Reads the address the running network is bound to, not the selected one, so a selection that
    // failed to start reads "offline".
    return record.network ? DottedAddress(record.network->GetBindingAddress()) : Offline;
}
} // namespace VellExtension
