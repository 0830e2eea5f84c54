#pragma once

// Counts a benchmark program's heap allocations: the program's replacement
// of the global operator new adds one to Bench::heapAllocations per call
// (relaxed: a benchmark reads it on the thread that allocated). Include this
// header in exactly one source file of the program, as replacement
// functions are defined once per program and may not be inline.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace Bench
{
inline std::atomic<std::uint64_t> heapAllocations{0};
} // namespace Bench

// GCC, seeing the malloc inside operator new where both are inlined, takes
// the free in operator delete for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    Bench::heapAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size))
    {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

#pragma GCC diagnostic pop
