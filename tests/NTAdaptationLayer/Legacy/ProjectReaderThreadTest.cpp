// Older project readers built on several threads at once, as legacy recalls
// of several clients build them: their generated identifications stay
// distinct and their local times are read without a shared buffer.

#include <NTAL/Legacy/NeskXMLProjectDataProvider.h>

#include "ProjectReaderFiles.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace NTALTesting::ProjectReaderFiles;

// Four threads each build 25 providers from one shared file and collect every generated unique_id.
// Identifications are unique only if the reader keeps no unsynchronised state across concurrent
// loads.
TEST(NeskXMLProjectDataProviderThreads, GenerateDistinctVirtualIdentifications)
{
    constexpr int kThreads = 4;
    constexpr int kFilesEach = 25;
    // Both frames have empty device IDs, so the reader must generate each identification. The two
    // timestamps give every load local times to read.
    std::string const file = File(Frame("", "1") + Frame("", "1"),
                                  Channel("1", "<last_calibrated>2019-05-14T10:22:33</last_calibrated>"),
                                  "<impedance_sweeps><impedance_sweep><timestamp>2019-05-14T10:22:33</timestamp>"
                                  "</impedance_sweep></impedance_sweeps>");
    std::mutex mutex;
    std::set<std::string> uniqueIDs;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread)
    {
        threads.emplace_back([&] {
            for (int count = 0; count < kFilesEach; ++count)
            {
                NTAL::NeskXMLProjectDataProvider const provider(file);
                for (auto const& device : provider.GetDevices())
                {
                    provider.GetDeviceSettings(device);
                }
                auto const blob = provider.GetComponentSettings("NTAdaptationLayer");
                // The component settings are a JSON document whose "ntal" member is itself JSON
                // text, so it is parsed twice to reach the records array.
                auto const records = nlohmann::json::parse(nlohmann::json::parse(blob.begin(), blob.end()).at("ntal").get<std::string>());
                // Only the insert into the shared set is locked, so the loads themselves still
                // overlap across threads.
                std::lock_guard const lock(mutex);
                for (auto const& record : records)
                {
                    uniqueIDs.insert(record.at("unique_id").get<std::string>());
                }
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    // Two frames per file times 4 threads times 25 files gives 200. Any repeated identification
    // would shrink the set below that.
    EXPECT_EQ(uniqueIDs.size(), std::size_t{2 * kThreads * kFilesEach});
}
} // namespace
