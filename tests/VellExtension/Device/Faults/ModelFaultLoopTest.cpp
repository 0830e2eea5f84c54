// A real model's device instance (the model factory's tree on the real
// manager) against a catalogue amplifier whose n-th exchange fails: its first
// update and a recall of what it stored (every kind of fault at every
// exchange, or the kinds in turn where there are many exchanges). Each run ends with no
// exception out of a thread, the device Online with what an untouched run
// reads (its stored data equal), no write lost and none sent more often than
// the untouched run sends it. The firmware fetch, alone on an item rig, ends
// with the untouched run's versions and verdict.

#include "FaultLoop.h"
#include "InstanceRig.h"
#include "ModelAmp.h"

#include <VellExtension/Instance/VellDeviceInstance.h>
#include <VellExtension/Instance/VellFirmwareManager.h>
#include <VellExtension/Instance/VellStoreRecallUtil.h>
#include <VellExtension/Models/ModelTraits.h>
#include <VellExtension/Trees/VellDeviceFactories.h>

#include <Fakes/VellNetwork.h>
#include <Vell/BroadcastRecords.h>
#include <Vell/Frame.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using Common::DeviceInstanceState;
using Request = Fakes::FakeVellNetwork::Request;
using Testing::Fault;
using VellExtension::ModelFamily;
using VellExtension::ModelTraits;
using VellExtension::VellDeviceInstance;

constexpr std::uint32_t Protocol = 157;

// A part of one model's loops (see LoopPart): a model of many exchanges runs
// each of them through its whole update, so its loop grows with their square
// and is cut into parts.
struct ModelLoopPart
{
    int productID;
    Testing::LoopPart part;
};

// As ctest lists the case.
void PrintTo(ModelLoopPart const& part, std::ostream* out)
{
    *out << part.productID << ", part " << part.part.index + 1 << " of " << part.part.count;
}

// The model's instance for a frame of the fake network, on the instance rig's
// manager (manual clock, recording host), whose stand-in instance stays
// idle. The test's thread is the update worker.
struct ModelRig
{
    explicit ModelRig(ModelTraits const& model)
    {
        Testing::LogFromInfo();
        Vell::Frame frame = Testing::InstanceRig::Frame();
        frame.productType = static_cast<std::uint32_t>(model.productID);
        frame.identValue80 = 41;
        frame.identValue84 = Protocol;
        network->SetFrame(frame);
        network->SetResponder(Testing::ModelAmp(model.family == ModelFamily::HX5R));
        instance = std::dynamic_pointer_cast<VellDeviceInstance>(
            VellExtension::VellModelFactory(base.managerOwner, model).CreateDeviceInstance());
        instance->SetFrameID(Testing::InstanceRig::FrameID);
        // The frame's monitor data, which the power manager waits for.
        instance->SetMonitorData(std::make_shared<MSG_BroadcastJorvaStatusData>());
    }

    // Updates while the instance asks for it (bounded).
    void Pump()
    {
        for (int i = 0; i < 30; ++i)
        {
            auto const asked = base.Invalidations();
            instance->Update();
            network->WaitUntilIdle();
            if (base.Invalidations() == asked)
            {
                return;
            }
        }
        ADD_FAILURE() << "the instance keeps asking for updates";
    }

    // Pumps, then, while it is not Online, lets the clock run past a revival
    // and reads every item again, as the amplifier's next change notice does
    // (bounded).
    void BringOnline()
    {
        Pump();
        for (int round = 0; round < 4 && instance->GetState() != DeviceInstanceState::Online; ++round)
        {
            base.clock.Advance(
                std::chrono::milliseconds(VellExtension::VellDeviceAliveHandler::RevivalDelayMs + 1));
            instance->HandleVellEvent();
            Pump();
        }
    }

    Testing::InstanceRig base;
    std::shared_ptr<Fakes::FakeVellNetwork> const& network = base.network;
    std::shared_ptr<VellDeviceInstance> instance;
};

// What a run leaves.
struct Outcome
{
    DeviceInstanceState state;
    std::vector<std::uint8_t> stored;
    std::vector<Request> requests;
};

std::string Types(std::vector<Request> const& requests)
{
    std::string types;
    for (auto const& request : requests)
    {
        types += std::to_string(Vell::ReadHeader(request.bytes.data()).command) + " ";
    }
    return types;
}

// The items' data of a stored blob (without the instance's own ID).
std::string Data(std::vector<std::uint8_t> const& blob)
{
    auto const data = VellExtension::VellStoreRecallUtil::BlobToData(blob).data;
    return std::string(data.begin(), data.end());
}

class ModelFaultLoop : public ::testing::TestWithParam<ModelLoopPart>
{
public:
    ModelTraits const& Model() const { return *VellExtension::FindModel(GetParam().productID); }

    // Every kind of fault at every exchange of a short operation; the kinds
    // in turn for one of many exchanges, whose runs are costly (this part's
    // exchanges only).
    void Loop(Outcome const& baseline, std::function<bool(Fault, std::size_t)> const& run) const
    {
        auto const part = GetParam().part;
        if (baseline.requests.size() > 20)
        {
            Testing::LoopFaultsInTurn(run, part);
        }
        else
        {
            ASSERT_EQ(part.count, 1U) << "a short operation's loop is not cut into parts";
            Testing::LoopFaults(run);
        }
    }

    // Each run: no escaped exception, Online, the untouched run's data, no
    // write repeated.
    void ExpectAsUntouched(Outcome const& baseline, Outcome const& run, std::size_t nth, std::size_t escaped)
    {
        EXPECT_EQ(escaped, 0U);
        EXPECT_EQ(run.state, DeviceInstanceState::Online);
        EXPECT_EQ(Data(run.stored), Data(baseline.stored));
        for (auto const& key : Testing::RepeatedWrites(baseline.requests, run.requests, nth))
        {
            ADD_FAILURE() << "write " << Testing::TypeOfKey(key) << " sent again; sent: " << Types(run.requests)
                          << "; untouched: " << Types(baseline.requests);
        }
    }
};

TEST_P(ModelFaultLoop, FirstUpdate)
{
    Outcome baseline;
    {
        ModelRig rig(Model());
        rig.BringOnline();
        baseline = {rig.instance->GetState(), rig.instance->Store(), rig.network->Requests()};
        ASSERT_EQ(baseline.state, DeviceInstanceState::Online);
        ASSERT_EQ(rig.instance->GetFirmwareCompatibility(), VellDeviceInstance::Compatible);
    }
    Loop(baseline, [&](Fault fault, std::size_t n) {
        ModelRig rig(Model());
        rig.network->FailExchange(n, fault);
        rig.BringOnline();
        ExpectAsUntouched(baseline, {rig.instance->GetState(), rig.instance->Store(), rig.network->Requests()}, n,
                          rig.network->EscapedExceptions());
        EXPECT_EQ(rig.instance->GetFirmwareCompatibility(), VellDeviceInstance::Compatible);
        return rig.network->FaultHit();
    });
}

TEST_P(ModelFaultLoop, RecallOfWhatItStored)
{
    std::vector<std::uint8_t> stored;
    Outcome baseline;
    {
        ModelRig rig(Model());
        rig.BringOnline();
        stored = rig.instance->Store();
        auto const before = rig.network->Requests().size();
        rig.instance->Recall(stored);
        rig.BringOnline();
        auto requests = rig.network->Requests();
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
        baseline = {rig.instance->GetState(), rig.instance->Store(), requests};
        ASSERT_EQ(baseline.state, DeviceInstanceState::Online);
    }
    Loop(baseline, [&](Fault fault, std::size_t n) {
        ModelRig rig(Model());
        rig.BringOnline();
        auto const before = rig.network->Requests().size();
        rig.network->FailExchange(n, fault);
        rig.instance->Recall(stored);
        rig.BringOnline();
        auto requests = rig.network->Requests();
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
        ExpectAsUntouched(baseline, {rig.instance->GetState(), rig.instance->Store(), requests}, n,
                          rig.network->EscapedExceptions());
        // Every write of the recall reached the amplifier: sent and answered
        // at least once beside the failed one (unless the amplifier refused
        // it, which the item answers by reading back what it kept).
        for (std::size_t i = 0; i < baseline.requests.size() && fault != Fault::RefusalAck; ++i)
        {
            if (!Testing::IsWrite(baseline.requests[i]))
            {
                continue;
            }
            auto const key = Testing::Key(baseline.requests[i]);
            bool delivered = false;
            for (std::size_t j = 0; j < requests.size() && !delivered; ++j)
            {
                delivered = j + 1 != n && Testing::Key(requests[j]) == key;
            }
            EXPECT_TRUE(delivered) << "write " << Testing::TypeOfKey(key) << " lost; sent: " << Types(requests);
        }
        return rig.network->FaultHit();
    });
}

// The firmware manager alone: its read fetches the SPI slot and the device
// configuration (blocking exchanges); a fetch that failed is made again by
// the next read, as the amplifier's next change notice asks for one.
struct FirmwareRig : Testing::ManagerRig<VellExtension::VellFirmwareManager>
{
    FirmwareRig()
        : ManagerRig([](VellExtension::IVellDeviceInstance& device) {
              return std::make_shared<VellExtension::VellFirmwareManager>("Dev.FirmwareManager", device);
          })
    {
        Testing::SetRigFrame(rig, 20, 41, Protocol);
        rig.network->SetResponder(Testing::ModelAmp(true));
    }

    void Fetch()
    {
        rig.Pump();
        if (rig.device->GetFirmwareCompatibility() != VellDeviceInstance::Compatible)
        {
            item->ScheduleTransferFromPhysical();
            rig.Pump();
        }
    }

    std::vector<Testing::VersionEntry> Entries() const
    {
        std::vector<OCAModel::OcaVersion> versions;
        item->GetComponentVersions(versions);
        return Testing::VersionEntries(versions);
    }
};

TEST(FirmwareFaultLoop, Fetch)
{
    std::vector<Testing::VersionEntry> entries;
    std::vector<Request> requests;
    {
        FirmwareRig firmware;
        firmware.Fetch();
        ASSERT_EQ(firmware.rig.device->GetFirmwareCompatibility(), VellDeviceInstance::Compatible);
        entries = firmware.Entries();
        requests = firmware.rig.network->Requests();
        ASSERT_EQ(requests.size(), 2U);
    }
    Testing::LoopFaults([&](Fault fault, std::size_t n) {
        FirmwareRig firmware;
        firmware.rig.network->FailExchange(n, fault);
        firmware.Fetch();
        EXPECT_EQ(firmware.rig.network->EscapedExceptions(), 0U);
        EXPECT_EQ(firmware.rig.device->GetFirmwareCompatibility(), VellDeviceInstance::Compatible);
        EXPECT_EQ(firmware.Entries(), entries);
        // Up to the failed exchange, then the whole fetch again.
        auto const sent = firmware.rig.network->Requests();
        if (firmware.rig.network->FaultHit())
        {
            std::vector<std::string> expected;
            for (std::size_t i = 0; i < n; ++i)
            {
                expected.push_back(Testing::Key(requests[i]));
            }
            for (auto const& request : requests)
            {
                expected.push_back(Testing::Key(request));
            }
            std::vector<std::string> keys;
            for (auto const& request : sent)
            {
                keys.push_back(Testing::Key(request));
            }
            EXPECT_EQ(keys, expected);
        }
        return firmware.rig.network->FaultHit();
    });
}

// One model of each family that has a factory, each part of its loops a test
// suite of its own, so that ctest runs the parts side by side.
#define MODEL_LOOP_PART(productID, part, parts)                                                                     \
    INSTANTIATE_TEST_SUITE_P(Product##productID##_Part##part##of##parts, ModelFaultLoop,                            \
                             ::testing::Values(ModelLoopPart{productID, {part - 1, parts}}))
MODEL_LOOP_PART(20, 1, 4);
MODEL_LOOP_PART(20, 2, 4);
MODEL_LOOP_PART(20, 3, 4);
MODEL_LOOP_PART(20, 4, 4);
MODEL_LOOP_PART(9, 1, 2);
MODEL_LOOP_PART(9, 2, 2);
MODEL_LOOP_PART(10, 1, 1);
MODEL_LOOP_PART(11, 1, 1);
#undef MODEL_LOOP_PART
} // namespace
