#pragma once

// What each amplifier model has, as data: one row per product type that the
// extension knows, in the order the extension registers the models'
// factories. The factories build a model's tree from its row, the device
// instance answers what its model supports from it, and the firmware manager
// reads from it what it asks of a frame; nothing else decides by product
// type. A product type without a row is a model the extension does not
// support: it supports nothing optional and asks for nothing extra.
//
// Constant data: any thread.

#include <cstdint>
#include <span>
#include <string_view>

namespace VellExtension
{
// The model's family: which tree it gets and which hardware status platform
// its status block reads.
enum class ModelFamily : std::uint8_t
{
    IvraBrisa, // no channels, no power supply block, no temperature item
    IvraFenna, // as Brisa, with a temperature item
    HX3R,      // the first platform: power supply block and channels after the modules
    HX5R,      // the second platform: power supply block and channels before the modules
    MY8,       // known to the firmware manager only: no factory
};

// The power supply's current limiter ("Dev.PSU.Fusar").
enum class FuseKind : std::uint8_t
{
    None,
    Jorva7400R,
    HX5R,
};

// Where the ARM version stands in the device configuration's text.
enum class FirmwareFamily : std::uint8_t
{
    Standard, // after "ARM SW Version:", or else "ARM FW Version:"
    MY8,      // after "MY8 ARM Version:"
};

struct ModelTraits
{
    int productID;
    // The device type ID (the model designation); empty for a product without
    // a factory.
    std::string_view typeID;
    ModelFamily family;
    // Amplifier channels in the channels block; 0 without one.
    short channels;
    FuseKind fuse;
    // Whether the model keeps a temperature data item.
    bool temperatureItem;
    // Whether channel pairs can be bridged.
    bool bridging;
    // Power management (QRM) and load monitoring (Ohmwatch) per channel.
    bool qrm;
    bool ohmwatch;
    // Whether the frame answers the SPI slot request (the QUAV firmware).
    bool spiSlot;
    FirmwareFamily firmware;
    // Left out under the "nesk" feature set.
    bool fullFeatureSetOnly;
};

// Every row, the models with a factory first, in registration order.
std::span<ModelTraits const> Models();

// The row of a product type, or null.
ModelTraits const* FindModel(int productID);
} // namespace VellExtension
