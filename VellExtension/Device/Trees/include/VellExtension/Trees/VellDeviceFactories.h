#pragma once

// The device-instance factories: one per supported amplifier model, registered
// by the manager with the server's factory registry, which keys them by type ID
// (the model designation). The product ID is the code that the model's frames
// report in their identification broadcast. Each factory keeps the extension's
// services; it holds no other state and may be called from any thread
// (the server calls CreateDeviceInstance inside its device-creation locks).
//
// Families: IVRA (Brisa and Fenna), HX3R (with the JORVA 7400 pair) and HX5R.
// CreateDeviceInstance builds a new instance with the model's whole item tree
// through the builders below, in a fixed order: every item but the managers
// (fixed numbers of their classes) and the root block (100, owner 0) takes
// the next number of the instance's own generator just before it is made, and
// items that receive the generator number their children from it while they
// are made. So the numbers, and the order of the root block's children,
// follow the build order, and two instances of a model get the same numbers.
// Under the "nesk" feature set no "Mod" block and no module is built.
//
// Failure: nothing is checked here; an exception of an item constructor
// leaves CreateDeviceInstance, and the partly built instance is released.

#include <Common/IDeviceInstanceFactory.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace VellExtension
{
class VellBlock;
class VellDeviceInstance;
class IVellServices;
class VellRootBlock;

// One model: its product ID, type ID and amplifier channels (none for the
// IVRA models, which have no channels block).
struct VellModel
{
    int productID;
    char const* typeID;
    short channelCount;
};

namespace VellModels
{
inline constexpr VellModel Jorva9n22{20, "JORVA 9N22", 4};
inline constexpr VellModel Jorva6n22{19, "JORVA 6N22", 4};
inline constexpr VellModel Jorva4n22{24, "JORVA 4N22", 4};
inline constexpr VellModel Jorva2n22{28, "JORVA 2N22", 4};
inline constexpr VellModel Runa170{23, "RUNA 170:2V", 4};
inline constexpr VellModel Runa95{22, "RUNA 95:2V", 4};
inline constexpr VellModel Runa66{21, "RUNA 66:2V", 4};
inline constexpr VellModel Runa39{29, "RUNA 39:2V", 4};
inline constexpr VellModel Runa33{27, "RUNA 33:2V", 4};
inline constexpr VellModel Runa14{26, "RUNA 14:2V", 4};
inline constexpr VellModel Runa7{25, "RUNA 7:2V", 4};
inline constexpr VellModel Jorva3600R{4, "JORVA 3600R", 4};
inline constexpr VellModel Jorva5200{6, "JORVA 5200", 2};
inline constexpr VellModel Jorva7400R{9, "JORVA 7400R", 4};
inline constexpr VellModel Jorva7400SX{14, "7400 SX", 4};
inline constexpr VellModel Ivra31{10, "IVRA 31", 0};
inline constexpr VellModel Ivra57{12, "IVRA 57", 0};
inline constexpr VellModel Ivra31Fenna{11, "IVRA 31 FENNA", 0};
inline constexpr VellModel Ivra57Fenna{13, "IVRA 57 FENNA", 0};
} // namespace VellModels

class BaseVellDeviceInstanceFactory : public Common::IDeviceInstanceFactory
{
public:
    explicit BaseVellDeviceInstanceFactory(IVellServices& services);

    IVellServices& GetServices() const;

    // The model description {"Dravik", type ID, "1.0a"} and the device,
    // power, firmware and subscription managers.
    virtual void AddOCAManagers(std::shared_ptr<VellDeviceInstance> const& instance);
    // "Dev.Root" with "Dev.Reset", "Dev.Selected" (the selected-status
    // listener) and "Dev.Meter.Rate".
    virtual std::shared_ptr<VellRootBlock> AddRootBlock(std::shared_ptr<VellDeviceInstance> const& instance);
    // "Dev.PSU" in the root block, holding "Dev.PSU.Status" (a monitor-data
    // listener).
    virtual std::shared_ptr<VellBlock> AddPSUBlock(std::shared_ptr<VellDeviceInstance> const& instance);
    // "Dev.Channels" in the root block, which builds its channels.
    virtual void AddAmpChannelsBlock(std::shared_ptr<VellDeviceInstance> const& instance, short channelCount);
    // "Mod" in the root block; nothing (an empty pointer) under "nesk".
    virtual std::shared_ptr<VellBlock> AddModulesBlock(std::shared_ptr<VellDeviceInstance> const& instance);

    // The module block `role` in `parent`: its gain, then for each meter
    // point a "<role>.Meter" block with its RMS and its peak meter, both
    // top-level meters of the instance. Nothing under "nesk".
    void AddModule(std::shared_ptr<VellDeviceInstance> const& instance, std::string const& role,
                   std::shared_ptr<VellBlock> const& parent, std::uint8_t moduleIndex);

protected:
    // The model's amplifier channels.
    virtual short GetChannelCount() const = 0;
    // The instance of this model, without items.
    std::shared_ptr<VellDeviceInstance> CreateEmptyInstance();
    // "Dev.Status" of the given status class in the root block, registered
    // as a monitor-data listener.
    template <typename Status>
    void AddDeviceStatus(std::shared_ptr<VellDeviceInstance> const& instance, VellRootBlock& root);
    // The temperature data item, kept by the instance outside the tree and
    // registered as a monitor-data listener.
    static void AddTemperatureDataItem(std::shared_ptr<VellDeviceInstance> const& instance);

    enum class TemperatureData
    {
        None,
        Item,
    };
    // What the IVRA and HX3R family builders share: the managers, the root
    // block, "Dev.Status" (HX3R), the temperature data item when asked for,
    // then "Mod" with "Mod.A".
    std::shared_ptr<VellDeviceInstance> CreateFamilyBaseInstance(TemperatureData temperatureData);

private:
    IVellServices& services_;
};

class BaseVellDeviceIvraBrisaFactory : public BaseVellDeviceInstanceFactory
{
public:
    using BaseVellDeviceInstanceFactory::BaseVellDeviceInstanceFactory;

    // The family builder.
    std::shared_ptr<Common::IDeviceInstance> CreateDeviceInstance() override;
    std::shared_ptr<VellDeviceInstance> CreateBaseBrisaInstance();
};

class BaseVellDeviceIvraFennaFactory : public BaseVellDeviceInstanceFactory
{
public:
    using BaseVellDeviceInstanceFactory::BaseVellDeviceInstanceFactory;

    // The family builder.
    std::shared_ptr<Common::IDeviceInstance> CreateDeviceInstance() override;
    // As the Brisa builder, with a temperature data item.
    std::shared_ptr<VellDeviceInstance> CreateBaseFennaInstance();
};

class BaseVellDeviceHX3RFactory : public BaseVellDeviceInstanceFactory
{
public:
    using BaseVellDeviceInstanceFactory::BaseVellDeviceInstanceFactory;

    // The family builder, then the power-supply block (AddPSUBlock, so the
    // JORVA 7400 models get their current limiter) and the channels block.
    std::shared_ptr<Common::IDeviceInstance> CreateDeviceInstance() override;
    // The same steps as the Fenna builder.
    std::shared_ptr<VellDeviceInstance> CreateBaseHX3RInstance();
};

class BaseVellDeviceJorva7400Factory : public BaseVellDeviceHX3RFactory
{
public:
    using BaseVellDeviceHX3RFactory::BaseVellDeviceHX3RFactory;

    // The base block, then "Dev.PSU.Fusar" (VellFusar7400R).
    std::shared_ptr<VellBlock> AddPSUBlock(std::shared_ptr<VellDeviceInstance> const& instance) override;
};

class BaseVellDeviceHX5RFactory : public BaseVellDeviceInstanceFactory
{
public:
    using BaseVellDeviceInstanceFactory::BaseVellDeviceInstanceFactory;

    // Managers, root block, "Dev.Status" (HX5R), the temperature data item,
    // the power-supply block, the channels block, then "Mod" with "Mod.A".
    std::shared_ptr<Common::IDeviceInstance> CreateDeviceInstance() override;
    // The base block, then "Dev.PSU.Fusar" (VellFusarHX5R).
    std::shared_ptr<VellBlock> AddPSUBlock(std::shared_ptr<VellDeviceInstance> const& instance) override;
};

// A model factory of a family: reports the model's IDs.
template <typename Family, VellModel const& Model>
class VellModelFactory : public Family
{
public:
    using Family::Family;

    std::string GetTypeID() const override { return Model.typeID; }
    int GetProductID() const override { return Model.productID; }

protected:
    short GetChannelCount() const override { return Model.channelCount; }
};

using VellDeviceJorva9n22Factory = VellModelFactory<BaseVellDeviceHX5RFactory, VellModels::Jorva9n22>;
using VellDeviceJorva6n22Factory = VellModelFactory<BaseVellDeviceHX5RFactory, VellModels::Jorva6n22>;
using VellDeviceJorva4n22Factory = VellModelFactory<BaseVellDeviceHX5RFactory, VellModels::Jorva4n22>;
using VellDeviceJorva2n22Factory = VellModelFactory<BaseVellDeviceHX5RFactory, VellModels::Jorva2n22>;
using VellDeviceRuna170Factory = VellModelFactory<BaseVellDeviceHX5RFactory, VellModels::Runa170>;
using VellDeviceRuna95Factory = VellModelFactory<BaseVellDeviceHX5RFactory, VellModels::Runa95>;
using VellDeviceRuna66Factory = VellModelFactory<BaseVellDeviceHX5RFactory, VellModels::Runa66>;
using VellDeviceRuna39Factory = VellModelFactory<BaseVellDeviceHX5RFactory, VellModels::Runa39>;
using VellDeviceRuna33Factory = VellModelFactory<BaseVellDeviceHX5RFactory, VellModels::Runa33>;
using VellDeviceRuna14Factory = VellModelFactory<BaseVellDeviceHX5RFactory, VellModels::Runa14>;
using VellDeviceRuna7Factory = VellModelFactory<BaseVellDeviceHX5RFactory, VellModels::Runa7>;
using VellDeviceJorva3600RFactory = VellModelFactory<BaseVellDeviceHX3RFactory, VellModels::Jorva3600R>;
using VellDeviceJorva5200Factory = VellModelFactory<BaseVellDeviceHX3RFactory, VellModels::Jorva5200>;
using VellDeviceJorva7400RFactory = VellModelFactory<BaseVellDeviceJorva7400Factory, VellModels::Jorva7400R>;
using VellDeviceJorva7400SXFactory = VellModelFactory<BaseVellDeviceJorva7400Factory, VellModels::Jorva7400SX>;
using VellDeviceIvra31Factory = VellModelFactory<BaseVellDeviceIvraBrisaFactory, VellModels::Ivra31>;
using VellDeviceIvra57Factory = VellModelFactory<BaseVellDeviceIvraBrisaFactory, VellModels::Ivra57>;
using VellDeviceIvra31FennaFactory = VellModelFactory<BaseVellDeviceIvraFennaFactory, VellModels::Ivra31Fenna>;
using VellDeviceIvra57FennaFactory = VellModelFactory<BaseVellDeviceIvraFennaFactory, VellModels::Ivra57Fenna>;

// The factories the manager registers, in registration order; those marked
// full only are left out under the nesk feature set.
struct VellFactoryRegistration
{
    std::shared_ptr<Common::IDeviceInstanceFactory> (*make)(IVellServices& services);
    bool fullFeatureSetOnly;
};

std::span<VellFactoryRegistration const> VellFactoryRegistrations();
} // namespace VellExtension
