#include <Common/RequestKeys.h>

namespace Common::RequestKeyOf
{
namespace
{
constexpr char const* kProject = "project";
constexpr char const* kLayer = "ntal";
constexpr char const* kDevicePrefix = "device/";
} // namespace

RequestKey ProjectChange()
{
    return {kProject, RequestKey::Access::Exclusive};
}

RequestKey ProjectRead()
{
    return {kProject, RequestKey::Access::Shared};
}

RequestKey LayerRun()
{
    return {kLayer, RequestKey::Access::Exclusive};
}

RequestKey LayerLookUp()
{
    return {kLayer, RequestKey::Access::Shared};
}

RequestKey Device(DeviceID const& deviceID)
{
    return {kDevicePrefix + deviceID.ToString(), RequestKey::Access::Exclusive};
}
} // namespace Common::RequestKeyOf
