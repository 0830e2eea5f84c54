#pragma once

// The retry policy of a request: how long to wait for a reply and how many
// attempts to make in all (the first send included). Policies hold no data and
// may be shared between threads.

#include <memory>

namespace Vell
{
class TimeoutBehavior
{
public:
    virtual ~TimeoutBehavior() = default;

    // Milliseconds to wait for the reply to the first attempt.
    virtual int GetInitialTimeout() const = 0;
    // Milliseconds to wait for the reply to the given attempt.
    virtual int GetAttemptTimeout(int attempt) const = 0;
    // Attempts in all, the first send included.
    virtual int GetNumAttempts() const = 0;
};

// The default policy: 125 ms, six attempts; attempt n would wait 125 << n ms
// (as a 32-bit unsigned shift, the count taken modulo 32).
class StandardTimeoutBehavior final : public TimeoutBehavior
{
public:
    int GetInitialTimeout() const override;
    int GetAttemptTimeout(int attempt) const override;
    int GetNumAttempts() const override;
};
} // namespace Vell
