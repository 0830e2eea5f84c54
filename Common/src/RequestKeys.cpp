/*
 * Builds the keys that requests take, each a name with shared or exclusive access. The project and
 * layer names each come in a shared and an exclusive form. Every device key, the reset-wait one
 * included, begins with the same prefix, so IsDeviceKey recognises any of them.
 */
#include <Common/RequestKeys.h>

#include <string_view>

namespace Common
{
namespace
{
constexpr char const* kProject = "project";
constexpr char const* kLayer = "ntal";
constexpr char const* kFrameLookUp = "ntal/find";
constexpr std::string_view kDevicePrefix = "device/";
} // namespace

bool IsDeviceKey(RequestKey const& key)
{
    // This is true for both Device and ResetWait keys, because both are built on kDevicePrefix.
    return key.name.starts_with(kDevicePrefix);
}

namespace RequestKeyOf
{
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

RequestKey FrameLookUp()
{
    return {kFrameLookUp, RequestKey::Access::Exclusive};
}

RequestKey Device(DeviceID const& deviceID)
{
    return {std::string(kDevicePrefix) + deviceID.ToString(), RequestKey::Access::Exclusive};
}

RequestKey ResetWait(DeviceID const& deviceID)
{
    return {std::string(kDevicePrefix) + deviceID.ToString() + "/reset-wait", RequestKey::Access::Exclusive};
}
} // namespace RequestKeyOf
} // namespace Common
