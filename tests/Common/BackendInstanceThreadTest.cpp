/*
 * Four reader threads call GetDeviceLayer in a loop while the main thread sets a backend and drops
 * it again 2000 times. Each call counts as reached when it returns and as refused when it throws
 * std::runtime_error. The test passes when nothing crashes and at least one call ended either way.
 * NullBackend returns null everywhere, because the readers never use the result.
 */
#include <Common/BackendInstance.h>

#include <Common/ITolvoBackend.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
class NullBackend : public Common::ITolvoBackend
{
public:
    Common::IBackendAPI* GetBackendAPI() const override { return nullptr; }
    Common::ISystemLayer* GetSystemLayer() const override { return nullptr; }
    Common::IDeviceLayer* GetDeviceLayer() const override { return nullptr; }
    Common::ISubscriptionManager* GetSubscriptionManager() const override { return nullptr; }
    Common::IProjectManager* GetProjectManager() const override { return nullptr; }
    Common::IDeviceComponentHost* GetDeviceComponentHost() const override { return nullptr; }
};

// Readers on several threads while the instance is set and released: every
// call either reaches a live backend or throws "No instance.".
TEST(BackendInstance, AccessorsRaceSafelyWithSettingAndReleasing)
{
    std::atomic<bool> stop{false};
    std::atomic<int> reached{0};
    std::atomic<int> refused{0};
    std::atomic<int> started{0};
    std::vector<std::thread> readers;
    // Any exception other than std::runtime_error would leave a reader thread uncaught and
    // terminate the process.
    for (int i = 0; i < 4; ++i)
    {
        readers.emplace_back([&] {
            ++started;
            while (!stop)
            {
                try
                {
                    Common::GetDeviceLayer();
                    ++reached;
                }
                catch (std::runtime_error const&)
                {
                    ++refused;
                }
            }
        });
    }
    // On a busy machine the readers may start late: the race needs them running.
    while (started < 4)
    {
        std::this_thread::yield();
    }
    for (int round = 0; round < 2000; ++round)
    {
        // The loop's backend is its only owner, so reset() releases it while readers may be
        // mid-call.
        auto backend = std::make_shared<NullBackend>();
        Common::SetBackendInstance(backend);
        // Yielding gives the readers a chance to call while this backend is still set.
        std::this_thread::yield();
        backend.reset();
    }
    stop = true;
    for (auto& reader : readers)
    {
        reader.join();
    }
    // Clears the instance for any test that runs later in the same process.
    Common::SetBackendInstance({});
    EXPECT_GT(reached + refused, 0);
}
} // namespace
