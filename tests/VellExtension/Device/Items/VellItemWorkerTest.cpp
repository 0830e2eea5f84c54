// The OCA worker template under its 14 interfaces: class identification, the
// fixed OCA answers, equality, the stored label and the scheduling of a
// recall by kind.

#include <VellExtension/Items/VellItemWorker.h>

#include "TestItem.h"
#include "TestWorkers.h"

#include <Fakes/OcaEventHandler.h>
#include <Fakes/OcaObjects.h>
#include <Fakes/VellDeviceInstance.h>

#include <VellExtension/Items/VellSubscriptionManager.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using OCAModel::IOcaWorker;
using OCAModel::OcaStatus;
using Testing::TestWorker;
using VellExtension::BaseVellItem;
namespace Status = OCAModel::OcaStatusCode;

// The kind decides two expectations below: a block's stored document also has a Children key, and
// after a recall an actuator schedules a write to the physical side with one invalidation, a
// sensor schedules a read, and a block schedules nothing of its own.
enum class Kind
{
    Sensor,
    Actuator,
    Block,
};

// One worker of one interface, seen from both sides.
struct Worker
{
    // The same TestWorker seen through its item base, used for the ID, class key, serialization
    // and scheduling checks.
    std::shared_ptr<BaseVellItem> item;
    // The same TestWorker seen through its OCA base, used for identity, role, owner, label and the
    // fixed answers; it stays valid only while item holds the worker.
    IOcaWorker* object;
};

// One row of the interface table: name labels failures through SCOPED_TRACE, classID is the
// expected GetClassID answer, and make builds a fresh worker for a test.
struct Instantiation
{
    char const* name;
    std::vector<std::uint16_t> classID;
    Kind kind;
    // Takes the device, role and object number per call, so each test and each loop pass gets its
    // own worker on the fixture's device.
    std::function<Worker(Fakes::FakeVellDeviceInstance&, std::string const& role, std::uint32_t number)> make;
};

template <typename I>
Instantiation Make(char const* name, std::vector<std::uint16_t> classID, Kind kind)
{
    return {name, std::move(classID), kind,
            [](Fakes::FakeVellDeviceInstance& device, std::string const& role, std::uint32_t number) {
                // The owner is fixed at 100, which the identity test reads back through GetOwner.
                auto worker = std::make_shared<TestWorker<I>>(role, number, 100, device);
                // The raw pointer is taken before the move, because after it worker is empty; the
                // moved shared pointer in Worker keeps the object alive.
                IOcaWorker* const object = worker.get();
                return Worker{std::move(worker), object};
            }};
}

// A function-local static, built once on first use and shared by all tests that loop over it.
std::vector<Instantiation> const& Instantiations()
{
    // Fourteen rows, one per interface; the identity test checks that count so a lost row fails
    // instead of quietly shrinking every loop.
    static std::vector<Instantiation> const all{
        Make<OCAModel::IOcaBlock>("block", {1, 1, 3}, Kind::Block),
        Make<OCAModel::IOcaBooleanActuator>("boolean actuator", {1, 1, 1, 1, 1}, Kind::Actuator),
        Make<OCAModel::IOcaBooleanSensor>("boolean sensor", {1, 1, 2, 1, 1}, Kind::Sensor),
        Make<OCAModel::IOcaFloat32Actuator>("float32 actuator", {1, 1, 1, 1, 10}, Kind::Actuator),
        Make<OCAModel::IOcaFloat32Sensor>("float32 sensor", {1, 1, 2, 1, 10}, Kind::Sensor),
        Make<OCAModel::IOcaFrequencyActuator>("frequency actuator", {1, 1, 1, 8}, Kind::Actuator),
        Make<OCAModel::IOcaGain>("gain", {1, 1, 1, 5}, Kind::Actuator),
        Make<OCAModel::IOcaVellImpedanceSweepDataSensor>("impedance sweep sensor", {1, 1, 2, 1, 32768},
                                                         Kind::Sensor),
        Make<OCAModel::IOcaLevelSensor>("level sensor", {1, 1, 2, 2}, Kind::Sensor),
        Make<OCAModel::IOcaStringActuator>("string actuator", {1, 1, 1, 1, 12}, Kind::Actuator),
        Make<OCAModel::IOcaStringSensor>("string sensor", {1, 1, 2, 1, 12}, Kind::Sensor),
        Make<OCAModel::IOcaSwitch>("switch", {1, 1, 1, 4}, Kind::Actuator),
        Make<OCAModel::IOcaUint64Sensor>("uint64 sensor", {1, 1, 2, 1, 9}, Kind::Sensor),
        Make<OCAModel::IOcaUint8Sensor>("uint8 sensor", {1, 1, 2, 1, 6}, Kind::Sensor),
    };
    return all;
}

class VellItemWorkerTest : public ::testing::Test
{
protected:
    // gtest builds a new fixture for each test, so the device and its invalidation count start
    // fresh each time.
    Fakes::FakeVellDeviceInstance device{0, "VIRTUAL_1"};
};

TEST_F(VellItemWorkerTest, EachInterfaceGivesItsClassVersionOneAndTheGivenIdentity)
{
    ASSERT_EQ(Instantiations().size(), 14u);
    for (auto const& c : Instantiations())
    {
        SCOPED_TRACE(c.name);
        // The number 4100 is expected both as the OCA object number and as the item ID, and the
        // role both as the OCA role and as the item's class key.
        auto const worker = c.make(device, "Dev.Test", 4100);
        EXPECT_EQ(worker.object->GetClassID(), c.classID);
        EXPECT_EQ(worker.object->GetClassVersion(), 1u);
        EXPECT_EQ(worker.object->GetObjectNumber(), 4100u);
        EXPECT_EQ(worker.item->GetID(), 4100u);
        std::string role;
        EXPECT_EQ(worker.object->GetRole(role), Status::OK);
        EXPECT_EQ(role, "Dev.Test");
        EXPECT_EQ(worker.item->GetVellClassID(), "Dev.Test");
        std::uint32_t owner = 0;
        EXPECT_EQ(worker.object->GetOwner(owner), Status::OK);
        EXPECT_EQ(owner, 100u);
        // A block adds its children to the worker's one key.
        auto const stored = c.kind == Kind::Block ? nlohmann::json::parse(R"({"Label":"","Children":null})")
                                                  : nlohmann::json::parse(R"({"Label":""})");
        // A new worker stores an empty label; for a block the Children key is null.
        EXPECT_EQ(worker.item->SerializeItem(), stored);
    }
}

TEST_F(VellItemWorkerTest, TheFixedAnswersWriteOnlyWhenTheyAnswerOK)
{
    struct Operation
    {
        char const* name;
        std::function<OcaStatus(IOcaWorker&)> call;
        OcaStatus expected;
    };
    // Each output starts at a value the call must not produce (true, one port, "kept", lockable
    // true, latency 5), so a NotImplemented answer proves nothing was written and an OK answer
    // proves it was.
    Operation const operations[] = {
        {"Lock", [](IOcaWorker& w) { return w.Lock(); }, Status::NotImplemented},
        {"Unlock", [](IOcaWorker& w) { return w.Unlock(); }, Status::NotImplemented},
        {"GetEnabled",
         [](IOcaWorker& w) {
             bool enabled = true;
             auto const status = w.GetEnabled(enabled);
             EXPECT_TRUE(enabled);
             return status;
         },
         Status::NotImplemented},
        {"SetEnabled", [](IOcaWorker& w) { return w.SetEnabled(false); }, Status::NotImplemented},
        {"GetPorts",
         [](IOcaWorker& w) {
             std::vector<OCAModel::OcaPort> ports(1);
             auto const status = w.GetPorts(ports);
             EXPECT_EQ(ports.size(), 1u);
             return status;
         },
         Status::NotImplemented},
        {"GetPortName",
         [](IOcaWorker& w) {
             std::string name = "kept";
             auto const status = w.GetPortName(OCAModel::OcaPortID(), name);
             EXPECT_EQ(name, "kept");
             return status;
         },
         Status::NotImplemented},
        {"GetLockable",
         [](IOcaWorker& w) {
             bool lockable = true;
             // GetLockable is the only operation here whose output goes through a pointer.
             auto const status = w.GetLockable(&lockable);
             EXPECT_FALSE(lockable);
             return status;
         },
         Status::OK},
        {"GetLatency",
         [](IOcaWorker& w) {
             float latency = 5.0F;
             auto const status = w.GetLatency(latency);
             EXPECT_EQ(latency, 0.0F);
             return status;
         },
         Status::OK},
    };
    // Every operation runs on every interface from the table.
    for (auto const& c : Instantiations())
    {
        SCOPED_TRACE(c.name);
        auto const worker = c.make(device, "Dev.Test", 4100);
        for (auto const& operation : operations)
        {
            SCOPED_TRACE(operation.name);
            EXPECT_EQ(operation.call(*worker.object), operation.expected);
        }
    }
}

TEST_F(VellItemWorkerTest, SetLabelStoresTheLabelOnly)
{
    auto const handler = std::make_shared<Fakes::RecordingOcaEventHandler>();
    // The recording handler is subscribed to object 4100, so any event published by SetLabel would
    // show in its count.
    device.GetSubscriptionManager()->AddSubscription({4100, {1, 1}}, handler, {});
    TestWorker<OCAModel::IOcaGain> gain("Dev.Gain", 4100, 100, device);
    // Scheduling is cleared first, so any transfer that SetLabel scheduled would show in the check
    // below.
    gain.SetScheduledTransfer(BaseVellItem::None);

    EXPECT_EQ(gain.SetLabel("Front left"), Status::OK);

    std::string label;
    EXPECT_EQ(gain.GetLabel(label), Status::OK);
    EXPECT_EQ(label, "Front left");
    EXPECT_EQ(gain.SerializeItem(), nlohmann::json({{"Label", "Front left"}}));
    EXPECT_EQ(handler->Count(), 0u);
    EXPECT_EQ(gain.GetScheduledTransfer(), BaseVellItem::None);
    // Zero invalidations: a label change touches neither the device nor the transfer schedule.
    EXPECT_EQ(device.Invalidations(), 0u);
}

// An OCA gain that is not a worker of the template.
class GainLookalike : public Testing::TestItem, public Fakes::FakeGain
{
public:
    using TestItem::TestItem;
};

// A gain that also reads like a sensor.
class SensingGain : public TestWorker<OCAModel::IOcaGain>, public Fakes::FakeSensor<OCAModel::IOcaSensor>
{
public:
    // The gain half is built as usual, and the sensor half gets class ID {1, 1, 2} with version 1.
    SensingGain(std::string const& role, std::uint32_t number, std::uint32_t owner,
                VellExtension::IVellDeviceInstance& device)
        : TestWorker(role, number, owner, device), FakeSensor(std::vector<std::uint16_t>{1, 1, 2}, std::uint16_t{1})
    {
    }
};

TEST_F(VellItemWorkerTest, WorkersAreEqualByClassAndLabelOnly)
{
    struct Case
    {
        char const* name;
        std::function<std::shared_ptr<VellExtension::IVellItem>()> other;
        bool expected;
    };
    TestWorker<OCAModel::IOcaGain> gain("Dev.Gain", 4100, 100, device);
    gain.SetLabel("Front");
    // Sets the label on the given item and returns the same pointer, so each case stays one
    // expression.
    auto const labelled = [](auto item, std::string const& label) {
        item->SetLabel(label);
        return item;
    };
    // Only the first case is equal: number, owner and role are ignored, while the label compares
    // case-sensitively and the class and the kind of item must match.
    Case const cases[] = {
        {"another number, owner and role",
         [&] { return labelled(std::make_shared<TestWorker<OCAModel::IOcaGain>>("Dev.Other", 4200, 7, device), "Front"); },
         true},
        {"another label",
         [&] { return labelled(std::make_shared<TestWorker<OCAModel::IOcaGain>>("Dev.Gain", 4100, 100, device), "front"); },
         false},
        {"a block",
         [&] { return labelled(std::make_shared<TestWorker<OCAModel::IOcaBlock>>("Dev.Gain", 4100, 100, device), "Front"); },
         false},
        {"a level sensor",
         [&] {
             return labelled(std::make_shared<TestWorker<OCAModel::IOcaLevelSensor>>("Dev.Gain", 4100, 100, device),
                             "Front");
         },
         false},
        {"an item that is no OCA object", [&] { return std::make_shared<Testing::TestItem>(device, 4100u); }, false},
        {"an OCA gain of another kind of item",
         [&] {
             auto lookalike = std::make_shared<GainLookalike>(device, 4100u);
             // The label is written straight into the field, so the lookalike has the same label
             // text as gain and still compares unequal.
             lookalike->label.value = "Front";
             return lookalike;
         },
         false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gain.Equals(*c.other()), c.expected);
    }
}

TEST_F(VellItemWorkerTest, ARecallSchedulesByKind)
{
    for (auto const& c : Instantiations())
    {
        SCOPED_TRACE(c.name);
        auto const worker = c.make(device, "Dev.Test", 4100);
        // A pending read, which a write replaces.
        worker.item->SetScheduledTransfer(BaseVellItem::None);
        worker.item->ScheduleTransferFromPhysical();
        // Taken after the pending read was scheduled, so only invalidations caused by the recall
        // are counted.
        auto const invalidations = device.Invalidations();

        worker.item->DeserializeItem({{"Label", "Recalled"}});

        std::string label;
        worker.object->GetLabel(label);
        EXPECT_EQ(label, "Recalled");
        // Over a pending read, an actuator switches to a write, while a sensor or block keeps the
        // read.
        auto const expected = c.kind == Kind::Actuator ? BaseVellItem::ToPhysical : BaseVellItem::FromPhysical;
        EXPECT_EQ(worker.item->GetScheduledTransfer(), expected);
        // An actuator's recall invalidates the device exactly once; sensors and blocks do not.
        EXPECT_EQ(device.Invalidations() - invalidations, c.kind == Kind::Actuator ? 1u : 0u);

        worker.item->SetScheduledTransfer(BaseVellItem::None);
        worker.item->DeserializeItem({{"Label", "Again"}});
        // Starting from nothing pending, a block stays at None, which shows its read in the first
        // half was the pending read left alone.
        auto const fresh = c.kind == Kind::Sensor     ? BaseVellItem::FromPhysical
                           : c.kind == Kind::Actuator ? BaseVellItem::ToPhysical
                                                      : BaseVellItem::None;
        EXPECT_EQ(worker.item->GetScheduledTransfer(), fresh);
    }
}

TEST_F(VellItemWorkerTest, AnItemThatIsBothFollowsTheSensorRule)
{
    // Inherits both an actuator interface (gain) and a sensor interface, so the recall must choose
    // a rule.
    auto const item = std::make_shared<SensingGain>("Dev.Gain", 4100, 100, device);
    item->SetScheduledTransfer(BaseVellItem::None);
    BaseVellItem& base = *item;

    base.DeserializeItem({{"Label", "x"}});

    // The sensor rule wins: a read is scheduled, not the write a gain alone would get.
    EXPECT_EQ(item->GetScheduledTransfer(), BaseVellItem::FromPhysical);
}

TEST_F(VellItemWorkerTest, AStoredDocumentOfTheWrongShapeFailsWithTheLibrarysTypeError)
{
    struct Case
    {
        char const* name;
        nlohmann::json data;
        char const* error;
    };
    // A top level that is no object fails at the key lookup, and a present but non-string label
    // fails at the string conversion; a missing key reads as null and fails that conversion.
    Case const cases[] = {
        {"a string", "Label", "cannot use operator[] with a string argument with string"},
        {"an array", nlohmann::json::array({"Label"}), "cannot use operator[] with a string argument with array"},
        {"null", nullptr, "cannot use operator[] with a string argument with null"},
        {"a number label", {{"Label", 5}}, "type must be string, but is number"},
        {"an object label", {{"Label", {{"Text", "x"}}}}, "type must be string, but is object"},
        {"no label", {{"Name", "x"}}, "type must be string, but is null"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestWorker<OCAModel::IOcaGain> gain("Dev.Gain", 4100, 100, device);
        // A known label and an empty schedule let the checks after the call show that a failed
        // load changed neither.
        gain.SetLabel("Kept");
        gain.SetScheduledTransfer(BaseVellItem::None);
        try
        {
            gain.DeserializeItem(c.data);
            // Reached only if no exception was thrown; an exception of another type escapes the
            // loop and fails the test.
            ADD_FAILURE() << "accepted";
        }
        catch (nlohmann::json::type_error const& error)
        {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
        }
        std::string label;
        gain.GetLabel(label);
        EXPECT_EQ(label, "Kept");
        EXPECT_EQ(gain.GetScheduledTransfer(), BaseVellItem::None);
    }
}

// A worker whose role getter fails, as a derived class's may.
class RolelessGain : public TestWorker<OCAModel::IOcaGain>
{
public:
    using TestWorker::TestWorker;
    // Always fails, so the class key, which is taken from the role, has nothing to work from.
    OcaStatus GetRole(std::string&) const override { return Status::NotImplemented; }
};

TEST_F(VellItemWorkerTest, AClassKeyNeedsARole)
{
    RolelessGain gain("Dev.Gain", 4100, 100, device);
    try
    {
        (void)gain.GetVellClassID();
        ADD_FAILURE() << "no error";
    }
    catch (std::runtime_error const& error)
    {
        // The whole message is compared, not a fragment.
        EXPECT_STREQ(error.what(), "Fatal error: Found OcaClass without role!");
    }
}
} // namespace
