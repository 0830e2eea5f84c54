#pragma once

// The most heap a piece of code holds at once. HeapPeak.cpp replaces the
// global operator new and delete of the program that links it (and only of
// such a program: add the source to the test's own SOURCES) and keeps the
// bytes in use and their high-water mark. Memory taken with malloc directly
// (C libraries) is not seen. The same program can make one allocation fail
// (AllocationFailure), as running out of memory would.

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

    // The bytes in use now, and the allocations of the throwing operator
    // new made so far.
    static std::size_t InUse();
    static std::size_t Allocations();

private:
    std::size_t start_;
};

// While it lives, the allocation of the throwing operator new after the next
// `skipped` ones (on any thread) throws std::bad_alloc; only that one fails.
class AllocationFailure
{
public:
    explicit AllocationFailure(std::size_t skipped);
    ~AllocationFailure();
    AllocationFailure(AllocationFailure const&) = delete;
    AllocationFailure& operator=(AllocationFailure const&) = delete;

    bool Failed() const;
};
} // namespace Testing
