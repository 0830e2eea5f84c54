#pragma once

// The generic REST face (Common::IBackendAPI): stateless, created once by the
// backend. Every call reaches the services through the global backend
// accessors, so after the backend is gone a call answers code 8.
//
// Routing. The target is split (Common::SplitRequestTarget; empty segments
// dropped, the query split off and read by no route). The first segment must
// be "api" (else 4 for GET and PUT, 2 for the others); a GET of "api/version"
// answers the build version whatever follows; the next segment must be "v1"
// (else 6). The rest is matched against one route table, method x path
// pattern -> handler (RouteTable.h in the sources); no matching row is 4.
//
// Failures. Handlers turn the failures they expect into codes (a recall
// failure, an ID that is not a UUID). Everything else that escapes a handler
// is turned into a code at one boundary, the public operations, and never
// leaves the face:
//   PathNotFoundException, device / instance / object not found      4
//   Serialization::JSONSerializerException kind 1 (not found)          4
//                                          kind 0 (read-only)          2
//                                          kind 2 (wrong object)       7
//   the JSON library's errors (parse, type, missing or out-of-range
//   members)                                                           7
//   Serialization::SetterRefusedException, status 7 (out of range) or
//   9 (not now)                                                        7
//                                          any other status (8, ...)   8, logged at Error
//   (a refused setter's answer carries its text, naming the key and the
//   value, as its body)
//   anything else (no active instance, unsupported object type, no
//   backend, ...)                                                      8, logged at Error
//
// Waiting. Each row of the route table says what its handler may wait for
// (a device's lock, the project), which KeysOf gives the HTTP layer's request
// gate; a subscription waits for the lock of the device its path names. The
// gate serves a request keyed by a device on a thread apart from its pool,
// so that it may wait for the device without holding a pool thread.
//
// Locking. Routes below "devices" hold the device's recursive mutex from the
// device lookup until they return (the object list is collected and written
// under one hold), but for the reads of a device's own JSON (GET of a device,
// and each device of the device list): that is the device's fixed ID and the
// state the device manager gives without waiting, written without the
// device's lock, so that neither waits behind an update that waits for a
// silent amplifier. The face takes no lock of its own.

#include <Common/DeviceID.h>
#include <Common/IBackendAPI.h>
#include <Common/RequestResult.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Common
{
class ISubscriptionIdentifier;
class ISystemComponent;
class ProjectStoreRecallException;
} // namespace Common

namespace BackendAPI
{
// The path segments that follow "api" and "v1".
using Segments = std::span<std::string const>;

class API : public Common::IBackendAPI
{
public:
    void Dispose() override;
    Common::RequestResult Get(std::string const& target) override;
    Common::RequestResult Put(std::string const& target, std::string const& body) override;
    Common::RequestResult Post(std::string const& target, std::string const& body) override;
    Common::RequestResult Delete(std::string const& target) override;
    Common::RequestResult Subscribe(std::string const& target, std::string const& body,
                                    std::weak_ptr<Common::IEventHandler> const& handler) override;
    Common::RequestResult Unsubscribe(std::string const& target,
                                      std::weak_ptr<Common::IEventHandler> const& handler) override;
    Common::RequestKeys KeysOf(std::string const& method, std::string const& target,
                               std::string const& body) override;
    Common::RequestKeys SubscriptionKeysOf(std::string const& target) override;

    // {"build_version":"<version text>"}.
    Common::RequestResult GetBuildVersion();

    // Dispatch after "api" and "v1" through the route table. These may throw;
    // the public operations above catch.
    Common::RequestResult GetV1(Segments path);
    Common::RequestResult PutV1(Segments path, std::string const& body);
    Common::RequestResult PostV1(Segments path, std::string const& body);
    Common::RequestResult DeleteV1(Segments path);
    Common::RequestResult SubscribeV1(Segments path, std::string const& body,
                                      std::weak_ptr<Common::IEventHandler> const& handler);
    Common::RequestResult UnsubscribeV1(Segments path, std::weak_ptr<Common::IEventHandler> const& handler);
    // What a subscription's path after "api" and "v1" may wait for. May throw.
    static Common::RequestKeys SubscriptionKeysOfV1(Segments path);

    // --- devices, instances, objects -----------------------------------------
    // Managed devices first, then unmanaged; a device gone before it is read
    // is left out.
    Common::RequestResult GetDeviceList();
    Common::RequestResult GetDevice(Common::DeviceID const& deviceID);
    nlohmann::json SerializeDevice(Common::DeviceID const& deviceID);
    Common::RequestResult GetInstances(Common::DeviceID const& deviceID);
    Common::RequestResult GetInstance(Common::DeviceID const& deviceID, Common::DeviceInstanceID const& instanceID);
    // The object requests below take an empty instance ID for the device's
    // active instance, chosen under the same lock as the request's work.
    // Every object reachable from the device manager (1) and the root block
    // (100), ascending object number.
    Common::RequestResult GetInstanceObjects(Common::DeviceID const& deviceID,
                                             std::optional<Common::DeviceInstanceID> const& instanceID);
    Common::RequestResult GetInstanceObject(Common::DeviceID const& deviceID,
                                            std::optional<Common::DeviceInstanceID> const& instanceID,
                                            std::uint32_t objectNumber);
    Common::RequestResult PutDevice(Common::DeviceID const& deviceID, std::string const& body);
    Common::RequestResult PutInstance(Common::DeviceID const& deviceID, Common::DeviceInstanceID const& instanceID,
                                      std::string const& body);
    // The object is looked up before the body is parsed.
    Common::RequestResult PutInstanceObject(Common::DeviceID const& deviceID,
                                            std::optional<Common::DeviceInstanceID> const& instanceID,
                                            std::uint32_t objectNumber, std::string const& body);
    // The ID of the device's active instance, read under the device's mutex.
    Common::DeviceInstanceID GetActiveInstanceID(Common::DeviceID const& deviceID);

    // --- system ---------------------------------------------------------------
    // The package as a download; a store failure is 8 "Store system failed! ..."
    Common::RequestResult GetSystemProject();
    Common::RequestResult GetManagedDeviceList();
    Common::RequestResult GetUnmanagedDeviceList();
    Common::RequestResult MakeDeviceIDListResult(std::vector<Common::DeviceID> const& ids);
    Common::RequestResult RecallSystemProject(std::string const& body);
    // POST system/devices: {"id":"<device ID>"} becomes managed; every
    // failure is 7.
    Common::RequestResult PostSystemDevice(std::string const& body);
    Common::RequestResult RecallSystemFromHistory();
    Common::RequestResult DeleteSystemDevice(Common::DeviceID const& deviceID);
    Common::RequestResult MakeRecallErrorResult(Common::ProjectStoreRecallException const& error);

    // --- components -------------------------------------------------------------
    Common::RequestResult GetComponents();
    // The loaded component whose name is exactly `name`; empty when none.
    std::shared_ptr<Common::ISystemComponent> FindComponent(std::string const& name);
    Common::RequestResult GetComponent(std::string const& name);
    Common::RequestResult GetComponentSettings(std::string const& name);
    Common::RequestResult PutComponentSettings(std::string const& name, std::string const& body);
    Common::RequestResult PostComponents(std::string const& body);
    Common::RequestResult DeleteComponent(std::string const& name);

    // --- subscriptions ------------------------------------------------------------
    // The identifier a subscription path names (a leading "system" changes
    // nothing); an instance event takes its event ID from the body, which must
    // be a JSON object with the numbers "DefLevel" and "EventIndex". The path
    // is read segment by segment: an ID or object number that cannot be read
    // throws std::invalid_argument where it stands, a path that names no
    // subscription PathNotFoundException where it stops naming one.
    std::shared_ptr<Common::ISubscriptionIdentifier> MakeSubscriptionIdentifier(Segments path,
                                                                                std::string const& body);
};
} // namespace BackendAPI
