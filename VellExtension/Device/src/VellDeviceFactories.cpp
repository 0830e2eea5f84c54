/*
 * Provides a base factory for Vell device instances that keeps a VellManager reference, and a
 * fixed table of creator functions for every concrete device factory, each paired with a flag.
 * Callers read the table through VellFactoryRegistrations and call each creator with a manager to
 * get a shared factory.
 */
#include <VellExtension/VellDeviceFactories.h>

#include <Common/IDeviceInstance.h>

#include <stdexcept>

namespace VellExtension
{
BaseVellDeviceInstanceFactory::BaseVellDeviceInstanceFactory(VellManager& manager) : manager_(manager)
{
}

// This base version never builds an instance: it throws std::logic_error naming the factory's type
// ID.
std::shared_ptr<Common::IDeviceInstance> BaseVellDeviceInstanceFactory::CreateDeviceInstance()
{
    throw std::logic_error("No device instance can be built for type ID '" + GetTypeID() + "'.");
}

VellManager& BaseVellDeviceInstanceFactory::GetVellManager()
{
    return manager_;
}

namespace
{
// One instantiation per factory type, so the table can hold plain function pointers that all share
// one signature.
template <typename Factory>
std::shared_ptr<Common::IDeviceInstanceFactory> Make(VellManager& manager)
{
    return std::make_shared<Factory>(manager);
}

// The flag in each registration: the four Ivra entries carry FullOnly (true) and all others carry
// Always (false).
constexpr bool Always = false;
constexpr bool FullOnly = true;

constexpr VellFactoryRegistration Registrations[] = {
    {&Make<VellDeviceJorva9n22Factory>, Always},
    {&Make<VellDeviceJorva6n22Factory>, Always},
    {&Make<VellDeviceJorva4n22Factory>, Always},
    {&Make<VellDeviceJorva2n22Factory>, Always},
    {&Make<VellDeviceRuna170Factory>, Always},
    {&Make<VellDeviceRuna95Factory>, Always},
    {&Make<VellDeviceRuna66Factory>, Always},
    {&Make<VellDeviceRuna39Factory>, Always},
    {&Make<VellDeviceRuna33Factory>, Always},
    {&Make<VellDeviceRuna14Factory>, Always},
    {&Make<VellDeviceRuna7Factory>, Always},
    {&Make<VellDeviceJorva3600RFactory>, Always},
    {&Make<VellDeviceJorva5200Factory>, Always},
    {&Make<VellDeviceJorva7400RFactory>, Always},
    {&Make<VellDeviceJorva7400SXFactory>, Always},
    {&Make<VellDeviceIvra31Factory>, FullOnly},
    {&Make<VellDeviceIvra57Factory>, FullOnly},
    {&Make<VellDeviceIvra31FennaFactory>, FullOnly},
    {&Make<VellDeviceIvra57FennaFactory>, FullOnly},
};
} // namespace

// A view over the static array, so it stays valid for the whole run.
std::span<VellFactoryRegistration const> VellFactoryRegistrations()
{
    return Registrations;
}
} // namespace VellExtension
