#pragma once

// The boundary of the model adapter's operations: a frame or channel failure
// (NTALObjectException) leaves as InternalErrorException with the same
// message; everything else passes unchanged.

#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/RequestExceptions.h>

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
} // namespace NTAL::Detail
