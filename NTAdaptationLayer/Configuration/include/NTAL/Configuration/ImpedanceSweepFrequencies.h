#pragma once

// The frequencies of the points of a stored impedance sweep. Stored sweeps
// keep no frequencies: point i of a stored list is read at entry i of this
// table, 148 entries in hertz from 21 Hz up to 19313 Hz. A sweep's DC
// resistance (0 Hz) is stored apart and takes no entry. Built once, on first
// use, from any thread.

#include <vector>

namespace NTAL
{
std::vector<float> const& ImpedanceSweepFrequencyTable();
} // namespace NTAL
