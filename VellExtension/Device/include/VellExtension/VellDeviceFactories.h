#pragma once

// The device-instance factories: one per supported amplifier model, registered
// by the manager with the server's factory registry, which keys them by type ID
// (the model designation). The product ID is the code that the model's frames
// report in their identification broadcast. Each factory keeps the manager
// that made it; it holds no other state and may be called from any thread.
//
// Families: IVRA (Brisa and Fenna), HX3R (with the JORVA 7400 pair) and HX5R.
// Building a model's item tree is not part of this library yet:
// CreateDeviceInstance raises std::logic_error naming the model's type ID.

#include <Common/IDeviceInstanceFactory.h>

#include <memory>
#include <span>
#include <string>

namespace VellExtension
{
class VellManager;

// One model: its product ID and type ID.
struct VellModel
{
    int productID;
    char const* typeID;
};

namespace VellModels
{
inline constexpr VellModel Jorva9n22{20, "JORVA 9N22"};
inline constexpr VellModel Jorva6n22{19, "JORVA 6N22"};
inline constexpr VellModel Jorva4n22{24, "JORVA 4N22"};
inline constexpr VellModel Jorva2n22{28, "JORVA 2N22"};
inline constexpr VellModel Runa170{23, "RUNA 170:2V"};
inline constexpr VellModel Runa95{22, "RUNA 95:2V"};
inline constexpr VellModel Runa66{21, "RUNA 66:2V"};
inline constexpr VellModel Runa39{29, "RUNA 39:2V"};
inline constexpr VellModel Runa33{27, "RUNA 33:2V"};
inline constexpr VellModel Runa14{26, "RUNA 14:2V"};
inline constexpr VellModel Runa7{25, "RUNA 7:2V"};
inline constexpr VellModel Jorva3600R{4, "JORVA 3600R"};
inline constexpr VellModel Jorva5200{6, "JORVA 5200"};
inline constexpr VellModel Jorva7400R{9, "JORVA 7400R"};
inline constexpr VellModel Jorva7400SX{14, "7400 SX"};
inline constexpr VellModel Ivra31{10, "IVRA 31"};
inline constexpr VellModel Ivra57{12, "IVRA 57"};
inline constexpr VellModel Ivra31Fenna{11, "IVRA 31 FENNA"};
inline constexpr VellModel Ivra57Fenna{13, "IVRA 57 FENNA"};
} // namespace VellModels

class BaseVellDeviceInstanceFactory : public Common::IDeviceInstanceFactory
{
public:
    explicit BaseVellDeviceInstanceFactory(VellManager& manager);

    std::shared_ptr<Common::IDeviceInstance> CreateDeviceInstance() override;
    virtual VellManager& GetVellManager();

private:
    VellManager& manager_;
};

class BaseVellDeviceIvraBrisaFactory : public BaseVellDeviceInstanceFactory
{
public:
    using BaseVellDeviceInstanceFactory::BaseVellDeviceInstanceFactory;
};

class BaseVellDeviceIvraFennaFactory : public BaseVellDeviceInstanceFactory
{
public:
    using BaseVellDeviceInstanceFactory::BaseVellDeviceInstanceFactory;
};

class BaseVellDeviceHX3RFactory : public BaseVellDeviceInstanceFactory
{
public:
    using BaseVellDeviceInstanceFactory::BaseVellDeviceInstanceFactory;
};

class BaseVellDeviceJorva7400Factory : public BaseVellDeviceHX3RFactory
{
public:
    using BaseVellDeviceHX3RFactory::BaseVellDeviceHX3RFactory;
};

class BaseVellDeviceHX5RFactory : public BaseVellDeviceInstanceFactory
{
public:
    using BaseVellDeviceInstanceFactory::BaseVellDeviceInstanceFactory;
};

// A model factory of a family: reports the model's IDs.
template <typename Family, VellModel const& Model>
class VellModelFactory : public Family
{
public:
    using Family::Family;

    std::string GetTypeID() const override { return Model.typeID; }
    int GetProductID() const override { return Model.productID; }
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
    std::shared_ptr<Common::IDeviceInstanceFactory> (*make)(VellManager& manager);
    bool fullFeatureSetOnly;
};

std::span<VellFactoryRegistration const> VellFactoryRegistrations();
} // namespace VellExtension
