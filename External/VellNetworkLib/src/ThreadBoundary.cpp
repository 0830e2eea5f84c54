/*
 * Logs a failed thread entry at Error level with its context: a Vell::Exception with its message,
 * file and line, a std::exception with its what text, or an unknown exception.
 */
#include "ThreadBoundary.h"

#include <Logger/SeverityLogger.h>

namespace Vell::Detail
{
void LogThreadFailure(char const* context, Vell::Exception const& error) noexcept
{
    // Anything the logging throws is swallowed, because an exception leaving a noexcept function
    // ends the program.
    try
    {
        TOLVO_LOG(Common::Error) << context << " failed: " << error.message << " (" << error.file
                                 << ":" << error.line << ")";
    }
    catch (...)
    {
    }
}

void LogThreadFailure(char const* context, std::exception const& error) noexcept
{
    try
    {
        TOLVO_LOG(Common::Error) << context << " failed: " << error.what();
    }
    catch (...)
    {
    }
}

void LogThreadFailure(char const* context) noexcept
{
    try
    {
        TOLVO_LOG(Common::Error) << context << " failed with an unknown exception";
    }
    catch (...)
    {
    }
}
} // namespace Vell::Detail
