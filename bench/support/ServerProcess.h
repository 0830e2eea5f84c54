#pragma once

// The real server program as a child process, for benchmarks that measure it
// from outside: started on 127.0.0.1 with a port of its own choice, from a
// template project whose component "vell" runs the device network on
// 127.0.0.1 with the full feature set, in a temporary home folder of its own
// (its log lands in $HOME/.Nesk/logs). Run only in a private network
// namespace: the device network opens UDP port 6017.
//
// The constructor waits up to 30 s for the program's start line on stdout
// and throws std::runtime_error with what the program wrote otherwise. A
// thread of the object's own keeps reading stdout after that, so that the
// program never blocks on a full pipe; stderr goes to a file in the home
// folder. The destructor asks the program to stop (GET /stop), kills it
// after 30 s, and removes the home folder; it never throws.
//
// TOLVO_BENCH_SERVER_PROGRAM, when set, names the program to start in place
// of the one the benchmark was built with, so that one benchmark measures the
// programs of two trees alike (one built before a change, one after); the
// constructor names it on stderr then.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace Bench
{
class ServerProcess
{
public:
    // What a benchmark adds to the template project: component elements after
    // "vell", and device elements.
    struct TemplateAdditions
    {
        std::string components;
        std::string devices;
    };

    explicit ServerProcess(std::string program, TemplateAdditions const& additions = {});
    ~ServerProcess();

    ServerProcess(ServerProcess const&) = delete;
    ServerProcess& operator=(ServerProcess const&) = delete;

    std::uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    std::string const& Home() const { return home_; }
    std::chrono::steady_clock::time_point SpawnedSteady() const { return spawnedSteady_; }
    std::chrono::system_clock::time_point SpawnedSystem() const { return spawnedSystem_; }

    // The program's VmRSS; 0 once it is gone.
    std::size_t ResidentBytes() const;

    // The program's threads (its status's "Threads"); 0 once it is gone.
    std::size_t Threads() const;

    // Every log file of the program, in name order (the order written),
    // concatenated.
    std::string LogText() const;

    // What the program wrote to stdout so far.
    std::string Output() const;

    // Polls the log until `holds(LogText())`; false when the timeout passed
    // first.
    bool WaitForLog(std::function<bool(std::string const&)> const& holds, std::chrono::milliseconds timeout) const;

private:
    // A number field of the program's /proc status (VmRSS in KiB, Threads);
    // 0 when it is missing or the program is gone.
    std::size_t StatusNumber(std::string_view field) const;
    void ReadOutput(int descriptor);
    void Stop() noexcept;

    std::string home_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::chrono::steady_clock::time_point spawnedSteady_;
    std::chrono::system_clock::time_point spawnedSystem_;

    // The reader thread appends, the constructor waits for the start line.
    mutable std::mutex outputLock_;
    std::condition_variable outputChanged_;
    std::string output_;
    bool outputClosed_ = false;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};
} // namespace Bench
