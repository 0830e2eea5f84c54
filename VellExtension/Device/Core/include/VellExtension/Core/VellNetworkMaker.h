#pragma once

// How the manager makes a running device network: bound to a dotted IPv4
// address, on a network type. A network keeps its network type by reference,
// and an old network may outlive its replacement while someone still holds
// it, so the network's shared pointer must also own the type: the type then
// lives exactly as long as its network. Raises a Vell::Exception when the
// network cannot be made (the address is in use, does not parse, ...).

#include <functional>
#include <memory>
#include <string>

namespace Vell
{
class IVellNetwork;
class NetworkType;
} // namespace Vell

namespace VellExtension
{
using NetworkMaker = std::function<std::shared_ptr<Vell::IVellNetwork>(std::shared_ptr<Vell::NetworkType const> type,
                                                                       std::string const& address)>;

// A Vell::VellNetwork that shares one control block with its type.
std::shared_ptr<Vell::IVellNetwork> MakeVellNetwork(std::shared_ptr<Vell::NetworkType const> type,
                                                    std::string const& address);
} // namespace VellExtension
