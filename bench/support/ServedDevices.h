#pragma once

// How a benchmark finds the server's mirror of a fake frame: the device's ID
// (a name-based UUID of the frame ID in decimal, in the server's fixed
// namespace), the frame ID as log lines write it, the log times of a line per
// frame, and an object's number by its "Role".

#include "HttpClient.h"
#include "ServerProcess.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Bench
{
std::string DeviceId(std::uint64_t frameId);

// "000000AA:00000100"
std::string FrameText(std::uint64_t frameId);

// What the log says of a frame when it enters the frame table, and when its
// device comes Online.
inline constexpr std::string_view InTableLogText = "New frame [";
inline constexpr std::string_view OnlineLogText = "] Update device state = Online";

// For each frame, the local seconds of day of the first log line that holds
// "[<frame>]" and `text`.
std::map<std::uint64_t, double> FirstLoggedTimes(std::string_view log, std::vector<std::uint64_t> const& frames,
                                                 std::string_view text);

// Waits until the server's log has such a line for every frame; false when
// the timeout passed first.
bool WaitUntilAllLogged(ServerProcess const& server, std::vector<std::uint64_t> const& frames, std::string_view text,
                        std::chrono::milliseconds timeout);

// The number of the one object of the device whose "Role" is `role`; throws
// std::runtime_error when there is not exactly one.
int ObjectNumber(HttpClient& client, std::uint64_t frameId, std::string const& role);

// "/api/v1/devices/<id>/objects/<number>"
std::string ObjectTarget(std::uint64_t frameId, int number);
} // namespace Bench
