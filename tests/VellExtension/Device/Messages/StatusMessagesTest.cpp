// The status items' rows of the message catalogue, and the Python fake
// amplifier's own catalogue agreeing on their sizes and kinds.

#include <VellExtension/Messages/StatusMessages.h>

#include "CatalogueRows.h"
#include "FakeCatalogue.h"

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

// The hardware status reply's size of a product type, as the fake has it.
std::size_t FakeHardwareStatusSize(nlohmann::json const& type)
{
    std::size_t size = 0;
    for (auto const& product : FakeCatalogue().at("products"))
    {
        if (product.at("type").is_null() || product.at("type") == type)
        {
            size = product.value("hw_status_size", size);
        }
    }
    return size;
}

// The status items' requests, each in the catalogue once with its kind: the
// hardware status request of the first platform and of the second.
std::vector<Testing::NamedTransfer> StatusRecords()
{
    return {
        TOLVO_NAMED_TRANSFER(MSG_GetAmpTempReadings),  TOLVO_NAMED_TRANSFER(MSG_GetDravikFuseData),
        TOLVO_NAMED_TRANSFER(MSG_GetDravikFuseLimited), TOLVO_NAMED_TRANSFER(MSG_SetDravikFuseData),
        TOLVO_NAMED_TRANSFER(MSG_GetK7StatusDataRev1), TOLVO_NAMED_TRANSFER(MSG_GetK7StatusData),
    };
}

TEST(StatusMessages, EveryRecordIsTheFakesRecordOfItsTypeAndInTheCatalogueOnce)
{
    // The first platform's hardware status travels as the one request the
    // fake knows under 805.
    Testing::ExpectTheFakesRecordsOnceInTheCatalogue(StatusRecords(),
                                                     {{"MSG_GetK7StatusDataRev1", "MSG_GetK7StatusData"}});
}

TEST(StatusMessages, TheFakeAmplifierAgreesOnEveryTransfer)
{
    // The two hardware status forms: a product of the first platform, one
    // of the second.
    nlohmann::json const platforms[] = {4, 20};
    std::size_t blocking = 0;
    for (auto const& transfer : Testing::TransfersOf(StatusRecords()))
    {
        SCOPED_TRACE(transfer.requestType);
        EXPECT_EQ(FakeRecord(transfer.requestType).at("size").get<std::size_t>(), transfer.requestSize);
        auto const reply = FakeRecord(transfer.replyType).at("size");
        auto const replySize = reply.is_null() ? FakeHardwareStatusSize(platforms[blocking++])
                                               : reply.get<std::size_t>();
        EXPECT_EQ(replySize, transfer.replySize);
        auto const kind = transfer.kind == TransferKind::Write ? "write" : "read";
        int found = 0;
        for (auto const& message : FakeCatalogue().at("messages"))
        {
            if (message.at("request") == transfer.requestType && message.at("kind") == kind)
            {
                ++found;
                EXPECT_EQ(message.value("reply", std::uint16_t{2}), transfer.replyType);
            }
        }
        EXPECT_EQ(found, 1);
    }
    EXPECT_EQ(blocking, 2U);
}
} // namespace
