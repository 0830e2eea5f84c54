// The component routes over the real project manager while projects are
// recalled on another thread.

#include <BackendAPI/API.h>

#include "../Common/ProjectFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace ProjectFakes;

class ComponentRouteDuringRecalls : public ProjectFixture
{
};

// A recall unloads every component and loads the project's ones again; a
// DELETE meanwhile finds the component loaded and unloads it (code 0) or
// finds it absent (code 4), never anything else. The DELETE takes the
// project mutex, which the recalls hold one after the other: halfway the
// recaller waits until a DELETE has unloaded something, so that at least
// one lies between two recalls however the mutex is handed out.
TEST_F(ComponentRouteDuringRecalls, DeleteAnswersUnloadedOrNotFound)
{
    constexpr int Recalls = 150;
    std::string const package =
        PackageXML(HeaderXML("Racing"), ComponentXML("DeviceLayerImpl", B64("")) + ComponentXML("ntal", B64("x")), "");
    RecallText(package);

    BackendAPI::API api;
    std::atomic<bool> done{false};
    std::atomic<int> recallFailures{0};
    std::atomic<int> unloadedSoFar{0};
    std::atomic<bool> waitedForAnUnload{false};
    std::thread recaller([&] {
        for (int i = 0; i < Recalls; ++i)
        {
            try
            {
                RecallText(package);
            }
            catch (...)
            {
                ++recallFailures;
            }
            if (i == Recalls / 2)
            {
                auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (unloadedSoFar == 0 && std::chrono::steady_clock::now() < deadline)
                {
                    std::this_thread::yield();
                }
                waitedForAnUnload = unloadedSoFar > 0;
            }
        }
        done = true;
    });
    // Several callers, so that one is usually between finding the component
    // and unloading it when the recall unloads everything.
    constexpr int Deleters = 4;
    std::vector<std::map<std::string, std::map<std::int32_t, int>>> codes(Deleters);
    std::vector<std::thread> deleters;
    for (int d = 0; d < Deleters; ++d)
    {
        deleters.emplace_back([&, d] {
            while (!done)
            {
                // The builtin component stays loaded after its unload; the
                // other one is gone until the next recall loads it again.
                for (char const* name : {"DeviceLayerImpl", "ntal"})
                {
                    auto const code = api.Delete(std::string("/api/v1/components/") + name).code;
                    ++codes[d][name][code];
                    unloadedSoFar += code == 0 ? 1 : 0;
                }
            }
        });
    }
    for (auto& deleter : deleters)
    {
        deleter.join();
    }
    recaller.join();

    EXPECT_EQ(recallFailures, 0);
    EXPECT_TRUE(waitedForAnUnload);
    int unloaded = 0;
    for (auto const& byName : codes)
    {
        for (auto const& [name, answers] : byName)
        {
            for (auto const& [code, count] : answers)
            {
                EXPECT_TRUE(code == 0 || code == 4) << name << ": code " << code << ", " << count << " times";
                unloaded += code == 0 ? count : 0;
            }
        }
    }
    EXPECT_GT(unloaded, 0);
}
} // namespace
