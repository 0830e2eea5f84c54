#pragma once

// The Python fake amplifier's catalogue, written from the byte layouts on its
// own, for tests whose message tables must agree with it record by record.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <string>

namespace Testing
{
inline nlohmann::json const& FakeCatalogue()
{
    static nlohmann::json const catalogue = [] {
        std::ifstream file(TOLVO_SOURCE_DIR "/tests/fakeamp/catalogue.json");
        return nlohmann::json::parse(file);
    }();
    return catalogue;
}

// A record's entry with "like" resolved to the size and fields it borrows.
inline nlohmann::json FakeRecord(std::uint16_t type)
{
    auto record = FakeCatalogue().at("records").at(std::to_string(type));
    while (record.contains("like") && !record.contains("size"))
    {
        auto const like = FakeCatalogue().at("records").at(std::to_string(record.at("like").get<int>()));
        record["size"] = like.at("size");
        record["fields"] = like.at("fields");
        record["like"] = like.value("like", nlohmann::json());
        if (record["like"].is_null())
        {
            record.erase("like");
        }
    }
    return record;
}
} // namespace Testing
