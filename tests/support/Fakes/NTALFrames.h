/*
 * Fakes that answer from a few public fields and throw for everything else. Each getter that is
 * faked returns what the test stored in the fields, read at the time of each call, so a test may
 * change `id`, `document` or `channels` after construction. A frame's channel list holds shared
 * pointers, so the frame and the test refer to the same channel objects. Every other override
 * calls NotFaked.
 */
#pragma once

// Test doubles of the adaptation layer's frames and channels:
// - FakeNTALChannel: an identifier and a channel document a test sets.
// - FakeNTALFrame: a frame document and its channels, in order.
// What no test has needed yet throws std::logic_error.

#include <NTAL/INTALChannel.h>
#include <NTAL/INTALFrame.h>

#include <Common/DeviceID.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Fakes
{
// Marked [[noreturn]] so overrides with a non-void return type can end in this call without a
// return statement.
[[noreturn]] inline void NotFaked()
{
    throw std::logic_error("not faked");
}

class FakeNTALChannel : public NTAL::INTALChannel
{
public:
    FakeNTALChannel(std::string id, nlohmann::json document) : id(std::move(id)), document(std::move(document)) {}

    std::string GetID() const override { return id; }
    // Returns a copy: editing the returned JSON leaves the fake unchanged, while assigning
    // `document` changes every later answer.
    nlohmann::json ToJSON() override { return document; }

    // A call that lands here throws std::logic_error("not faked"), which shows the test reached a
    // member these fakes do not answer.
    void SetEventSink(std::weak_ptr<Common::IEventHandler> const&) override { NotFaked(); }
    void AddSubscription(std::string const&) override { NotFaked(); }
    void RemoveSubscription(std::string const&) override { NotFaked(); }
    std::weak_ptr<OCAModel::IOcaRoot> GetBlock() const override { NotFaked(); }
    std::uint32_t GetBlockObjectNumber() const override { NotFaked(); }
    void FromJSON(nlohmann::json const&) override { NotFaked(); }
    nlohmann::json GetMonitoringJSON() override { NotFaked(); }
    nlohmann::json GetBridgedJSON() override { NotFaked(); }
    nlohmann::json GetStoredDocument() const override { NotFaked(); }
    void StoreDocument(nlohmann::json const&) override { NotFaked(); }
    nlohmann::json GetPropertyJSON(std::string const&) override { NotFaked(); }
    void StartOhmwatch(std::string const&) override { NotFaked(); }
    void StartImpedanceSweep(std::string const&, std::weak_ptr<NTAL::INeskImpedanceSweepHistoryAccessor> const&) override
    {
        NotFaked();
    }

    std::string id;
    nlohmann::json document;
};

class FakeNTALFrame : public NTAL::INTALFrame
{
public:
    // `channels` defaults to empty, in which case GetChannels returns an empty vector. Entries are
    // kept in the order given, with no check for null.
    explicit FakeNTALFrame(nlohmann::json document, std::vector<std::shared_ptr<NTAL::INTALChannel>> channels = {})
        : document(std::move(document)), channels(std::move(channels))
    {
    }

    nlohmann::json ToJSON() override { return document; }
    // The vector is copied but the pointers are shared, so a change to a FakeNTALChannel's `id` or
    // `document` shows through a frame's list.
    std::vector<std::shared_ptr<NTAL::INTALChannel>> GetChannels() const override { return channels; }

    void SetEventSink(std::weak_ptr<Common::IEventHandler> const&) override { NotFaked(); }
    void AddSubscription(std::string const&) override { NotFaked(); }
    void RemoveSubscription(std::string const&) override { NotFaked(); }
    // Unlike the channel fake, the frame does not fake its identifier, so this throws.
    std::string GetID() const override { NotFaked(); }
    void SoftReset() override { NotFaked(); }
    bool IsProjectDirty() const override { NotFaked(); }
    bool IsSynced() override { NotFaked(); }
    void SetProjectDirty(bool) override { NotFaked(); }
    void RefreshDeviceState() override { NotFaked(); }
    void UpdateBridged() override { NotFaked(); }
    void FromJSON(nlohmann::json const&) override { NotFaked(); }
    nlohmann::json GetSummaryJSON() override { NotFaked(); }
    nlohmann::json GetChannelMonitoringJSON() override { NotFaked(); }
    nlohmann::json GetPropertyJSON(std::string const&) override { NotFaked(); }
    nlohmann::json Store() override { NotFaked(); }
    void Recall(nlohmann::json const&) override { NotFaked(); }
    std::weak_ptr<Common::IDeviceInstance> GetDeviceInstance() const override { NotFaked(); }
    std::weak_ptr<Common::IDevice> GetDevice() const override { NotFaked(); }
    Common::DeviceID GetDeviceID() const override { NotFaked(); }
    Common::DeviceInstanceID GetDeviceInstanceID() const override { NotFaked(); }
    std::string GetTypeID() const override { NotFaked(); }
    bool SupportsFuse() override { NotFaked(); }
    bool SupportsQRM() override { NotFaked(); }
    bool SupportsBridgeMode() override { NotFaked(); }
    bool SupportsOhmwatch() override { NotFaked(); }

    nlohmann::json document;
    std::vector<std::shared_ptr<NTAL::INTALChannel>> channels;
};
} // namespace Fakes
