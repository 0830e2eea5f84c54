/*
 * Standard retry policy: six attempts, the first waiting 125 ms and attempt n waiting 125 ms
 * shifted left by n.
 */
#include <Vell/TimeoutBehavior.h>

#include <cstdint>

namespace Vell
{
namespace
{
constexpr std::uint32_t StandardTimeoutMs = 125;
constexpr int StandardAttempts = 6;
} // namespace

int StandardTimeoutBehavior::GetInitialTimeout() const
{
    return static_cast<int>(StandardTimeoutMs);
}

int StandardTimeoutBehavior::GetAttemptTimeout(int attempt) const
{
    // Masking keeps the shift within 0 to 31, so it stays defined; attempt 2 gives 125 << 2 = 500
    // ms.
    auto const shift = static_cast<std::uint32_t>(attempt) & 31u;
    return static_cast<int>(StandardTimeoutMs << shift);
}

int StandardTimeoutBehavior::GetNumAttempts() const
{
    return StandardAttempts;
}
} // namespace Vell
