#pragma once

// A scripted amplifier of load monitoring for the fake device network's
// responder, written from the byte layouts (offsets from the message's
// start; every field little-endian):
//
//   374 params read    -> 375 (112 bytes, or `paramsReplySize`): the channel
//                         at 28, then the channel's stored bytes 32 to 107
//   375 params write   acknowledged with `paramsAck`; -2 stores bytes 32 to
//                         107 for the channel (what later reads return)
//   372 readings read  -> 373 (52 bytes): the channel at 28 (or
//                         `readingsChannel` when set), the Low tone's
//                         impedance at 32, the High tone's at 36; or, with
//                         `readingsAck`, an acknowledge with that code
//   366 calibration    acknowledged with `calibrationAck`
//   370 status read    -> 371 (48 bytes): four i32 status words from 28
//   368 result read    -> 369 (48 bytes): four i32 result words from 28
//
// Everything may change between updates; the responder runs on whichever
// thread sends, so the script has a mutex.

#include <Fakes/VellNetwork.h>

#include <boost/endian/conversion.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace Testing
{
class OhmwatchAmp
{
public:
    using Request = Fakes::FakeVellNetwork::Request;
    using Answer = Fakes::FakeVellNetwork::Answer;
    using Words = std::array<std::int32_t, 4>;

    static constexpr std::uint16_t StartCalibration = 366;
    static constexpr std::uint16_t GetResult = 368;
    static constexpr std::uint16_t Result = 369;
    static constexpr std::uint16_t GetStatus = 370;
    static constexpr std::uint16_t Status = 371;
    static constexpr std::uint16_t GetReadings = 372;
    static constexpr std::uint16_t Readings = 373;
    static constexpr std::uint16_t GetParams = 374;
    static constexpr std::uint16_t Params = 375;
    static constexpr std::size_t ParamsSize = 112;
    static constexpr std::int32_t Accepted = -2;

    // Sets a float or an unsigned field of a channel's parameters record.
    void SetParamFloat(std::int32_t channel, std::size_t offset, float value)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        SetParamU32(channel, offset, bits);
    }

    void SetParamU32(std::int32_t channel, std::size_t offset, std::uint32_t value)
    {
        std::lock_guard const lock(mutex_);
        boost::endian::store_little_u32(Bytes(channel, offset), value);
    }

    void SetParamU64(std::int32_t channel, std::size_t offset, std::uint64_t value)
    {
        std::lock_guard const lock(mutex_);
        boost::endian::store_little_u64(Bytes(channel, offset), value);
    }

    void SetParamsReplySize(std::size_t size)
    {
        std::lock_guard const lock(mutex_);
        paramsReplySize_ = size;
    }

    void SetParamsAck(std::int32_t code)
    {
        std::lock_guard const lock(mutex_);
        paramsAck_ = code;
    }

    void SetReadings(float low, float high)
    {
        std::lock_guard const lock(mutex_);
        readings_ = {low, high};
        readingsAck_.reset();
    }

    void SetReadingsAck(std::int32_t code)
    {
        std::lock_guard const lock(mutex_);
        readingsAck_ = code;
    }

    void SetReadingsReplySize(std::size_t size)
    {
        std::lock_guard const lock(mutex_);
        readingsReplySize_ = size;
    }

    // The channel the readings reply names, whichever was asked for.
    void SetReadingsChannel(std::int32_t channel)
    {
        std::lock_guard const lock(mutex_);
        readingsChannel_ = channel;
    }

    void SetCalibrationAck(std::int32_t code)
    {
        std::lock_guard const lock(mutex_);
        calibrationAck_ = code;
    }

    void SetCalibration(Words status, Words result)
    {
        std::lock_guard const lock(mutex_);
        status_ = status;
        result_ = result;
    }

    Fakes::FakeVellNetwork::Responder Responder()
    {
        return [this](Request const& request) { return Respond(request); };
    }

private:
    static constexpr std::size_t HeaderSize = 28;
    static constexpr std::size_t ChecksumSize = 4;

    // The channel's stored record, from offset 28 up to the checksum.
    unsigned char* Bytes(std::int32_t channel, std::size_t offset)
    {
        auto& stored = params_[channel];
        stored.resize(ParamsSize - HeaderSize - ChecksumSize);
        return reinterpret_cast<unsigned char*>(stored.data()) + offset - HeaderSize;
    }

    static std::int32_t Int32At(std::vector<char> const& bytes, std::size_t offset)
    {
        return boost::endian::load_little_s32(reinterpret_cast<unsigned char const*>(bytes.data()) + offset);
    }

    static std::vector<char> WordsPayload(Words const& words)
    {
        std::vector<char> payload(16);
        for (std::size_t i = 0; i < words.size(); ++i)
        {
            boost::endian::store_little_s32(reinterpret_cast<unsigned char*>(payload.data()) + 4 * i, words[i]);
        }
        return payload;
    }

    Answer Respond(Request const& request)
    {
        std::lock_guard const lock(mutex_);
        auto const type = static_cast<std::uint16_t>(
            boost::endian::load_little_u16(reinterpret_cast<unsigned char const*>(request.bytes.data()) + 22));
        switch (type)
        {
        case GetParams:
        {
            auto const channel = Int32At(request.bytes, HeaderSize);
            Bytes(channel, HeaderSize);
            std::vector<char> payload(4);
            boost::endian::store_little_s32(reinterpret_cast<unsigned char*>(payload.data()), channel);
            auto const& stored = params_[channel];
            payload.insert(payload.end(), stored.begin() + 4, stored.end());
            payload.resize(paramsReplySize_ - HeaderSize);
            return Answer::With(Fakes::FakeVellNetwork::ReplyTo(request, Params, paramsReplySize_, payload));
        }
        case Params:
            if (paramsAck_ == Accepted)
            {
                auto const channel = Int32At(request.bytes, HeaderSize);
                Bytes(channel, HeaderSize);
                std::copy(request.bytes.begin() + HeaderSize + 4, request.bytes.begin() + ParamsSize - ChecksumSize,
                          params_[channel].begin() + 4);
            }
            return Answer::With(Fakes::FakeVellNetwork::AckTo(request, paramsAck_));
        case GetReadings:
        {
            if (readingsAck_)
            {
                return Answer::With(Fakes::FakeVellNetwork::AckTo(request, *readingsAck_));
            }
            std::vector<char> payload(readingsReplySize_ - HeaderSize, 0);
            auto* const bytes = reinterpret_cast<unsigned char*>(payload.data());
            boost::endian::store_little_s32(bytes, readingsChannel_.value_or(Int32At(request.bytes, HeaderSize)));
            for (std::size_t tone = 0; tone < readings_.size(); ++tone)
            {
                std::uint32_t bits = 0;
                std::memcpy(&bits, &readings_[tone], sizeof bits);
                boost::endian::store_little_u32(bytes + 4 + 4 * tone, bits);
            }
            return Answer::With(Fakes::FakeVellNetwork::ReplyTo(request, Readings, readingsReplySize_, payload));
        }
        case StartCalibration:
            return Answer::With(Fakes::FakeVellNetwork::AckTo(request, calibrationAck_));
        case GetStatus:
            return Answer::With(Fakes::FakeVellNetwork::ReplyTo(request, Status, 48, WordsPayload(status_)));
        case GetResult:
            return Answer::With(Fakes::FakeVellNetwork::ReplyTo(request, Result, 48, WordsPayload(result_)));
        default:
            return Answer::Of(Answer::Kind::Timeout);
        }
    }

    std::mutex mutex_;
    // Per channel: bytes 28 to 107 of the parameters record.
    std::map<std::int32_t, std::vector<char>> params_;
    std::size_t paramsReplySize_ = ParamsSize;
    std::int32_t paramsAck_ = Accepted;
    std::array<float, 2> readings_{};
    std::optional<std::int32_t> readingsAck_;
    std::size_t readingsReplySize_ = 52;
    std::optional<std::int32_t> readingsChannel_;
    std::int32_t calibrationAck_ = Accepted;
    Words status_{};
    Words result_{};
};
} // namespace Testing
