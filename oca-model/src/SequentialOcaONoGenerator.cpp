/*
 * Stores the first number, and GenerateONo returns the stored value, then increments it.
 */
#include <OCAModel/SequentialOcaONoGenerator.h>

namespace OCAModel
{
SequentialOcaONoGenerator::SequentialOcaONoGenerator(std::uint32_t first) : next_(first)
{
}

std::uint32_t SequentialOcaONoGenerator::GenerateONo()
{
    return next_++;
}
} // namespace OCAModel
