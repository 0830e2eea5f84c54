#pragma once

// The front end's view of one amplifier output channel: one channel block
// (role path Dev.Channels.n) of its frame's device instance, shown as a flat
// JSON document whose keys are bound to OCA objects. Its frame owns it; the
// model adapter, the REST operations and the jobs reach it through this
// interface only, always by a shared reference. Operations that touch the
// device take the device's recursive mutex; frame and channel failures are
// NTALFrameException and NTALChannelException.

#include <NTAL/Base/INTALEventEmitter.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace OCAModel
{
class IOcaRoot;
}

namespace NTAL
{
class INeskImpedanceSweepHistoryAccessor;

class INTALChannel : public INTALEventEmitter
{
public:
    // The channel's identifier.
    virtual std::string GetID() const = 0;
    // The channel block.
    virtual std::weak_ptr<OCAModel::IOcaRoot> GetBlock() const = 0;
    virtual std::uint32_t GetBlockObjectNumber() const = 0;
    // The channel document. Recorded for ToJSONWithoutWaiting.
    virtual nlohmann::json ToJSON() = 0;
    // For lists: the channel document, or, while another thread holds the
    // device, the one ToJSON recorded last (see RecordedDocument.h).
    virtual nlohmann::json ToJSONWithoutWaiting() = 0;
    // Renders the document under the device's lock only to record it for
    // ToJSONWithoutWaiting; a render that fails (the device gone included)
    // forgets the recorded one. Its frame calls it after a write.
    virtual void RecordDocument() noexcept = 0;
    // Applies a client's document.
    virtual void FromJSON(nlohmann::json const& document) = 0;
    // The six monitoring keys.
    virtual nlohmann::json GetMonitoringJSON() = 0;
    // The "bridged" key, or null.
    virtual nlohmann::json GetBridgedJSON() = 0;
    // The stored document with the channel's identifier, for the project.
    virtual nlohmann::json GetStoredDocument() const = 0;
    // Replaces the stored document from a stored project.
    virtual void StoreDocument(nlohmann::json const& document) = 0;
    // The JSON of one writable key.
    virtual nlohmann::json GetPropertyJSON(std::string const& key) = 0;
    // Starts the load-monitoring calibration.
    virtual void StartOhmwatch(std::string const& requestID) = 0;
    // Starts the impedance sweep; the finished sweep is recorded in `history`.
    virtual void StartImpedanceSweep(std::string const& requestID,
                                     std::weak_ptr<INeskImpedanceSweepHistoryAccessor> const& history) = 0;
};
} // namespace NTAL
