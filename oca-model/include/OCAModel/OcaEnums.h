#pragma once

// Enumerations of the OCA model, stored as integers of the widths the device
// objects and the JSON mapping expect. Every value of the underlying type is
// valid; the enumerators only name the ones the program uses.

#include <cstdint>

namespace OCAModel
{
enum class OcaSensorReadingState : std::uint32_t
{
    Unknown = 0,
    Valid = 1,
    UnderRange = 2,
    OverRange = 3,
    Error = 4,
};

// A set of state bits; the device manager reports Operational.
enum class OcaDeviceState : std::uint32_t
{
    Operational = 0x0001,
    Disabled = 0x0002,
    Error = 0x0004,
    Initializing = 0x0008,
    Updating = 0x0010,
};

// Passed through unchanged between the device items and JSON; a distinct type
// so a property value holding it is not mistaken for a plain byte.
enum class OcaPowerState : std::uint8_t
{
    None = 0,
    Working = 1,
    Standby = 2,
    Off = 3,
};

enum class OcaPropertyChangeType : std::uint32_t
{
    CurrentChanged = 1,
    ItemAdded = 4,
    ItemDeleted = 6,
};
} // namespace OCAModel
