#pragma once

// The machine's IPv4 network interfaces, listed so that a device network can be
// bound to one of them by index and so that settings can offer them.
//
// A listing has one entry per interface name that has an IPv4 address, in
// ascending byte order of the name: the address (the last one listed when an
// interface has several), its hardware address from the interface's
// link-level entry, its name and a description. On this system there is no
// network service configuration to ask, so the name is the interface name and
// the description is empty. Interfaces without an IPv4 address are not listed;
// the loopback interface is listed like any other. A hardware address that is
// all zero (loopback's) counts as none.
//
// Enumerator keeps one listing under its mutex, read once at construction.
// Change notification is inert: the handler keeps a change function, but the
// system is never asked to report changes, so listings are not refreshed.

#include <Vell/Exception.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ifaddrs;

namespace Network
{
// The system could not list its interfaces.
class FailedToEnumerateNetworkException : public Vell::Exception
{
public:
    using Vell::Exception::Exception;
};

class Interface
{
public:
    Interface(std::string address, std::string macAddress, std::string name, std::string description);

    std::string const& GetAddress() const { return address_; }
    std::string const& GetMacAddress() const { return macAddress_; }
    std::string const& GetName() const { return name_; }
    std::string const& GetDescription() const { return description_; }
    // False only for the exact address text "0.0.0.0".
    bool IsConnected() const;

private:
    std::string address_;
    std::string macAddress_;
    std::string name_;
    std::string description_;
};

class BaseNetworkInterfaceHandler
{
public:
    virtual void GetListOfIPInterfaces(std::vector<Interface>& list) = 0;
    virtual void RegisterForInterfaceChanges(std::vector<Interface>& list) = 0;

protected:
    ~BaseNetworkInterfaceHandler() = default;
};

class NetworkInterfaceHandler final : public BaseNetworkInterfaceHandler
{
public:
    // Appends one entry per interface with an IPv4 address; raises
    // FailedToEnumerateNetworkException when the system cannot list them.
    void GetListOfIPInterfaces(std::vector<Interface>& list) override;
    // Does nothing: the system is not asked to report changes.
    void RegisterForInterfaceChanges(std::vector<Interface>& list) override;

    void SetChangeFunction(std::function<void()> function) { changeFunction_ = std::move(function); }

    // The listing of an interface address list as getifaddrs returns it.
    static void AppendInterfaces(ifaddrs const* addresses, std::vector<Interface>& list);

private:
    std::function<void()> changeFunction_;
};

// Six bytes as lower-case hexadecimal pairs joined by ":".
std::string FormatMacAddress(unsigned char const* bytes);

class Enumerator
{
public:
    // Reads the listing; raises FailedToEnumerateNetworkException on failure.
    Enumerator();
    // The same, and keeps the callback for changes.
    explicit Enumerator(std::function<void(Enumerator&)> callback);
    ~Enumerator();

    Enumerator(Enumerator const&) = delete;
    Enumerator& operator=(Enumerator const&) = delete;

    void EnumerateInterfaces();
    void OnAddrChange();
    void RegisterForInterfaceChanges();

    std::uint32_t NumInterfaces() const;
    // A copy of the entry; index must lie in [0, NumInterfaces()).
    Interface GetInterface(int index) const;

private:
    std::vector<Interface> interfaces_;
    std::shared_ptr<NetworkInterfaceHandler> handler_;
    mutable std::mutex mutex_;
    std::function<void(Enumerator&)> callback_;
    bool active_ = true;
};
} // namespace Network
