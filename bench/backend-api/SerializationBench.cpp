// Cost of the JSON that every event stream and object request produces: a
// property-changed event (serialized once per stream for each change) and a
// gain object, each to compact text.

#include <Serialization/JSONSerializer.h>
#include <Serialization/JSONText.h>

#include <Fakes/OcaObjects.h>

#include <Common/DeviceInstanceEvent.h>

#include <OCAModel/IOcaGain.h>
#include <OCAModel/OcaEventData.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
void PropertyChangedEventToText(benchmark::State& state)
{
    auto const data = std::make_shared<OCAModel::OcaPropertyChangedEventData>(
        4100, OCAModel::IOcaRoot::Events[0], OCAModel::IOcaGain::Attributes[0], boost::any(-6.5f),
        OCAModel::OcaPropertyChangeType::CurrentChanged);
    Common::DeviceInstanceEvent const event(Common::DeviceID(Common::UUIDBytes{1}),
                                            Common::DeviceInstanceID(Common::UUIDBytes{2}), data);
    for (auto _ : state)
    {
        Serialization::JSONSerializer serializer;
        event.Serialize(serializer);
        benchmark::DoNotOptimize(Serialization::DumpJSON(serializer.GetJSON()));
    }
}
BENCHMARK(PropertyChangedEventToText);

void GainToText(benchmark::State& state)
{
    Fakes::FakeGain const gain;
    for (auto _ : state)
    {
        Serialization::JSONSerializer serializer;
        gain.Serialize(serializer);
        benchmark::DoNotOptimize(Serialization::DumpJSON(serializer.GetJSON()));
    }
}
BENCHMARK(GainToText);
} // namespace
