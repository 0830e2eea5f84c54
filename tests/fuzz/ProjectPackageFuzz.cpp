// Project packages as a client uploads them: the expat package reader
// (Common::TolvoXMLProjectDataProvider) and the project manager's recall over
// fake components and a fake device layer.
//
// Input: the package's text.
//
// Invariants: the reader either refuses with a project failure (or a Base64
// failure of the settings it decodes) or gives a package whose every part
// reads (each component's settings, each device's settings); a recall that is refused leaves the running project as it was
// (its managed devices, its components and its stored form), whatever the
// failure; the heap an input holds is bounded.

#include "FuzzCheck.h"

#include "ProjectFixture.h"

#include <Common/ProjectStoreRecallException.h>
#include <Common/TolvoXMLProjectDataProvider.h>
#include <Logger/Base64.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace
{
using namespace ProjectFakes;

// The project fixture outside a test: three components loaded and one managed
// device, as a server runs them.
class RunningProject : public ProjectFixture
{
public:
    RunningProject()
    {
        manager->GetComponent("DeviceLayerImpl");
        manager->GetComponent("vell");
        manager->GetComponent("ntal");
        deviceLayer.AddDevice("ModelA", "running", "running-blob");
    }
    void TestBody() override {}
};

void ReadWhole(Common::IProjectDataProvider const& provider)
{
    provider.GetProjectInfo();
    for (auto const& name : provider.GetComponentNames())
    {
        provider.GetComponentSettings(name);
    }
    for (auto const& entry : provider.GetDevices())
    {
        provider.GetDeviceSettings(entry);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    Fuzz::HeapBound const bound(size, 4 << 20, 64);
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    std::unique_ptr<Common::TolvoXMLProjectDataProvider> provider;
    try
    {
        provider = std::make_unique<Common::TolvoXMLProjectDataProvider>(text);
        ReadWhole(*provider);
    }
    catch (Common::ProjectStoreRecallException const& failure)
    {
        TOLVO_FUZZ_CHECK(failure.kind == Common::ProjectFailureKind::Malformed);
        TOLVO_FUZZ_CHECK(!failure.message.empty());
        provider.reset();
    }
    catch (Serialization::Base64Exception const&)
    {
        // Settings are decoded as they are read.
        provider.reset();
    }

    RunningProject project;
    auto const managed = project.deviceLayer.Managed();
    auto const components = project.manager->GetComponentNames();
    auto const stored = project.manager->Store();
    try
    {
        Common::TolvoXMLProjectDataProvider recalled(text);
        project.manager->Recall(recalled);
        TOLVO_FUZZ_CHECK(provider != nullptr);
    }
    catch (Common::ProjectStoreRecallException const& failure)
    {
        TOLVO_FUZZ_CHECK(!failure.message.empty());
        TOLVO_FUZZ_CHECK(project.deviceLayer.Managed() == managed);
        TOLVO_FUZZ_CHECK(project.manager->GetComponentNames() == components);
        TOLVO_FUZZ_CHECK(project.manager->Store() == stored);
    }
    return 0;
}
