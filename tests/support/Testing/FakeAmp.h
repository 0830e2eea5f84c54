#pragma once

// The fake amplifier as a child process (FakeAmpProcess) with a thread that
// collects the datagrams it reports, for tests that check what went out on
// the wire. Arguments are fakeamp.py's command line, as a list or as one text
// split at blanks; Ready tells whether it bound its sockets. Destroying it ends the child and joins the
// reader.

#include <Testing/FakeAmpProcess.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Testing
{
// One datagram the fake received.
struct FakeAmpDatagram
{
    double time = 0;
    std::string where;
    std::vector<unsigned char> bytes;
    // Its last four bytes hold its checksum.
    bool checksumOk = false;

    // The little-endian value of `width` bytes at `offset`.
    std::uint64_t Get(std::size_t offset, std::size_t width) const
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width && offset + i < bytes.size(); ++i)
        {
            value |= std::uint64_t{bytes[offset + i]} << (8 * i);
        }
        return value;
    }
    std::uint16_t Type() const { return static_cast<std::uint16_t>(Get(22, 2)); }
    std::uint64_t Source() const { return (Get(0, 4) << 32) | Get(4, 4); }
    std::uint64_t Destination() const { return (Get(8, 4) << 32) | Get(12, 4); }
};

class FakeAmp
{
public:
    explicit FakeAmp(std::vector<std::string> const& arguments) : process_(arguments) { Start(); }
    explicit FakeAmp(std::string const& arguments) : process_(arguments) { Start(); }

    ~FakeAmp()
    {
        process_.Terminate();
        reader_.join();
    }

    FakeAmp(FakeAmp const&) = delete;
    FakeAmp& operator=(FakeAmp const&) = delete;

    bool Ready() const { return ready_; }

    // Datagrams of the type received so far, after waiting up to `wait` for
    // at least `count` of them.
    std::vector<FakeAmpDatagram> OfType(std::uint16_t type, std::size_t count = 0,
                                        std::chrono::milliseconds wait = std::chrono::milliseconds(0))
    {
        return OfTypeWhen(
            type, [count](std::vector<FakeAmpDatagram> const& found) { return count != 0 && found.size() >= count; },
            wait);
    }

    // Datagrams of the type received so far, after waiting up to `wait` for
    // `enough(them)` to hold: for a wait that a repeated request must not end
    // early.
    template <typename Enough>
    std::vector<FakeAmpDatagram> OfTypeWhen(std::uint16_t type, Enough enough, std::chrono::milliseconds wait)
    {
        std::unique_lock lock(mutex_);
        std::vector<FakeAmpDatagram> found;
        changed_.wait_for(lock, wait, [&] {
            found.clear();
            for (auto const& d : datagrams_)
            {
                if (d.Type() == type)
                {
                    found.push_back(d);
                }
            }
            return enough(std::as_const(found));
        });
        return found;
    }

private:
    void Start()
    {
        ready_ = process_.ReadLine() == "READY";
        reader_ = std::thread([this] { Read(); });
    }

    void Read()
    {
        try
        {
            for (;;)
            {
                auto const line = process_.ReadLine();
                if (line.empty())
                {
                    return;
                }
                auto const record = nlohmann::json::parse(line);
                FakeAmpDatagram d;
                d.time = record.at("time").get<double>();
                d.where = record.at("where").get<std::string>();
                d.checksumOk = record.at("checksum_ok").get<bool>();
                auto const hex = record.at("hex").get<std::string>();
                for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                {
                    d.bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
                }
                std::lock_guard lock(mutex_);
                datagrams_.push_back(std::move(d));
                changed_.notify_all();
            }
        }
        catch (...)
        {
            // A line that is not a record ends the collection; what was
            // collected stays for the test to judge.
        }
    }

    FakeAmpProcess process_;
    bool ready_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FakeAmpDatagram> datagrams_;
    std::thread reader_;
};
} // namespace Testing
