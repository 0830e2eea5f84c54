#include <NTAL/Configuration/ImpedanceSweepFrequencies.h>

#include <array>
#include <cmath>

namespace NTAL
{
namespace
{
// Below 200 Hz the points are listed; above, they are multiples k of a step
// (9.375 Hz, then ten times that), rounded to whole hertz, halves up.
constexpr std::array<float, 50> kListed = {
    21,  22,  23,  24,  25,  26,  27,  28,  30,  31,  33,  34,  36,  38,  39,  41,  43,
    45,  47,  49,  52,  53,  56,  59,  62,  65,  68,  70,  74,  77,  81,  84,  89,  93,
    98,  102, 107, 112, 117, 122, 128, 134, 141, 147, 154, 161, 169, 176, 185, 193};

constexpr std::array<int, 49> kSteps = {23, 24, 26, 27,  28,  29,  30,  32,  33,  35,  36,  38,  40,
                                        42, 44, 46, 48,  50,  52,  55,  57,  60,  63,  66,  69,  72,
                                        75, 79, 82, 86,  90,  95,  99,  104, 109, 114, 119, 125, 130,
                                        136, 143, 150, 157, 164, 172, 180, 188, 197, 206};

constexpr double kLowStep = 9.375;
constexpr double kHighStep = 93.75;

std::vector<float> BuildTable()
{
    std::vector<float> table(kListed.begin(), kListed.end());
    for (double const step : {kLowStep, kHighStep})
    {
        for (int const k : kSteps)
        {
            table.push_back(static_cast<float>(std::floor(k * step + 0.5)));
        }
    }
    return table;
}
} // namespace

std::vector<float> const& ImpedanceSweepFrequencyTable()
{
    static std::vector<float> const table = BuildTable();
    return table;
}
} // namespace NTAL
