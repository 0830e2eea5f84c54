#pragma once

// Test doubles of the adaptation layer's frame and channel interfaces, for
// the code that calls them (wrappers, channels, the model adapter, the CSV
// report, the project-versus-device diff): a frame with a device ID, a type
// ID, a document, writable properties and a list of channels the test sets,
// and a channel with an ID, a document and writable properties. FromJSON
// merges into the document; both keep the sink they were given and note
// their subscriptions; the frame returns `stored` from Store and keeps what
// Recall got, counts soft resets (failing with `resetFailure` when set) and
// device-state refreshes; the channel notes the measurements it was asked
// to start. What no test has needed yet throws std::logic_error.
//
// For a channel, the frame also stands in front of a device: the device, its
// instance and the instance's ID, the feature answers and the summary and
// monitoring documents are the test's fields. Dirty marks and bridged-state
// updates are counted and, with a call log, written to it ("dirty true",
// "update bridged") so tests can order them against events. Counters may be
// read from any thread; the other fields are set before the channel runs.

#include <Fakes/DeviceLayer.h>

#include <NTAL/Base/EventSinkSlot.h>
#include <NTAL/Base/INTALChannel.h>
#include <NTAL/Base/INTALChannelIndex.h>
#include <NTAL/Base/INTALFrame.h>
#include <NTAL/Base/NTALObjectException.h>

#include <Common/DeviceID.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Fakes
{
// {key: value} of a writable key, null for any other key.
inline nlohmann::json PropertyJSON(nlohmann::json const& properties, std::string const& key)
{
    auto const found = properties.find(key);
    return found == properties.end() ? nlohmann::json() : nlohmann::json{{key, *found}};
}

class FakeNTALChannel : public NTAL::INTALChannel
{
public:
    explicit FakeNTALChannel(std::string channelID, nlohmann::json channelDocument = nlohmann::json::object())
        : id(std::move(channelID)), document(std::move(channelDocument))
    {
    }

    void SetEventSink(std::shared_ptr<NTAL::EventSinkSlot const> const& slot) override { sinkSlot = slot; }
    // The stream attached to the slot it was given, if any.
    std::weak_ptr<Common::IEventHandler> Sink() const
    {
        return sinkSlot ? sinkSlot->Current() : std::weak_ptr<Common::IEventHandler>();
    }
    void AddSubscription(std::string const& key) override { subscriptions.push_back("+" + key); }
    void RemoveSubscription(std::string const& key) override { subscriptions.push_back("-" + key); }
    std::string GetID() const override { return id; }
    std::weak_ptr<OCAModel::IOcaRoot> GetBlock() const override { Unused(); }
    std::uint32_t GetBlockObjectNumber() const override { Unused(); }
    nlohmann::json ToJSON() override { return document; }
    // A fake has no device to wait for.
    nlohmann::json ToJSONWithoutWaiting() override { return ToJSON(); }
    void RecordDocument() noexcept override { ++records; }
    // Merges the document's members into the rendered document.
    void FromJSON(nlohmann::json const& applied) override { document.update(applied); }
    nlohmann::json GetMonitoringJSON() override { Unused(); }
    nlohmann::json GetBridgedJSON() override { Unused(); }
    nlohmann::json GetStoredDocument() const override { Unused(); }
    void StoreDocument(nlohmann::json const&) override { Unused(); }
    nlohmann::json GetPropertyJSON(std::string const& key) override { return PropertyJSON(properties, key); }
    void StartOhmwatch(std::string const& requestID) override { measurements.push_back("ohmwatch " + requestID); }
    void StartImpedanceSweep(std::string const& requestID,
                             std::weak_ptr<NTAL::INeskImpedanceSweepHistoryAccessor> const& history) override
    {
        measurements.push_back("sweep " + requestID);
        sweepHistory = history;
    }

    std::string id;
    nlohmann::json document;
    // The writable keys and their values.
    nlohmann::json properties = nlohmann::json::object();
    std::shared_ptr<NTAL::EventSinkSlot const> sinkSlot;
    // "+key" for each AddSubscription, "-key" for each RemoveSubscription.
    std::vector<std::string> subscriptions;
    // "ohmwatch <request>" and "sweep <request>", in order; the last
    // sweep's history.
    std::vector<std::string> measurements;
    std::weak_ptr<NTAL::INeskImpedanceSweepHistoryAccessor> sweepHistory;
    // RecordDocument calls.
    int records = 0;
};

class FakeNTALFrame : public NTAL::INTALFrame
{
public:
    explicit FakeNTALFrame(Common::DeviceID deviceIDValue = {}) : deviceID(deviceIDValue) {}
    // A frame that renders this document and has these channels.
    explicit FakeNTALFrame(nlohmann::json frameDocument, std::vector<std::shared_ptr<NTAL::INTALChannel>> frameChannels = {})
        : document(std::move(frameDocument)), channels(std::move(frameChannels))
    {
    }

    // Passed on to the channels, as a frame does.
    void SetEventSink(std::shared_ptr<NTAL::EventSinkSlot const> const& slot) override
    {
        sinkSlot = slot;
        for (auto const& channel : channels)
        {
            channel->SetEventSink(slot);
        }
    }
    // The stream attached to the slot it was given, if any.
    std::weak_ptr<Common::IEventHandler> Sink() const
    {
        return sinkSlot ? sinkSlot->Current() : std::weak_ptr<Common::IEventHandler>();
    }
    void AddSubscription(std::string const& key) override { subscriptions.push_back("+" + key); }
    void RemoveSubscription(std::string const& key) override { subscriptions.push_back("-" + key); }
    std::string GetID() const override { return id; }
    // Requests counted; the wait counted and, when `resetFailure` is set,
    // throws NTALFrameException with it, as a time-out does.
    SoftResetRequest RequestSoftReset() override
    {
        ++softResets;
        return {};
    }
    void AwaitSoftReset(SoftResetRequest const&) override
    {
        ++resetWaits;
        if (!resetFailure.empty())
        {
            throw NTAL::NTALFrameException(id, resetFailure);
        }
    }
    bool IsProjectDirty() const override { return projectDirty; }
    bool IsSynced() override { return synced; }
    void SetProjectDirty(bool dirty) override
    {
        ++dirtyMarks;
        projectDirty = dirty;
        Note(log, dirty ? "dirty true" : "dirty false");
    }
    void RefreshDeviceState() override
    {
        ++refreshes;
        Note(log, "refresh " + id);
    }
    void UpdateBridged() override
    {
        ++bridgedUpdates;
        Note(log, "update bridged");
    }
    // `beforeRender` first, when set: a test's way to change the world
    // under a request (it may throw, as a frame whose device went does).
    nlohmann::json ToJSON() override
    {
        if (beforeRender)
        {
            beforeRender();
        }
        return document;
    }
    nlohmann::json ToJSONWithoutWaiting() override { return ToJSON(); }
    // Counted only (kept out of the call log).
    void RecordDocuments() noexcept override { ++records; }
    // Merges the document's members into the rendered document.
    void FromJSON(nlohmann::json const& applied) override { document.update(applied); }
    nlohmann::json GetSummaryJSON() override { return summary; }
    nlohmann::json GetChannelMonitoringJSON() override { return monitoring; }
    nlohmann::json GetPropertyJSON(std::string const& key) override { return PropertyJSON(properties, key); }
    nlohmann::json Store() override { return stored; }
    void Recall(nlohmann::json const& document) override { recalled.push_back(document); }
    std::vector<std::shared_ptr<NTAL::INTALChannel>> GetChannels() const override { return channels; }
    // Reports `channels` at once; SetChannels reports them again.
    void SetChannelIndex(std::weak_ptr<NTAL::INTALChannelIndex> const& index) override
    {
        channelIndex = index;
        ReportChannels();
    }
    // Counted (waiting or not); a frame with `channelsOnFollow` set builds
    // those channels in place of its own at the next follow, as a frame that
    // rebinds does.
    bool FollowActiveInstance(bool wait) override
    {
        ++(wait ? waitingFollows : follows);
        if (channelsOnFollow.empty())
        {
            return false;
        }
        channels = std::exchange(channelsOnFollow, {});
        ReportChannels();
        return true;
    }
    std::weak_ptr<Common::IDeviceInstance> GetDeviceInstance() const override { return instance; }
    std::weak_ptr<Common::IDevice> GetDevice() const override { return device; }
    Common::DeviceID GetDeviceID() const override { return deviceID; }
    Common::DeviceInstanceID GetDeviceInstanceID() const override { return instanceID; }
    std::string GetTypeID() const override { return typeID; }
    bool SupportsFuse() override { return fuse; }
    bool SupportsQRM() override { return qrm; }
    bool SupportsBridgeMode() override { return bridgeMode; }
    bool SupportsOhmwatch() override { return ohmwatch; }

    // Channels with these IDs, in order.
    void SetChannels(std::vector<std::string> const& ids)
    {
        channels.clear();
        for (auto const& channelID : ids)
        {
            channels.push_back(std::make_shared<FakeNTALChannel>(channelID));
        }
        ReportChannels();
    }

    void ReportChannels()
    {
        if (auto const index = channelIndex.lock())
        {
            index->IndexChannels(id, channels);
        }
    }

    Common::DeviceID deviceID;
    std::string id = "1";
    std::function<void()> beforeRender;
    std::string typeID = "PLM";
    nlohmann::json document;
    // The writable keys and their values.
    nlohmann::json properties = nlohmann::json::object();
    std::vector<std::shared_ptr<NTAL::INTALChannel>> channels;
    std::weak_ptr<NTAL::INTALChannelIndex> channelIndex;

    // What a channel asks of its frame.
    std::weak_ptr<Common::IDevice> device;
    std::weak_ptr<Common::IDeviceInstance> instance;
    Common::DeviceInstanceID instanceID;
    bool fuse = false;
    bool qrm = false;
    bool bridgeMode = false;
    bool ohmwatch = false;
    nlohmann::json summary = nlohmann::json::object();
    nlohmann::json monitoring;

    // What the model adapter asks of a frame.
    std::shared_ptr<NTAL::EventSinkSlot const> sinkSlot;
    // "+key" for each AddSubscription, "-key" for each RemoveSubscription.
    std::vector<std::string> subscriptions;
    bool synced = true;
    // What Store returns, and every document Recall was given.
    nlohmann::json stored = nlohmann::json::object();
    std::vector<nlohmann::json> recalled;
    std::atomic<bool> projectDirty{false};

    std::atomic<int> dirtyMarks{0};
    std::atomic<int> bridgedUpdates{0};
    std::atomic<int> softResets{0};
    std::atomic<int> resetWaits{0};
    std::atomic<int> follows{0};
    std::atomic<int> waitingFollows{0};
    std::vector<std::shared_ptr<NTAL::INTALChannel>> channelsOnFollow;
    std::atomic<int> refreshes{0};
    std::atomic<int> records{0};
    std::string resetFailure;
    std::shared_ptr<CallLog> log;
};
} // namespace Fakes
