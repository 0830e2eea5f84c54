/*
 * Checks TolerantReadErrorHandler against replies built byte by byte. Only a reply with command 2
 * and -13 at byte 28 passes without an exception. Every other reply, including an empty Command,
 * throws VellNetworkMessageErrorException carrying the given message text and the reply. Reply
 * writes a zeroed buffer and copies a header holding the given length and command to its start. It
 * stores the code little-endian at 28 only when the reply has at least 32 bytes.
 */
#include <VellExtension/Items/TolerantReadErrorHandler.h>

#include <VellExtension/Items/VellNetworkErrorException.h>

#include <boost/endian/conversion.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using namespace VellExtension;

// A received reply of `size` bytes whose header says `size` and `command`,
// with `code` at 28 when the reply reaches that far.
Vell::Command<MSG_CmdHdr> Reply(std::uint16_t command, std::size_t size, std::int32_t code)
{
    // Zero-filled, so every byte not covered by the header or the code is 0.
    std::vector<char> bytes(size, 0);
    MSG_CmdHdr header{};
    header.length = static_cast<std::uint16_t>(size);
    header.command = command;
    std::memcpy(bytes.data(), &header, sizeof header);
    // 32 is 28 plus the 4 bytes of the code, so a 31-byte reply has no room for the code and keeps
    // only zeros there.
    if (size >= 32)
    {
        // little_int32_t stores the value little-endian whatever the host's byte order.
        boost::endian::little_int32_t const le = code;
        std::memcpy(bytes.data() + 28, &le, sizeof le);
    }
    return Vell::Command<MSG_CmdHdr>(bytes.data(), bytes.size());
}

TEST(TolerantReadErrorHandler, OnlyAnAcknowledgeCarryingMinus13EndsTheReadQuietly)
{
    struct Case
    {
        char const* name;
        Vell::Command<MSG_CmdHdr> reply;
        bool quiet;
    };
    Case const cases[] = {
        {"acknowledge -13", Reply(2, 36, -13), true},
        {"acknowledge -13 without checksum", Reply(2, 32, -13), true},
        {"acknowledge -2", Reply(2, 36, -2), false},
        {"acknowledge 0", Reply(2, 36, 0), false},
        {"value record with -13 at 28", Reply(333, 40, -13), false},
        {"acknowledge of only a header", Reply(2, 28, 0), false},
        {"acknowledge of 31 bytes", Reply(2, 31, 0), false},
        {"no reply", Vell::Command<MSG_CmdHdr>(), false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.quiet)
        {
            EXPECT_NO_THROW(TolerantReadErrorHandler("failed", c.reply));
            continue;
        }
        try
        {
            TolerantReadErrorHandler("Message GetAmpChGain failed.", c.reply);
            ADD_FAILURE() << "no exception";
        }
        catch (VellNetworkMessageErrorException const& error)
        {
            EXPECT_STREQ(error.what(), "Message GetAmpChGain failed.");
            // The exception must carry the reply exactly as given, both its buffer and its
            // validity flag.
            EXPECT_EQ(error.GetReply().buffer, c.reply.buffer);
            EXPECT_EQ(error.GetReply().valid, c.reply.valid);
        }
    }
}
} // namespace
