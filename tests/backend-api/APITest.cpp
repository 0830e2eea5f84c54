// The generic REST face, called directly (no HTTP) over a fake device tree:
// every route with its codes and bodies, the object list, the subscription
// identifiers and the catch boundary.

#include <BackendAPI/API.h>

#include "APIFakes.h"

#include <BuildVersion.h>
#include <Common/IEventHandler.h>
#include <Common/RequestKeys.h>
#include <Common/TolvoSubscriptionManager.h>
#include <Logger/ParseJSON.h>
#include <Testing/LogCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <string>
#include <vector>

namespace
{
using APIFakes::Classification;
using testing::ElementsAre;
using testing::Eq;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Matcher;
using testing::StartsWith;

// Device IDs start with '0' and their instances' IDs with '1' or '2', with the rest of the text
// shared, so a case's trace shows which device an instance belongs to.
std::string const A = "0a000000-0000-0000-0000-00000000000a";
std::string const A1 = "1a000000-0000-0000-0000-00000000000a"; // A's active instance
std::string const A2 = "2a000000-0000-0000-0000-00000000000a"; // A's incoming instance
std::string const B = "0b000000-0000-0000-0000-00000000000b";  // unmanaged
std::string const B1 = "1b000000-0000-0000-0000-00000000000b";
std::string const C = "0c000000-0000-0000-0000-00000000000c"; // no active instance
std::string const C1 = "1c000000-0000-0000-0000-00000000000c";
std::string const G = "0e000000-0000-0000-0000-00000000000e"; // found, but without a state
std::string const V = "0d000000-0000-0000-0000-00000000000d"; // listed, but gone
// U is never added. The device routes answer 4 for it, while the update and named-instance
// subscription cases still record a line with it and answer 0.
std::string const U = "0f000000-0000-0000-0000-00000000000f"; // never known

// Most subscribe cases send this body. Its two keys are recorded as the event '1.1' after the
// object number, as in 'subscribe instance <device> <instance> 4101 1.1'.
std::string const kPropertyChanged = R"({"DefLevel":1,"EventIndex":1})";
// A minimal package. POST system with it records 'recall Show', taken from the header's Name. A
// body that is not XML answers 7 with the parser's line and column instead.
std::string const kPackage = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Package><Header><Name>Show</Name>"
                             "<Description>D</Description><Version>1.0</Version><Owner>O</Owner>"
                             "<Timestamp>2024-01-02T03:04:05+0000</Timestamp></Header></Package>";

// The devices and the project every test starts from:
//   A (managed)   instance A1, active:   device manager 1 (managers 1, 3, 0),
//                 firmware manager 3, root block 100 (members 200, 300, 0),
//                 block 200 (4101, 4102), block 300 (4102, 200, 300), gains
//                 4101 and 4102, and gain 9999 that no block lists;
//                 instance A2, incoming: gain 7
//   C (managed)   instance C1, incoming only: device manager 1
//   G (managed)   found, but the device manager has no state for it
//   V (managed)   listed, but gone when asked for
//   B (unmanaged) instance B1, active: device manager 1
// Components: "DeviceLayerImpl" loaded; "vell" and "ntal" loadable.
class World
{
public:
    // Builds the tree described above on a fresh backend, installing the backend first. The API
    // takes no backend of its own, and without an installed one its routes answer 8.
    World()
    {
        // Installed before any device is added, so every call the test makes through api reaches
        // this World's fakes.
        Common::SetBackendInstance(backend);
        auto& devices = backend->layer.manager;

        // The second argument marks the device as managed. A, C and G are listed by GET
        // system/devices, and B only by system/unmanaged_devices.
        a = devices.AddDevice(A, true);
        a1 = a->AddInstance(A1, Classification::Active);
        // The device manager at number 1 is where the object list starts; without one the list
        // starts at the root block.
        auto& deviceManager = a1->Add<Fakes::FakeOcaDeviceManager>(1);
        // Three managers at 1, 3 and 0. The object list keeps 1 and 3 and drops 0, so a 0 must be
        // passed over rather than looked up.
        deviceManager.managers.value = {Descriptor(1, {1, 3, 1}), Descriptor(3, {1, 3, 3}), Descriptor(0, {1, 3, 9})};
        a1->Add<Fakes::FakeFirmwareManager>(3);
        // The root block 100 lists 200, 300 and 0. As with the managers, the 0 is skipped.
        a1->AddBlock(100, {200, 300, 0});
        a1->AddBlock(200, {4101, 4102});
        // Block 300 repeats 4102 and 200, which the root already reaches, and lists itself. The
        // object list must keep each number once and must not loop on the self-reference.
        a1->AddBlock(300, {4102, 200, 300});
        // Kept so checks can read the calls that PUT cases make on this gain. The pointer stays
        // valid while a1 holds the object.
        gain4101 = &a1->Add<Fakes::FakeGain>(4101);
        a1->Add<Fakes::FakeGain>(4102);
        // No block lists 9999, so it lives on the active instance but never appears in the object
        // list.
        a1->Add<Fakes::FakeGain>(9999);
        // Incoming instance: its gain 7 is reached only by naming A2. The A2 path answers 4 for
        // 4101, which lives on A1. Its object list is "[]", as A2 has neither a device manager nor
        // a root block.
        a2 = a->AddInstance(A2, Classification::Incoming);
        gain7 = &a2->Add<Fakes::FakeGain>(7);

        auto const c = devices.AddDevice(C, true);
        // C has only an incoming instance, with a device manager at 1. Naming C1 reaches it, but
        // every route that goes through an active instance answers 8.
        c->AddInstance(C1, Classification::Incoming)->Add<Fakes::FakeOcaDeviceManager>(1);
        devices.AddDevice(G, true);
        // G is added but marked stateless. GET devices leaves it out and GET devices/G answers 4,
        // though system/devices still lists it.
        devices.stateless.insert(APIFakes::DeviceIDOf(G));
        // V is never added, only marked vanished. It still shows in the managed IDs and in
        // system/devices, yet device routes answer 4 for it.
        devices.vanished.insert(APIFakes::DeviceIDOf(V));
        // B is the only unmanaged device. POST system/devices with its ID makes it managed, and it
        // then stands before V in ManagedIDs.
        devices.AddDevice(B, false)->AddInstance(B1, Classification::Active)->Add<Fakes::FakeOcaDeviceManager>(1);

        // The only loaded component. Its settings text is what GET
        // components/DeviceLayerImpl/settings returns unchanged.
        backend->projects.loaded.push_back(
            std::make_shared<APIFakes::FakeComponent>("DeviceLayerImpl", R"({"log_level":"debug"})"));
        // Names that POST components may load. Being loadable does not make them readable, so GET
        // components/vell answers 4.
        backend->projects.loadable = {"vell", "ntal"};
    }

    // Clears the installed backend so that the next World, or a test built without one, never
    // reaches these fakes after they are gone.
    ~World() { Common::SetBackendInstance({}); }

    // A World installs its backend globally and hands out raw pointers into its fakes, so it is
    // neither copied nor assigned.
    World(World const&) = delete;
    World& operator=(World const&) = delete;

    // Builds one entry of the device manager's manager list. ClassVersion is fixed at 1 for every
    // entry.
    static OCAModel::OcaManagerDescriptor Descriptor(std::uint32_t number, std::vector<std::uint16_t> classID)
    {
        OCAModel::OcaManagerDescriptor descriptor;
        descriptor.ObjectNumber = number;
        descriptor.ClassID = std::move(classID);
        descriptor.ClassVersion = 1;
        return descriptor;
    }

    // The managed device IDs as text, in the order the fake manager gives them, for checks after
    // POST and DELETE on system/devices. For example, after deleting A the list is C, G, V.
    std::vector<std::string> ManagedIDs()
    {
        std::vector<std::string> ids;
        for (auto const& id : backend->layer.manager.GetManagedDevices())
        {
            ids.push_back(id.ToString());
        }
        return ids;
    }

    // Declared first, so it exists before the constructor body installs it and before api is
    // constructed.
    std::shared_ptr<APIFakes::Backend> backend = std::make_shared<APIFakes::Backend>();
    std::shared_ptr<Fakes::FakeDevice> a;
    std::shared_ptr<Fakes::FakeDeviceInstance> a1;
    std::shared_ptr<Fakes::FakeDeviceInstance> a2;
    // Raw pointers into objects held by a1 and a2, set in the constructor and valid while this
    // World lives.
    Fakes::FakeGain* gain4101 = nullptr;
    Fakes::FakeGain* gain7 = nullptr;
    // Default-constructed. The cases call it directly, with no HTTP in between.
    BackendAPI::API api;
};

// Selects the API entry point a case calls. Each enumerator's value is also the index into the
// names in NameOf.
enum class Op
{
    Get,
    Put,
    Post,
    Delete,
    Subscribe,
    Unsubscribe,
};

char const* NameOf(Op op)
{
    // Indexed by the enumerator's value, so this order must match Op's. Subscribe has value 4 and
    // prints as 'Subscribe'.
    static constexpr char const* names[] = {"GET", "PUT", "POST", "DELETE", "Subscribe", "Unsubscribe"};
    return names[static_cast<int>(op)];
}

Common::RequestResult Call(World& world, Op op, std::string const& target, std::string const& body)
{
    // Subscribe and Unsubscribe get an empty handler. These cases check only codes and recorded
    // lines; the test with the real subscription manager passes a live handler itself.
    std::shared_ptr<Common::IEventHandler> const handler;
    switch (op)
    {
    case Op::Get:
        return world.api.Get(target);
    case Op::Put:
        return world.api.Put(target, body);
    case Op::Post:
        return world.api.Post(target, body);
    case Op::Delete:
        return world.api.Delete(target);
    case Op::Subscribe:
        return world.api.Subscribe(target, body, handler);
    case Op::Unsubscribe:
        return world.api.Unsubscribe(target, handler);
    }
    // Reached only by a value outside the six enumerators; it keeps every path returning a result.
    return {};
}

std::string V1(std::string const& path)
{
    // Prefixes a path with the v1 root. V1("devices") is "/api/v1/devices", and V1("") is
    // "/api/v1/" with nothing after it.
    return "/api/v1/" + path;
}

// The JSON of an OCA object names its number ahead of further keys.
Matcher<std::string> ObjectJSON(std::uint32_t number)
{
    // The comma after the number keeps the match exact. For 410, the text '"ObjectNumber":410,'
    // does not occur in the JSON of 4101, whose number goes on with '1'.
    return testing::AllOf(StartsWith("{"), HasSubstr("\"ObjectNumber\":" + std::to_string(number) + ","));
}

std::string DeviceJSON(std::string const& id, std::string const& state)
{
    // The exact text the device routes answer, with State before UUID. Cases compare it with Eq,
    // so key order and spacing both count.
    return R"({"State":")" + state + R"(","UUID":")" + id + R"("})";
}

std::string InstanceJSON(std::string const& id, std::string const& classification)
{
    // The same for instances: Classification before UUID, compared as exact text.
    return R"({"Classification":")" + classification + R"(","UUID":")" + id + R"("})";
}

// Kinds by the numbers clients read.
void Fail(World& world, int kind, std::string message)
{
    // The fake project manager throws this where a case reaches it. For example, Fail(world, 1,
    // "Bad") makes POST system answer 7 with '... Mailformed payload. Details: Bad'; kind 0
    // answers 2, and kinds 2 and 3 answer 8.
    world.backend->projects.failure = [kind, message] {
        throw Common::ProjectStoreRecallException(static_cast<Common::ProjectFailureKind>(kind), message);
    };
}

struct Case
{
    Op op;
    std::string target;
    std::string body;
    std::int32_t code;
    // Unless a case gives its own matcher, the body must be empty.
    Matcher<std::string> answer = IsEmpty();
    // Runs on the fresh World before the call, for example to set a refusal or a failure.
    std::function<void(World&)> arrange = {};
    // Runs after the call, to inspect what the fakes recorded.
    std::function<void(World&)> check = {};
};

TEST(APITest, EveryRouteAnswersItsCodeAndBody)
{
    // The version route answers this for any target under /api/version, query included.
    std::string const version = std::string(R"({"build_version":")") + Common::kBuildVersionText + "\"}";
    // G (stateless) and V (vanished) are left out. A and C are managed and in sync, and B is
    // listed as unmanaged.
    std::string const deviceList =
        "[" + DeviceJSON(A, "insync") + "," + DeviceJSON(C, "insync") + "," + DeviceJSON(B, "unmanaged") + "]";
    // The loaded component's settings, returned unchanged by the settings route and by any path
    // beneath it.
    std::string const settings = R"({"log_level":"debug"})";

    // Each case runs in its own World. 4294967297 is 2^32 + 1 and names object 1. -4294963195
    // wraps to 4294967296 - 4294963195 = 4101. 18446744073709551615 cuts to 4294967295, which
    // names nothing, and 18446744073709551616 does not fit in 64 bits. Doubled slashes and a query
    // are dropped, so '//api///v1//devices?x=1' lists the devices.
    std::vector<Case> const cases = {
        // The first two segments and the version route.
        {Op::Get, "/api/version", "", 0, Eq(version)},
        {Op::Get, "/api/version/anything?x=1", "", 0, Eq(version)},
        {Op::Get, "/api", "", 6},
        {Op::Get, "/api/v2/devices", "", 6},
        {Op::Get, "/api/V1/devices", "", 6},
        {Op::Get, "/api/v1", "", 4},
        {Op::Get, "/API/v1/devices", "", 4},
        {Op::Get, "/x/v1/devices", "", 4},
        {Op::Get, "", "", 4},
        {Op::Put, "/x/v1/devices/" + A, "{}", 4},
        {Op::Put, "/api", "{}", 6},
        {Op::Post, "/x/v1/devices", "", 2},
        {Op::Post, "", "", 2},
        {Op::Post, "/api/version", "", 6},
        {Op::Post, "/api/v2/system", kPackage, 6},
        {Op::Delete, "/x/v1/devices", "", 2},
        {Op::Delete, "/api", "", 6},
        {Op::Subscribe, "/x/v1/devices/subscriptions", "", 2},
        {Op::Subscribe, "/api/v3/devices/subscriptions", "", 6},
        {Op::Unsubscribe, "/x/v1/devices/subscriptions", "", 2},
        {Op::Unsubscribe, "/api", "", 6},
        {Op::Get, "//api///v1//devices?x=1", "", 0, Eq(deviceList)},

        // Devices: G has no state and V is gone, so the list leaves them out.
        {Op::Get, V1("devices"), "", 0, Eq(deviceList)},
        {Op::Get, V1("devices/" + A), "", 0, Eq(DeviceJSON(A, "insync"))},
        {Op::Get, V1("devices/" + B + "?state=1"), "", 0, Eq(DeviceJSON(B, "unmanaged"))},
        {Op::Get, V1("devices/not-a-uuid"), "", 4},
        {Op::Get, V1("devices/" + U), "", 4},
        {Op::Get, V1("devices/" + G), "", 4},
        {Op::Get, V1("devices/" + V), "", 4},
        {Op::Get, V1("devices/" + A + "/nonsense"), "", 4},

        // Instances.
        {Op::Get, V1("devices/" + A + "/instances"), "", 0,
         Eq("[" + InstanceJSON(A1, "Active") + "," + InstanceJSON(A2, "Incoming") + "]")},
        {Op::Get, V1("devices/" + A + "/instances/" + A2), "", 0, Eq(InstanceJSON(A2, "Incoming"))},
        {Op::Get, V1("devices/" + A + "/instances/" + B1), "", 4},
        {Op::Get, V1("devices/" + A + "/instances/zzz"), "", 4},
        {Op::Get, V1("devices/" + U + "/instances"), "", 4},
        {Op::Get, V1("devices/" + A + "/instances/" + A1 + "/nonsense"), "", 4},

        // Objects: numbers are cut to 32 bits, trailing text is ignored, and
        // a number beyond 64 bits names nothing.
        {Op::Get, V1("devices/" + A + "/objects/4101"), "", 0, ObjectJSON(4101)},
        {Op::Get, V1("devices/" + A + "/objects/4101/further/segments"), "", 0, ObjectJSON(4101)},
        {Op::Get, V1("devices/" + A + "/objects/100abc"), "", 0, ObjectJSON(100)},
        {Op::Get, V1("devices/" + A + "/objects/4294967297"), "", 0, ObjectJSON(1)},
        {Op::Get, V1("devices/" + A + "/objects/-4294963195"), "", 0, ObjectJSON(4101)},
        {Op::Get, V1("devices/" + A + "/objects/18446744073709551615"), "", 4},
        {Op::Get, V1("devices/" + A + "/objects/18446744073709551616"), "", 4},
        {Op::Get, V1("devices/" + A + "/objects/99999999999999999999999"), "", 4},
        {Op::Get, V1("devices/" + A + "/objects/abc"), "", 4},
        {Op::Get, V1("devices/" + A + "/objects/777"), "", 4},
        {Op::Get, V1("devices/" + A + "/instances/" + A2 + "/objects/7"), "", 0, ObjectJSON(7)},
        {Op::Get, V1("devices/" + A + "/instances/" + A2 + "/objects/4101"), "", 4},
        {Op::Get, V1("devices/" + A + "/instances/" + A2 + "/objects/abc"), "", 4},
        {Op::Get, V1("devices/" + A + "/instances/" + A2 + "/objects"), "", 0, Eq("[]")},
        {Op::Get, V1("devices/" + C + "/instances/" + C1 + "/objects/1"), "", 0, ObjectJSON(1)},
        {Op::Get, V1("devices/" + C), "", 0, Eq(DeviceJSON(C, "insync"))},
        // C has no active instance: a fault of the device, not of the request.
        {Op::Get, V1("devices/" + C + "/objects/1"), "", 8},
        {Op::Get, V1("devices/" + C + "/objects"), "", 8},

        // Writing: devices and instances are read-only; an object is looked
        // up before its body is read.
        {Op::Put, V1("devices"), "{}", 4},
        {Op::Post, V1("devices"), "{}", 4},
        {Op::Put, V1("devices/" + A), "{}", 2},
        {Op::Put, V1("devices/" + A), "nope", 7},
        {Op::Put, V1("devices/" + U), "{}", 4},
        {Op::Put, V1("devices/" + A + "/instances"), "{}", 4},
        {Op::Put, V1("devices/" + A + "/instances/" + A1), "{}", 2},
        {Op::Post, V1("devices/" + A + "/instances/" + A1), "{", 7},
        {Op::Put, V1("devices/" + A + "/instances/" + B1), "{}", 4},
        {Op::Put, V1("devices/" + A + "/objects"), "{}", 4},
        {Op::Put, V1("devices/" + A + "/objects/777"), "not json", 4},
        {Op::Put, V1("devices/" + A + "/objects/4101"), "not json", 7},
        {Op::Put, V1("devices/" + A + "/objects/4101"), R"({"Gain":-3.5})", 0, IsEmpty(), {},
         [](World& world) { EXPECT_THAT(world.gain4101->calls, ElementsAre("SetGain(-3.5)")); }},
        {Op::Post, V1("devices/" + A + "/objects/4101/x"), R"({"Gain":2})", 0, IsEmpty(), {},
         [](World& world) { EXPECT_THAT(world.gain4101->calls, ElementsAre("SetGain(2)")); }},
        {Op::Put, V1("devices/" + A + "/instances/" + A2 + "/objects/7"), R"({"Gain":1})", 0, IsEmpty(), {},
         [](World& world) { EXPECT_THAT(world.gain7->calls, ElementsAre("SetGain(1)")); }},
        {Op::Put, V1("devices/" + A + "/objects/4101"), R"({"Gain":"loud"})", 7, IsEmpty(), {},
         [](World& world) { EXPECT_THAT(world.gain4101->calls, IsEmpty()); }},
        {Op::Put, V1("devices/" + A + "/objects/4101"), R"({"ObjectNumber":4102})", 7},
        // A refused value answers with its text; the keys before it stay applied.
        {Op::Put, V1("devices/" + A + "/objects/4101"), R"({"Gain":0.5,"Label":"A"})", 7,
         Eq("Value out of range for 'Gain': 0.5"), [](World& world) { world.gain4101->refusals["SetGain"] = 7; },
         [](World& world) { EXPECT_THAT(world.gain4101->calls, ElementsAre("SetGain(0.5)")); }},
        {Op::Put, V1("devices/" + A + "/objects/4101"), R"({"Gain":1})", 7,
         Eq("Value not accepted in the object's present state for 'Gain': 1"),
         [](World& world) { world.gain4101->refusals["SetGain"] = 9; }},
        {Op::Put, V1("devices/" + A + "/objects/4101"), R"({"Gain":-6,"Enabled":true,"Label":"A"})", 8,
         Eq("Value cannot be set for 'Enabled': true"),
         [](World& world) { world.gain4101->refusals["SetEnabled"] = 8; },
         [](World& world) { EXPECT_THAT(world.gain4101->calls, ElementsAre("SetGain(-6)", "SetEnabled(true)")); }},
        {Op::Put, V1("devices/" + A + "/objects/4101"), R"({"ObjectNumber":4294967296})", 7},
        {Op::Put, V1("devices/" + C + "/objects/1"), "{}", 8},
        {Op::Post, V1("devices/" + A + "/nonsense"), "{}", 4},

        // System: the project, recall, history and the device lists.
        {Op::Get, V1("system"), "", 0, Eq("<Package/>")},
        {Op::Get, V1("system"), "", 8, Eq("Store system failed! disk full"),
         [](World& world) { Fail(world, 2, "disk full"); }},
        {Op::Get, V1("system/devices"), "", 0, Eq("[\"" + A + "\",\"" + C + "\",\"" + G + "\",\"" + V + "\"]")},
        {Op::Get, V1("system/unmanaged_devices"), "", 0, Eq("[\"" + B + "\"]")},
        {Op::Get, V1("system/other"), "", 4},
        {Op::Get, V1("system/devices/x"), "", 4},
        {Op::Post, V1("system"), kPackage, 0, IsEmpty(), {},
         [](World& world) { EXPECT_THAT(world.backend->projects.calls, ElementsAre("recall Show")); }},
        {Op::Post, V1("system"), "not xml", 7,
         Eq("Recall system failed! Error: Mailformed payload. Details: syntax error at line 1, column 1")},
        {Op::Post, V1("system"), kPackage, 2, Eq("Recall system failed! Error: Not implemented"),
         [](World& world) { Fail(world, 0, "ignored"); }},
        {Op::Post, V1("system"), kPackage, 7, Eq("Recall system failed! Error: Mailformed payload. Details: Bad"),
         [](World& world) { Fail(world, 1, "Bad"); }},
        // A component's refusal of its settings quotes them: cut.
        {Op::Post, V1("system"), kPackage, 7,
         Eq("Recall system failed! Error: Mailformed payload. Details: last read: '" + std::string(200, 's') +
            "\xE2\x80\xA6[cut: 300000 characters]'"),
         [](World& world) { Fail(world, 1, "last read: '" + std::string(300000, 's') + "'"); }},
        {Op::Post, V1("system"), kPackage, 8,
         Eq("Recall system failed! Error: Internal. Details: Unable to load component 'x'."),
         [](World& world) { Fail(world, 2, "Unable to load component 'x'."); }},
        {Op::Post, V1("system"), kPackage, 8, IsEmpty(),
         [](World& world) { world.backend->projects.failure = [] { throw std::runtime_error("boom"); }; }},
        {Op::Delete, V1("system"), "", 0, IsEmpty(), {},
         [](World& world) { EXPECT_THAT(world.backend->projects.calls, ElementsAre("recall from history")); }},
        {Op::Delete, V1("system"), "", 8,
         Eq("Recall system failed! Error: Internal. Details: Unable to initialize from history."),
         [](World& world) { Fail(world, 3, "Unable to initialize from history."); }},
        {Op::Post, V1("system/devices"), "{\"id\":\"" + B + "\"}", 0, IsEmpty(), {},
         [](World& world) { EXPECT_THAT(world.ManagedIDs(), ElementsAre(A, C, G, B, V)); }},
        {Op::Post, V1("system/devices"), "{\"id\":\"" + A + "\"}", 0, IsEmpty(), {},
         [](World& world) { EXPECT_THAT(world.ManagedIDs(), ElementsAre(A, C, G, V)); }},
        {Op::Post, V1("system/devices"), "{\"id\":\"" + U + "\"}", 7},
        {Op::Post, V1("system/devices"), "[]", 7},
        {Op::Post, V1("system/devices"), "{}", 7},
        {Op::Post, V1("system/devices"), "nope", 7},
        {Op::Post, V1("system/devices"), R"({"id":5})", 7},
        {Op::Post, V1("system/devices"), R"({"id":"abc"})", 7},
        {Op::Post, V1("system/devices/" + B), "{}", 4},
        {Op::Delete, V1("system/devices/" + A), "", 0, IsEmpty(), {},
         [](World& world) { EXPECT_THAT(world.ManagedIDs(), ElementsAre(C, G, V)); }},
        {Op::Delete, V1("system/devices/" + B), "", 4},
        {Op::Delete, V1("system/devices/" + U), "", 4},
        {Op::Delete, V1("system/devices/abc"), "", 4},
        {Op::Delete, V1("system/devices"), "", 4},
        {Op::Delete, V1("system/devices/" + A + "/x"), "", 4},

        // Components.
        {Op::Get, V1("components"), "", 0, Eq(R"(["DeviceLayerImpl"])")},
        {Op::Get, V1("components/DeviceLayerImpl"), "", 0,
         Eq(R"({"id":"DeviceLayerImpl","settings":"{\"log_level\":\"debug\"}"})")},
        {Op::Get, V1("components/DeviceLayerImpl"), "", 0, Eq("{\"id\":\"DeviceLayerImpl\",\"settings\":\"\xEF\xBF\xBD\"}"),
         [](World& world) { world.backend->projects.loaded[0]->settings = "\xFF"; }},
        {Op::Get, V1("components/DeviceLayerImpl/settings"), "", 0, Eq(settings)},
        {Op::Get, V1("components/DeviceLayerImpl/settings/x"), "", 0, Eq(settings)},
        {Op::Get, V1("components/DeviceLayerImpl/other"), "", 4},
        {Op::Get, V1("components/vell"), "", 4},
        {Op::Get, V1("components/devicelayerimpl"), "", 4},
        {Op::Put, V1("components/DeviceLayerImpl/settings/anything"), "new", 0, IsEmpty(), {},
         [](World& world) { EXPECT_EQ(world.backend->projects.loaded[0]->settings, "new"); }},
        {Op::Put, V1("components/DeviceLayerImpl"), "x", 4},
        {Op::Put, V1("components"), "x", 4},
        {Op::Put, V1("components/vell/settings"), "x", 4},
        {Op::Post, V1("components"), "vell", 0, IsEmpty(), {},
         [](World& world) {
             // Loading appends the new name after the component the World loaded. The next case
             // shows that "vell" followed by a newline answers 7 and loads nothing.
             EXPECT_THAT(world.backend->projects.GetComponentNames(), ElementsAre("DeviceLayerImpl", "vell"));
         }},
        {Op::Post, V1("components"), "vell\n", 7, IsEmpty(), {},
         [](World& world) { EXPECT_THAT(world.backend->projects.GetComponentNames(), ElementsAre("DeviceLayerImpl")); }},
        {Op::Post, V1("components"), "DeviceLayerImpl", 0},
        {Op::Post, V1("components/x"), "vell", 4},
        {Op::Delete, V1("components/DeviceLayerImpl"), "", 0, IsEmpty(), {},
         [](World& world) { EXPECT_THAT(world.backend->projects.calls, ElementsAre("unload DeviceLayerImpl")); }},
        {Op::Delete, V1("components"), "", 4},
        {Op::Delete, V1("components/DeviceLayerImpl/settings"), "", 4},
        {Op::Delete, V1("components/vell"), "", 4},

        // Subscriptions (the identifiers are checked below).
        {Op::Subscribe, V1("devices/subscriptions"), "", 0},
        {Op::Subscribe, V1("devices/abc/subscriptions"), "", 7},
        {Op::Subscribe, V1("devices/" + A + "/foo"), "", 4},
        {Op::Subscribe, V1("components/subscriptions"), "", 4},
        {Op::Subscribe, V1(""), "", 4},
        {Op::Subscribe, V1("devices/" + U + "/objects/4101/subscriptions"), kPropertyChanged, 4},
        {Op::Subscribe, V1("devices/" + A + "/objects/4101/subscriptions"), "nope", 7},
        {Op::Subscribe, V1("devices/" + A + "/objects/4101/subscriptions"), "{}", 7},
        {Op::Subscribe, V1("devices/" + A + "/objects/4101/subscriptions"), R"({"DefLevel":1})", 7},
        {Op::Subscribe, V1("devices/" + A + "/objects/4101/subscriptions"), R"({"DefLevel":"1","EventIndex":1})", 7},
        {Op::Subscribe, V1("devices/" + A + "/objects/4101/subscriptions"), R"({"DefLevel":1,"EventIndex":70000})", 7},
        {Op::Subscribe, V1("devices/" + A + "/objects/4101/subscriptions"), "[1,1]", 7},
        {Op::Subscribe, V1("devices/" + A + "/objects/abc/subscriptions"), kPropertyChanged, 7},
        {Op::Subscribe, V1("devices/" + A + "/instances/zzz/objects/1/subscriptions"), kPropertyChanged, 7},
        {Op::Subscribe, V1("devices/" + A + "/objects/99999999999999999999/subscriptions"), kPropertyChanged, 4},
        {Op::Subscribe, V1("devices/" + A + "/objects/4101/subscriptions/x"), kPropertyChanged, 4},
        {Op::Subscribe, V1("devices/" + A + "/objects/4101"), kPropertyChanged, 4},
        {Op::Subscribe, V1("devices/" + C + "/objects/1/subscriptions"), kPropertyChanged, 8},
        {Op::Unsubscribe, V1("devices/abc/subscriptions"), "", 7},
        {Op::Unsubscribe, V1("devices/" + A + "/foo"), "", 4},
    };

    // Every case goes through the same call and the same checks: code first, then body, then the
    // case's own check.
    for (Case const& test : cases)
    {
        // Names the operation, target and body so that a failing expectation shows which case it
        // came from.
        SCOPED_TRACE(std::string(NameOf(test.op)) + " " + test.target + " " + test.body);
        // A fresh World per case keeps the writes, loads and refusals of one case out of the next.
        World world;
        if (test.arrange)
        {
            test.arrange(world);
        }
        Common::RequestResult const result = Call(world, test.op, test.target, test.body);
        EXPECT_EQ(result.code, test.code);
        EXPECT_THAT(result.body, test.answer);
        // The check runs after the call, so it sees, for example, the SetGain calls applied before
        // a later key was refused.
        if (test.check)
        {
            test.check(world);
        }
    }
}

TEST(APITest, ASubscriptionPathIsReadStepByStepEachIDWhereItStands)
{
    // An ID or number that cannot be read answers 7 where it stands, even
    // where the rest of the path names nothing; a path that stops naming a
    // subscription before that answers 4. The device of a path without an
    // instance is looked up before its object number is read.
    struct Case
    {
        std::string path;
        int code;
    };
    // 'devices/abc' answers 7 though nothing follows it, because the ID is read first.
    // 'devices/U/objects/abc/subscriptions' answers 4, as U is looked up before 'abc' is read,
    // while for the known A, 'devices/A/objects/abc' answers 7. 'devices/A/objects/5' answers 4
    // because it stops before 'subscriptions'.
    std::vector<Case> const cases = {
        {"devices/abc", 7},
        {"devices/abc/foo", 7},
        {"devices/abc/subscriptions", 7},
        {"devices/" + A + "/instances/zzz", 7},
        {"devices/" + A + "/instances/zzz/objects/5/subscriptions", 7},
        {"devices/" + A + "/instances/" + A1 + "/objects/abc", 7},
        {"devices/" + A + "/objects/abc", 7},
        {"devices", 4},
        {"devices/" + U + "/foo", 4},
        {"devices/" + U + "/objects/abc/subscriptions", 4},
        {"devices/" + A + "/foo", 4},
        {"devices/" + A + "/instances", 4},
        {"devices/" + A + "/instances/" + A1, 4},
        {"devices/" + A + "/instances/" + A1 + "/things/5/subscriptions", 4},
        {"devices/" + A + "/instances/" + A1 + "/objects", 4},
        {"devices/" + A + "/objects/5", 4},
        {"devices/" + A + "/objects/5/other", 4},
        {"devices/" + A + "/things/5", 4},
        {"system/devices/" + A + "/instances/" + A1 + "/objects/abc/subscriptions", 7},
        {"devices/abc/foo/subscriptions", 7},
        {"devices/" + A + "/instances/subscriptions", 7},
        {"devices/" + A + "/instances/" + A1 + "/objects/subscriptions", 7},
        {"devices/" + A + "/objects/abc/subscriptions/x", 7},
    };
    // Both operations read the path the same way, so one table serves both.
    for (Op const op : {Op::Subscribe, Op::Unsubscribe})
    {
        for (auto const& [path, code] : cases)
        {
            SCOPED_TRACE(std::string(NameOf(op)) + " " + path);
            World world;
            // The event body is sent to Unsubscribe too; in this table the path alone decides the
            // code.
            EXPECT_EQ(Call(world, op, V1(path), kPropertyChanged).code, code);
            // No line is recorded, because every case fails before the subscription manager is
            // asked anything.
            EXPECT_EQ(world.backend->subscriptions.Lines(), std::vector<std::string>{});
        }
    }
}

TEST(APITest, TheProjectDownloadCarriesTheTwoDownloadHeaders)
{
    World world;
    // Downloads the stored project. Only a successful download carries the two headers, and in
    // this order.
    Common::RequestResult const result = world.api.Get(V1("system"));
    ASSERT_EQ(result.code, 0);
    // The filename joins the project's name and version as 'Show_v1.0.xml'.
    EXPECT_THAT(result.headers,
                ElementsAre(std::pair<std::string, std::string>("ContentType", "application/octet-stream"),
                            std::pair<std::string, std::string>("Content-Disposition",
                                                                "attachment; filename = \"Show_v1.0.xml\"")));

    // After a store failure, the same route answers with no headers at all.
    Fail(world, 2, "disk full");
    EXPECT_THAT(world.api.Get(V1("system")).headers, IsEmpty());
}

// Reads the ObjectNumber of each element of the body. parse and at throw on text that is not JSON
// or on an element without that key, which fails the test.
std::vector<std::uint32_t> ObjectNumbersOf(std::string const& body)
{
    std::vector<std::uint32_t> numbers;
    for (auto const& object : nlohmann::json::parse(body))
    {
        numbers.push_back(object.at("ObjectNumber").get<std::uint32_t>());
    }
    return numbers;
}

TEST(APITest, TheObjectListFollowsManagersAndMembersOnceInAscendingOrder)
{
    World world;
    // Gain 4102 is a member of two blocks, block 200 of the root and of block
    // 300, which also lists itself; the root and the device manager list a
    // number 0. Gain 9999 is in no block.
    Common::RequestResult const result = world.api.Get(V1("devices/" + A + "/objects"));
    ASSERT_EQ(result.code, 0);
    // Managers 1 and 3, then the blocks and their members: 0 is dropped, 4102 and 200 appear once,
    // block 300 does not loop on itself, 9999 is absent, and the numbers are ascending.
    EXPECT_THAT(ObjectNumbersOf(result.body), ElementsAre(1, 3, 100, 200, 300, 4101, 4102));
    // Naming the active instance A1 gives the same text as the route without an instance.
    EXPECT_EQ(world.api.Get(V1("devices/" + A + "/instances/" + A1 + "/objects")).body, result.body);
}

TEST(APITest, TheObjectListOfAnInstanceWithoutDeviceManagerStartsAtTheRootBlock)
{
    World world;
    // U gets one active instance, under the reused ID B1, holding only a root block 100 with gain
    // 5.
    auto const device = world.backend->layer.manager.AddDevice(U, true);
    auto const instance = device->AddInstance(B1, Classification::Active);
    instance->AddBlock(100, {5});
    instance->Add<Fakes::FakeGain>(5);

    Common::RequestResult const result = world.api.Get(V1("devices/" + U + "/objects"));
    ASSERT_EQ(result.code, 0);
    // 5 comes before 100 because the list is sorted by number, not kept in the order the walk from
    // the root found them.
    EXPECT_THAT(ObjectNumbersOf(result.body), ElementsAre(5, 100));
}

TEST(APITest, TheObjectListFailsForAMemberThatIsGoneOrNeverWas)
{
    struct Broken
    {
        char const* what;
        std::function<void(Fakes::FakeDeviceInstance&)> arrange;
        std::int32_t code;
    };
    // Both cases give block 300 a member 50. When 50 is an expired object the list answers 7; when
    // 50 was never added it answers 4.
    std::vector<Broken> const cases = {
        {"expired member", [](Fakes::FakeDeviceInstance& instance) { instance.AddExpired(50); }, 7},
        {"unknown member", [](Fakes::FakeDeviceInstance&) {}, 4},
    };
    for (Broken const& test : cases)
    {
        SCOPED_TRACE(test.what);
        World world;
        // Block 300 is given member 50, which the walk reaches through the root.
        world.a1->AddBlock(300, {4102, 50});
        test.arrange(*world.a1);
        Common::RequestResult const result = world.api.Get(V1("devices/" + A + "/objects"));
        EXPECT_EQ(result.code, test.code);
        // A failing walk answers no partial list.
        EXPECT_THAT(result.body, IsEmpty());
    }
}

TEST(APITest, SubscriptionIdentifiersComeFromTheTargetAndTheEventFromTheBody)
{
    struct Subscription
    {
        Op op;
        std::string path;
        std::string body;
        std::vector<std::string> lines;
    };
    // Paths without an instance go to A's active instance A1, so their lines carry A1 and object
    // 4101.
    std::string const instance = "instance " + A + " " + A1 + " 4101 ";
    // 4294971397 is 2^32 + 4101, so it names 4101. DefLevel 3.9 is read as 3, and key order in the
    // body does not matter, so that case records '3.2'. Discovery ignores a trailing segment and
    // its body. Device updates also accept a trailing segment, whereas for an object one answers 4
    // in the first table.
    std::vector<Subscription> const cases = {
        {Op::Subscribe, "devices/subscriptions", "", {"subscribe discovery"}},
        {Op::Subscribe, "system/devices/subscriptions", "", {"subscribe discovery"}},
        {Op::Subscribe, "devices/subscriptions/x", "not a body", {"subscribe discovery"}},
        {Op::Subscribe, "devices/" + A + "/subscriptions", "", {"subscribe update " + A}},
        {Op::Subscribe, "system/devices/" + U + "/subscriptions/x", "", {"subscribe update " + U}},
        {Op::Subscribe, "devices/" + A + "/objects/4101/subscriptions", kPropertyChanged, {"subscribe " + instance + "1.1"}},
        {Op::Subscribe, "system/devices/" + A + "/objects/4101/subscriptions", R"({"DefLevel":3,"EventIndex":2})",
         {"subscribe " + instance + "3.2"}},
        {Op::Subscribe, "devices/" + A + "/objects/4294971397/subscriptions", R"({"EventIndex":2,"DefLevel":3.9})",
         {"subscribe " + instance + "3.2"}},
        {Op::Subscribe, "devices/" + A + "/instances/" + A2 + "/objects/7/subscriptions", kPropertyChanged,
         {"subscribe instance " + A + " " + A2 + " 7 1.1"}},
        // The instance is not looked up when it is named.
        {Op::Subscribe, "devices/" + U + "/instances/" + B1 + "/objects/7/subscriptions", kPropertyChanged,
         {"subscribe instance " + U + " " + B1 + " 7 1.1"}},
        {Op::Unsubscribe, "devices/subscriptions", "", {"unsubscribe discovery"}},
        {Op::Unsubscribe, "system/devices/" + A + "/subscriptions", "", {"unsubscribe update " + A}},
        // Without a body, every event an object can emit is unsubscribed.
        {Op::Unsubscribe, "devices/" + A + "/objects/4101/subscriptions", "",
         {"unsubscribe " + instance + "1.1", "unsubscribe " + instance + "3.1", "unsubscribe " + instance + "3.2"}},
    };
    for (Subscription const& test : cases)
    {
        SCOPED_TRACE(test.path);
        World world;
        Common::RequestResult const result = Call(world, test.op, V1(test.path), test.body);
        // Every case here succeeds, and its recorded lines must match exactly, in order.
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(world.backend->subscriptions.Lines(), test.lines);
    }
}

// The routes that parse a JSON body refuse one that nests deeper than the
// bound as they refuse text that is not JSON; one level less is read.
TEST(APITest, BodiesNestingDeeperThanTheBoundAreBadRequests)
{
    // An object whose member "x" nests arrays down to `depth` levels in all.
    auto const nested = [](std::string const& members, std::size_t depth) {
        // The outer object is one level and depth - 1 nested arrays follow. For depth 3 with no
        // members this gives {"x":[[]]}.
        return "{" + members + "\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    struct Route
    {
        Op op;
        std::string target;
        std::string members;
    };
    // Each route's members make an otherwise valid body, so only the nesting decides the answer.
    // The trailing comma joins the members to "x".
    std::vector<Route> const routes = {
        {Op::Put, V1("devices/" + A + "/objects/4101"), R"("Gain":1,)"},
        {Op::Post, V1("devices/" + A + "/instances/" + A1 + "/objects/4101"), R"("Gain":1,)"},
        {Op::Subscribe, V1("devices/" + A + "/objects/4101/subscriptions"), R"("DefLevel":1,"EventIndex":1,)"},
        {Op::Post, V1("system/devices"), R"("id":")" + B + "\","},
    };
    for (Route const& route : routes)
    {
        SCOPED_TRACE(route.target);
        // maxDepth itself is read and answers 0. One level more answers 7, as text that is not
        // JSON does.
        for (std::size_t const depth : {Serialization::JSONLimits{}.maxDepth, Serialization::JSONLimits{}.maxDepth + 1})
        {
            SCOPED_TRACE(depth);
            World world;
            Common::RequestResult const result = Call(world, route.op, route.target, nested(route.members, depth));
            EXPECT_EQ(result.code, depth > Serialization::JSONLimits{}.maxDepth ? 7 : 0);
            // Neither outcome carries a body.
            EXPECT_EQ(result.body, "");
        }
    }
}

// A gain that checks, while it is read or written, that another thread
// cannot take its device's mutex.
class LockCheckingGain : public Fakes::FakeGain
{
public:
    OCAModel::OcaStatus GetGain(float& value, float& minimum, float& maximum) const override
    {
        // Records whether the device mutex was held during the read, then reads as the plain fake
        // does.
        heldWhileRead = HeldElsewhere();
        return FakeGain::GetGain(value, minimum, maximum);
    }
    OCAModel::OcaStatus SetGain(float const& value) override
    {
        // Records whether the device mutex was held during the write, then writes as the plain
        // fake does.
        heldWhileWritten = HeldElsewhere();
        return FakeGain::SetGain(value);
    }

    // Tries the mutex from another thread. The mutex is recursive, so try_lock on the thread that
    // holds it would succeed. get() waits for the other thread's answer.
    bool HeldElsewhere() const
    {
        return std::async(std::launch::async, [this] {
                   if (mutex->try_lock())
                   {
                       mutex->unlock();
                       return false;
                   }
                   return true;
               }).get();
    }

    // Set by the test to the device's mutex. It is null until then, so neither override may run
    // before it is set.
    std::shared_ptr<std::recursive_mutex> mutex;
    // Mutable because GetGain is const.
    mutable bool heldWhileRead = false;
    bool heldWhileWritten = false;
};

TEST(APITest, ObjectRoutesHoldTheDeviceMutex)
{
    World world;
    // Puts a lock-checking gain at 4101 of A1; the next line shares A's mutex with it.
    auto& gain = world.a1->Add<LockCheckingGain>(4101);
    gain.mutex = world.a->mutex;

    EXPECT_EQ(world.api.Get(V1("devices/" + A + "/objects/4101")).code, 0);
    EXPECT_TRUE(gain.heldWhileRead);
    gain.heldWhileRead = false;
    // The object list reads the gain as well, so it too must run under the device lock.
    EXPECT_EQ(world.api.Get(V1("devices/" + A + "/objects")).code, 0);
    EXPECT_TRUE(gain.heldWhileRead);
    EXPECT_EQ(world.api.Put(V1("devices/" + A + "/objects/4101"), R"({"Gain":1})").code, 0);
    EXPECT_TRUE(gain.heldWhileWritten);
    // Once the requests have returned, no lock is left held.
    EXPECT_FALSE(gain.HeldElsewhere());
}

// A component's settings and a component's load change the project: each
// runs with the project held, so it lies wholly before or after a recall,
// which unloads every component.
TEST(APITest, ComponentChangesRunWithTheProjectHeld)
{
    // Records whether the project was held while its settings were recalled.
    struct HoldCheckingComponent : APIFakes::FakeComponent
    {
        HoldCheckingComponent(APIFakes::FakeProjectManager& manager)
            : FakeComponent("DeviceLayerImpl", "{}"), projects(manager)
        {
        }
        void RecallSettings(std::vector<std::uint8_t> const& data) override
        {
            heldWhileRecalled = projects.held > 0;
            FakeComponent::RecallSettings(data);
        }
        APIFakes::FakeProjectManager& projects;
        bool heldWhileRecalled = false;
    };
    World world;
    auto& projects = world.backend->projects;
    auto const component = std::make_shared<HoldCheckingComponent>(projects);
    // The only loaded component, so the settings PUT below reaches it.
    projects.loaded = {component};

    // Applying settings goes through RecallSettings, which records the hold it sees.
    EXPECT_EQ(world.api.Put(V1("components/DeviceLayerImpl/settings"), "new").code, 0);
    EXPECT_TRUE(component->heldWhileRecalled);
    EXPECT_EQ(world.api.Post(V1("components"), "vell").code, 0);
    // The component loaded last records in loadedHeld whether it was loaded under the hold.
    EXPECT_TRUE(projects.loaded.back()->loadedHeld);
    // Refused or not, the hold ends with the request.
    EXPECT_EQ(world.api.Put(V1("components/vell2/settings"), "x").code, 4);
    EXPECT_EQ(world.api.Post(V1("components"), "nothing").code, 7);
    EXPECT_EQ(projects.held, 0);
    // Four requests give four holds: none is skipped on refusal, and held is back to 0.
    EXPECT_EQ(projects.holds, 4);
}

TEST(APITest, WithoutABackendEveryRouteAnswersAnInternalFailure)
{
    // No World is built here, so no backend is installed and the routes answer 8.
    BackendAPI::API api;
    EXPECT_EQ(api.Get(V1("devices")).code, 8);
    EXPECT_EQ(api.Post(V1("components"), "vell").code, 8);
    EXPECT_EQ(api.Subscribe(V1("devices/subscriptions"), "", {}).code, 8);
    // The checks before the routes need no backend.
    EXPECT_EQ(api.Get("/api/version").code, 0);
    EXPECT_EQ(api.Get("/api/v2").code, 6);
}
// What each request may wait for, which the HTTP layer's gate keys it by:
// the device its path or body names, the project it changes, the components
// a change holds; nothing for requests that never wait and for those that
// name nothing (they fail at once).
TEST(APITest, EveryRouteSaysWhatItMayWaitFor)
{
    using Common::RequestKeys;
    namespace Key = Common::RequestKeyOf;
    // Builds a device key from a textual ID.
    auto const device = [](std::string const& id) { return Key::Device(Common::DeviceIDFromString(id)); };
    struct KeyCase
    {
        std::string method;
        std::string target;
        std::string body;
        RequestKeys keys;
    };
    // Plain device reads and the managed lists wait for nothing. Instance and object routes wait
    // for their device, and POST system/devices is keyed by the ID in its body.
    // '//api/v1/devices/B/objects?x=1' keys B, as the target is read just as routing reads it.
    std::vector<KeyCase> const cases = {
        {"GET", "/api/version", "", {}},
        {"GET", V1("devices"), "", {}},
        {"GET", V1("devices/" + A), "", {}},
        {"GET", V1("system/devices"), "", {}},
        {"GET", V1("system/unmanaged_devices"), "", {}},
        {"GET", V1("devices/" + A + "/instances"), "", {device(A)}},
        {"GET", V1("devices/" + A + "/instances/" + A1 + "/objects/4101"), "", {device(A)}},
        {"GET", "//api/v1/devices/" + B + "/objects?x=1", "", {device(B)}},
        {"PUT", V1("devices/" + A + "/objects/4101"), R"({"Gain":1})", {device(A)}},
        {"POST", V1("devices/" + A + "/instances/" + A2), "{}", {device(A)}},
        {"POST", V1("system/devices"), R"({"id":")" + B + R"("})", {device(B)}},
        {"DELETE", V1("system/devices/" + A), "", {device(A)}},
        // A store holds the project alone; a change holds the adaptation
        // layer's look-ups too, as it takes the layer's frames down.
        {"GET", V1("system"), "", {Key::ProjectChange()}},
        {"POST", V1("system"), "<Package/>", {Key::ProjectChange(), Key::LayerRun()}},
        {"DELETE", V1("system"), "", {Key::ProjectChange(), Key::LayerRun()}},
        {"PUT", V1("components/vell/settings"), "{}", {Key::ProjectChange(), Key::LayerRun()}},
        {"POST", V1("components"), "vell", {Key::ProjectChange(), Key::LayerRun()}},
        {"DELETE", V1("components/vell"), "", {Key::ProjectChange(), Key::LayerRun()}},
        {"GET", V1("components"), "", {Key::ProjectRead()}},
        {"GET", V1("components/vell/settings"), "", {Key::ProjectRead()}},
        // Names nothing, or nothing the face serves.
        {"GET", V1("devices/not-a-uuid/objects"), "", {}},
        {"POST", V1("system/devices"), "not json", {}},
        {"POST", V1("system/devices"), R"({"id":7})", {}},
        {"GET", V1("nothing"), "", {}},
        {"GET", "/api/v2/system", "", {}},
        {"PATCH", V1("system"), "", {}},
    };
    // A bare API with no backend installed; every key below is computed without one.
    BackendAPI::API api;
    for (auto const& [method, target, body, keys] : cases)
    {
        SCOPED_TRACE(method + " " + target + " " + body);
        EXPECT_EQ(api.KeysOf(method, target, body), keys);
    }

    struct SubscriptionCase
    {
        std::string target;
        RequestKeys keys;
    };
    // 'devices/A/objects/abc' keys A, since the active instance is looked up before the number is
    // read. A bad device or instance ID keys nothing, and so does a path outside v1.
    std::vector<SubscriptionCase> const subscriptions = {
        {V1("devices/subscriptions"), {}},
        {V1("system/devices/" + A + "/subscriptions"), {device(A)}},
        {V1("devices/" + A + "/objects/4101/subscriptions"), {device(A)}},
        {V1("devices/" + A + "/instances/" + A1 + "/objects/4101/subscriptions"), {device(A)}},
        {V1("devices/zzz/objects/4101/subscriptions"), {}},
        // Its active instance is looked up under its lock before the number
        // is read.
        {V1("devices/" + A + "/objects/abc/subscriptions"), {device(A)}},
        {V1("devices/" + A + "/foo/subscriptions"), {device(A)}},
        {V1("devices/" + A + "/instances/zzz/objects/1/subscriptions"), {}},
        {"/api/v2/devices/" + A + "/subscriptions", {}},
    };
    for (auto const& [target, keys] : subscriptions)
    {
        SCOPED_TRACE(target);
        EXPECT_EQ(api.SubscriptionKeysOf(target), keys);
    }
}

TEST(APITest, AnUnexpectedFailureIsLoggedAtErrorAndAnsweredWithCode8)
{
    World world;
    Testing::LogCapture log;
    // C has no active instance, so its object route fails and answers 8.
    EXPECT_EQ(world.api.Get(V1("devices/" + C + "/objects/1")).code, 8);
    // The logged line carries the method, the target and the failure's text, at Error severity.
    EXPECT_THAT(log.Lines(),
                testing::Contains(testing::AllOf(
                    testing::Field(&Testing::LogLine::severity, Common::Error),
                    testing::Field(&Testing::LogLine::text, "GET " + V1("devices/" + C + "/objects/1") +
                                                                " failed: FATAL, device impl. error, no active instance."))));
}
// The OCA subscription manager of an instance, recording what the backend's
// subscription manager asks of it.
class RecordingOcaSubscriptionManager : public Fakes::FakeOcaSubscriptionManager
{
public:
    OCAModel::OcaStatus AddSubscription(OCAModel::OcaEvent const& event,
                                        std::weak_ptr<OCAModel::IOcaEventHandler> const&,
                                        std::vector<std::uint8_t> const&) override
    {
        // Records the event it is asked to add and accepts it.
        lines.push_back("add " + Describe(event));
        return Fakes::OK;
    }
    OCAModel::OcaStatus RemoveSubscription(OCAModel::OcaEvent const& event,
                                           std::weak_ptr<OCAModel::IOcaEventHandler> const&) override
    {
        lines.push_back("remove " + Describe(event));
        return Fakes::OK;
    }

    // Formats the object number, then level and index, as in '4101 1.1'.
    static std::string Describe(OCAModel::OcaEvent const& event)
    {
        return std::to_string(event.EmitterONo) + " " + std::to_string(event.EventID.DefLevel) + "." +
               std::to_string(event.EventID.EventIndex);
    }

    std::vector<std::string> lines;
};

// Ignores every event. It gives the API a non-empty handler to subscribe with, unlike Call.
class IdleHandler : public Common::IEventHandler
{
public:
    void OnEvent(std::weak_ptr<Common::IEvent> const&) override {}
};

TEST(APITest, UnsubscribingAnObjectWithoutABodyEndsTheSubscriptionOfItsEvent)
{
    // Uses the real subscription manager, with a recording OCA subscription manager at object 4 of
    // A1. A bodyless unsubscribe, which asks for three events in the recording case above, reaches
    // the OCA side only as the removal of the one event subscribed.
    World world;
    Common::TolvoSubscriptionManager subscriptions;
    // Points the backend at the real manager declared here for the rest of the test.
    world.backend->subscriptionManager = &subscriptions;
    auto& oca = world.a1->Add<RecordingOcaSubscriptionManager>(4);
    auto const handler = std::make_shared<IdleHandler>();
    std::string const path = V1("devices/" + A + "/objects/4101/subscriptions");

    // Subscribing reaches the OCA side as one add, for object 4101 and event 1.1.
    EXPECT_EQ(world.api.Subscribe(path, kPropertyChanged, handler).code, 0);
    EXPECT_THAT(oca.lines, ElementsAre("add 4101 1.1"));
    EXPECT_EQ(world.api.Unsubscribe(path, handler).code, 0);
    // Unsubscribing without a body removes only 1.1. With the real manager, a device that does not
    // exist answers 4 even when an instance is named.
    EXPECT_THAT(oca.lines, ElementsAre("add 4101 1.1", "remove 4101 1.1"));
    // A device that does not exist names nothing.
    EXPECT_EQ(world.api.Subscribe(V1("devices/" + U + "/instances/" + B1 + "/objects/7/subscriptions"),
                                  kPropertyChanged, handler)
                  .code,
              4);
}
} // namespace
