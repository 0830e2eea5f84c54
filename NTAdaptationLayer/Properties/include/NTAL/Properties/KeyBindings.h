#pragma once

// The one shape of the keys that frames and channels bind: a table of rows,
// each a JSON key, the source of its value, the role path or fixed text the
// source reads, the wrapper factory of a role-bound row and the feature a
// frame needs for the row. The channel's table and the frame's are their own
// (NTALChannel::GetKeyBindings, NTALFrame::GetKeyBindings); BindKeys is the
// one walk of both.
//
// Sources, and what a row of each binds:
//   BlockRole      the object at the channel block's role path + `path`,
//                  through `factory`;
//   DeviceRole     the object at the role path `path`, through `factory`;
//   FixedText      the text `path`, with no object (a static wrapper);
//   ChannelNumber  the text after the last "." of the channel block's role
//                  path, with no object;
//   DeviceManager  the device name, on the frame's device manager
//                  (CreateDeviceNameProperty);
//   PowerManager   the power state, on the instance's power manager
//                  (CreatePowerStateProperty);
//   ChannelsBlock  the channel identifiers, on the block at `path` below the
//                  root block (CreateChannelsBlockProperty).
// The role-bound sources look the role up in the lookup cache: a role the
// device lacks binds all the same, and the wrapper fails when it is read or
// written. A manager-backed row whose frame or instance has gone binds
// nothing.
//
// Passes. The channels block's row is bound after the frame has built its
// channels, and only while the frame's list holds no "channels" yet, so that
// a rebuild of the channels keeps the one wrapper; every other row is bound
// in the first pass. A table's order is its binding order within each pass.
//
// Constant data. BindKeys runs on the caller's thread, under the device's
// mutex as the frame's and the channel's creation hold it, and takes no lock
// of its own; the factories' failures pass.

#include <NTAL/Properties/NeskOcaPropertyFactory.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace NTAL
{
class INTALFrame;
class INeskOcaProperty;

// The factory of a role-bound row (NeskOcaPropertyFactory.h).
using PropertyFactory = std::shared_ptr<INeskOcaProperty> (*)(std::string const& key, std::string const& rolePath,
                                                              PropertyInstance const& instance,
                                                              PropertyLookupCache const& cache);

enum class KeySource : std::uint8_t
{
    BlockRole,
    DeviceRole,
    FixedText,
    ChannelNumber,
    DeviceManager,
    PowerManager,
    ChannelsBlock,
};

// Which frames have the row: every frame, or those whose feature test
// answers true (or, for the No... rows, false).
enum class KeyFeature : std::uint8_t
{
    Always,
    Fuse,
    QRM,
    NoQRM,
    Ohmwatch,
    BridgeMode,
    NoBridgeMode,
};

enum class KeyPass : std::uint8_t
{
    Keys,          // every row but the channels block's
    AfterChannels, // the channels block's row
};

struct KeyBinding
{
    char const* key;
    KeySource source;
    char const* path;
    PropertyFactory factory; // the role-bound sources only; null otherwise
    KeyFeature feature;
};

// The frame's feature answers that decide which rows are bound.
struct KeyFeatures
{
    bool fuse = false;
    bool qrm = false;
    bool ohmwatch = false;
    bool bridgeMode = false;

    bool Has(KeyFeature feature) const;
};

// What a table is bound from: the device instance and its lookup cache, the
// channel block's role path (a channel's table), the frame (the manager-
// backed rows) and the feature answers.
struct KeySources
{
    PropertyInstance instance;
    PropertyLookupCache const* cache = nullptr;
    std::string blockRole;
    std::weak_ptr<INTALFrame> frame;
    KeyFeatures features;
};

KeyPass PassOf(KeySource source);

// Appends to `properties`, in table order, the wrapper of every row of
// `table` in `pass` whose feature the sources have (see above).
void BindKeys(std::span<KeyBinding const> table, KeySources const& sources, KeyPass pass,
              std::vector<std::shared_ptr<INeskOcaProperty>>& properties);
} // namespace NTAL
