// The Ohmwatch items' rows of the message catalogue, and the Python fake
// amplifier's catalogue, written from the same layouts on its own, agreeing on
// their sizes, kinds and field offsets.

#include <VellExtension/Messages/OhmwatchMessages.h>

#include "CatalogueRows.h"
#include "FakeCatalogue.h"

#include <VellExtension/Messages/MessageTypeToString.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using namespace VellExtension;
using Testing::FakeCatalogue;
using Testing::FakeRecord;

// The Ohmwatch items' requests, each in the catalogue once with its kind.
std::vector<Testing::NamedTransfer> OhmwatchRecords()
{
    // The six Ohmwatch request layouts that the three tests below walk through TransfersOf.
    return {
        TOLVO_NAMED_TRANSFER(MSG_GetLoadMonChannelParams),     TOLVO_NAMED_TRANSFER(MSG_SetLoadMonChannelParams),
        TOLVO_NAMED_TRANSFER(MSG_GetLoadMonReadings),          TOLVO_NAMED_TRANSFER(MSG_StartLoadMonCalibration),
        TOLVO_NAMED_TRANSFER(MSG_GetLoadMonCalibrationStatus), TOLVO_NAMED_TRANSFER(MSG_GetLoadMonCalibrationResult),
    };
}

TEST(OhmwatchMessages, EveryRecordIsTheFakesRecordOfItsTypeAndInTheCatalogueOnce)
{
    Testing::ExpectTheFakesRecordsOnceInTheCatalogue(OhmwatchRecords());
}

// The names the log lines print are the fake's record names without "MSG_",
// for the requests and their replies.
TEST(OhmwatchMessages, EveryTypeHasTheNameOfItsRecord)
{
    for (auto const& transfer : Testing::TransfersOf(OhmwatchRecords()))
    {
        // A reply must carry its record's name too, so the reply type is checked alongside the
        // request.
        for (auto const type : {transfer.requestType, transfer.replyType})
        {
            SCOPED_TRACE(type);
            auto const record = FakeRecord(type).at("record").get<std::string>();
            ASSERT_TRUE(record.starts_with("MSG_"));
            // A type equal to the fake's ack type is left out of the name comparison; only its
            // record's "MSG_" prefix is asserted for it.
            if (type != FakeCatalogue().at("ack").at("type").get<std::uint16_t>())
            {
                // substr(4) drops the four characters of "MSG_".
                EXPECT_EQ(MessageTypeToString::Map(type), record.substr(4));
            }
        }
    }
}

TEST(OhmwatchMessages, TheFakeAmplifierAgreesOnEveryTransfer)
{
    for (auto const& transfer : Testing::TransfersOf(OhmwatchRecords()))
    {
        SCOPED_TRACE(transfer.requestType);
        EXPECT_EQ(FakeRecord(transfer.requestType).at("size").get<std::size_t>(), transfer.requestSize);
        EXPECT_EQ(FakeRecord(transfer.replyType).at("size").get<std::size_t>(), transfer.replySize);
        // The kind's underlying value indexes this array, so the order read, write, command has to
        // follow TransferKind's enumerators.
        char const* const kinds[] = {"read", "write", "command"};
        auto const kind = kinds[static_cast<int>(transfer.kind)];
        int found = 0;
        for (auto const& message : FakeCatalogue().at("messages"))
        {
            // A message counts only with both the same request type and the same kind; the type
            // listed under another kind is not counted.
            if (message.at("request") == transfer.requestType && message.at("kind") == kind)
            {
                ++found;
                // Only reads are checked for the fake's reply type; writes and commands are
                // matched on request type and kind alone.
                if (transfer.kind == TransferKind::Read)
                {
                    EXPECT_EQ(message.at("reply").get<std::uint16_t>(), transfer.replyType);
                }
            }
        }
        // Zero means the fake lacks the transfer, and more than one means it lists it twice.
        EXPECT_EQ(found, 1);
    }
}

TEST(OhmwatchMessages, TheFakeAmplifierAgreesOnEveryFieldOffset)
{
    struct Case
    {
        std::uint16_t record;
        char const* field;
        std::size_t offset;
    };
    // Each expected offset comes from the C++ layout itself, so a change to one of these structs
    // shows up here against the fake's own offset.
    Case const cases[] = {
        {375, "channel", offsetof(MSG_SetLoadMonChannelParams, channel)},
        {375, "lower_threshold", offsetof(MSG_SetLoadMonChannelParams, lowerThreshold)},
        {375, "upper_threshold", offsetof(MSG_SetLoadMonChannelParams, upperThreshold)},
        {375, "reference", offsetof(MSG_SetLoadMonChannelParams, referenceImpedance)},
        {375, "enabled", offsetof(MSG_SetLoadMonChannelParams, enabled)},
        {375, "factor", offsetof(MSG_SetLoadMonChannelParams, factor)},
        {375, "cable", offsetof(MSG_SetLoadMonChannelParams, cableImpedance)},
        {375, "frequency", offsetof(MSG_SetLoadMonChannelParams, frequency)},
        {375, "amplitude", offsetof(MSG_SetLoadMonChannelParams, amplitude)},
        {375, "calibration_time", offsetof(MSG_SetLoadMonChannelParams, calibrationTime)},
        {373, "low", offsetof(MSG_SetLoadMonReadings, impedance) + sizeof(float) * LowTonePlace},
        {373, "high", offsetof(MSG_SetLoadMonReadings, impedance) + sizeof(float) * HighTonePlace},
        {366, "words", offsetof(MSG_StartLoadMonCalibration, words)},
        {369, "result", offsetof(MSG_SetLoadMonCalibrationResult, words)},
        {371, "status", offsetof(MSG_SetLoadMonCalibrationStatus, words)},
    };
    for (auto const& [record, field, offset] : cases)
    {
        SCOPED_TRACE(std::to_string(record) + " " + field);
        // Element 0 of a fake field entry is that field's byte offset.
        EXPECT_EQ(FakeRecord(record).at("fields").at(field).at(0).get<std::size_t>(), offset);
    }
}
} // namespace
