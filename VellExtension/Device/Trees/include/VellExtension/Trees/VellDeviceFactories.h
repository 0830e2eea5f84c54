#pragma once

// The device-instance factories: one per supported amplifier model (a row of
// the model table, ModelTraits.h, that names a type ID), registered by the
// manager with the server's factory registry, which keys them by type ID (the
// model designation). The product ID is the code that the model's frames
// report in their identification broadcast. Each factory keeps its model's
// row and a weak reference to the extension's services: the server's registry
// holds the factories, and a factory that owned the extension would keep it
// alive after its unload (and the registry's clear) however late the server
// lets go. Each instance it makes owns the services. A factory holds no other
// state and may be called from any thread (the server calls
// CreateDeviceInstance from several discoveries at once, before it takes its
// device-creation lock).
//
// One builder makes every model's tree from its row, in a fixed order:
//   the device, power, firmware and subscription managers (model description
//   {"Dravik", type ID, "1.0a"}),
//   "Dev.Root" with "Dev.Reset", "Dev.Selected" (the selected-status
//   listener) and "Dev.Meter.Rate",
//   "Dev.Status" of the family's platform (HX5R for the HX5R family, HX3R for
//   the others), a monitor-data listener,
//   the temperature data item where the row has one (kept by the instance
//   outside the tree, a monitor-data listener),
//   for the HX3R and HX5R families "Dev.PSU" with "Dev.PSU.Status" (a
//   monitor-data listener) and the row's current limiter "Dev.PSU.Fusar",
//   then "Dev.Channels" with the row's channels,
//   "Mod" with the module "Mod.A": its gain, then for each meter point a
//   "Mod.A.Meter" block with its RMS and its peak meter, both top-level meters
//   of the instance; for the HX3R and IVRA families before "Dev.PSU", for the
//   HX5R family last; nothing of it under the "nesk" feature set.
// Every item but the managers (fixed numbers of their classes) and the root
// block (100, owner 0) takes the next number of the instance's own generator
// just before it is made, and items that receive the generator number their
// children from it while they are made. So the numbers, and the order of the
// root block's children, follow the build order, and two instances of a model
// get the same numbers.
//
// Failure: once the extension has gone, CreateDeviceInstance refuses as the
// server's device does for a factory that has gone:
// Common::IDevice::DeviceException "Cannot create instance, invalid factory."
// (a discovery or request that took the factory before the unload). Nothing
// else is checked here; an exception of an item constructor leaves
// CreateDeviceInstance, and the partly built instance is released.

#include <VellExtension/Models/ModelTraits.h>

#include <Common/IDeviceInstanceFactory.h>

#include <memory>
#include <span>
#include <string>

namespace VellExtension
{
class IVellServices;

class VellModelFactory final : public Common::IDeviceInstanceFactory
{
public:
    // `model` is a row of the model table with a type ID.
    VellModelFactory(std::weak_ptr<IVellServices> services, ModelTraits const& model);

    std::shared_ptr<Common::IDeviceInstance> CreateDeviceInstance() override;
    std::string GetTypeID() const override;
    int GetProductID() const override;

private:
    std::weak_ptr<IVellServices> const services_;
    ModelTraits const& model_;
};

// A model the manager registers; left out under the nesk feature set when its
// row says so.
struct VellFactoryRegistration
{
    ModelTraits const* model;
    bool fullFeatureSetOnly;

    std::shared_ptr<Common::IDeviceInstanceFactory> make(std::weak_ptr<IVellServices> services) const;
};

// In registration order: the model table's rows that name a type ID.
std::span<VellFactoryRegistration const> VellFactoryRegistrations();
} // namespace VellExtension
