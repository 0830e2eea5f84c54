/*
 * Binds a table of key rows to property wrappers: BindKeys filters each row by pass and by the
 * device's features, BindRow turns the row's source into a factory call, and each non-null wrapper
 * is appended to the caller's list in table order. A caller makes one call per pass, and
 * ChannelsBlock rows alone belong to the AfterChannels pass.
 */
#include <NTAL/Properties/KeyBindings.h>

namespace NTAL
{
namespace
{
// The last dot-separated segment, or the whole text when there is no dot: "a.b.3" gives "3", and a
// trailing dot gives an empty text.
std::string ChannelNumberOf(std::string const& blockRole)
{
    auto const dot = blockRole.rfind('.');
    return dot == std::string::npos ? blockRole : blockRole.substr(dot + 1);
}

std::shared_ptr<INeskOcaProperty> BindRow(KeyBinding const& row, KeySources const& sources)
{
    switch (row.source)
    {
    case KeySource::BlockRole:
        // The row's path is appended with no separator, so it must carry its own leading dot; both
        // role sources dereference the cache, which must be set.
        return row.factory(row.key, sources.blockRole + row.path, sources.instance, *sources.cache);
    case KeySource::DeviceRole:
        return row.factory(row.key, row.path, sources.instance, *sources.cache);
    case KeySource::FixedText:
        return CreateStaticSensorProperty(row.key, row.path);
    case KeySource::ChannelNumber:
        return CreateStaticSensorProperty(row.key, ChannelNumberOf(sources.blockRole));
    case KeySource::DeviceManager:
        return CreateDeviceNameProperty(row.key, sources.frame);
    case KeySource::PowerManager:
        return CreatePowerStateProperty(row.key, sources.instance);
    case KeySource::ChannelsBlock:
        return CreateChannelsBlockProperty(row.key, row.path, sources.frame);
    }
    return nullptr;
}
} // namespace

bool KeyFeatures::Has(KeyFeature feature) const
{
    switch (feature)
    {
    case KeyFeature::Always:
        return true;
    case KeyFeature::Fuse:
        return fuse;
    case KeyFeature::QRM:
        return qrm;
    case KeyFeature::NoQRM:
        return !qrm;
    case KeyFeature::Ohmwatch:
        return ohmwatch;
    case KeyFeature::BridgeMode:
        return bridgeMode;
    case KeyFeature::NoBridgeMode:
        return !bridgeMode;
    }
    // A feature value outside the listed cases counts as absent.
    return false;
}

KeyPass PassOf(KeySource source)
{
    return source == KeySource::ChannelsBlock ? KeyPass::AfterChannels : KeyPass::Keys;
}

void BindKeys(std::span<KeyBinding const> table, KeySources const& sources, KeyPass pass,
              std::vector<std::shared_ptr<INeskOcaProperty>>& properties)
{
    for (auto const& row : table)
    {
        if (PassOf(row.source) != pass || !sources.features.Has(row.feature))
        {
            continue;
        }
        // Null results are skipped rather than stored; they come from a gone frame or instance, or
        // from an unlisted source.
        if (auto property = BindRow(row, sources))
        {
            properties.push_back(std::move(property));
        }
    }
}
} // namespace NTAL
