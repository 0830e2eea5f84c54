/*
 * Stores the source file, line and message an exception carries.
 */
#include <Vell/Exception.h>

#include <utility>

namespace Vell
{
Exception::Exception(std::string file, int line, std::string message)
    : file(std::move(file)), line(line), message(std::move(message))
{
}
} // namespace Vell
