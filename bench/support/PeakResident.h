#pragma once

// The peak resident memory a piece of work adds: the work runs in a forked
// child whose high-water mark (VmHWM) is first lowered to what it holds, so
// the figure covers every allocation, the C libraries' (the XML parser's)
// too, and pages the allocator keeps. The child first gives the heap's free
// pages back: what the parent freed before would otherwise be reused
// without counting. Fork only while the program runs no other thread:
// register such benchmarks before any that starts threads.

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace Bench
{
// A field of a process's status (/proc/<pid>/status, "self" by default) in
// KiB, 0 when missing.
inline std::size_t StatusKiB(char const* field, std::string const& process = "self")
{
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind(field, 0) == 0)
        {
            return std::stoul(line.substr(line.find(':') + 1));
        }
    }
    return 0;
}

// Lowers a process's high-water mark (VmHWM) to what it holds now.
inline void ResetPeak(std::string const& process = "self")
{
    std::ofstream("/proc/" + process + "/clear_refs") << "5";
}

// The bytes the peak resident memory rose by while `work` ran; 0 when the
// child could not report.
template <typename Work>
std::size_t PeakResidentBytes(Work work)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
    {
        return 0;
    }
    pid_t const child = ::fork();
    if (child == 0)
    {
        ::malloc_trim(0);
        ResetPeak();
        std::size_t const before = StatusKiB("VmRSS:");
        work();
        std::size_t const peak = (StatusKiB("VmHWM:") - before) * 1024;
        ssize_t const written = ::write(pipeEnds[1], &peak, sizeof peak);
        ::_exit(written == sizeof peak ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::size_t peak = 0;
    if (::read(pipeEnds[0], &peak, sizeof peak) != sizeof peak)
    {
        peak = 0;
    }
    ::close(pipeEnds[0]);
    ::waitpid(child, nullptr, 0);
    return peak;
}
} // namespace Bench
