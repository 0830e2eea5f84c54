/*
 * Lists the host's IPv4 interfaces by pairing each interface name's AF_INET address with the
 * hardware address from that name's AF_PACKET entry, both taken from one getifaddrs snapshot.
 * Enumerator reads the list in its constructor. When a callback is given, it also registers the
 * handler for changes. A change call rereads the list, runs the callback, and registers again. All
 * access to the list goes through mutex_. The destructor clears active_ and the handler's change
 * function, so a later change call does nothing.
 */
#include <Network/NetworkInterface.h>

#include <Logger/SeverityLogger.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace Network
{
Interface::Interface(std::string address, std::string macAddress, std::string name, std::string description)
    : address_(std::move(address)),
      macAddress_(std::move(macAddress)),
      name_(std::move(name)),
      description_(std::move(description))
{
}

bool Interface::IsConnected() const
{
    return address_ != "0.0.0.0";
}

std::string FormatMacAddress(unsigned char const* bytes)
{
    // 17 characters for six two-digit hex pairs with colons, plus the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5]);
    return text;
}

namespace
{
// The hardware address of a link-level entry: six bytes as text, or empty for
// a shorter or all-zero address. A longer one gives its bytes 1 to 6.
std::string LinkAddressText(sockaddr_ll const& link)
{
    // sll_halen is clamped to the eight-byte sll_addr array before it is used.
    std::size_t const length = std::min<std::size_t>(link.sll_halen, sizeof link.sll_addr);
    if (length < 6)
    {
        return {};
    }
    unsigned char const* bytes = link.sll_addr + (length == 6 ? 0 : 1);
    if (std::all_of(bytes, bytes + 6, [](unsigned char b) { return b == 0; }))
    {
        return {};
    }
    return FormatMacAddress(bytes);
}
} // namespace

void NetworkInterfaceHandler::AppendInterfaces(ifaddrs const* addresses, std::vector<Interface>& list)
{
    // Both maps are keyed by name. A name with several IPv4 addresses keeps the last one listed,
    // and the output comes out sorted by name.
    std::map<std::string, std::string> ipv4;
    std::map<std::string, std::string> mac;
    for (auto const* entry = addresses; entry != nullptr; entry = entry->ifa_next)
    {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr)
        {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_INET)
        {
            auto const* in = reinterpret_cast<sockaddr_in const*>(entry->ifa_addr);
            char text[INET_ADDRSTRLEN] = {};
            // An address that inet_ntop cannot format is skipped.
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr)
            {
                ipv4[entry->ifa_name] = text;
            }
        }
        else if (entry->ifa_addr->sa_family == AF_PACKET)
        {
            mac[entry->ifa_name] = LinkAddressText(*reinterpret_cast<sockaddr_ll const*>(entry->ifa_addr));
        }
    }
    for (auto const& [name, address] : ipv4)
    {
        auto const it = mac.find(name);
        // An interface with no link-level entry gets an empty MAC; the description is always
        // empty.
        list.emplace_back(address, it == mac.end() ? std::string() : it->second, name, std::string());
    }
}

void NetworkInterfaceHandler::GetListOfIPInterfaces(std::vector<Interface>& list)
{
    ifaddrs* addresses = nullptr;
    // On failure nothing is appended to the list.
    if (::getifaddrs(&addresses) != 0)
    {
        throw FailedToEnumerateNetworkException(std::string(Common::SourceFileName(__FILE__)), __LINE__,
                                                "getifaddrs - Failed to get network adapters info");
    }
    try
    {
        AppendInterfaces(addresses, list);
    }
    catch (...)
    {
        ::freeifaddrs(addresses);
        throw;
    }
    ::freeifaddrs(addresses);
}

void NetworkInterfaceHandler::RegisterForInterfaceChanges(std::vector<Interface>&)
{
    // No change source on this system: the listing stays as it was read.
}

// An empty callback means the constructor never registers for changes.
Enumerator::Enumerator() : Enumerator(std::function<void(Enumerator&)>()) {}

Enumerator::Enumerator(std::function<void(Enumerator&)> callback)
    : handler_(std::make_shared<NetworkInterfaceHandler>()), callback_(std::move(callback))
{
    // The change function is set before the first read, so it is in place before any registration.
    handler_->SetChangeFunction([this] { OnAddrChange(); });
    EnumerateInterfaces();
    if (callback_)
    {
        RegisterForInterfaceChanges();
    }
}

Enumerator::~Enumerator()
{
    std::lock_guard lock(mutex_);
    active_ = false;
    handler_->SetChangeFunction({});
}

void Enumerator::EnumerateInterfaces()
{
    std::lock_guard lock(mutex_);
    // GetListOfIPInterfaces appends, so the old list must be cleared first or entries would
    // repeat.
    interfaces_.clear();
    handler_->GetListOfIPInterfaces(interfaces_);
}

void Enumerator::OnAddrChange()
{
    {
        std::lock_guard lock(mutex_);
        if (!active_)
        {
            return;
        }
    }
    // The list is reread after the lock is released, because EnumerateInterfaces takes mutex_
    // itself.
    EnumerateInterfaces();
    if (callback_)
    {
        callback_(*this);
    }
    RegisterForInterfaceChanges();
}

void Enumerator::RegisterForInterfaceChanges()
{
    std::vector<Interface> listing;
    {
        std::lock_guard lock(mutex_);
        // A snapshot is copied under the lock, so the handler call runs without holding mutex_.
        listing = interfaces_;
    }
    handler_->RegisterForInterfaceChanges(listing);
}

std::uint32_t Enumerator::NumInterfaces() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::uint32_t>(interfaces_.size());
}

Interface Enumerator::GetInterface(int index) const
{
    std::lock_guard lock(mutex_);
    // Negative indexes are rejected before the cast to size_t.
    if (index < 0 || static_cast<std::size_t>(index) >= interfaces_.size())
    {
        throw std::out_of_range("network interface index out of range");
    }
    return interfaces_[static_cast<std::size_t>(index)];
}
} // namespace Network
