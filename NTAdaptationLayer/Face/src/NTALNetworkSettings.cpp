/*
 * Converts a network selection between three forms. The first is the extension's stored settings
 * bytes: JSON whose "selected_network" holds "network" and "network_interfaces". The second is the
 * document served to clients: "selected_ip" plus "networks" mapping each description to its
 * address. The third is a client's posted body in that served shape. Parse failures of the stored
 * bytes surface as NTALNetworkSettingsException, and MakeExtensionNetworkSettings writes a chosen
 * network back into the stored bytes.
 */
#include <NTAL/Face/NTALNetworkSettings.h>

#include <NTAL/Base/MemberRefusal.h>

#include <Logger/ParseJSON.h>
#include <Serialization/JSONText.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

namespace NTAL
{
namespace
{
using nlohmann::json;

constexpr char const* kSelectedNetwork = "selected_network";
constexpr char const* kNetwork = "network";
constexpr char const* kInterfaces = "network_interfaces";
constexpr char const* kSelectedIP = "selected_ip";
constexpr char const* kNetworks = "networks";

// The settings are the extension's own text; they are read with the bounds
// of any outside text all the same.
json ParseSettings(std::vector<std::uint8_t> const& settings)
{
    try
    {
        // The bytes are viewed as characters in place, and nlohmann's parse_error is rethrown as
        // the settings exception.
        return Serialization::ParseJSON(
            std::string_view(reinterpret_cast<char const*>(settings.data()), settings.size()));
    }
    catch (json::parse_error const& error)
    {
        throw NTALNetworkSettingsException(error.what());
    }
}
} // namespace

NTALNetworkSettings ParseNetworkSettings(std::vector<std::uint8_t> const& extensionSettings)
{
    json const root = ParseSettings(extensionSettings);
    NTALNetworkSettings result;
    // A root that is not an object, or that has no selection, yields empty settings rather than an
    // error.
    if (!root.is_object() || !root.contains(kSelectedNetwork))
    {
        return result;
    }
    json const& selected = root.at(kSelectedNetwork);
    if (!selected.is_object())
    {
        return result;
    }
    if (selected.contains(kNetwork))
    {
        result.network = selected.at(kNetwork).get<std::string>();
    }
    if (selected.contains(kInterfaces))
    {
        // Each entry needs both "address" and "description" as strings; otherwise nlohmann's at or
        // get throws.
        for (auto const& entry : selected.at(kInterfaces))
        {
            result.interfaces.push_back(
                {entry.at("address").get<std::string>(), entry.at("description").get<std::string>()});
        }
    }
    return result;
}

json NetworkSettingsToJSON(NTALNetworkSettings const& settings)
{
    json document = {{"id", 1}};
    json networks = json::object();
    bool selectionListed = false;
    for (auto const& entry : settings.interfaces)
    {
        // If two interfaces share a description, the later address replaces the earlier one.
        networks[entry.description] = entry.address;
        if (!settings.network.empty() && settings.network == entry.address)
        {
            document[kSelectedIP] = settings.network;
            selectionListed = true;
        }
    }
    if (!selectionListed)
    {
        networks[settings.network] = settings.network;
        document[kSelectedIP] = settings.network;
    }
    document[kNetworks] = std::move(networks);
    return document;
}

NTALNetworkSettings NetworkSettingsFromJSON(json const& body)
{
    NTALNetworkSettings result;
    if (!body.is_object())
    {
        return result;
    }
    if (auto const* const selected = FindTextMember(body, kSelectedIP))
    {
        result.network = *selected;
    }
    if (body.contains(kNetworks))
    {
        // Only an object (or null) of texts lists networks.
        json const& networks = body.at(kNetworks);
        // Null counts as listed and iterates as empty, giving no interfaces.
        bool const listed =
            networks.is_null() || (networks.is_object() && std::all_of(networks.begin(), networks.end(),
                                                                      [](json const& address) { return address.is_string(); }));
        if (!listed)
        {
            RefuseMember(kNetworks, "an object whose members are strings", networks);
        }
        for (auto entry = networks.begin(); entry != networks.end(); ++entry)
        {
            // The key is the description and the value the address, the reverse of the served map.
            result.interfaces.push_back({entry.value().get<std::string>(), entry.key()});
        }
    }
    return result;
}

std::vector<std::uint8_t> MakeExtensionNetworkSettings(std::string const& network,
                                                       std::vector<std::uint8_t> const& extensionSettings)
{
    json settings = ParseSettings(extensionSettings);
    settings[kNetwork] = network;
    // Once the selection is removed, ParseNetworkSettings on the returned bytes gives empty
    // settings.
    settings.erase(kSelectedNetwork);
    std::string const text = Serialization::DumpJSON(settings);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}
} // namespace NTAL
