#pragma once

// The communication health of one device instance. Item transfers report each
// failed and each successful response by the item's object number; the
// handler turns them into an operation state:
//
//   Normal   -> Unstable  a transfer fails
//   Unstable -> Dead      one item fails a third time, or 6 or more items are
//                         failing at once
//   Dead     -> Revival   Update() more than 15000 ms after the last success
//   Unstable, Revival -> Normal  the last failing item succeeds
//   Revival  -> Dead      as from Unstable
//
// A dead device transfers nothing; on a revival the manager builds a fresh
// instance for the frame and copies this handler into it (copy assignment:
// state, failures and the shared last-success time; the new handler keeps its
// own device and clock), and the fresh instance transfers again. Every state
// change logs one line, also when the state stays the same.
//
// No lock: every caller holds the device's recursive mutex. The handler never
// raises on its own; only an unexpected failure of the device's object lookup
// while the Dead line is built passes out.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VellExtension
{
class ISystemClock;
class IVellDeviceInstance;

class VellDeviceAliveHandler
{
public:
    enum OperationState : std::int32_t
    {
        Normal = 0,
        Unstable = 1,
        Dead = 2,
        Revival = 3,
    };

    struct Failure
    {
        std::uint32_t objectNumber;
        std::uint64_t count;
    };

    // Failures of one item that make the device dead.
    static constexpr std::uint64_t DeadFailureCount = 3;
    // Failing items at once that make the device dead.
    static constexpr std::size_t DeadFailingItems = 6;
    // Milliseconds of silence after which a dead device is revived (strictly
    // more than this).
    static constexpr std::uint64_t RevivalDelayMs = 15000;

    VellDeviceAliveHandler(IVellDeviceInstance& device, ISystemClock& clock);
    VellDeviceAliveHandler(VellDeviceAliveHandler const&) = default;
    // Takes over state, failures and the shared last-success time; keeps this
    // handler's device and clock. Harmless on itself.
    VellDeviceAliveHandler& operator=(VellDeviceAliveHandler const& other);

    void VellItemTransferFailed(std::uint32_t objectNumber);
    void VellItemTransferSuccessful(std::uint32_t objectNumber);
    // True when a revival is due (the state is then Revival).
    bool Update();
    // Whether Update would switch to Revival now; changes nothing.
    bool IsRevivalDue() const;
    bool IsDeviceDead() const;
    bool IsCommunicationRevival() const;
    // Whether the object number has an entry in the failure list.
    bool IsFailing(std::uint32_t objectNumber) const;
    // Normal, with no failures and no last success time.
    void Reset();
    void SetOperationState(OperationState state);

    OperationState GetOperationState() const;
    std::vector<Failure> const& GetFailures() const;

private:
    // The failing items as the Dead line names them.
    std::string DescribeFailures() const;
    // More than the revival delay since the last success (which is set).
    bool IsSilentTooLong(std::uint64_t now) const;

    OperationState operationState_ = Normal;
    std::vector<Failure> failures_;
    IVellDeviceInstance& device_;
    std::shared_ptr<std::uint64_t> lastSuccessTime_;
    ISystemClock& clock_;
};
} // namespace VellExtension
