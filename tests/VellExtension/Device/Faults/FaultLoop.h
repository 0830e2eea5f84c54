#pragma once

// Failing by count: an operation is run once untouched (the baseline), then
// again and again with its n-th exchange failed, n from 1 upward, for each
// kind of fault, until a run completes without the fault being hit. A run
// builds its own rig, so the count starts where the operation does.
//
// What each run must show is the caller's; the loop gives the means to
// compare it with the baseline: a request's bytes without its message ID and
// checksum (Key), and the writes and commands (requests answered by the
// acknowledge, as the message catalogue says) sent more often after the
// fault than the baseline sends them from the same point, the failed one
// allowed once more (RepeatedWrites).

#include <Fakes/VellNetwork.h>

#include <VellExtension/Messages/MessageCatalogue.h>

#include <Logger/SeverityLogger.h>
#include <Vell/MessageHeader.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace Testing
{
using Fault = Fakes::FakeVellNetwork::Fault;

struct FaultCase
{
    char const* name;
    Fault fault;
};

inline constexpr FaultCase FaultCases[] = {
    {"time-out", Fault::Timeout},          {"send failed", Fault::SendFailed},
    {"refused send", Fault::Refused},      {"reply of the wrong size", Fault::WrongSize},
    {"refusal acknowledge", Fault::RefusalAck},
};

// A request as the amplifier sees it, without what differs between two
// sends of the same request (message ID, checksum).
inline std::string Key(Fakes::FakeVellNetwork::Request const& request)
{
    std::string bytes(request.bytes.begin(), request.bytes.end());
    if (bytes.size() < Vell::HeaderSize + 4)
    {
        return bytes;
    }
    auto header = Vell::ReadHeader(bytes.data());
    header.messageId = 0;
    std::memcpy(bytes.data(), &header, sizeof header);
    bytes.resize(bytes.size() - 4);
    return bytes;
}

inline bool IsWrite(Fakes::FakeVellNetwork::Request const& request)
{
    auto const type = Vell::ReadHeader(request.bytes.data()).command;
    auto const& rows = ::VellExtension::MessageTransfers();
    return std::any_of(rows.begin(), rows.end(), [type](::VellExtension::MessageTransfer const& row) {
        return row.requestType == type && row.kind != ::VellExtension::TransferKind::Read;
    });
}

// The writes of `faulted` after its `nth` request (the failed one) that it
// sends more often than `baseline` does from its own `nth` on, allowing each
// write of the failed one's type once more (an item's write goes again as a
// whole).
inline std::vector<std::string> RepeatedWrites(std::vector<Fakes::FakeVellNetwork::Request> const& baseline,
                                               std::vector<Fakes::FakeVellNetwork::Request> const& faulted,
                                               std::size_t nth)
{
    std::map<std::string, long> allowed;
    for (std::size_t i = nth - 1; i < baseline.size(); ++i)
    {
        if (IsWrite(baseline[i]))
        {
            ++allowed[Key(baseline[i])];
        }
    }
    if (nth <= faulted.size() && IsWrite(faulted[nth - 1]))
    {
        auto const type = Vell::ReadHeader(faulted[nth - 1].bytes.data()).command;
        for (std::size_t i = 0; i < baseline.size(); ++i)
        {
            if (Vell::ReadHeader(baseline[i].bytes.data()).command == type)
            {
                ++allowed[Key(baseline[i])];
            }
        }
    }
    std::vector<std::string> repeated;
    for (std::size_t i = nth; i < faulted.size(); ++i)
    {
        if (IsWrite(faulted[i]) && --allowed[Key(faulted[i])] < 0)
        {
            repeated.push_back(Key(faulted[i]));
        }
    }
    return repeated;
}

inline std::uint16_t TypeOfKey(std::string const& key)
{
    return Vell::ReadHeader(key.data()).command;
}

// A rig's log capture opens the filter to Trace, and every item logs a line
// there at each update: over the hundreds of runs of a whole tree that is
// most of a loop's time. The loops judge what reaches the amplifier and the
// device, not the log; warnings and errors still pass.
inline void LogFromInfo()
{
    Common::SeverityLogger::SetFilterLevel(Common::Info);
}

// One of `count` parts of a loop: the exchanges n with (n - 1) % count ==
// index. The parts of a loop together fail every exchange; each runs as a
// test of its own, so a long loop spreads over the cores.
struct LoopPart
{
    std::size_t index = 0;
    std::size_t count = 1;
};

// Runs `run(fault, n)` for n from 1 upward (the part's n only) until it
// returns false, the fault kinds taken in turn (n = 1 a time-out, n = 2 a
// send failure, ...): every exchange fails once, each kind at every fifth,
// for an operation of many exchanges whose runs are costly.
inline void LoopFaultsInTurn(std::function<bool(Fault, std::size_t)> const& run, LoopPart part = {},
                             std::size_t limit = 400)
{
    constexpr auto kinds = std::size(FaultCases);
    std::size_t n = part.index + 1;
    for (; n <= limit; n += part.count)
    {
        auto const& c = FaultCases[(n - 1) % kinds];
        SCOPED_TRACE(std::string(c.name) + " at exchange " + std::to_string(n));
        if (!run(c.fault, n) || ::testing::Test::HasFailure())
        {
            break;
        }
    }
    ASSERT_LE(n, limit) << "the operation still meets its fault after " << limit << " exchanges";
    ASSERT_TRUE(n > kinds || ::testing::Test::HasFailure()) << "too few exchanges to meet every kind of fault";
}

// Runs `run(fault, n)` for every fault kind and n from 1 upward until it
// returns false (the fault was not hit: the operation completed untouched),
// at most `limit` times per kind.
inline void LoopFaults(std::function<bool(Fault, std::size_t)> const& run, std::size_t limit = 400)
{
    for (auto const& c : FaultCases)
    {
        SCOPED_TRACE(c.name);
        std::size_t n = 1;
        for (; n <= limit; ++n)
        {
            SCOPED_TRACE("exchange " + std::to_string(n));
            if (!run(c.fault, n) || ::testing::Test::HasFailure())
            {
                break;
            }
        }
        ASSERT_LE(n, limit) << "the operation still meets its fault after " << limit << " exchanges";
        ASSERT_TRUE(n > 1 || ::testing::Test::HasFailure()) << "the operation sent nothing";
    }
}
} // namespace Testing
