/*
 * Replaces the global new and delete operators to measure heap use in tests. Each allocation and
 * release moves one shared byte count by the block's usable size and raises a high-water mark, and
 * each throwing allocation is counted. HeapPeak reports the peak above the count at its
 * construction. AllocationFailure arms a countdown that makes exactly one later throwing
 * allocation fail with std::bad_alloc. All of this state is atomic, so allocations on any thread
 * are counted.
 */
#include <Testing/HeapPeak.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> highWater{0};
std::atomic<std::size_t> allocations{0};
// Marks an unarmed countdown; the counter is signed so it can hold this value next to real counts.
constexpr long long Disarmed = -1;
std::atomic<long long> failAfter{Disarmed};
std::atomic<bool> failed{false};

bool FailsNow() noexcept
{
    long long remaining = failAfter.load();
    // Decrements unless disarmed; a failed exchange reloads remaining, so the loop ends with the
    // value seen just before this call's decrement. With 2 skipped, calls see 2, 1, then 0: the
    // third fails and leaves -1, which is Disarmed, so only one allocation fails.
    while (remaining != Disarmed && !failAfter.compare_exchange_weak(remaining, remaining - 1))
    {
    }
    if (remaining == 0)
    {
        failed.store(true);
        return true;
    }
    return false;
}

void* Take(std::size_t size, std::size_t alignment = 0) noexcept
{
    // malloc is never asked for zero bytes. aligned_alloc gets the size rounded up to a multiple
    // of the alignment, for example 10 bytes at alignment 8 becomes 16.
    void* const memory = alignment == 0 ? std::malloc(size == 0 ? 1 : size)
                                        : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (memory)
    {
        // The usable size is added rather than the requested size, so the count matches what Give
        // subtracts for the same block.
        std::size_t const now = inUse.fetch_add(malloc_usable_size(memory)) + malloc_usable_size(memory);
        std::size_t seen = highWater.load();
        // Raises the mark only while this total exceeds it; a failed exchange reloads seen, so
        // concurrent raises keep the largest.
        while (now > seen && !highWater.compare_exchange_weak(seen, now))
        {
        }
    }
    return memory;
}

void Give(void* memory) noexcept
{
    if (memory)
    {
        inUse.fetch_sub(malloc_usable_size(memory));
        std::free(memory);
    }
}

void* TakeOrThrow(std::size_t size, std::size_t alignment = 0)
{
    // Counted before the failure check, so an injected failure still counts as an allocation.
    allocations.fetch_add(1);
    if (FailsNow())
    {
        throw std::bad_alloc();
    }
    if (void* memory = Take(size, alignment))
    {
        return memory;
    }
    throw std::bad_alloc();
}
} // namespace

namespace Testing
{
HeapPeak::HeapPeak() : start_(inUse.load())
{
    // Resets the shared mark to the current use, so two HeapPeak objects alive at once disturb
    // each other.
    highWater.store(start_);
}

std::size_t HeapPeak::Bytes() const
{
    std::size_t const peak = highWater.load();
    // Gives zero when use never rose above the starting count, so the unsigned subtraction cannot
    // wrap.
    return peak > start_ ? peak - start_ : 0;
}

std::size_t HeapPeak::InUse()
{
    return inUse.load();
}

std::size_t HeapPeak::Allocations()
{
    return allocations.load();
}

AllocationFailure::AllocationFailure(std::size_t skipped)
{
    // Failed is cleared before the countdown is armed, so a failure reported later belongs to this
    // arming.
    failed.store(false);
    failAfter.store(static_cast<long long>(skipped));
}

AllocationFailure::~AllocationFailure()
{
    // Disarms even when no allocation has failed yet.
    failAfter.store(Disarmed);
}

bool AllocationFailure::Failed() const
{
    return failed.load();
}
} // namespace Testing

void* operator new(std::size_t size)
{
    return TakeOrThrow(size);
}
void* operator new[](std::size_t size)
{
    return TakeOrThrow(size);
}
void* operator new(std::size_t size, std::nothrow_t const&) noexcept
{
    // The nothrow forms skip both the counter and the failure countdown; they return null only
    // when the underlying allocation does.
    return Take(size);
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept
{
    return Take(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return TakeOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return TakeOrThrow(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory) noexcept
{
    Give(memory);
}
void operator delete[](void* memory) noexcept
{
    Give(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    Give(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    Give(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept
{
    Give(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept
{
    Give(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    Give(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept
{
    Give(memory);
}
