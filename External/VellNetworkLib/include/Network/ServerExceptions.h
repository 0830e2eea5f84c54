#pragma once

// Failures of setting up the UDP server. Both carry the text of the system
// error that caused them, the server's source file and the raising line.

#include <Vell/Exception.h>

namespace Network
{
// The address and port are held by another socket.
class AddressInUseException : public Vell::Exception
{
public:
    using Vell::Exception::Exception;
};

// Any other failure: an address text that does not parse, a socket that cannot
// be opened or bound, the broadcast option, a thread that cannot start.
class CouldNotCreateListenerException : public Vell::Exception
{
public:
    using Vell::Exception::Exception;
};
} // namespace Network
