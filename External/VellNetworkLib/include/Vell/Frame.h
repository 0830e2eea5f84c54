#pragma once

// What callers learn about an amplifier frame, where requests to it go, and
// how a request ends.

#include <Vell/Exception.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>

namespace Vell
{
// The record of one frame, as its identification broadcasts describe it.
struct Frame
{
    std::uint64_t id = 0;
    // sourceClass of its last identification; requests carry it as destinationClass.
    std::uint16_t frameClass = 0;
    std::uint32_t productType = 0;
    // Wall-clock seconds (time()) of the last message that refreshed the frame.
    std::time_t lastReception = 0;
    // 0 in normal operation (GetSafeModeFromFlags).
    std::uint32_t safeMode = 0;
    // Sender's IPv4 address, host byte order.
    std::uint32_t ipAddress = 0;
    std::int64_t identValue80 = 0;
    std::int64_t identValue84 = 0;
    // The last selection state the frame broadcast; 0 until it broadcasts one.
    std::uint32_t selected = 0;
};

// Where requests to a frame go: its address, or every frame by broadcast.
struct Destination
{
    std::uint64_t frameId = 0;
    std::uint32_t ipAddress = 0;
    bool broadcast = false;
};

// How a request ended, as its reply callback learns it.
enum class ErrorCode : int
{
    Ok = 0,         // the reply arrived; the callback gets the datagram
    Timeout = 1,    // no reply before the deadline; no data
    SendFailed = 2, // the message could not be sent
};

// Reply callback: the reply datagram (valid only during the call), or null and
// 0 with a code other than Ok.
using ReplyCallback = std::function<void(char const* data, std::size_t length, ErrorCode code)>;

// The safe mode that a frame's frameFlags announce, first match wins: 0x2 → 2,
// 0x8 → 3, 0x10 → 4, 0x20 → 5, 0x40 → 6, any other bit of the low 32 except
// 0x1 and 0x4 → 1, otherwise 0.
int GetSafeModeFromFlags(long flags);

// A frame id that the frame table does not know.
class UnknownFrameIdException : public Exception
{
public:
    using Exception::Exception;
};
} // namespace Vell
