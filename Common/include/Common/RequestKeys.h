#pragma once

// What a request of either REST face may wait for, named as keys: the HTTP
// layer's one gate (BackendService/src/RequestGate.h) lets at most one
// request per exclusive key hold a thread while it waits, and queues the
// others without a thread; a request that names a device waits on a thread
// apart from the pool. So requests which wait never take the threads that
// everything else needs.
//
// A key stands for a lock that a request may have to wait for, and is held in
// the lock's own way: a request that takes the lock for a long run (a change
// of the project, a job) holds its key exclusively; one that may only wait
// behind such a run (a list that looks its frames up under the adapter's
// mutex) holds it shared, so such requests run beside each other but never
// beside the long run. The keys, one vocabulary for both faces:
//
//   "project"      the project manager's project mutex and the locks a
//                  change of the project holds under it (the components
//                  mutex, the device layer's initialization and update
//                  locks): exclusive for every change of the project (a
//                  recall or reset of either face, a component loaded,
//                  unloaded or given settings, a "/ntal" job that changes
//                  the project's frames, the discovery settings) and for a
//                  store; shared for the reads that wait for the components
//                  mutex (the component list and settings);
//   "ntal"         the adaptation layer's adapter mutex, and its frames:
//                  exclusive for the layer's operations that hold the mutex
//                  for their whole run (its changes of the project and its
//                  store, and an offline frame's creation) and for every
//                  change of the project of the generic face, which takes
//                  the layer's frames down and builds them again; shared for
//                  every other layer request while it looks its frames and
//                  channels up under the mutex;
//   "ntal/find"    the turn of a "/ntal" request about one frame or channel
//                  to find it, always exclusive, beside "ntal" shared: such
//                  look-ups run one at a time (they take the adapter's mutex
//                  one at a time anyway), so each hands its next step on to
//                  its frame's device before the next one looks up, and the
//                  requests about one channel reach its device in the order
//                  they came, even when a long operation released them all
//                  at once;
//   "device/<ID>"  one device's recursive mutex (ID in its text form),
//                  always exclusive: a request about that device's
//                  instances, objects, subscriptions or management, or about
//                  its frame and channels once it has looked them up, which
//                  waits while an update holds the device for its
//                  amplifier's answers; such a request runs on the gate's
//                  device threads, never on the pool;
//   "device/<ID>/reset-wait"
//                  one amplifier's wait for its soft reset's completion (its
//                  frame's reset mutex), which holds none of the device's
//                  locks: exclusive, so at most one such wait per amplifier
//                  takes one of the device threads, and the device's own
//                  requests go on meanwhile.
//
// A request names only what it waits for at each step: a "/ntal" request
// about a frame or channel (a job about one frame's amplifier among them)
// holds "ntal" for its look-up alone and then goes on under its frame's
// device alone (RequestGate::Continue), so it never keeps the layer's long
// operations waiting while it waits for a device, nor the requests about
// that device while it waits for the layer; a factory reset then waits for
// the amplifier's completion under "device/<ID>/reset-wait" alone.
//
// A request that waits for nothing of these (the version, the device list,
// the configuration document, an event stream's head) has no key and never
// passes the gate. The faces' route tables say which keys each route takes
// (backend-api/src/RouteTable.cpp, NTAdaptationLayer/Face/src/NTALRoutes.h).

#include <Common/DeviceID.h>

#include <string>
#include <vector>

namespace Common
{
struct RequestKey
{
    enum class Access
    {
        Shared,
        Exclusive,
    };

    std::string name;
    Access access = Access::Exclusive;

    bool operator==(RequestKey const&) const = default;
};

using RequestKeys = std::vector<RequestKey>;

namespace RequestKeyOf
{
// "project", exclusive: a change of the project.
RequestKey ProjectChange();
// "project", shared: a read that waits while a change holds the project.
RequestKey ProjectRead();
// "ntal", exclusive: a layer operation that holds the adapter's mutex for
// its whole run.
RequestKey LayerRun();
// "ntal", shared: a layer request that looks its frames up under the
// adapter's mutex.
RequestKey LayerLookUp();
// "ntal/find", exclusive: beside LayerLookUp, the look-up of a request
// about one frame or channel.
RequestKey FrameLookUp();
// "device/<ID>", exclusive.
RequestKey Device(DeviceID const& deviceID);
// "device/<ID>/reset-wait", exclusive.
RequestKey ResetWait(DeviceID const& deviceID);
} // namespace RequestKeyOf

// Whether `key` is a device's (its own or its reset wait's): requests that
// name one wait apart from the pool (see the gate).
bool IsDeviceKey(RequestKey const& key);
} // namespace Common
