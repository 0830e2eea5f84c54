#pragma once

// A scripted amplifier of impedance sweeps for the fake device network's
// responder, written from the byte layouts:
//
//   376 start   acknowledged with `startAck` (-2 takes it)
//   378 status  -> 379 (40 bytes): the channel at 28, its status at 32
//   380 result  -> 381 (376 bytes): the channel's job result at 28, the
//               request's offset at 36 (or `staleOffset` on the chunk
//               numbered `staleAt`), result present at 40, total at 44, the
//               DC resistance at 48, then the points from the offset up to
//               the total, at most 40: reals from 52, imaginaries from 212
//
// Everything is per channel and may change between updates; the responder
// runs on whichever thread sends, so the script has a mutex.

#include <Fakes/VellNetwork.h>

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace Testing
{
struct SweepChannelScript
{
    std::int32_t status = 0;
    std::int32_t result = 0;
    std::uint32_t present = 1;
    std::int32_t total = 148;
    float dc = 6.5F;
    // Point i is (re, im); points beyond the list are (0, 0).
    std::vector<std::pair<float, float>> points;
    // The offset that the reply to the chunk numbered `staleAt` (counted
    // from 0 in the read) echoes instead of the one asked.
    std::optional<int> staleAt;
    std::int32_t staleOffset = 0;
};

// 148 points on straight lines, none of them a no-load.
inline std::vector<std::pair<float, float>> LinePoints(std::size_t count = 148)
{
    std::vector<std::pair<float, float>> points;
    for (std::size_t i = 0; i < count; ++i)
    {
        points.emplace_back(8.0F + static_cast<float>(i) / 64.0F, static_cast<float>(i) / 128.0F - 0.5F);
    }
    return points;
}

class SweepAmp
{
public:
    using Request = Fakes::FakeVellNetwork::Request;
    using Answer = Fakes::FakeVellNetwork::Answer;

    static constexpr std::uint16_t Start = 376;
    static constexpr std::uint16_t GetStatus = 378;
    static constexpr std::uint16_t Status = 379;
    static constexpr std::uint16_t GetResult = 380;
    static constexpr std::uint16_t Result = 381;

    SweepAmp()
    {
        for (std::int32_t channel = 0; channel < 4; ++channel)
        {
            scripts_[channel].points = LinePoints();
        }
    }

    // Changes one channel's script.
    template <typename Change>
    void Script(std::int32_t channel, Change change)
    {
        std::lock_guard const lock(mutex_);
        change(scripts_[channel]);
    }

    void SetStartAck(std::int32_t code)
    {
        std::lock_guard const lock(mutex_);
        startAck_ = code;
    }

    Fakes::FakeVellNetwork::Responder Responder()
    {
        return [this](Request const& request) { return Respond(request); };
    }

private:
    static std::int32_t Int32At(std::vector<char> const& bytes, std::size_t offset)
    {
        return boost::endian::load_little_s32(reinterpret_cast<unsigned char const*>(bytes.data()) + offset);
    }

    static void PutInt32(std::vector<char>& payload, std::size_t offset, std::int32_t value)
    {
        boost::endian::store_little_s32(reinterpret_cast<unsigned char*>(payload.data()) + offset - 28, value);
    }

    static void PutFloat(std::vector<char>& payload, std::size_t offset, float value)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        boost::endian::store_little_u32(reinterpret_cast<unsigned char*>(payload.data()) + offset - 28, bits);
    }

    Answer Respond(Request const& request)
    {
        std::lock_guard const lock(mutex_);
        auto const type = static_cast<std::uint16_t>(
            boost::endian::load_little_u16(reinterpret_cast<unsigned char const*>(request.bytes.data()) + 22));
        auto const channel = Int32At(request.bytes, 28);
        auto& script = scripts_[channel];
        switch (type)
        {
        case Start:
            return Answer::With(Fakes::FakeVellNetwork::AckTo(request, startAck_));
        case GetStatus:
        {
            std::vector<char> payload(8, 0);
            PutInt32(payload, 28, channel);
            PutInt32(payload, 32, script.status);
            return Answer::With(Fakes::FakeVellNetwork::ReplyTo(request, Status, 40, payload));
        }
        case GetResult:
        {
            auto const offset = Int32At(request.bytes, 32);
            // The chunk's number within its read: offset 0 starts a read.
            chunk_[channel] = offset == 0 ? 0 : chunk_[channel] + 1;
            std::vector<char> payload(376 - 28, 0);
            PutInt32(payload, 28, script.result);
            bool const stale = script.staleAt && *script.staleAt == chunk_[channel];
            PutInt32(payload, 36, stale ? script.staleOffset : offset);
            boost::endian::store_little_u32(reinterpret_cast<unsigned char*>(payload.data()) + 40 - 28,
                                            script.present);
            PutInt32(payload, 44, script.total);
            PutFloat(payload, 48, script.dc);
            auto const count = std::clamp<long long>(static_cast<long long>(script.total) - offset, 0, 40);
            for (long long k = 0; k < count; ++k)
            {
                auto const index = static_cast<std::size_t>(offset + k);
                auto const point = index < script.points.size() ? script.points[index] : std::pair{0.0F, 0.0F};
                PutFloat(payload, 52 + 4 * static_cast<std::size_t>(k), point.first);
                PutFloat(payload, 212 + 4 * static_cast<std::size_t>(k), point.second);
            }
            return Answer::With(Fakes::FakeVellNetwork::ReplyTo(request, Result, 376, payload));
        }
        default:
            return Answer::Of(Answer::Kind::Timeout);
        }
    }

    std::mutex mutex_;
    std::map<std::int32_t, SweepChannelScript> scripts_;
    std::map<std::int32_t, int> chunk_;
    std::int32_t startAck_ = -2;
};
} // namespace Testing
