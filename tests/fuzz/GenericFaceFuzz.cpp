// Client JSON through the generic face: Serialization::ParseJSON, the FromJSON
// visitors of a small device tree's objects, and a PUT or POST body on the
// face's real route table over a fake device.
//
// Input: the first byte picks the route (and whether it is a PUT or a POST),
// the rest is the body.
//
// Invariants: ParseJSON either refuses with the JSON library's parse error or
// gives a value within its bounds that reads back the same from its own text;
// a setter runs only for a key the body names; a body that is not JSON is
// refused with nothing set; every answer is one of the face's result codes;
// the heap an input holds is bounded.

#include "FuzzCheck.h"

#include "APIFakes.h"

#include <BackendAPI/API.h>
#include <Common/BackendInstance.h>
#include <Logger/ParseJSON.h>
#include <Serialization/JSONDeserializer.h>
#include <Serialization/JSONSerializerException.h>
#include <Serialization/SetterRefusedException.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
std::string const DeviceA = "0a000000-0000-0000-0000-00000000000a";
std::string const ActiveA = "1a000000-0000-0000-0000-00000000000a";
std::string const IncomingA = "2a000000-0000-0000-0000-00000000000a";

// The deepest nesting and the number of values of a parsed document.
void Measure(nlohmann::json const& value, std::size_t depth, std::size_t& deepest, std::size_t& values)
{
    ++values;
    if (value.is_structured())
    {
        deepest = std::max(deepest, depth + 1);
        for (auto const& child : value)
        {
            Measure(child, depth + 1, deepest, values);
        }
    }
}

std::optional<nlohmann::json> Parse(std::string const& text)
{
    try
    {
        auto value = Serialization::ParseJSON(text);
        std::size_t deepest = 0;
        std::size_t values = 0;
        Measure(value, 0, deepest, values);
        Serialization::JSONLimits const limits;
        TOLVO_FUZZ_CHECK(deepest <= limits.maxDepth && values <= limits.maxValues);
        TOLVO_FUZZ_CHECK(Serialization::ParseJSON(value.dump()) == value);
        return value;
    }
    catch (nlohmann::json::parse_error const&)
    {
        return std::nullopt;
    }
}

// Every setter the object ran is named by a key of the body ("SetGain(…)"
// by "Gain").
void CheckSettersNamedByTheBody(std::vector<std::string> const& calls, std::optional<nlohmann::json> const& body)
{
    for (auto const& call : calls)
    {
        TOLVO_FUZZ_CHECK(body && body->is_object());
        TOLVO_FUZZ_CHECK(call.starts_with("Set"));
        auto const key = call.substr(3, call.find('(') - 3);
        TOLVO_FUZZ_CHECK(body->contains(key));
    }
}

template <typename Fake>
void ApplyVisitor(nlohmann::json const& value)
{
    Fake object;
    try
    {
        Serialization::JSONDeserializer(value).Put(object);
    }
    catch (Serialization::JSONSerializerException const&)
    {
    }
    catch (Serialization::SetterRefusedException const&)
    {
    }
    catch (nlohmann::json::exception const&)
    {
    }
    CheckSettersNamedByTheBody(object.calls, value);
}

// The face over one managed device: instance A1 (active) with gain 4101 in
// block 200 under root block 100, instance A2 (incoming) with gain 7.
struct Face
{
    Face()
    {
        Common::SetBackendInstance(backend);
        auto device = backend->layer.manager.AddDevice(DeviceA, true);
        auto active = device->AddInstance(ActiveA, APIFakes::Classification::Active);
        active->Add<Fakes::FakeOcaDeviceManager>(1);
        active->AddBlock(100, {200});
        active->AddBlock(200, {4101});
        gain = &active->Add<Fakes::FakeGain>(4101);
        incoming = &device->AddInstance(IncomingA, APIFakes::Classification::Incoming)->Add<Fakes::FakeGain>(7);
    }
    ~Face() { Common::SetBackendInstance({}); }
    Face(Face const&) = delete;
    Face& operator=(Face const&) = delete;

    std::shared_ptr<APIFakes::Backend> backend = std::make_shared<APIFakes::Backend>();
    Fakes::FakeGain* gain = nullptr;
    Fakes::FakeGain* incoming = nullptr;
    BackendAPI::API api;
};

std::string const Routes[] = {
    "/api/v1/devices/" + DeviceA + "/objects/4101",
    "/api/v1/devices/" + DeviceA + "/instances/" + IncomingA + "/objects/7",
    "/api/v1/devices/" + DeviceA + "/objects/200",
    "/api/v1/devices/" + DeviceA + "/objects/1",
    "/api/v1/devices/" + DeviceA,
    "/api/v1/devices/" + DeviceA + "/instances/" + ActiveA,
    "/api/v1/devices/" + DeviceA + "/objects/4101/x",
    "/api/v1/system/devices",
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    Fuzz::HeapBound const bound(size, 4 << 20, 128);
    std::string const body(reinterpret_cast<char const*>(data + 1), size - 1);
    auto const value = Parse(body);
    if (value)
    {
        ApplyVisitor<Fakes::FakeGain>(*value);
        ApplyVisitor<Fakes::FakeSwitch>(*value);
        ApplyVisitor<Fakes::FakeBooleanActuator>(*value);
        ApplyVisitor<Fakes::FakeStringActuator>(*value);
        ApplyVisitor<Fakes::FakeFrequencyActuator>(*value);
        ApplyVisitor<Fakes::FakeFloat32Actuator>(*value);
        ApplyVisitor<Fakes::FakeOcaDeviceManager>(*value);
    }

    Face face;
    auto const& route = Routes[(data[0] >> 1) % std::size(Routes)];
    auto const result = (data[0] & 1) ? face.api.Post(route, body) : face.api.Put(route, body);
    TOLVO_FUZZ_CHECK(result.code >= 0 && result.code <= 8);
    if (!value)
    {
        TOLVO_FUZZ_CHECK(result.code != 0);
    }
    CheckSettersNamedByTheBody(face.gain->calls, value);
    CheckSettersNamedByTheBody(face.incoming->calls, value);
    return 0;
}
