/*
 * Tests a provider that parses an older XML project export and serves it as two components plus
 * one data blob per frame. Each test builds XML with the File, Frame and Channel helpers and
 * constructs the provider, which refuses bad input either at construction or on a later call. It
 * then reads the results back: the "NTAdaptationLayer" component, a compact JSON with version,
 * rewritten configuration XML and the "ntal" frame records; the device list; and each device's
 * blob, decoded as the recall side decodes it. Time conversions depend on the process time zone,
 * so the tests that use them pin it with ScopedTimeZone.
 */
#include <NTAL/Legacy/NeskXMLProjectDataProvider.h>

#include "ProjectReaderFiles.h"
#include "PropertyTreeReference.h"

#include <Common/ProjectStoreRecallException.h>
#include <Common/TolvoIDGenerator.h>
#include <Testing/LogCapture.h>
#include <Testing/ScopedTimeZone.h>
#include <VellExtension/Instance/VellStoreRecallUtil.h>

#include <gtest/gtest.h>

#include <boost/endian/conversion.hpp>
#include <boost/property_tree/exceptions.hpp>

#include <algorithm>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ctime>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace
{
using namespace NTALTesting::ProjectReaderFiles;
using NTAL::NeskXMLProjectDataProvider;
using nlohmann::json;
using Testing::ScopedTimeZone;
using VellExtension::VellStoreRecallData;
using VellExtension::VellStoreRecallUtil;

// Parses the layer component's raw bytes as JSON. This throws if the component is not valid JSON.
json LayerBlob(NeskXMLProjectDataProvider const& provider)
{
    auto const bytes = provider.GetComponentSettings("NTAdaptationLayer");
    return json::parse(bytes.begin(), bytes.end());
}

// The frame records of the "ntal" member, by device-ID text.
json FrameRecords(NeskXMLProjectDataProvider const& provider)
{
    // "ntal" is a JSON document stored as a string, so it is parsed a second time. When a file has
    // no frames it is the empty string, which json::parse rejects, so callers use this only for
    // files that have frames.
    return json::parse(LayerBlob(provider).at("ntal").get<std::string>());
}

// The one device's data blob, read as the extension reads it on recall.
VellStoreRecallData OnlyDeviceData(NeskXMLProjectDataProvider const& provider)
{
    auto const devices = provider.GetDevices();
    EXPECT_EQ(devices.size(), 1u);
    // The helper returns a value, so it uses EXPECT rather than ASSERT. On an empty list it
    // returns default data, and the test fails on its later comparisons instead of indexing past
    // the end.
    return devices.empty() ? VellStoreRecallData{} : VellStoreRecallUtil::BlobToData(provider.GetDeviceSettings(devices[0]));
}

json DataJSON(VellStoreRecallData const& data)
{
    return json::parse(data.data.begin(), data.data.end());
}

// A device_id "high:low" of two hexadecimal halves becomes high·2^32 + low. For example,
// "0001:00A5" gives 1·4294967296 + 165 = 4294967461. The decimal text of that number is the unique
// ID, and the device ID is generated from it.
TEST(NeskXMLProjectDataProvider, FrameIDsGiveTheUniqueIdentificationAndTheDeviceID)
{
    struct Case
    {
        char const* deviceID;
        std::uint64_t frameID;
    };
    // The all-F case reaches the largest 64-bit value, so the combination must not overflow.
    Case const cases[] = {
        {"0001:00A5", 4294967461u},
        {"000000001:A5", 4294967461u}, // leading zeros do not count against 32 bits
        {"0:a5", 165u},
        {"FFFFFFFF:ffffffff", 18446744073709551615u},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.deviceID);
        NeskXMLProjectDataProvider const provider(File(Frame(c.deviceID, "")));
        std::string const uniqueID = std::to_string(c.frameID);
        std::string const deviceID = Common::TolvoIDGenerator::GenerateDeviceID(uniqueID).ToString();

        json const records = FrameRecords(provider);
        ASSERT_TRUE(records.contains(deviceID));
        EXPECT_EQ(records[deviceID].at("unique_id"), uniqueID);
        EXPECT_EQ(records[deviceID].at("device_id"), c.deviceID);

        VellStoreRecallData const data = OnlyDeviceData(provider);
        EXPECT_EQ(data.frameID, c.frameID);
        EXPECT_EQ(data.uniqueID, uniqueID);
        EXPECT_EQ(data.format, VellStoreRecallData::NeskLegacyJSON);
        EXPECT_EQ(provider.GetDevices().at(0).deviceID.ToString(), deviceID);
    }

    // Python: uuid.uuid5(uuid.UUID("01010101-0101-0101-0100-010203040506"), "4294967461")
    NeskXMLProjectDataProvider const provider(File(Frame("0001:00A5", "")));
    // A fixed expected text pins the generated device ID, so any change in the derivation shows
    // here.
    EXPECT_EQ(provider.GetDevices().at(0).deviceID.ToString(), "2da618f9-ed74-57b1-ad6b-c8aafe0c933c");
}

TEST(NeskXMLProjectDataProvider, RefusesFrameIDsThatAreNotTwo32BitHexadecimalNumbers)
{
    // The refused forms cover a half longer than eight digits, a missing half or colon, an extra
    // colon, a prefix or sign, whitespace carried in through CDATA, another separator, and a
    // non-hex digit.
    for (char const* deviceID : {"zz", "123456789:1", "1:100000000", "1", "1:", ":1", "1:2:3", "0x1:2", "-1:2", "+1:2",
                                 "<![CDATA[ 1:2]]>", "<![CDATA[1:2 ]]>", "1;2", "g:1"})
    {
        SCOPED_TRACE(deviceID);
        EXPECT_EQ(Refusal(File(Frame(deviceID, ""))), "FrameID could not be parsed.");
    }
}

// Frames with an empty device_id get a VIRTUAL_ unique ID whose first number rises by one per
// frame in file order. Each generated ID is logged exactly once, and the device blob carries frame
// ID 0.
TEST(NeskXMLProjectDataProvider, EmptyFrameIDsGetVirtualIdentificationsCountedInFileOrder)
{
    Testing::LogCapture const log;
    NeskXMLProjectDataProvider const provider(
        File(Frame("", "", "<model>6</model><name>A</name>") + Frame("", "", "<model>6</model><name>B</name>")));

    std::regex const form("VIRTUAL_([0-9]+)_-?[0-9]+");
    std::map<std::string, std::uint64_t> numberByName;
    json const records = FrameRecords(provider);
    // The records iterate in device-ID key order, not file order, so the numbers are collected by
    // frame name and compared afterwards.
    for (auto const& [deviceID, record] : records.items())
    {
        std::string const uniqueID = record.at("unique_id").get<std::string>();
        EXPECT_EQ(Common::TolvoIDGenerator::GenerateDeviceID(uniqueID).ToString(), deviceID);
        EXPECT_EQ(log.Count("Generated UID: '" + uniqueID + "'"), 1);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(uniqueID, match, form)) << uniqueID;
        numberByName[record.at("name").get<std::string>()] = std::stoull(match[1]);
    }
    ASSERT_EQ(numberByName.size(), 2u) << "two distinct devices";
    EXPECT_EQ(numberByName["B"], numberByName["A"] + 1);

    for (auto const& device : provider.GetDevices())
    {
        EXPECT_EQ(VellStoreRecallUtil::BlobToData(provider.GetDeviceSettings(device)).frameID, 0u);
    }
}

TEST(NeskXMLProjectDataProvider, ASorvanFrameRefusesTheWholeFile)
{
    std::string const sorvan = "<frame><frame_type>sorvan</frame_type><device_id>0:2</device_id>"
                               "<channels></channels><model>6</model></frame>";
    // The frame with the refused type sits between two valid frames, and the whole file is
    // refused, not only that frame.
    EXPECT_EQ(Refusal(File(Frame("0:1", "") + sorvan + Frame("0:3", ""))),
              "Sorvan frames are no longer supported. Use an older Nesk (1.3.x) to open file");
}

// The tokens pick channel records by id. Of two records with the same id, the first one is taken
// ("three", not "later three"). A record without an id is never picked, and a repeated token
// copies the record again.
TEST(NeskXMLProjectDataProvider, ChannelTokensPickChannelRecordsInTokenOrder)
{
    std::string const channels = Channel("1", "<label>one</label>") + Channel("3", "<label>three</label>") +
                                 Channel("3", "<label>later three</label>") +
                                 "<channel><label>no id</label></channel>" + Channel("7", "");
    struct Case
    {
        char const* tokens;
        std::vector<std::string> labels;
    };
    Case const cases[] = {
        {"3 1", {"three", "one"}},
        {"1,1;\t3", {"one", "one", "three"}}, // any blank or punctuation separates
        {"  ", {}},
        {"", {}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.tokens);
        NeskXMLProjectDataProvider const provider(File(Frame("0:1", c.tokens), channels));
        json const frame = FrameRecords(provider).begin().value();
        if (c.labels.empty())
        {
            // A token text that is empty or only blanks leaves "channels" null, not an empty
            // array.
            EXPECT_TRUE(frame.at("channels").is_null());
            continue;
        }
        std::vector<std::string> labels;
        for (auto const& channel : frame.at("channels"))
        {
            labels.push_back(channel.at("label").get<std::string>());
        }
        EXPECT_EQ(labels, c.labels);
    }
}

TEST(NeskXMLProjectDataProvider, RefusesATokenWithoutItsChannel)
{
    std::string const noID = "<channel><label>no id</label></channel>";
    // Each file has a token with no matching record: an id that is absent, a file with no channel
    // records, a file without a channels element, and a record that has no id.
    for (std::string const& file : {File(Frame("0:1", "1 2"), Channel("1", "")),
                                    File(Frame("0:1", "1")),                   // no channel at all
                                    "<configuration><frames>" + Frame("0:1", "1") + "</frames></configuration>",
                                    File(Frame("0:1", "1"), noID)})           // a record without "id" matches nothing
    {
        SCOPED_TRACE(file);
        EXPECT_EQ(Refusal(file), "Unable to find channel with ID.");
    }
}

// The blob starts with a 4-byte little-endian offset that marks where its JSON header ends,
// counted from the blob's start. The data JSON follows the header. In the data, calibration dates
// become epoch seconds as text, an empty date stays empty, a missing one stays missing, and the
// token order "2 1 3" sets the channel order.
TEST(NeskXMLProjectDataProvider, DeviceDataBlobCarriesTheRecordWithCalibrationDatesAsSeconds)
{
    ScopedTimeZone const zone("UTC");
    std::string const channels = Channel("1", "<last_calibrated>2019-05-14T10:22:33</last_calibrated>") +
                                 Channel("2", "<last_calibrated></last_calibrated>") + Channel("3", "");
    NeskXMLProjectDataProvider const provider(
        File(Frame("0001:00A5", "2 1 3", "<model>1</model><model_name>7400 SX</model_name><name>Rack</name>"), channels));

    auto const devices = provider.GetDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].deviceTypeID, "7400 SX");
    std::vector<std::uint8_t> const blob = provider.GetDeviceSettings(devices[0]);

    // The framing as the extension reads it on recall.
    VellStoreRecallData const data = VellStoreRecallUtil::BlobToData(blob);
    EXPECT_EQ(data.format, VellStoreRecallData::NeskLegacyJSON);
    EXPECT_EQ(data.frameID, 4294967461u);
    EXPECT_EQ(data.uniqueID, "4294967461");
    EXPECT_EQ(data.typeID, "7400 SX");

    // The framing byte by byte.
    ASSERT_GE(blob.size(), 4u);
    std::uint32_t const headerEnd = boost::endian::load_little_u32(blob.data());
    ASSERT_LE(headerEnd, blob.size());
    json const header = json::parse(blob.begin() + 4, blob.begin() + headerEnd);
    // data_size is written as text and equals the bytes after the header, that is, blob.size() −
    // headerEnd.
    EXPECT_EQ(header, json::parse(R"({"version":"0","format":"NESK_LEGACY_JSON","type_id":"7400 SX",
        "unique_id":"4294967461","frame_id":4294967461,"data_size":")" +
                                  std::to_string(blob.size() - headerEnd) + R"("})"));

    json const record = DataJSON(data);
    EXPECT_EQ(record.at("name"), "Rack");
    EXPECT_EQ(record.at("unique_id"), "4294967461");
    ASSERT_EQ(record.at("channels").size(), 3u);
    EXPECT_EQ(record["channels"][0], json::parse(R"({"id":"2","last_calibrated":""})"));
    // 2019-05-14T10:22:33 read as UTC is 1557829353 seconds since the epoch.
    EXPECT_EQ(record["channels"][1], json::parse(R"({"id":"1","last_calibrated":"1557829353"})"));
    EXPECT_EQ(record["channels"][2], json::parse(R"({"id":"3"})"));

    // The adaptation layer's copy keeps the texts.
    json const stored = FrameRecords(provider).begin().value();
    EXPECT_EQ(stored.at("channels")[1].at("last_calibrated"), "2019-05-14T10:22:33");
    EXPECT_EQ(stored, [&] {
        json expected = record;
        expected["channels"][1]["last_calibrated"] = "2019-05-14T10:22:33";
        return expected;
    }());
}

TEST(NeskXMLProjectDataProvider, CalibrationDatesAndSweepTimestampsAreReadInTheLocalZone)
{
    std::string const file = File(Frame("0:1", "1"), Channel("1", "<last_calibrated>2019-05-14T10:22:33</last_calibrated>"),
                                  "<impedance_sweeps>"
                                  "<impedance_sweep><channel_id>1</channel_id><timestamp>2019-05-14T10:22:33.75</timestamp>"
                                  "<reals>1 2</reals></impedance_sweep>"
                                  "<impedance_sweep><channel_id>2</channel_id></impedance_sweep>"
                                  "<other><timestamp>2019-05-14T10:22:33</timestamp></other>"
                                  "</impedance_sweeps>");
    struct Case
    {
        char const* zone;
        std::int64_t seconds;
    };
    for (auto const& c : {Case{"UTC", 1557829353}, Case{"XXX-3", 1557829353 - 3 * 3600}})
    {
        SCOPED_TRACE(c.zone);
        ScopedTimeZone const zone(c.zone);
        NeskXMLProjectDataProvider const provider(file);
        EXPECT_EQ(DataJSON(OnlyDeviceData(provider)).at("channels")[0].at("last_calibrated"), std::to_string(c.seconds));
        EXPECT_EQ(LayerBlob(provider).at("configuration"),
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration><impedance_sweeps>"
                  "<impedance_sweep><channel_id>1</channel_id><timestamp>" +
                      std::to_string(c.seconds) +
                      "</timestamp><reals>1 2</reals></impedance_sweep>"
                      "<impedance_sweep><channel_id>2</channel_id></impedance_sweep>"
                      "<other><timestamp>2019-05-14T10:22:33</timestamp></other>"
                      "</impedance_sweeps></configuration>");
    }
}

TEST(NeskXMLProjectDataProvider, ComponentsAndProjectInfo)
{
    NeskXMLProjectDataProvider const provider(
        File(Frame("0:1", ""), "", "<settings><setting><project>Stage &amp; Hall</project></setting></settings><zones a=\"1\"><zone>x</zone></zones>"));

    Common::ProjectInfo const info = provider.GetProjectInfo();
    EXPECT_EQ(info.name, "Stage & Hall");
    EXPECT_EQ(info.description, "Imported from Nesk 1.3");
    EXPECT_EQ(info.owner, "");
    EXPECT_EQ(info.timestamp, "");
    EXPECT_EQ(info.version, "0");

    EXPECT_EQ(provider.GetComponentNames(), (std::vector<std::string>{"NTAdaptationLayer", "vell"}));

    auto const layerBytes = provider.GetComponentSettings("NTAdaptationLayer");
    std::string const layer(layerBytes.begin(), layerBytes.end());
    json const blob = json::parse(layer);
    // Comparing the text with its own dump checks that the component was written as compact JSON.
    EXPECT_EQ(layer, blob.dump()) << "compact";
    EXPECT_EQ(blob.size(), 3u);
    EXPECT_EQ(blob.at("version"), 1);
    EXPECT_EQ(blob.at("configuration"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration><settings><setting>"
                                        "<project>Stage &amp; Hall</project></setting></settings>"
                                        "<zones a=\"1\"><zone>x</zone></zones></configuration>");
    EXPECT_EQ(json::parse(blob.at("ntal").get<std::string>()).dump(), blob.at("ntal")) << "compact";

    auto const vell = provider.GetComponentSettings("vell");
    EXPECT_EQ(std::string(vell.begin(), vell.end()), R"({"vell_feature_set":"nesk"})");

    // Component names must match exactly, including case. Any other name, the empty one included,
    // is refused as malformed.
    for (char const* name : {"NTAL", "Vell", ""})
    {
        SCOPED_TRACE(name);
        try
        {
            provider.GetComponentSettings(name);
            ADD_FAILURE() << "accepted";
        }
        catch (Common::ProjectStoreRecallException const& error)
        {
            EXPECT_EQ(error.kind, Common::ProjectFailureKind::Malformed);
            EXPECT_EQ(error.message, "Unrecognized component name.");
        }
    }
}

TEST(NeskXMLProjectDataProvider, NoFramesGiveAnEmptyNtalAndNoDevices)
{
    // Without frames, "ntal" is the empty string rather than an empty object. Channel records
    // alone produce no devices.
    for (std::string const& file : {std::string("<configuration/>"), File("", Channel("1", ""))})
    {
        SCOPED_TRACE(file);
        NeskXMLProjectDataProvider const provider(file);
        EXPECT_EQ(LayerBlob(provider).at("ntal"), "");
        EXPECT_TRUE(provider.GetDevices().empty());
        EXPECT_EQ(provider.GetProjectInfo().name, "");
    }
}

TEST(NeskXMLProjectDataProvider, DevicesInDeviceIDOrderWithTheirModels)
{
    struct Case
    {
        std::string model;
        std::string typeID;
    };
    // Model code 6 maps to a single type. For code 1, a model_name that is a known type wins, and
    // any other name, or none, falls back to the first type listed for the code.
    Case const cases[] = {
        {"<model>6</model>", "RUNA 7:2V"},
        {"<model>1</model><model_name>7400 SX</model_name>", "7400 SX"},
        {"<model>1</model><model_name>RUNA 7:2V</model_name>", "RUNA 7:2V"}, // the name wins over the code
        {"<model>1</model><model_name>Other</model_name>", "JORVA 3600R"},  // first row of the code
        {"<model>1</model>", "JORVA 3600R"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.model);
        NeskXMLProjectDataProvider const provider(File(Frame("0:1", "", c.model)));
        EXPECT_EQ(provider.GetDevices().at(0).deviceTypeID, c.typeID);
    }

    std::string frames;
    for (int low = 1; low <= 6; ++low)
    {
        frames += Frame("0:" + std::to_string(low), "");
    }
    // The device IDs are generated from the unique IDs, so file order need not be sorted. The
    // check shows that GetDevices returns them in device-ID order.
    NeskXMLProjectDataProvider const provider(File(frames));
    std::vector<std::string> ids;
    for (auto const& device : provider.GetDevices())
    {
        ids.push_back(device.deviceID.ToString());
        EXPECT_EQ(device.deviceTypeID, "RUNA 7:2V");
    }
    ASSERT_EQ(ids.size(), 6u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST(NeskXMLProjectDataProvider, RefusesModelsTheMapDoesNotKnow)
{
    // The missing, unknown, out-of-range and negative codes are all refused, but only when
    // GetDevices is called, not at construction.
    for (std::string const& model : {std::string(), std::string("<model>99</model>"), std::string("<model>0</model>"),
                                     std::string("<model>4294967302</model>"), // 6 in 32 bits
                                     std::string("<model>99999999999999999999999</model>"), std::string("<model>-1</model>")})
    {
        SCOPED_TRACE(model);
        NeskXMLProjectDataProvider const provider(File(Frame("0:1", "", model)));
        try
        {
            provider.GetDevices();
            ADD_FAILURE() << "accepted";
        }
        catch (Common::ProjectStoreRecallException const& error)
        {
            EXPECT_EQ(error.kind, Common::ProjectFailureKind::Malformed);
            EXPECT_EQ(error.message, "Unknown device model in imported frame.");
        }
    }
    // A code that is not a number escapes as std::invalid_argument instead of the malformed
    // refusal.
    NeskXMLProjectDataProvider const provider(File(Frame("0:1", "", "<model>six</model>")));
    EXPECT_THROW(provider.GetDevices(), std::invalid_argument);
}

TEST(NeskXMLProjectDataProvider, RefusesADeviceItDoesNotHold)
{
    NeskXMLProjectDataProvider const provider(File(Frame("0:1", "")));
    try
    {
        // Frame "0:1" has unique ID "1", so a device ID generated from "2" is not among the
        // frames.
        provider.GetDeviceSettings({"RUNA 7:2V", Common::TolvoIDGenerator::GenerateDeviceID("2")});
        ADD_FAILURE() << "accepted";
    }
    catch (Common::ProjectStoreRecallException const& error)
    {
        EXPECT_EQ(error.kind, Common::ProjectFailureKind::Malformed);
        EXPECT_EQ(error.message, "Frame key not found in NTAL");
    }
}

TEST(NeskXMLProjectDataProvider, RefusesXMLThatTheReaderRefuses)
{
    // Nesting one million elements deep must be refused with the parse message, not exhaust the
    // stack.
    std::string deep;
    for (int level = 0; level < 1000000; ++level)
    {
        deep += "<a>";
    }
    std::string many = "<configuration><settings>";
    for (int item = 0; item < 20; ++item)
    {
        many += "<setting/>";
    }
    many += "</settings></configuration>";
    NeskXMLProjectDataProvider::Limits small;
    small.xml.maxElements = 10;

    struct Case
    {
        char const* name;
        std::string xml;
        NeskXMLProjectDataProvider::Limits limits;
    };
    // A file that is malformed, empty, too deep, over the element cap, or that declares a DOCTYPE
    // with an entity is refused with the same message.
    Case const cases[] = {
        {"not well formed", "<configuration><frames></configuration>", {}},
        {"empty", "", {}},
        {"1 000 000 deep", deep, {}},
        {"past the element cap", many, small},
        {"DOCTYPE", "<!DOCTYPE configuration [<!ENTITY a \"b\">]><configuration>&a;</configuration>", {}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Refusal(c.xml, c.limits), "Unable to parse xml file during import.");
    }
    // The same file passes under the default limits, so only the cap of 10 elements caused its
    // refusal above.
    EXPECT_NO_THROW(NeskXMLProjectDataProvider(many, NeskXMLProjectDataProvider::Limits{}));
}

TEST(NeskXMLProjectDataProvider, OtherFaultsOfTheFilePassOnUnchanged)
{
    ScopedTimeZone const zone("UTC");
    // These faults pass through as library exceptions. A missing configuration root gives a bad
    // path. A frame lacking frame_type, device_id or channels gives a JSON exception. A sweep
    // timestamp without a time part is out of range at construction.
    EXPECT_THROW(NeskXMLProjectDataProvider("<project/>"), boost::property_tree::ptree_bad_path);
    EXPECT_THROW(NeskXMLProjectDataProvider(File("<frame><device_id>0:1</device_id><channels/></frame>")), json::exception);
    EXPECT_THROW(NeskXMLProjectDataProvider(File("<frame><frame_type>a</frame_type><channels/></frame>")), json::exception);
    EXPECT_THROW(NeskXMLProjectDataProvider(File("<frame><frame_type>a</frame_type><device_id/></frame>")), json::exception);
    EXPECT_THROW(NeskXMLProjectDataProvider(File("", "", "<impedance_sweeps><impedance_sweep><timestamp>2019-05-14"
                                                         "</timestamp></impedance_sweep></impedance_sweeps>")),
                 std::out_of_range);

    NeskXMLProjectDataProvider const provider(
        File(Frame("0:1", "1"), Channel("1", "<last_calibrated>2019-02-30T00:00:00</last_calibrated>")));
    auto const devices = provider.GetDevices();
    // February 30 is refused only when the blob is built, because calibration dates are converted
    // when GetDeviceSettings is called, not at construction.
    EXPECT_THROW(provider.GetDeviceSettings(devices.at(0)), std::out_of_range);
}

// The file read in one pass gives what its property tree gave: the
// configuration written again, the project name, and the records. The first
// frame ("0:1") takes every channel with an "id", in file order; the other
// frames take none.
TEST(NeskXMLProjectDataProvider, ReadsTheFileAsThePropertyTreeReadsIt)
{
    ScopedTimeZone const zone("UTC");
    std::string const collector = "<frame><frame_type>nesk</frame_type><device_id>0:1</device_id><channels>";
    struct Case
    {
        char const* name;
        std::string xml;
    };
    Case const cases[] = {
        {"nothing but the root", "<configuration/>"},
        {"the root's attributes and text",
         "<configuration a='1' b='&amp;&quot;'>text<frames/><zones><zone/></zones></configuration>"},
        {"the root's attributes alone", "<configuration a='1'><frames/><channels/></configuration>"},
        {"kept elements",
         "<configuration><zones k=\"v\"><zone id='1'>  Main   zone <!-- c --> &amp; <![CDATA[ raw <x> ]]> "
         "<n>'q' \"d\" &lt;&gt;</n>tail</zone><zone>   </zone><zone>&#32;&#32;</zone><zone a=''/></zones>"
         "<?pi x?><ui_states><entry><k>v</k><k>w</k></entry></ui_states></configuration>"},
        {"sweeps",
         "<configuration><impedance_sweeps><impedance_sweep><timestamp>2019-05-14T10:22:33</timestamp>"
         "<timestamp>kept</timestamp><reals>1 2</reals></impedance_sweep><other><timestamp>kept</timestamp></other>"
         "<impedance_sweep><x/></impedance_sweep><impedance_sweep><timestamp>1970-01-01T00:00:01<a/></timestamp>"
         "</impedance_sweep></impedance_sweeps><impedance_sweeps><impedance_sweep><timestamp>kept</timestamp>"
         "</impedance_sweep></impedance_sweeps></configuration>"},
        {"settings",
         "<configuration><settings><other/><setting><name>n</name><project> Old  show </project>"
         "<project>second</project></setting><setting><project>third</project></setting></settings>"
         "<settings><setting><project>fourth</project></setting></settings></configuration>"},
        {"records",
         "<configuration><channels c='attributes'><channel><id>2</id><name a='b'><x>1</x></name></channel>"
         "<channel><id>1</id><id>3</id><mute/><n><![CDATA[<raw>]]></n></channel><channel/></channels>"
         "<frames>" + collector + "2 3 4</channels><label>L</label></frame>"
         "<frame><frame_type>nesk</frame_type><device_id>0:2</device_id><channels/><a><b><c/></b></a></frame>"
         "</frames><channels><channel><id>4</id></channel></channels></configuration>"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The reference reads the same XML through a property tree, and the provider's single-pass
        // output must match it field for field.
        auto const expected = NTALTesting::PropertyTreeReference::ReadOlderProject(c.xml);
        NeskXMLProjectDataProvider const provider(c.xml);
        EXPECT_EQ(LayerBlob(provider).at("configuration"), expected.configuration);
        EXPECT_EQ(provider.GetProjectInfo().name, expected.projectName);

        json records = json::object();
        for (json frame : expected.frames)
        {
            // The cases contain only frames "0:1" and "0:2", which give unique IDs "1" and "2".
            std::string const frameID = frame.at("device_id") == "0:1" ? "1" : "2";
            json channels = nullptr;
            for (json const& channel : expected.channels)
            {
                if (frameID == "1" && channel.contains("id"))
                {
                    channels.push_back(channel);
                }
            }
            frame["channels"] = channels;
            frame["unique_id"] = frameID;
            records[Common::TolvoIDGenerator::GenerateDeviceID(frameID).ToString()] = frame;
        }
        // No frames means an empty "ntal" text, matching the frameless case above.
        EXPECT_EQ(LayerBlob(provider).at("ntal"), records.empty() ? "" : records.dump());
    }
}

TEST(NeskXMLProjectDataProvider, RefusesRecordsPastTheSizeLimit)
{
    std::string const channel = Channel("1", "<label>" + std::string(100, 'x') + "</label>");
    // Each token copies the channel's roughly 120 bytes into the record. 10 tokens come to about
    // 1,200 bytes, under a 4,000-byte limit. 40 tokens come to about 4,800, which exceeds 4,000
    // but fits within 8,000.
    auto const refusesAt = [&](int tokens, std::size_t limit) {
        std::string text;
        for (int token = 0; token < tokens; ++token)
        {
            text += "1 ";
        }
        NeskXMLProjectDataProvider::Limits limits;
        limits.maxRecordBytes = limit;
        try
        {
            NeskXMLProjectDataProvider const provider(File(Frame("0:1", text), channel), limits);
            return false;
        }
        catch (Common::ProjectStoreRecallException const& error)
        {
            EXPECT_EQ(error.kind, Common::ProjectFailureKind::Malformed);
            EXPECT_EQ(error.message, "Imported project exceeds the size limit.");
            return true;
        }
    };
    // Each copy of the channel costs its ~120 bytes of text.
    EXPECT_FALSE(refusesAt(10, 4000));
    EXPECT_TRUE(refusesAt(40, 4000));
    EXPECT_FALSE(refusesAt(40, 8000));
}

TEST(ParseLocalTime, ReadsTheTextAsLocalTimeWithTodaysOffset)
{
    {
        ScopedTimeZone const zone("UTC");
        struct Case
        {
            char const* text;
            std::int64_t seconds;
        };
        // Accepted forms include '/' date separators, unpadded fields, a month name, a missing
        // seconds field and a fractional part. Dates before the epoch give negative seconds, and
        // 9999-12-31T23:59:59 UTC is 253402300799.
        Case const cases[] = {
            {"1970-01-01T00:00:00", 0},
            {"2019-05-14T10:22:33", 1557829353},
            {"2019-05-14T10:22:33.999", 1557829353}, // fractions cut off
            {"2019/5/14T10:22:33", 1557829353},
            {"2019-May-14T10:22", 1557829320},
            {"1969-12-31T23:59:59", -1},
            {"9999-12-31T23:59:59", 253402300799},
        };
        for (auto const& c : cases)
        {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(NTAL::ParseLocalTime(c.text), c.seconds);
        }
        // Refused forms: no time part, an empty time, month 13, a non-numeric date, letters in the
        // time, and empty text.
        for (char const* text : {"2019-05-14", "2019-05-14T", "2019-13-01T00:00:00", "xT00:00:00", "2019-05-14Tab", ""})
        {
            SCOPED_TRACE(text);
            EXPECT_ANY_THROW(NTAL::ParseLocalTime(text));
        }
        // Far out of the calendar: no overflow.
        EXPECT_NO_FATAL_FAILURE(NTAL::ParseLocalTime("9999-12-31T2147483647:59:59"));
        EXPECT_NO_FATAL_FAILURE(NTAL::ParseLocalTime("1400-01-01T-2147483647:59:59"));
    }
    {
        ScopedTimeZone const zone("XXX-3");
        EXPECT_EQ(NTAL::ParseLocalTime("1970-01-01T03:00:00"), 0);
    }
    {
        // Winter and summer dates alike take the offset in force now.
        ScopedTimeZone const zone("CET-1CEST,M3.5.0,M10.5.0/3");
        std::time_t const now = std::time(nullptr);
        std::tm local{};
        ASSERT_NE(::localtime_r(&now, &local), nullptr);
        // With daylight time in the zone, both dates take the offset in force at the current
        // moment, not their own. 1547460000 and 1563098400 are the two dates read as UTC, so
        // subtracting the current tm_gmtoff gives the expected local reading.
        EXPECT_EQ(NTAL::ParseLocalTime("2019-01-14T10:00:00"), 1547460000 - local.tm_gmtoff);
        EXPECT_EQ(NTAL::ParseLocalTime("2019-07-14T10:00:00"), 1563098400 - local.tm_gmtoff);
    }
}
} // namespace
