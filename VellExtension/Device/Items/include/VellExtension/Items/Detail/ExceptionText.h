#pragma once

// The text of the exception being handled, for catch-alls that log it:
// what() of a standard exception, the message of the device network
// library's exception (which has no standard base), or "unknown exception".
// Call only inside a catch block.

#include <Vell/Exception.h>

#include <exception>
#include <string>

namespace VellExtension::Detail
{
inline std::string CurrentExceptionText()
{
    try
    {
        throw;
    }
    catch (std::exception const& error)
    {
        return error.what();
    }
    catch (Vell::Exception const& error)
    {
        return error.message;
    }
    catch (...)
    {
        return "unknown exception";
    }
}
} // namespace VellExtension::Detail
