#include <VellExtension/Core/VellNetworkMaker.h>

#include <Vell/VellNetwork.h>

#include <utility>

namespace VellExtension
{
namespace
{
// Members in this order: the network goes first, the type it refers to after.
struct NetworkWithType
{
    NetworkWithType(std::shared_ptr<Vell::NetworkType const> networkType, std::string const& address)
        : type(std::move(networkType)), network(*type, address)
    {
    }

    std::shared_ptr<Vell::NetworkType const> type;
    Vell::VellNetwork network;
};
} // namespace

std::shared_ptr<Vell::IVellNetwork> MakeVellNetwork(std::shared_ptr<Vell::NetworkType const> type,
                                                    std::string const& address)
{
    auto owner = std::make_shared<NetworkWithType>(std::move(type), address);
    return std::shared_ptr<Vell::IVellNetwork>(owner, &owner->network);
}
} // namespace VellExtension
