#pragma once

// Order statistics of a benchmark's samples. The median (the upper one of an
// even count; 0 without samples): one slow round on a busy machine does not
// move it. The nearest-rank percentile (NaN without samples).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace Bench
{
inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

inline double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
    {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    auto const rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}
} // namespace Bench
