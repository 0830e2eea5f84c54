// The legacy device data importer on the item trees of real models (made by
// the extension's own factories on the server's device layer): what each key
// of a frame or channel record writes, the conversions, the walks and every
// log line; a legacy blob through a device instance's recall; and the blob
// that the older project reader makes of a file.

#include <VellExtension/Instance/VellNeskDataImporter.h>

#include "TestItem.h"

#include <Testing/LogCapture.h>
#include <Testing/ModelDevices.h>

#include <VellExtension/Instance/VellDeviceInstance.h>
#include <VellExtension/Instance/VellStoreRecallUtil.h>
#include <VellExtension/Items/IVellItem.h>
#include <VellExtension/Items/IVellItemVisitor.h>

#include <Common/IDevice.h>
#include <NTAL/Legacy/NeskXMLProjectDataProvider.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using VellExtension::IVellItem;
using VellExtension::VellNeskDataImporter;
using ImportError = VellNeskDataImporter::ImportError;
using Testing::LogLine;
using nlohmann::json;

// Every model the tests need: power management, load monitoring, bridging
// and the HX5R current limiter; none of them; and the 7400R limiter.
constexpr char const* FullModel = "JORVA 9N22";
constexpr char const* PlainModel = "JORVA 3600R";

// The importer's log lines are told apart from everything else the capture records by this source
// name. ImporterLines passes it to LinesOf, so lines from the device layer or the factories never
// reach the expectations below.
constexpr char const* Source = "VellNeskDataImporter.cpp";

// Finds an item by its stored-data key (the role), independently of the
// importer's own walk.
class FindByClassID final : public VellExtension::IVellItemVisitor
{
public:
    // Takes the role by value and moves it into the member, so a temporary string is not copied
    // twice.
    explicit FindByClassID(std::string role) : role_(std::move(role)) {}

    // Returning true lets the walk go on, and returning false stops it. The first item in walk
    // order whose class ID equals the role is kept, and no later item replaces it.
    bool Visit(std::shared_ptr<IVellItem> item) override
    {
        if (item->GetVellClassID() != role_)
        {
            return true;
        }
        // The parameter is already a copy of the caller's pointer, so moving it into found costs
        // no extra reference count.
        found = std::move(item);
        return false;
    }

    // Stays null until some item matches. Stored reads this to tell a miss from a hit.
    std::shared_ptr<IVellItem> found;

private:
    std::string role_;
};

// One device of a model, locked for the test's whole life (the layer's
// update threads take the same lock).
class ModelInstance
{
public:
    // The members are initialised in their declaration order: device_, then lock_, then instance_.
    // The lock can only be taken because the device already exists, and the instance is fetched
    // while the lock is held.
    ModelInstance(Testing::ModelDevices& models, char const* model)
        : device_(models.Create(model)), lock_(*device_->GetMutex()),
          instance_(std::dynamic_pointer_cast<VellExtension::VellDeviceInstance>(
              device_->GetActiveInstance().instance))
    {
    }

    // Dereferences the result of the dynamic_pointer_cast. It assumes the model's active instance
    // really is a VellDeviceInstance, because the cast yields null otherwise.
    VellExtension::VellDeviceInstance& Instance() { return *instance_; }
    // Returns a new vector of pointers to the live root items on each call. Writes made through
    // any copy show up in later lookups.
    std::vector<std::shared_ptr<IVellItem>> Items() const { return instance_->GetRootItems(); }

    // Runs the importer over all root items. Exceptions from the importer are not caught here, so
    // the tests that expect a throw see them directly.
    void Import(json const& record) { VellNeskDataImporter::Import(Items(), record); }

    // The stored form of the item with `role`.
    json Stored(std::string const& role) const
    {
        // A fresh visitor for each lookup, so a match from an earlier call is never reused.
        FindByClassID visitor(role);
        for (auto const& item : Items())
        {
            // Stops at the first root whose walk returned false. That is how the visitor's stop
            // after a match shows up here.
            if (!item->Accept(visitor))
            {
                break;
            }
        }
        if (!visitor.found)
        {
            // A miss is a non-fatal failure, so the test goes on with a null value instead of
            // aborting.
            ADD_FAILURE() << "no item " << role;
            return json();
        }
        // The serialized form is what the assertions compare, not the item's in-memory state.
        return visitor.found->SerializeItem();
    }

    // value() with a null default means a member that is absent from the stored form compares as
    // null instead of throwing.
    json Member(std::string const& role, char const* member) const { return Stored(role).value(member, json()); }

    // Everything the instance keeps, to show that nothing changed.
    std::vector<std::uint8_t> Store() const { return instance_->Store(); }

private:
    // Declared first so it is destroyed last. The mutex the lock refers to lives in this device,
    // so it must outlive lock_.
    std::shared_ptr<Common::IDevice> device_;
    // Held from construction to destruction. Because it is recursive, the importer can lock the
    // same mutex again on this thread while the test holds it.
    std::lock_guard<std::recursive_mutex> lock_;
    // Released before the lock, because members are destroyed in reverse order.
    std::shared_ptr<VellExtension::VellDeviceInstance> instance_;
};

// Each test gets a fresh log capture and model factory. Tests only inspect lines whose source is
// the importer file.
class VellNeskDataImporterTest : public ::testing::Test
{
protected:
    // The importer's lines, severity and text.
    std::vector<LogLine> ImporterLines() const { return log.LinesOf(Source); }

    // Keeps the lines of one severity in the order they were logged, so vector comparisons check
    // the order too.
    std::vector<std::string> Texts(Common::Severity severity) const
    {
        std::vector<std::string> texts;
        for (auto const& line : ImporterLines())
        {
            if (line.severity == severity)
            {
                texts.push_back(line.text);
            }
        }
        return texts;
    }

    // Counts exact text matches only. A changed wording or severity gives 0, not a partial match.
    int Count(Common::Severity severity, std::string const& text) const
    {
        int count = 0;
        for (auto const& line : ImporterLines())
        {
            count += line.severity == severity && line.text == text ? 1 : 0;
        }
        return count;
    }

    // Declared before models, so it is constructed first and destroyed last.
    Testing::LogCapture log;
    Testing::ModelDevices models;
};

// Puts the record as the only element of the channel array, so the importer applies it to channel
// 0.
json Channel0(json record)
{
    return json{{"channels", json::array({std::move(record)})}};
}

// ---- the record -------------------------------------------------------------

TEST_F(VellNeskDataImporterTest, RecordsThatAreNoNonEmptyObjectAreRefusedAndChangeNothing)
{
    // Every device in these tests is FullModel unless a test needs a missing item.
    ModelInstance device(models, FullModel);
    // A snapshot of everything the instance keeps. It is compared after all five refused records
    // to show that none of them wrote anything.
    auto const before = device.Store();
    // An array, a string, an empty object, null and a number. Each is refused, so only a non-empty
    // object gets past the first check.
    for (auto const* text : {R"([{"name":"x"}])", R"("name")", "{}", "null", "7"})
    {
        SCOPED_TRACE(text);
        // Cleared per case, so the expectation below demands exactly one error line for each
        // refused record.
        log.Clear();
        try
        {
            device.Import(json::parse(text));
            ADD_FAILURE() << "no exception";
        }
        catch (ImportError const& error)
        {
            // The exception text and the logged text differ in wording, and both are checked
            // exactly.
            EXPECT_STREQ(error.what(), "Malformed device blob, expected Nesk legacy format.");
        }
        EXPECT_EQ(ImporterLines(),
                  (std::vector<LogLine>{{Common::Error, Source,
                                         "Import Error: Malformed device blob. Nesk legacy XML style object "
                                         "expected."}}));
    }
    EXPECT_EQ(device.Store(), before);
}

TEST_F(VellNeskDataImporterTest, SkippedKeysWriteNothingAndLogNothing)
{
    ModelInstance device(models, FullModel);
    auto const before = device.Store();
    // "bridged" is skipped at frame level but read as a boolean inside a channel record (see the
    // boolean test). The channel keys zone, routing and id are skipped there.
    device.Import(json{{"serial_number", "123"},
                       {"room", "Hall"},
                       {"__origin__", "x"},
                       {"bridged", "1"},
                       {"channels", json::array({json{{"zone", "1"}, {"routing", "A"}, {"id", "3"}}})}});
    // Skipped keys neither change the store nor log at any severity.
    EXPECT_EQ(device.Store(), before);
    EXPECT_TRUE(ImporterLines().empty());
}

TEST_F(VellNeskDataImporterTest, NameBecomesTheDeviceName)
{
    ModelInstance device(models, FullModel);
    // The quotes inside the name are stored as they are.
    device.Import(json{{"name", "Stage Left \"A\""}});
    EXPECT_EQ(device.Member("Dev.DeviceManager", "DeviceName"), "Stage Left \"A\"");
    // A success is logged at debug level and names both the item role and the record key.
    EXPECT_EQ(ImporterLines(), (std::vector<LogLine>{{Common::Debug, Source,
                                                      "Successfully imported Vell item 'Dev.DeviceManager' from "
                                                      "'name'."}}));
}

TEST_F(VellNeskDataImporterTest, UnknownKeysAndWrongTypesAreLoggedAndTheRestIsImported)
{
    ModelInstance device(models, FullModel);
    // Byte order: "Name" and "channels" before "name" and "zafo_mode".
    device.Import(json{{"Name", "x"},
                       {"name", "Right"},
                       {"zafo_mode", json{{"a", "1"}}},
                       {"channels", json::array({json{{"gain", json::array({"1"})},
                                                      {"attenuation", "2"},
                                                      {"colour", "red"},
                                                      {"name", json{{"x", "y"}}}}})}});
    EXPECT_EQ(device.Member("Dev.DeviceManager", "DeviceName"), "Right");
    // "2" becomes -8 in the stored attenuation. This matches the other attenuation cases: 3.5
    // gives -14 and -2 gives 8.
    EXPECT_EQ(device.Member("Dev.Channels.0.Attenuation", "Attenuation"), -8);
    // The warnings follow the sorted key order. "Name" comes first, then channel 0's keys in their
    // own order: attenuation (no warning), colour (unknown), gain (array, format error) and name
    // (object, format error). zafo_mode (object, format error) comes last. An unknown key names
    // the record key, while a type error names the item role.
    EXPECT_EQ(Texts(Common::Warning),
              (std::vector<std::string>{
                  "Import Error: Unable to import Vell item from Nesk XML element 'Name' (Unknown).",
                  "Import channel error: Unable to import Vell item from Nesk XML element 'colour' (Unknown).",
                  "Import channel error: Unable to import Vell Item 'Dev.Channels.0.AmpGain' (JSON format error).",
                  "Import channel error: Unable to import Vell Item 'Dev.Channels.0.Label' (JSON format error).",
                  "Import Error: Unable to import Vell Item 'Dev.Channels.QRM.Mode' (JSON format error).",
              }));
    // Only the two well-formed values succeed. Channel 0's attenuation is logged before the
    // frame's name because "channels" sorts before "name".
    EXPECT_EQ(Texts(Common::Debug),
              (std::vector<std::string>{
                  "Successfully imported Vell item 'Dev.Channels.0.Attenuation' from 'attenuation'.",
                  "Successfully imported Vell item 'Dev.DeviceManager' from 'name'.",
              }));
}

TEST_F(VellNeskDataImporterTest, ItemsTheModelLacksAreNotFoundAndTheFollowingKeysStillImport)
{
    // This model lacks the limiter, the load monitoring and the power management items that
    // FullModel has.
    ModelInstance device(models, PlainModel);
    device.Import(json{{"fuse_current_limit", "12"},
                       {"name", "Plain"},
                       {"zafo_mode", "1"},
                       {"channels", json::array({json{{"zafo_desired_vpl", "48.5"},
                                                      {"zafo_crest_factor", "4"},
                                                      {"zafo_z_nominal_load", "8"},
                                                      {"enabled_tones", "1"},
                                                      {"gain", "35"}}})}});
    // A missing item does not stop the import: the name and channel 0's gain still arrive.
    EXPECT_EQ(device.Member("Dev.DeviceManager", "DeviceName"), "Plain");
    EXPECT_EQ(device.Member("Dev.Channels.0.AmpGain", "Reading"), 318);
    // The channel warnings come first because "channels" sorts before "fuse_current_limit" and
    // "zafo_mode". Inside channel 0, enabled_tones sorts first, so the load monitoring role leads.
    // The three zafo keys follow in key order: crest factor, desired VPL, nominal load.
    EXPECT_EQ(Texts(Common::Warning),
              (std::vector<std::string>{
                  "Import channel error: Unable to import Vell item with role 'Dev.Channels.0.Ohmwatch' (Not found).",
                  "Import channel error: Unable to import Vell item with role 'Dev.Channels.0.QRM.CrestFactor' (Not "
                  "found).",
                  "Import channel error: Unable to import Vell item with role 'Dev.Channels.0.QRM.DesiredVPL' (Not "
                  "found).",
                  "Import channel error: Unable to import Vell item with role 'Dev.Channels.0.QRM.ZNominalLoad' (Not "
                  "found).",
                  "Import Error: Unable to import Vell item with role 'Dev.PSU.Fusar' (Not found).",
                  "Import Error: Unable to import Vell item with role 'Dev.Channels.QRM.Mode' (Not found).",
              }));
}

TEST_F(VellNeskDataImporterTest, AnItemThatIsNoOcaObjectIsReportedPerKey)
{
    // Puts an extra item before the model's own root items.
    ModelInstance device(models, FullModel);
    auto items = device.Items();
    items.insert(items.begin(), std::make_shared<Testing::TestItem>(device.Instance()));
    // Calls the importer directly, because ModelInstance::Import always passes the unmodified
    // roots.
    VellNeskDataImporter::Import(items, json{{"name", "x"}, {"zafo_mode", "1"}});
    // Exactly two identical warnings, one for each key of the record, and no other warnings.
    EXPECT_EQ(Texts(Common::Warning),
              (std::vector<std::string>(
                  2, "Import Error: Vell Item tree unexpectedly contains non-OCARoot object.")));
}

// ---- values -----------------------------------------------------------------

struct ValueCase
{
    // The record key and its text form a one-key record.
    char const* key;
    char const* text;
    // role and member locate the stored value to compare.
    char const* role;
    char const* member;
    // A float here switches the comparison to float precision.
    json expected;
};

// Each case gets its own device, so no case sees a value written by an earlier one.
void ExpectValues(Testing::ModelDevices& models, std::vector<ValueCase> const& cases, bool inChannel0)
{
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " = '" + c.text + "'");
        // Built inside the loop, so each device's lock is released at the end of its iteration.
        ModelInstance device(models, FullModel);
        json const record{{c.key, c.text}};
        // inChannel0 chooses between a channel key (wrapped for channel 0) and a frame-level key.
        device.Import(inChannel0 ? Channel0(record) : record);
        auto const value = device.Member(c.role, c.member);
        // Stored floats are compared as float, so 48.5, 12.0, 0.01 and 17.8 are not held to double
        // precision. All other values must be equal as json.
        if (c.expected.is_number_float())
        {
            EXPECT_FLOAT_EQ(value.get<float>(), c.expected.get<float>());
        }
        else
        {
            EXPECT_EQ(value, c.expected);
        }
    }
}

TEST_F(VellNeskDataImporterTest, ChannelValuesAreConvertedToDeviceUnits)
{
    // "0" and "loud" both give -32, so a text with no number reads as 0. "3.25" gives 0. For
    // attenuation, the table expects -4 steps per unit: 3.5 gives -14, -2 gives 8, and 2.5 gives
    // -10.
    ExpectValues(models,
                 {
                     {"gain", "35", "Dev.Channels.0.AmpGain", "Reading", 318},
                     {"gain", "3.25", "Dev.Channels.0.AmpGain", "Reading", 0},
                     {"gain", "0", "Dev.Channels.0.AmpGain", "Reading", -32},
                     {"gain", "loud", "Dev.Channels.0.AmpGain", "Reading", -32},
                     {"threshold", "40", "Dev.Channels.0.PKLM.Threshold", "PklmThreshold", 222},
                     {"threshold", "10", "Dev.Channels.0.PKLM.Threshold", "PklmThreshold", -77},
                     {"zafo_actual_vpl", "17.85", "Dev.Channels.0.PKLM.ActualThreshold", "ActualPklm", 0},
                     {"attenuation", "3.5", "Dev.Channels.0.Attenuation", "Attenuation", -14},
                     {"attenuation", "0.3", "Dev.Channels.0.Attenuation", "Attenuation", -1},
                     {"attenuation", "-2", "Dev.Channels.0.Attenuation", "Attenuation", 8},
                     // The leading number of a text counts, after white space.
                     {"attenuation", "  2.5 dB", "Dev.Channels.0.Attenuation", "Attenuation", -10},
                     {"zafo_desired_vpl", "48.5", "Dev.Channels.0.QRM.DesiredVPL", "Setting", 48.5},
                     {"zafo_crest_factor", "12", "Dev.Channels.0.QRM.CrestFactor", "Setting", 12.0},
                     // A text without a number reads 0, below the load's built
                     // minimum: the value it was built with stays.
                     {"zafo_z_nominal_load", "x", "Dev.Channels.0.QRM.ZNominalLoad", "Setting", 0.01},
                     {"name", "Left Top", "Dev.Channels.0.Label", "String", "Left Top"},
                 },
                 true);
}

TEST_F(VellNeskDataImporterTest, ThePowerManagementModeRoundsHalfToEven)
{
    // "auto" has no number and reads as 0, which is a position the switch has.
    ExpectValues(models,
                 {
                     {"zafo_mode", "1", "Dev.Channels.QRM.Mode", "Position", 1},
                     {"zafo_mode", "0.5", "Dev.Channels.QRM.Mode", "Position", 0},
                     {"zafo_mode", "auto", "Dev.Channels.QRM.Mode", "Position", 0},
                     // 2.5 and 3.5 round to 2 and 4, which the mode switch does
                     // not have: the position it was built with (1) stays.
                     {"zafo_mode", "2.5", "Dev.Channels.QRM.Mode", "Position", 1},
                     {"zafo_mode", "3.5", "Dev.Channels.QRM.Mode", "Position", 1},
                 },
                 false);
}

TEST_F(VellNeskDataImporterTest, BooleansAreFalseOnlyForFalseAndZero)
{
    // Only "false" and "0" give false. "False", "no" and the empty text all give true, so the
    // check is case-sensitive and exact.
    std::vector<ValueCase> cases;
    for (auto const& [text, expected] : std::vector<std::pair<char const*, bool>>{
             {"false", false}, {"0", false}, {"False", true}, {"no", true}, {"", true}, {"1", true}, {"true", true}})
    {
        // Inside a channel record "bridged" is imported, unlike at frame level.
        cases.push_back({"bridged", text, "Dev.Channels.0.Bridged", "Reading", expected});
        // The channel starts muted: unmuting shows that the value arrived.
        cases.push_back({"mute", text, "Dev.Channels.0.Mute", "Mute", expected});
    }
    ExpectValues(models, cases, true);
}

// A number that is not finite, or whose value in the member's units does not
// fit 32 bits, is read as 0 (the rule's fallback) and logged.
TEST_F(VellNeskDataImporterTest, NumbersOutOfRangeFallBackWithAWarning)
{
    struct Case
    {
        // A whole record, so the frame-level limiter and mode cases fit beside the channel cases.
        json record;
        char const* role;
        char const* member;
        json expected;
        // The exact warning text. The value is printed in exponent form, as 1e+20 and -6e+08.
        char const* warning;
    };
    // -6e8 at -4 steps per unit is 2.4e9, beyond 2147483647. 3e8 for the limiter at ten per unit
    // (12.34 gives 123 below) is 3e9, also beyond. The fallback 0 shows in each member's own
    // units: -32 for gain, -178 for threshold.
    std::vector<Case> const cases{
        {Channel0({{"gain", "1e20"}}), "Dev.Channels.0.AmpGain", "Reading", -32,
         "Nesk XML element 'gain' holds 1e+20, out of range for Vell item 'Dev.Channels.0.AmpGain'; read as 0."},
        {Channel0({{"gain", "inf"}}), "Dev.Channels.0.AmpGain", "Reading", -32,
         "Nesk XML element 'gain' holds inf, out of range for Vell item 'Dev.Channels.0.AmpGain'; read as 0."},
        {Channel0({{"gain", "nan"}}), "Dev.Channels.0.AmpGain", "Reading", -32,
         "Nesk XML element 'gain' holds nan, out of range for Vell item 'Dev.Channels.0.AmpGain'; read as 0."},
        {Channel0({{"attenuation", "-6e8"}}), "Dev.Channels.0.Attenuation", "Attenuation", 0,
         "Nesk XML element 'attenuation' holds -6e+08, out of range for Vell item 'Dev.Channels.0.Attenuation'; "
         "read as 0."},
        {Channel0({{"threshold", "3e38"}}), "Dev.Channels.0.PKLM.Threshold", "PklmThreshold", -178,
         "Nesk XML element 'threshold' holds 3e+38, out of range for Vell item 'Dev.Channels.0.PKLM.Threshold'; "
         "read as 0."},
        // 0 is below the actuator's built minimum (17.8), which stays.
        {Channel0({{"zafo_desired_vpl", "-inf"}}), "Dev.Channels.0.QRM.DesiredVPL", "Setting", double{17.8f},
         "Nesk XML element 'zafo_desired_vpl' holds -inf, out of range for Vell item "
         "'Dev.Channels.0.QRM.DesiredVPL'; read as 0."},
        {json{{"zafo_mode", "1e20"}}, "Dev.Channels.QRM.Mode", "Position", 0,
         "Nesk XML element 'zafo_mode' holds 1e+20, out of range for Vell item 'Dev.Channels.QRM.Mode'; read as "
         "0."},
        {json{{"fuse_current_limit", "3e8"}, {"fuse_type", "1"}}, "Dev.PSU.Fusar", "NominalCurrent", 0,
         "Nesk XML element 'fuse_current_limit' holds 3e+08, out of range for Vell item 'Dev.PSU.Fusar'; read as "
         "0."},
        {json{{"fuse_current_limit", "10"}, {"fuse_actual_limit", "nan"}}, "Dev.PSU.Fusar", "ActualCurrent", 0,
         "Nesk XML element 'fuse_actual_limit' holds nan, out of range for Vell item 'Dev.PSU.Fusar'; read as "
         "0."},
    };
    // The log is cleared before the device is made, so lines from earlier cases cannot match.
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.record.dump());
        log.Clear();
        ModelInstance device(models, FullModel);
        device.Import(c.record);
        EXPECT_EQ(device.Member(c.role, c.member), c.expected);
        // The streamed text prints every warning when the count is not exactly 1.
        EXPECT_EQ(Count(Common::Warning, c.warning), 1) << ::testing::PrintToString(Texts(Common::Warning));
    }

    // Just inside the range: no warning. (The attenuation's -5e8 dB is
    // 2e9 steps.)
    log.Clear();
    // A new device after the loop. Each device made in the loop has already released its lock.
    ModelInstance device(models, FullModel);
    device.Import(Channel0({{"attenuation", "-5e8"}}));
    // -5e8 times -4 is 2e9, which is below 2147483647, so it is stored without a warning.
    EXPECT_EQ(device.Member("Dev.Channels.0.Attenuation", "Attenuation"), 2000000000);
    EXPECT_TRUE(Texts(Common::Warning).empty());
}

// ---- the current limiter ------------------------------------------------------

TEST_F(VellNeskDataImporterTest, TheLimiterTakesItsThreeKeysFromTheRecord)
{
    struct Case
    {
        json record;
        // nominal and actual are stored at ten per unit of the record text: 12.34 gives 123, 8
        // gives 80, 16 gives 160.
        int nominal;
        int actual;
        int type;
    };
    // With no "fuse_actual_limit", the actual current equals the nominal one. A "fuse_type" that
    // is no number, or no "fuse_type" at all, gives 2.
    std::vector<Case> const cases{
        {{{"fuse_current_limit", "12.34"}, {"fuse_type", "1"}}, 123, 123, 1},
        {{{"fuse_current_limit", "12.34"}, {"fuse_type", "1"}, {"fuse_actual_limit", "8"}}, 123, 80, 1},
        {{{"fuse_current_limit", "12.34"}, {"fuse_type", "fast"}}, 123, 123, 2},
        // No "fuse_type" at all: as one that is no number.
        {{{"fuse_current_limit", "16"}}, 160, 160, 2},
        {{{"fuse_current_limit", "x"}, {"fuse_type", "0"}}, 0, 0, 0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.record.dump());
        ModelInstance device(models, FullModel);
        device.Import(c.record);
        auto const stored = device.Stored("Dev.PSU.Fusar");
        EXPECT_EQ(stored.value("NominalCurrent", json()), c.nominal);
        EXPECT_EQ(stored.value("ActualCurrent", json()), c.actual);
        // All three members come from the single limiter item, not from separate child items.
        EXPECT_EQ(stored.value("FuseType", json()), c.type);
    }
}

TEST_F(VellNeskDataImporterTest, TheLimiterChildRowsLogSuccessThoughTheirItemsIgnoreTheValue)
{
    ModelInstance device(models, FullModel);
    device.Import({{"fuse_current_limit", "10"}, {"fuse_type", "1"}, {"fuse_actual_limit", "8"}});
    // One success line per key, in sorted key order. The child roles are named for the actual
    // limit and the type.
    EXPECT_EQ(Texts(Common::Debug),
              (std::vector<std::string>{
                  "Successfully imported Vell item 'Dev.PSU.Fusar.ActualCurrent' from 'fuse_actual_limit'.",
                  "Successfully imported Vell item 'Dev.PSU.Fusar' from 'fuse_current_limit'.",
                  "Successfully imported Vell item 'Dev.PSU.Fusar.DesiredType' from 'fuse_type'.",
              }));
    auto const stored = device.Stored("Dev.PSU.Fusar");
    // The values still arrive in the limiter's own members.
    EXPECT_EQ(stored.value("ActualCurrent", json()), 80);
    EXPECT_EQ(stored.value("FuseType", json()), 1);
}

// ---- the load monitoring ------------------------------------------------------

TEST_F(VellNeskDataImporterTest, TheLoadMonitoringBlockTakesItsKeysFromTheChannelRecord)
{
    ModelInstance device(models, FullModel);
    // The t1 keys go to the Low members and the t2 keys to the High members. enabled_tones gives
    // Enabled, and last_calibrated gives the calibration time as an unsigned number.
    json channel{{"enabled_tones", "true"},    {"last_calibrated", "1557829353"},
                 {"t1_amplitude", "1.5"},      {"t2_amplitude", "2.5"},
                 {"t1_cable_resistance", "0.25"}, {"t2_cable_resistance", "0.5"},
                 {"t1_factor", "3"},           {"t1_frequency", "60"},
                 {"t2_frequency", "12000"},    {"t1_lower_threshold", "4"},
                 {"t2_lower_threshold", "5"},  {"t1_upper_threshold", "14"},
                 {"t2_upper_threshold", "15"}, {"t1_ref_impedance", "8"},
                 {"t2_ref_impedance", "9"},    {"t1_read_impedance", "7"}};
    // Missing: "t2_factor" and "t2_read_impedance".
    device.Import(Channel0(channel));

    auto const stored = device.Stored("Dev.Channels.0.Ohmwatch");
    // Every value except the time is compared as a floating json number.
    json const expected{{"Enabled", true},
                        {"LastCalibrationTime", 1557829353u},
                        {"Low.Amplitude", 1.5},
                        {"High.Amplitude", 2.5},
                        {"Low.CableImpedance", 0.25},
                        {"High.CableImpedance", 0.5},
                        {"Low.Factor", 3.0},
                        {"Low.Frequency", 60.0},
                        {"High.Frequency", 12000.0},
                        {"Low.LowerImpThreshold", 4.0},
                        {"High.LowerImpThreshold", 5.0},
                        {"Low.UpperImpThreshold", 14.0},
                        {"High.UpperImpThreshold", 15.0},
                        {"Low.RefImpedance", 8.0},
                        {"High.RefImpedance", 9.0}};
    for (auto const& [key, value] : expected.items())
    {
        SCOPED_TRACE(key);
        EXPECT_EQ(stored.value(key, json()), value);
    }
    // The stored form has no read impedance member, although a debug line below reports importing
    // it.
    EXPECT_FALSE(stored.contains("Low.ReadImpedance"));

    // Each key the block expects but the record lacks warns once with "Not found". The rest of the
    // block is still written.
    EXPECT_EQ(Count(Common::Warning, "Unable to import Ohmwatch Nesk XML element 't2_factor' (Not found)."), 1);
    EXPECT_EQ(Count(Common::Warning, "Unable to import Ohmwatch Nesk XML element 't2_read_impedance' (Not found)."),
              1);
    // The tone keys are no channel keys of their own: each logs as unknown,
    // while its value arrived through "enabled_tones".
    EXPECT_EQ(Count(Common::Warning, "Import channel error: Unable to import Vell item from Nesk XML element "
                                     "'t1_factor' (Unknown)."),
              1);
    // The logged success does not mean the value shows in the stored form.
    EXPECT_EQ(Count(Common::Debug, "Successfully imported Ohmwatch item 'Low.ReadImpedance' from "
                                   "'t1_read_impedance'."),
              1);
    // The whole block logs one success, under the key that starts it.
    EXPECT_EQ(Count(Common::Debug, "Successfully imported Vell item 'Dev.Channels.0.Ohmwatch' from "
                                   "'enabled_tones'."),
              1);
}

TEST_F(VellNeskDataImporterTest, AnEmptyCalibrationTimeClearsIt)
{
    ModelInstance device(models, FullModel);
    // The calibration time must be set before clearing it can be shown.
    device.Import(Channel0({{"enabled_tones", "1"}, {"last_calibrated", "1557829353"}}));
    ASSERT_EQ(device.Member("Dev.Channels.0.Ohmwatch", "LastCalibrationTime"), 1557829353u);
    device.Import(Channel0({{"enabled_tones", "0"}, {"last_calibrated", ""}}));
    // An empty text sets the time to 0 instead of leaving the old value.
    EXPECT_EQ(device.Member("Dev.Channels.0.Ohmwatch", "LastCalibrationTime"), 0u);
    // "0" is one of the two texts that give false.
    EXPECT_EQ(device.Member("Dev.Channels.0.Ohmwatch", "Enabled"), false);
}

TEST_F(VellNeskDataImporterTest, ALoadMonitoringValueOfTheWrongTypeAbandonsTheBlock)
{
    ModelInstance device(models, FullModel);
    // The block's full stored form before the import.
    auto const before = device.Stored("Dev.Channels.0.Ohmwatch");
    device.Import(Channel0({{"enabled_tones", "1"}, {"t1_factor", json::array()}}));
    // An array in any one value abandons the whole block, so even Enabled keeps its earlier value
    // despite "1".
    EXPECT_EQ(device.Stored("Dev.Channels.0.Ohmwatch"), before);
    // A single format error for the block's role, not one per key.
    EXPECT_EQ(Count(Common::Warning,
                    "Import channel error: Unable to import Vell Item 'Dev.Channels.0.Ohmwatch' (JSON format error)."),
              1);
}

// ---- the channel walk ---------------------------------------------------------

TEST_F(VellNeskDataImporterTest, PositionsCountEveryElementOfTheChannels)
{
    struct Case
    {
        // The channel container as JSON text.
        char const* channels;
        std::vector<json> gains; // per channel 0..3; null: untouched
    };
    // Every element counts as a position, including null, [] and {} that write nothing. An
    // object's keys are sorted, so "a" is channel 0 and receives gain 0 (-32). The null container
    // writes nothing at all.
    std::vector<Case> const cases{
        {R"([{"gain":"35"},{"gain":"0"}])", {318, -32, nullptr, nullptr}},
        {R"([null,{"gain":"35"}])", {nullptr, 318, nullptr, nullptr}},
        {R"([[],{},{"gain":"35"}])", {nullptr, nullptr, 318, nullptr}},
        // An object goes by its keys in order, not by the channel numbers.
        {R"({"b":{"gain":"35"},"a":{"gain":"0"}})", {-32, 318, nullptr, nullptr}},
        {"null", {nullptr, nullptr, nullptr, nullptr}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.channels);
        ModelInstance device(models, FullModel);
        // Values read before the import, so a null in gains means "unchanged" whatever the model
        // was built with.
        std::vector<json> untouched;
        for (int channel = 0; channel < 4; ++channel)
        {
            untouched.push_back(device.Member("Dev.Channels." + std::to_string(channel) + ".AmpGain", "Reading"));
        }
        device.Import(json{{"channels", json::parse(c.channels)}});
        for (int channel = 0; channel < 4; ++channel)
        {
            SCOPED_TRACE(channel);
            // Binds a reference to an element of either vector. Both vectors outlive the
            // comparison.
            auto const& expected = c.gains[channel].is_null() ? untouched[channel] : c.gains[channel];
            EXPECT_EQ(device.Member("Dev.Channels." + std::to_string(channel) + ".AmpGain", "Reading"), expected);
        }
    }
}

TEST_F(VellNeskDataImporterTest, ARecordBeyondTheModelsChannelsIsNotFound)
{
    ModelInstance device(models, FullModel);
    // The four empty objects use positions 0 to 3, so the gain goes to position 4, which this
    // model has no item for.
    device.Import(json{{"channels", json::parse(R"([{},{},{},{},{"gain":"35"}])")}});
    // Only the one warning: empty records log nothing.
    EXPECT_EQ(Texts(Common::Warning),
              (std::vector<std::string>{
                  "Import channel error: Unable to import Vell item with role 'Dev.Channels.4.AmpGain' (Not found)."}));
}

TEST_F(VellNeskDataImporterTest, AChannelEntryThatIsNoObjectEndsTheImportKeepingEarlierValues)
{
    // A string, a number and a non-empty array. An empty array or null would not throw, because it
    // has nothing to iterate.
    for (auto const* entry : {R"("x")", "7", R"(["x"])"})
    {
        SCOPED_TRACE(entry);
        ModelInstance device(models, FullModel);
        auto const second = device.Member("Dev.Channels.2.AmpGain", "Reading");
        // The bad entry sits at position 1, between two valid channel records.
        auto const channels = json::parse(std::string(R"([{"gain":"35"},)") + entry + R"(,{"gain":"0"}])");
        try
        {
            // "name" sorts after "channels", so it is never reached once the walk throws.
            device.Import(json{{"channels", channels}, {"name", "after"}});
            ADD_FAILURE() << "no exception";
        }
        catch (json::invalid_iterator const& error)
        {
            // The error comes from the JSON library's iterator and reaches the test uncaught.
            EXPECT_NE(std::string(error.what()).find("cannot use key() for non-object iterators"), std::string::npos);
        }
        // Channel 0 was written before the throw and keeps its value.
        EXPECT_EQ(device.Member("Dev.Channels.0.AmpGain", "Reading"), 318);
        // The record after the bad entry never arrives.
        EXPECT_EQ(device.Member("Dev.Channels.2.AmpGain", "Reading"), second);
        // The stored form has no DeviceName until a name is imported.
        EXPECT_FALSE(device.Stored("Dev.DeviceManager").contains("DeviceName"));
    }
}

// ---- through the device instance's recall -----------------------------------

std::vector<std::uint8_t> LegacyBlob(std::string const& record)
{
    // Wraps the record text as legacy JSON recall data for FullModel. The unique ID and the frame
    // ID hold the same value, as text and as a number.
    VellExtension::VellStoreRecallData data;
    data.format = VellExtension::VellStoreRecallData::NeskLegacyJSON;
    data.typeID = FullModel;
    data.uniqueID = "4294967461";
    data.frameID = 4294967461u;
    // The record's characters are copied byte for byte into the data.
    data.data.assign(record.begin(), record.end());
    return VellExtension::VellStoreRecallUtil::DataToBlob(data);
}

TEST_F(VellNeskDataImporterTest, ALegacyBlobIsImportedByTheInstancesRecall)
{
    ModelInstance device(models, FullModel);
    // Recall takes the legacy format to the importer. The record's unique_id, device_id, model and
    // channel id keys are given alongside the imported ones.
    device.Instance().Recall(LegacyBlob(
        R"({"name":"Frame 1","unique_id":"4294967461","device_id":"0001:00A5","model":"20",)"
        R"("channels":[{"id":"1","name":"Sub L","gain":"35","mute":"0","last_calibrated":"1557829353",)"
        R"("enabled_tones":"1"}]})"));
    EXPECT_EQ(device.Member("Dev.DeviceManager", "DeviceName"), "Frame 1");
    EXPECT_EQ(device.Member("Dev.Channels.0.Label", "String"), "Sub L");
    EXPECT_EQ(device.Member("Dev.Channels.0.AmpGain", "Reading"), 318);
    // "0" unmutes the channel, which starts muted.
    EXPECT_EQ(device.Member("Dev.Channels.0.Mute", "Mute"), false);
    EXPECT_EQ(device.Member("Dev.Channels.0.Ohmwatch", "LastCalibrationTime"), 1557829353u);
}

TEST_F(VellNeskDataImporterTest, TheRecallPassesTheImportersErrorsOn)
{
    ModelInstance device(models, FullModel);
    // The empty object is refused with the importer's own error.
    EXPECT_THROW(device.Instance().Recall(LegacyBlob("{}")), ImportError);
    // A channel entry that is a number throws from the iterator, as in the direct import.
    EXPECT_THROW(device.Instance().Recall(LegacyBlob(R"({"channels":[1]})")), json::invalid_iterator);
    // Text that is not valid JSON fails at parsing, before the importer runs.
    EXPECT_THROW(device.Instance().Recall(LegacyBlob("{")), json::parse_error);
}
TEST_F(VellNeskDataImporterTest, TheReadersBlobOfAnOlderFileArrivesInTheItems)
{
    // An older XML project with one frame and two channel records, read by the project reader.
    NTAL::NeskXMLProjectDataProvider const provider(
        "<configuration><frames><frame><frame_type>nesk</frame_type><device_id>0001:00A5</device_id>"
        "<model>11</model><model_name>JORVA 9N22</model_name><name>FOH</name><channels>2 1</channels>"
        "<fuse_current_limit>12.34</fuse_current_limit><fuse_type>1</fuse_type><serial_number>7</serial_number>"
        "</frame></frames><channels>"
        "<channel><id>1</id><name>Left</name><gain>35</gain><enabled_tones>1</enabled_tones>"
        "<last_calibrated>2019-05-14T10:22:33</last_calibrated></channel>"
        "<channel><id>2</id><name>Right</name><mute>0</mute><zone>A</zone></channel>"
        "</channels></configuration>");
    auto const devices = provider.GetDevices();
    ASSERT_EQ(devices.size(), 1u);
    // The reader takes the device type from the frame's model name.
    ASSERT_EQ(devices[0].deviceTypeID, FullModel);

    ModelInstance device(models, FullModel);
    // The reader's settings blob goes through the same recall as the legacy blob above.
    device.Instance().Recall(provider.GetDeviceSettings(devices[0]));
    EXPECT_EQ(device.Member("Dev.DeviceManager", "DeviceName"), "FOH");
    // 12.34 is stored as 123, as in the direct limiter cases.
    EXPECT_EQ(device.Member("Dev.PSU.Fusar", "NominalCurrent"), 123);
    EXPECT_EQ(device.Member("Dev.PSU.Fusar", "FuseType"), 1);
    // The channel tokens' order is the channels' order.
    EXPECT_EQ(device.Member("Dev.Channels.0.Label", "String"), "Right");
    // The Right channel record sets mute to 0, so channel 0 is unmuted.
    EXPECT_EQ(device.Member("Dev.Channels.0.Mute", "Mute"), false);
    EXPECT_EQ(device.Member("Dev.Channels.1.Label", "String"), "Left");
    EXPECT_EQ(device.Member("Dev.Channels.1.AmpGain", "Reading"), 318);
    EXPECT_EQ(device.Member("Dev.Channels.1.Ohmwatch", "Enabled"), true);
    // The expected value comes from the same parse function, so the test does not depend on the
    // time zone it runs in.
    EXPECT_EQ(device.Member("Dev.Channels.1.Ohmwatch", "LastCalibrationTime"),
              NTAL::ParseLocalTime("2019-05-14T10:22:33"));
}
} // namespace
