#pragma once

// The device network library's exception. It deliberately has no base class
// and no virtual operations: handlers catch it, or one of the classes derived
// from it, by type. Derived classes add no data; they only name the kind of
// failure (an unknown frame, an address already in use, ...).
//
// Every thread of the library ends in a catch-all that catches this type next
// to std::exception, because a catch of std::exception alone misses it.

#include <string>

namespace Vell
{
class Exception
{
public:
    Exception(std::string file, int line, std::string message);

    std::string file;
    int line;
    std::string message;
};
} // namespace Vell
