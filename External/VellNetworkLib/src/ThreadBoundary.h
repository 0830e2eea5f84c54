#pragma once

// The catch-all at the boundary of every library thread entry (pool job,
// receive dispatch, timer function, event pass): whatever the body throws,
// Vell::Exception included (it has no base class), is logged at Error with the
// context and goes no further.

#include <Vell/Exception.h>

#include <exception>

namespace Vell::Detail
{
void LogThreadFailure(char const* context, Vell::Exception const& error) noexcept;
void LogThreadFailure(char const* context, std::exception const& error) noexcept;
void LogThreadFailure(char const* context) noexcept;

template <typename Body>
void RunGuarded(char const* context, Body&& body) noexcept
{
    try
    {
        body();
    }
    catch (Vell::Exception const& error)
    {
        LogThreadFailure(context, error);
    }
    catch (std::exception const& error)
    {
        LogThreadFailure(context, error);
    }
    catch (...)
    {
        LogThreadFailure(context);
    }
}
} // namespace Vell::Detail
