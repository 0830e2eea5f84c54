/*
 * Implements the wrapper described in the header. The list of failing numbers is parsed once, on
 * first use, from the environment. WithTestSeam wraps an extension only when that list is
 * non-empty, so a test build run without the variable behaves like any other build. The wrapper
 * forwards every call unchanged except Initialize, which first counts the call and throws for the
 * listed counts.
 */
#include "ExtensionTestSeam.h"

#include <Common/IExtension.h>

#ifdef TOLVO_TEST_SEAMS
#include <atomic>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#endif

namespace Common
{
#ifdef TOLVO_TEST_SEAMS
namespace
{
std::set<long> const& FailingInitializations()
{
    // Parsed once per process; changing the variable after the first call has no effect.
    static std::set<long> const numbers = [] {
        std::set<long> parsed;
        if (char const* const text = std::getenv("TOLVO_TEST_FAILING_INITIALIZATIONS"))
        {
            std::istringstream stream(text);
            std::string number;
            while (std::getline(stream, number, ','))
            {
                // strtol reads leading digits and ignores the rest, and a piece with no number
                // gives 0, which never matches because counting starts at 1; for example "2,x,5"
                // gives {0, 2, 5}.
                parsed.insert(std::strtol(number.c_str(), nullptr, 10));
            }
        }
        return parsed;
    }();
    return numbers;
}

std::atomic<long> initializations{0};

class SeamedExtension final : public IExtension
{
public:
    explicit SeamedExtension(std::shared_ptr<IExtension> extension) : extension_(std::move(extension)) {}

    std::string GetComponentID() const override { return extension_->GetComponentID(); }
    std::vector<std::uint8_t> StoreSettings() const override { return extension_->StoreSettings(); }
    void RecallSettings(std::vector<std::uint8_t> const& settings) override { extension_->RecallSettings(settings); }
    std::vector<std::uint8_t> StoreSessionSettings() const override { return extension_->StoreSessionSettings(); }
    void RecallSessionSettings(std::vector<std::uint8_t> const& settings) override
    {
        extension_->RecallSessionSettings(settings);
    }
    void OnAllComponentsInitialized() override { extension_->OnAllComponentsInitialized(); }
    void Initialize(IDeviceComponentHost& host, std::vector<std::vector<std::uint8_t>> const& deviceData) override
    {
        // Pre-increment makes the first call count 1, and the count rises even for calls that then
        // fail; with "2", the second Initialize throws and the third proceeds.
        if (FailingInitializations().contains(++initializations))
        {
            throw ExtensionInitializationException("Initialization failed on purpose (test seam).");
        }
        extension_->Initialize(host, deviceData);
    }
    void CheckDeviceData(std::vector<std::vector<std::uint8_t>> const& deviceData) const override
    {
        extension_->CheckDeviceData(deviceData);
    }
    void Unload() override { extension_->Unload(); }

private:
    std::shared_ptr<IExtension> const extension_;
};
} // namespace

std::shared_ptr<IExtension> WithTestSeam(std::shared_ptr<IExtension> extension)
{
    // A null extension is handed back unwrapped, so the wrapper never holds a null pointer.
    if (FailingInitializations().empty() || !extension)
    {
        return extension;
    }
    return std::make_shared<SeamedExtension>(std::move(extension));
}
#else
std::shared_ptr<IExtension> WithTestSeam(std::shared_ptr<IExtension> extension)
{
    return extension;
}
#endif
} // namespace Common
