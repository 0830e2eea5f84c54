/*
 * Checks how the network settings the extension stores become the "id/networks/selected_ip" body
 * the layer answers, and how a body or a new selection goes back the other way.
 * ParseNetworkSettings reads stored bytes into NTALNetworkSettings, a selected network plus an
 * ordered list of interfaces. NetworkSettingsToJSON builds the answer body from that.
 * NetworkSettingsFromJSON reads a client body back into the same type, and
 * MakeExtensionNetworkSettings rewrites the stored settings around a new selection. The expected
 * texts are compared whole, so key order, empty members, duplicate descriptions and the exception
 * type of each failure are all fixed here.
 */
#include <NTAL/Face/NTALNetworkSettings.h>

#include <NTAL/Base/RequestExceptions.h>

#include <Serialization/JSONText.h>

#include <Testing/Bytes.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Testing::Bytes;
using Testing::Text;
using NTAL::NTALNetworkSettings;
using NTAL::NTALNetworkSettingsException;
using nlohmann::json;

// What the extension stores in a namespace with only loopback up, bound to
// `network`.
std::string ExtensionSettings(std::string const& network)
{
    // Two interfaces, "offline" first and loopback second, plus the given selection;
    // ExtensionSettings("offline") selects the offline entry.
    return R"({"selected_network":{"network":")" + network +
           R"(","network_interfaces":[{"address":"offline","description":"offline"},)"
           R"({"address":"127.0.0.1","description":"lo"}]},"vell_feature_set":"full"})";
}

// Stored bytes to answer text in one pass; the expected strings show sorted keys and an "id" of 1
// in every answer.
std::string ReadAnswer(std::string const& extensionSettings)
{
    return Serialization::DumpJSON(NTAL::NetworkSettingsToJSON(NTAL::ParseNetworkSettings(Bytes(extensionSettings))));
}

TEST(NTALNetworkSettingsTest, TheReadAnswerListsEveryInterfaceAndTheSelection)
{
    struct Case
    {
        char const* name;
        std::string settings;
        char const* answer;
    };
    Case const cases[] = {
        {"bound to loopback", ExtensionSettings("127.0.0.1"),
         R"({"id":1,"networks":{"lo":"127.0.0.1","offline":"offline"},"selected_ip":"127.0.0.1"})"},
        {"offline", ExtensionSettings("offline"),
         R"({"id":1,"networks":{"lo":"127.0.0.1","offline":"offline"},"selected_ip":"offline"})"},
        {"offline without an offline interface",
         R"({"selected_network":{"network":"offline","network_interfaces":[)"
         R"({"address":"10.0.0.2","description":"eth0"},{"address":"10.1.0.2","description":"eth1"}]}})",
         R"({"id":1,"networks":{"eth0":"10.0.0.2","eth1":"10.1.0.2","offline":"offline"},"selected_ip":"offline"})"},
        {"the first of two interfaces",
         R"({"selected_network":{"network":"10.0.0.2","network_interfaces":[)"
         R"({"address":"10.0.0.2","description":"eth0"},{"address":"10.1.0.2","description":"eth1"}]}})",
         R"({"id":1,"networks":{"eth0":"10.0.0.2","eth1":"10.1.0.2"},"selected_ip":"10.0.0.2"})"},
        {"no selected_network", R"({"vell_feature_set":"full"})", R"({"id":1,"networks":{"":""},"selected_ip":""})"},
        {"a root that is no object", "[1]", R"({"id":1,"networks":{"":""},"selected_ip":""})"},
        {"a selection without interfaces", R"({"selected_network":{"network":"127.0.0.1"}})",
         R"({"id":1,"networks":{"127.0.0.1":"127.0.0.1"},"selected_ip":"127.0.0.1"})"},
        {"an address that is no interface's", ExtensionSettings("127.0.0.9"),
         R"({"id":1,"networks":{"127.0.0.9":"127.0.0.9","lo":"127.0.0.1","offline":"offline"},)"
         R"("selected_ip":"127.0.0.9"})"},
    };
    for (auto const& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(ReadAnswer(entry.settings), entry.answer);
    }
}

TEST(NTALNetworkSettingsTest, OfTwoInterfacesWithOneDescriptionTheLaterIsListed)
{
    NTALNetworkSettings const settings{"127.0.0.2",
                                       {{"127.0.0.1", "lo"}, {"127.0.0.2", "lo"}, {"127.0.0.3", "other"}}};
    EXPECT_EQ(Serialization::DumpJSON(NTAL::NetworkSettingsToJSON(settings)),
              R"({"id":1,"networks":{"lo":"127.0.0.2","other":"127.0.0.3"},"selected_ip":"127.0.0.2"})");

    // The earlier address is still an interface's: it is selected, but listed
    // under no description of its own.
    NTALNetworkSettings const earlier{"127.0.0.1", settings.interfaces};
    EXPECT_EQ(Serialization::DumpJSON(NTAL::NetworkSettingsToJSON(earlier)),
              R"({"id":1,"networks":{"lo":"127.0.0.2","other":"127.0.0.3"},"selected_ip":"127.0.0.1"})");
}

TEST(NTALNetworkSettingsTest, ParsesTheInterfacesInOrder)
{
    // Interfaces keep the stored array order, so the offline entry comes first here.
    auto const settings = NTAL::ParseNetworkSettings(Bytes(ExtensionSettings("127.0.0.1")));
    EXPECT_EQ(settings.network, "127.0.0.1");
    ASSERT_EQ(settings.interfaces.size(), 2u);
    EXPECT_EQ(settings.interfaces[0].address, "offline");
    EXPECT_EQ(settings.interfaces[0].description, "offline");
    EXPECT_EQ(settings.interfaces[1].address, "127.0.0.1");
    EXPECT_EQ(settings.interfaces[1].description, "lo");
}

TEST(NTALNetworkSettingsTest, SettingsThatAreNoJSONCarryTheParseError)
{
    // A broken object, empty input and 200 open brackets must all end as a parse error, not be
    // read as empty settings.
    for (auto const& text : {std::string("{nope"), std::string(), std::string(200, '[')})
    {
        SCOPED_TRACE(text);
        try
        {
            NTAL::ParseNetworkSettings(Bytes(text));
            ADD_FAILURE() << "parsed";
        }
        catch (NTALNetworkSettingsException const& error)
        {
            // rfind at position 0 checks that the message starts with the library's parse_error
            // prefix.
            EXPECT_EQ(error.GetMessage().rfind("[json.exception.parse_error.", 0), 0u) << error.GetMessage();
            EXPECT_EQ(std::string(error.what()), error.GetMessage());
        }
        // Writing a selection back over stored settings that do not parse fails with the same
        // exception type.
        EXPECT_THROW(NTAL::MakeExtensionNetworkSettings("offline", Bytes(text)), NTALNetworkSettingsException);
    }
}

TEST(NTALNetworkSettingsTest, MembersOfTheWrongTypeAreTheLibrarysErrors)
{
    // Wrong member types are not wrapped: the library's type_error passes through, and
    // out_of_range where an interface object lacks "address".
    EXPECT_THROW(NTAL::ParseNetworkSettings(Bytes(R"({"selected_network":{"network":1}})")), json::type_error);
    EXPECT_THROW(NTAL::ParseNetworkSettings(Bytes(R"({"selected_network":{"network_interfaces":[{"address":1,)"
                                                  R"("description":"lo"}]}})")),
                 json::type_error);
    EXPECT_THROW(NTAL::ParseNetworkSettings(Bytes(R"({"selected_network":{"network_interfaces":[{}]}})")),
                 json::out_of_range);
    EXPECT_THROW(NTAL::ParseNetworkSettings(Bytes(R"({"selected_network":{"network_interfaces":["lo"]}})")),
                 json::type_error);
}

TEST(NTALNetworkSettingsTest, TheSettingsWrittenBackKeepEveryOtherMember)
{
    std::string const current = R"({"log_level":"debug","network":"10.0.0.1",)"
                                R"("selected_network":{"network":"10.0.0.1","network_interfaces":[]},)"
                                R"("vell_feature_set":"nesk","zeta":{"deep":[1,2.5,null,"Zwischenstück"]}})";
    // The rewrite drops "selected_network", sets the top-level "network" to the new selection and
    // keeps every other member, nested arrays, null and non-ASCII text included, with keys in
    // sorted order.
    EXPECT_EQ(Text(NTAL::MakeExtensionNetworkSettings("127.0.0.1", Bytes(current))),
              R"({"log_level":"debug","network":"127.0.0.1","vell_feature_set":"nesk",)"
              R"("zeta":{"deep":[1,2.5,null,"Zwischenstück"]}})");
    // Where the stored settings had no top-level "network", the rewrite adds one.
    EXPECT_EQ(Text(NTAL::MakeExtensionNetworkSettings("offline", Bytes(ExtensionSettings("127.0.0.1")))),
              R"({"network":"offline","vell_feature_set":"full"})");
}

TEST(NTALNetworkSettingsTest, ReadsTheSelectionAndTheNetworksOfABody)
{
    // Each member of "networks" becomes an interface, its key the description and its value the
    // address.
    auto const settings = NTAL::NetworkSettingsFromJSON(
        json::parse(R"({"id":1,"networks":{"lo":"127.0.0.1","offline":"offline"},"selected_ip":"offline"})"));
    EXPECT_EQ(settings.network, "offline");
    ASSERT_EQ(settings.interfaces.size(), 2u);
    EXPECT_EQ(settings.interfaces[0].description, "lo");
    EXPECT_EQ(settings.interfaces[0].address, "127.0.0.1");

    // A body that is no object, is null, has a null "networks" or has neither member reads as
    // empty settings instead of a refusal.
    for (char const* body : {R"("127.0.0.1")", "[]", "null", R"({"networks":null})", R"({"other":[1]})"})
    {
        SCOPED_TRACE(body);
        auto const empty = NTAL::NetworkSettingsFromJSON(json::parse(body));
        EXPECT_TRUE(empty.network.empty());
        EXPECT_TRUE(empty.interfaces.empty());
    }
}

TEST(NTALNetworkSettingsTest, ABodyOfTheWrongShapeIsRefusedNamingTheMember)
{
    // Wrong member types are refused with BadRequestException, whose text names the member and
    // quotes its value as compact JSON.
    struct Case
    {
        char const* body;
        char const* text;
    } const cases[] = {
        {R"({"selected_ip":1})", "Member 'selected_ip' must be a string, not 1."},
        {R"({"networks":{"lo":1}})", R"(Member 'networks' must be an object whose members are strings, not {"lo":1}.)"},
        {R"({"networks":["127.0.0.1"]})",
         R"(Member 'networks' must be an object whose members are strings, not ["127.0.0.1"].)"},
        {R"({"networks":"127.0.0.1"})",
         R"(Member 'networks' must be an object whose members are strings, not "127.0.0.1".)"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.body);
        try
        {
            NTAL::NetworkSettingsFromJSON(json::parse(c.body));
            ADD_FAILURE() << "accepted";
        }
        catch (NTAL::BadRequestException const& error)
        {
            EXPECT_STREQ(error.what(), c.text);
        }
    }
}
} // namespace
