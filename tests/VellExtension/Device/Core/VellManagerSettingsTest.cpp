/*
 * Tests how VellManager reads and writes its settings, using a fixture that supplies the manager,
 * a log capture, fake interfaces and the networks it made. The main table gives each case a fresh
 * manager recalled to a base state. It then recalls the case's settings, classifies how that call
 * failed, and compares the observed feature set, session network and log filter with the expected
 * result. Other tests cover network replacement, logging of bad input, session-only recall, the
 * stored JSON with its interface list, text escaping and the component ID.
 */
#include <VellExtension/Core/VellManager.h>

#include "ManagerFixture.h"

#include <Logger/SeverityLogger.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
using Testing::Bytes;
using Testing::Text;
using VellExtension::VellManager;
using ExtensionInitializationException = Common::IExtension::ExtensionInitializationException;

// Failure::None is also returned after an ExtensionInitializationException with an unexpected
// message, once ADD_FAILURE has recorded it.
enum class Failure
{
    None,
    InvalidFeatureSet,
    NotJSON,
    TypeError,
};

struct State
{
    bool nesk;
    std::string network; // as the session settings report it
    Common::Severity filter;

    // The defaulted equality compares all three fields; the operator<< below lets gtest print both
    // sides when they differ.
    friend bool operator==(State const&, State const&) = default;
};

std::ostream& operator<<(std::ostream& stream, State const& state)
{
    return stream << (state.nesk ? "nesk" : "full") << ", " << state.network << ", filter " << state.filter;
}

class VellManagerSettingsTest : public Testing::ManagerFixture
{
public:
    // The most verbose severity that the log filter lets through.
    Common::Severity FilterLevel()
    {
        // Logs one probe at each severity from Fatal to Trace. The last captured line is the most
        // verbose one that passed; for example, a Warning filter captures Fatal, Error and Warning
        // and returns Warning. Clearing the log before and after keeps the probes out of other
        // counts.
        log.Clear();
        for (int level = Common::Fatal; level <= Common::Trace; ++level)
        {
            TOLVO_LOG(static_cast<Common::Severity>(level)) << "probe";
        }
        auto const lines = log.Lines();
        log.Clear();
        // If nothing passes, the result is Fatal.
        return lines.empty() ? Common::Fatal : lines.back().severity;
    }

    State Observe()
    {
        auto const session = nlohmann::json::parse(Text(manager->StoreSessionSettings()));
        return State{manager->IsNeskFeatureSet(), session.at("network").get<std::string>(), FilterLevel()};
    }

    Failure Recall(std::string const& settings)
    {
        try
        {
            // nlohmann type_error is not wrapped by RecallSettings: a value of the wrong JSON type
            // reaches the caller as is.
            manager->RecallSettings(Bytes(settings));
        }
        catch (ExtensionInitializationException const& error)
        {
            if (std::string(error.what()) == "Vell extension: Invalid Vell feature set")
            {
                return Failure::InvalidFeatureSet;
            }
            if (std::string(error.what()) == "Vell extension: Failed to parse extension settings.")
            {
                return Failure::NotJSON;
            }
            ADD_FAILURE() << error.what();
        }
        catch (nlohmann::json::type_error const&)
        {
            return Failure::TypeError;
        }
        return Failure::None;
    }

    // The filter level is process-wide, so it is reset for the next test.
    ~VellManagerSettingsTest() override { Common::SeverityLogger::SetFilterLevel(Common::Trace); }
};

TEST_F(VellManagerSettingsTest, RecallSettingsAppliesFeatureSetNetworkAndLogLevelInTurn)
{
    std::string const base = R"({"vell_feature_set":"nesk","network":"127.0.0.2","log_level":"info"})";
    State const unchanged{true, "127.0.0.2", Common::Info};
    struct Case
    {
        std::string settings;
        State after;
        Failure failure;
    };
    // Settings as StoreSettings writes them, from the base state.
    std::string stored;
    {
        // The case that recalls this text expects "offline": StoreSettings nests the network under
        // "selected_network", and RecallSettings does not take a network from there.
        MakeManager();
        manager->RecallSettings(Bytes(base));
        stored = Text(manager->StoreSettings());
    }
    // A failure of the input, such as a bad feature set or bad JSON, leaves the base fully
    // unchanged, even when "network":"offline" comes with it. A successful recall sets every
    // missing key to its default ({} gives full, offline, Info). An unrecognised level such as
    // "DEBUG" or "anything" opens the filter to Trace. A type error on "network" or "log_level"
    // comes after the earlier steps have already been applied.
    Case const cases[] = {
        {R"({"vell_feature_set":"Nesk"})", unchanged, Failure::InvalidFeatureSet},
        {R"({"vell_feature_set":"","network":"offline"})", unchanged, Failure::InvalidFeatureSet},
        {R"({"vell_feature_set":5})", unchanged, Failure::TypeError},
        {"not JSON", unchanged, Failure::NotJSON},
        {R"({"network":"offline","x":)" + std::string(200, '[') + std::string(200, ']') + "}", unchanged,
         Failure::NotJSON},
        {R"({"network":"127.0.0.2"} trailing)", unchanged, Failure::NotJSON},
        {R"({"vell_feature_set":"full","network":"127.0.0.3","log_level":"DEBUG"})",
         {false, "127.0.0.3", Common::Trace},
         Failure::None},
        {R"({"network":"offline","log_level":"error"})", {false, "offline", Common::Error}, Failure::None},
        {R"({"log_level":"warning"})", {false, "offline", Common::Warning}, Failure::None},
        {R"({"log_level":"fatal","vell_feature_set":"nesk"})", {true, "offline", Common::Fatal}, Failure::None},
        {R"({"log_level":"debug"})", {false, "offline", Common::Debug}, Failure::None},
        {R"({"log_level":"anything"})", {false, "offline", Common::Trace}, Failure::None},
        {"{}", {false, "offline", Common::Info}, Failure::None},
        {"[]", {false, "offline", Common::Info}, Failure::None},
        {"42", {false, "offline", Common::Info}, Failure::None},
        {R"({"network":5})", {false, "offline", Common::Info}, Failure::TypeError},
        {R"({"log_level":5})", {false, "offline", Common::Info}, Failure::TypeError},
        {R"({"network":"bogus"})", {false, "offline", Common::Info}, Failure::None},
        {stored, {true, "offline", Common::Info}, Failure::None},
    };
    // Each case gets a new manager, and the base state is asserted first, so no case depends on
    // the one before it.
    for (auto const& test : cases)
    {
        SCOPED_TRACE(test.settings);
        MakeManager();
        manager->RecallSettings(Bytes(base));
        ASSERT_EQ(Observe(), unchanged);
        EXPECT_EQ(Recall(test.settings), test.failure);
        EXPECT_EQ(Observe(), test.after);
    }
}

// Recalling the same address twice stops the first network (no live subscriptions) before the
// second starts with 6. Both starts are recorded with the same address.
TEST_F(VellManagerSettingsTest, EveryNetworkStepStopsTheRunningNetworkFirst)
{
    MakeManager();
    manager->RecallSettings(Bytes(R"({"network":"127.0.0.2"})"));
    auto const first = Network();
    manager->RecallSettings(Bytes(R"({"network":"127.0.0.2"})"));
    EXPECT_NE(Network(), first);
    EXPECT_EQ(first->LiveSubscriptions(), 0u);
    EXPECT_EQ(Network()->LiveSubscriptions(), 6u);
    EXPECT_EQ(NetworkAddresses(), (std::vector<std::string>{"127.0.0.2", "127.0.0.2"}));
    // Settings without a network stop it. Network() still gives the last network made, now with no
    // subscriptions.
    manager->RecallSettings(Bytes(R"({"vell_feature_set":"nesk"})"));
    EXPECT_EQ(Network()->LiveSubscriptions(), 0u);
    EXPECT_EQ(manager->TryGetNetwork().network, nullptr);
}

// A parse failure is logged once. A bad address is logged with the generic message, not the
// extension-prefixed one, and no network is made for it.
TEST_F(VellManagerSettingsTest, ParseFailuresAndBadAddressesAreLogged)
{
    MakeManager();
    EXPECT_EQ(Recall("{"), Failure::NotJSON);
    EXPECT_EQ(log.Count("Failed to parse extension settings."), 1);
    EXPECT_EQ(Recall(R"({"network":"bogus"})"), Failure::None);
    EXPECT_EQ(log.Count("Network initialization failed."), 1);
    EXPECT_EQ(log.Count("Vell extension: network initialization failed."), 0);
    EXPECT_EQ(manager->TryGetNetwork().network, nullptr);
    // The failed address is not kept: Initialize starts nothing.
    manager->Initialize(host, {});
    EXPECT_EQ(manager->TryGetNetwork().network, nullptr);
    EXPECT_EQ(NetworkAddresses(), std::vector<std::string>{});
}

// Only "network" is read. The "Nesk" value, which RecallSettings rejects, and the log level are
// both ignored, and a network nested under "selected_network" counts as absent, so the result is
// offline. Malformed JSON still throws.
TEST_F(VellManagerSettingsTest, RecallSessionSettingsAppliesOnlyTheNetwork)
{
    MakeManager();
    manager->RecallSettings(Bytes(R"({"vell_feature_set":"nesk","log_level":"error"})"));
    manager->RecallSessionSettings(Bytes(R"({"network":"127.0.0.4","vell_feature_set":"Nesk","log_level":"info"})"));
    EXPECT_EQ(Observe(), (State{true, "127.0.0.4", Common::Error}));
    manager->RecallSessionSettings(Bytes(R"({"selected_network":{"network":"127.0.0.5"}})"));
    EXPECT_EQ(Observe(), (State{true, "offline", Common::Error}));
    EXPECT_THROW(manager->RecallSessionSettings(Bytes("{nope")), ExtensionInitializationException);
}

TEST_F(VellManagerSettingsTest, StoresCompactSettingsWithTheInterfaceList)
{
    interfaces = std::make_shared<Fakes::FakeInterfaceHandler>(std::vector<Network::Interface>{
        {"127.0.0.1", "", "lo", ""},
        {"0.0.0.0", "02:00:00:00:00:01", "dummy0", ""},
        {"", "", "empty0", ""},
        {"127.0.0.5", "", "lo:5", "Loopback five"},
    });
    MakeManager();
    std::string const list = R"("network_interfaces":[{"address":"offline","description":"offline"},)"
                             R"({"address":"127.0.0.1","description":"lo"},)"
                             R"({"address":"127.0.0.5","description":"Loopback five"}])";
    // The output is compact JSON with no spaces. StoreSettings nests the session object under
    // "selected_network" next to the feature set.
    EXPECT_EQ(Text(manager->StoreSessionSettings()), R"({"network":"offline",)" + list + "}");
    EXPECT_EQ(Text(manager->StoreSettings()),
              R"({"selected_network":{"network":"offline",)" + list + R"(},"vell_feature_set":"full"})");

    manager->RecallSettings(Bytes(R"({"vell_feature_set":"nesk","network":"127.0.0.5"})"));
    EXPECT_EQ(Text(manager->StoreSettings()),
              R"({"selected_network":{"network":"127.0.0.5",)" + list + R"(},"vell_feature_set":"nesk"})");
}

TEST_F(VellManagerSettingsTest, AnInterfaceListThatCannotBeReadLeavesOnlyOffline)
{
    // The second argument makes the fake's list fail to read, so only the "offline" entry is
    // written.
    interfaces = std::make_shared<Fakes::FakeInterfaceHandler>(
        std::vector<Network::Interface>{{"127.0.0.1", "", "lo", ""}}, true);
    MakeManager();
    EXPECT_EQ(Text(manager->StoreSessionSettings()),
              R"({"network":"offline","network_interfaces":[{"address":"offline","description":"offline"}]})");
}

TEST_F(VellManagerSettingsTest, SettingsWrittenWithoutEscapingNonASCIIText)
{
    interfaces = std::make_shared<Fakes::FakeInterfaceHandler>(std::vector<Network::Interface>{
        {"127.0.0.1", "", "lo", "Zwischenstück"},
        {"127.0.0.2", "", "lo2", std::string("bad \xff byte")},
    });
    MakeManager();
    // Valid UTF-8 is written unescaped, while the invalid 0xFF byte becomes the UTF-8 replacement
    // character EF BF BD instead of failing the dump.
    EXPECT_EQ(Text(manager->StoreSessionSettings()),
              R"({"network":"offline","network_interfaces":[{"address":"offline","description":"offline"},)"
              R"({"address":"127.0.0.1","description":"Zwischenstück"},)"
              "{\"address\":\"127.0.0.2\",\"description\":\"bad \xEF\xBF\xBD byte\"}]}");
}

TEST_F(VellManagerSettingsTest, ReportsItsComponentID)
{
    MakeManager();
    EXPECT_EQ(manager->GetComponentID(), "vell");
}
} // namespace
