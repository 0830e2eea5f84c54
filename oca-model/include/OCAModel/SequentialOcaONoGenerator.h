#pragma once

// Object numbers of one device instance: each instance owns one generator, and
// the items built for it draw 4096, 4097, 4098, ... in construction order
// (the managers and the root block have fixed numbers below 4096). The
// counter only grows. Not synchronised: an instance's items are built under
// its device's lock.

#include <OCAModel/IOcaONoGenerator.h>

#include <cstdint>

namespace OCAModel
{
class SequentialOcaONoGenerator : public IOcaONoGenerator
{
public:
    static constexpr std::uint32_t FirstONo = 4096;

    explicit SequentialOcaONoGenerator(std::uint32_t first = FirstONo);

    // The current counter value; the counter then moves on by one.
    std::uint32_t GenerateONo() override;

private:
    std::uint32_t next_;
};
} // namespace OCAModel
