#pragma once

// The most heap a piece of code holds at once. HeapPeak.cpp replaces the
// global operator new and delete of the program that links it (and only of
// such a program: add the source to the test's own SOURCES) and keeps the
// bytes in use and their high-water mark. Memory taken with malloc directly
// (C libraries) is not seen.

#include <cstddef>

namespace Testing
{
class HeapPeak
{
public:
    // Starts a measurement: the high-water mark is lowered to what is in use.
    HeapPeak();

    // The most bytes held at once since the start, above what was held then.
    std::size_t Bytes() const;

private:
    std::size_t start_;
};
} // namespace Testing
