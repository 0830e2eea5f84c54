#pragma once

// What every fuzz target asserts with: a failed invariant prints its text and
// traps, so libFuzzer (or the corpus run) stops on the input that broke it,
// whether or not a sanitizer saw anything. The heap bound is the most heap a
// single input may hold at once (Testing::HeapPeak, linked into every fuzz
// program): a fixed allowance plus a factor of the input's size.

#include <Testing/HeapPeak.h>

#include <cstddef>
#include <cstdio>

#define TOLVO_FUZZ_CHECK(condition)                                                                          \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
        {                                                                                                    \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition);          \
            __builtin_trap();                                                                                \
        }                                                                                                    \
    } while (false)

namespace Fuzz
{
// Checks at its end that the input held no more heap at once than `fixed`
// bytes plus `perByte` per input byte.
class HeapBound
{
public:
    HeapBound(std::size_t inputSize, std::size_t fixed, std::size_t perByte)
        : limit_(fixed + perByte * inputSize)
    {
    }
    ~HeapBound()
    {
        if (peak_.Bytes() > limit_)
        {
            std::fprintf(stderr, "heap peak %zu bytes over the bound of %zu\n", peak_.Bytes(), limit_);
            __builtin_trap();
        }
    }
    HeapBound(HeapBound const&) = delete;
    HeapBound& operator=(HeapBound const&) = delete;

private:
    std::size_t limit_;
    Testing::HeapPeak peak_;
};
} // namespace Fuzz
