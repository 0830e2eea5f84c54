#pragma once

// The device extension's network selection as the front end sees it: on which
// local address the extension looks for amplifiers, or "offline" for none.
// The layer keeps no copy: the selection lives in the extension's settings
// (component "vell"), which these functions read and rewrite.
//
// The extension's settings, JSON text written by the extension:
//   {"selected_network": {"network": "127.0.0.1" | "offline",
//                         "network_interfaces": [{"address": ..., "description": ...}, ...]},
//    "vell_feature_set": ..., ...}
// The front end's document (the answer of a read, the body of a change):
//   {"id": 1, "networks": {description: address, ...}, "selected_ip": network}
//
// Pure functions, no locks. Settings bytes that are not JSON make
// NTALNetworkSettingsException with the JSON library's parse-error text;
// members of the wrong JSON type raise the library's type or iterator errors
// unchanged.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace NTAL
{
struct NTALNetworkInterface
{
    std::string address;
    std::string description;
};

struct NTALNetworkSettings
{
    // An IPv4 address in dotted text, "offline", or empty when not known.
    std::string network;
    std::vector<NTALNetworkInterface> interfaces;
};

class NTALNetworkSettingsException : public std::exception
{
public:
    explicit NTALNetworkSettingsException(std::string message) : message_(std::move(message)) {}

    std::string const& GetMessage() const noexcept { return message_; }
    char const* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The selection and the interface list of the extension's settings; an
// empty record when they have no "selected_network".
NTALNetworkSettings ParseNetworkSettings(std::vector<std::uint8_t> const& extensionSettings);

// The front end's document: every interface by description (a later one of
// the same description wins), and the selection always among the networks,
// listed under its own text when it is no interface's address.
nlohmann::json NetworkSettingsToJSON(NTALNetworkSettings const& settings);

// The front end's document read back; a body that is no object gives an
// empty record. "selected_ip" must be text and "networks" an object (or
// null) of texts; anything else is refused (MemberRefusal.h).
NTALNetworkSettings NetworkSettingsFromJSON(nlohmann::json const& body);

// The extension's settings with the top-level "network" set to `network` and
// "selected_network" removed, every other member as it was; compact JSON text.
std::vector<std::uint8_t> MakeExtensionNetworkSettings(std::string const& network,
                                                       std::vector<std::uint8_t> const& extensionSettings);
} // namespace NTAL
