#pragma once

// The median of a benchmark's samples (the upper one of an even count; 0
// without samples): one slow round on a busy machine does not move it.

#include <algorithm>
#include <vector>

namespace Bench
{
inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}
} // namespace Bench
