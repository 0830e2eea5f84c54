/*
 * Maps a fake frame ID to what the server shows of it: a device ID hashed from the frame ID's
 * decimal text, the bracketed hex form that log lines carry, and REST paths for the device's
 * objects. FirstLoggedTimes parses the whole log with ParseLogLines and matches each line's
 * bracketed tokens against a lookup built from the frames. WaitUntilAllLogged reruns that match on
 * each poll of the server's log until every frame has a time.
 */
#include "ServedDevices.h"

#include "ServerLog.h"

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>

namespace Bench
{
namespace
{
// The server's namespace of device IDs.
boost::uuids::uuid const DeviceIdNamespace{{1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 2, 3, 4, 5, 6}};
} // namespace

std::string DeviceId(std::uint64_t frameId)
{
    // A name-based SHA-1 UUID, so the same frameId always gives the same ID; frameId 170 hashes
    // the text "170".
    return boost::uuids::to_string(boost::uuids::name_generator_sha1(DeviceIdNamespace)(std::to_string(frameId)));
}

std::string FrameText(std::uint64_t frameId)
{
    // 17 characters plus the terminator. 0x000000AA00000100 splits into its high and low 32 bits
    // and gives "000000AA:00000100".
    char text[18];
    std::snprintf(text, sizeof text, "%08X:%08X", static_cast<unsigned>(frameId >> 32),
                  static_cast<unsigned>(frameId & 0xFFFFFFFF));
    return text;
}

std::map<std::uint64_t, double> FirstLoggedTimes(std::string_view log, std::vector<std::uint64_t> const& frames,
                                                 std::string_view text)
{
    // std::less<> lets the string_view pieces of a log line be looked up without building a
    // std::string.
    std::map<std::string, std::uint64_t, std::less<>> byText;
    for (auto const frame : frames)
    {
        // Appended rather than concatenated: GCC 12 warns on "[" + string.
        std::string key(1, '[');
        key += FrameText(frame);
        key += ']';
        byText.emplace(std::move(key), frame);
    }
    std::map<std::uint64_t, double> times;
    for (auto const& line : ParseLogLines(log))
    {
        auto const at = line.text.find(text);
        if (at == std::string_view::npos)
        {
            continue;
        }
        for (auto open = line.text.find('['); open != std::string_view::npos; open = line.text.find('[', open + 1))
        {
            // 19 is '[' plus the 17-character frame text plus ']'. substr clamps at the end of the
            // line, so a short tail simply fails to match.
            auto const found = byText.find(line.text.substr(open, 19));
            if (found != byText.end())
            {
                // emplace never overwrites, and lines come in log order, so each frame keeps its
                // earliest time.
                times.emplace(found->second, line.secondsOfDay);
                // Only the first bracketed token that names a known frame counts for a line.
                break;
            }
        }
    }
    return times;
}

bool WaitUntilAllLogged(ServerProcess const& server, std::vector<std::uint64_t> const& frames, std::string_view text,
                        std::chrono::milliseconds timeout)
{
    // Each poll parses the whole log again, so a poll costs more as the log grows.
    return server.WaitForLog(
        [&](std::string const& log) { return FirstLoggedTimes(log, frames, text).size() == frames.size(); }, timeout);
}

int ObjectNumber(HttpClient& client, std::uint64_t frameId, std::string const& role)
{
    auto const target = "/api/v1/devices/" + DeviceId(frameId) + "/objects";
    auto const response = client.Request(boost::beast::http::verb::get, target);
    if (response.status != 200)
    {
        throw std::runtime_error("GET " + target + ": " + std::to_string(response.status));
    }
    std::vector<int> found;
    // parse throws on a body that is not JSON. An entry without "Role" compares as empty; a
    // matching entry without "ObjectNumber" makes at() throw.
    for (auto const& entry : nlohmann::json::parse(response.body))
    {
        if (entry.value("Role", std::string{}) == role)
        {
            found.push_back(entry.at("ObjectNumber").get<int>());
        }
    }
    // No match and several matches are both errors.
    if (found.size() != 1)
    {
        throw std::runtime_error(std::to_string(found.size()) + " objects with role " + role);
    }
    return found.front();
}

std::string ObjectTarget(std::uint64_t frameId, int number)
{
    return "/api/v1/devices/" + DeviceId(frameId) + "/objects/" + std::to_string(number);
}
} // namespace Bench
