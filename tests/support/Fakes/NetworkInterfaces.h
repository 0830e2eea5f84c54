#pragma once

// An interface list for tests: the entries it is given, or the enumeration
// failure of a system that cannot list its interfaces.

#include <Network/NetworkInterface.h>

#include <utility>
#include <vector>

namespace Fakes
{
class FakeInterfaceHandler final : public Network::BaseNetworkInterfaceHandler
{
public:
    explicit FakeInterfaceHandler(std::vector<Network::Interface> interfaces = {}, bool fails = false)
        : interfaces_(std::move(interfaces)), fails_(fails)
    {
    }

    void GetListOfIPInterfaces(std::vector<Network::Interface>& list) override
    {
        // A failing system may have listed some entries before it gave up.
        list.insert(list.end(), interfaces_.begin(), interfaces_.end());
        if (fails_)
        {
            throw Network::FailedToEnumerateNetworkException(__FILE__, __LINE__, "No interface list");
        }
    }
    void RegisterForInterfaceChanges(std::vector<Network::Interface>&) override {}

private:
    std::vector<Network::Interface> interfaces_;
    bool fails_;
};
} // namespace Fakes
