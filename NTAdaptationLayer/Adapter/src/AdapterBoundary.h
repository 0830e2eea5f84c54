#pragma once

// The boundary of the model adapter's operations: a frame or channel failure
// (NTALObjectException) leaves as InternalErrorException with the same
// message; everything else passes unchanged. And the look-up under the
// adapter mutex that the requests make before they ask a frame or channel for
// more.

#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/RequestExceptions.h>

#include <mutex>
#include <utility>

namespace NTAL::Detail
{
template <typename Operation>
decltype(auto) AtBoundary(Operation&& operation)
{
    try
    {
        return std::forward<Operation>(operation)();
    }
    catch (NTALObjectException const& error)
    {
        throw InternalErrorException(error.GetMessage());
    }
}

// `lookup` at the boundary, under the adapter mutex (the frame map's and the
// channel index's answers, nothing that waits for a device); the mutex is
// released before the caller goes on.
template <typename Mutex, typename Lookup>
auto LookUp(Mutex& adapterMutex, Lookup&& lookup)
{
    std::lock_guard const lock(adapterMutex);
    return AtBoundary(std::forward<Lookup>(lookup));
}
} // namespace NTAL::Detail
