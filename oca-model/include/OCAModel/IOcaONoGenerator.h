#pragma once

// Hands out object numbers, one per call.

#include <cstdint>

namespace OCAModel
{
class IOcaONoGenerator
{
public:
    virtual ~IOcaONoGenerator() = default;

    virtual std::uint32_t GenerateONo() = 0;
};
} // namespace OCAModel
