/*
 * Tests NTAL::DiffFrames, which appends one nine-member row to a JSON array for each writable
 * property that renders differently on a project frame and a device frame, along with the two
 * helpers it uses, RenderDiffValue and AppendDiffValues. The fakes keep two things apart: a
 * frame's or channel's whole document, and the `properties` object that marks which keys are
 * writable. Only keys in `properties` can make rows. A row holds the project frame's device_id,
 * "frame" or "channel", the key, the project's text, the device's text, two labels and two
 * trailing members: frame IDs for frame rows, channel names for channel rows.
 */
#include <NTAL/Adapter/FrameDiff.h>

#include <Fakes/NTALFrame.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Fakes::FakeNTALChannel;
using Fakes::FakeNTALFrame;
using nlohmann::json;

// `{}` is null: no properties.
json Members(json const& members)
{
    // An argument written `{}` arrives here as null. The result feeds `update`, which needs an
    // object, so null becomes an empty object.
    return members.is_null() ? json::object() : members;
}

// A channel whose document holds its writable properties, the document-only
// keys of `extra` and its number.
std::shared_ptr<FakeNTALChannel> Channel(std::string const& channelID, json properties, json extra = json::object())
{
    // Every channel gets the name "Out <number>", which channel rows carry as their last two
    // members. `extra` is applied after the properties, so a document-only key overrides a
    // property of the same name. Only `properties` is handed to the fake as the writable set.
    json document = {{"channel_id", channelID}, {"name", "Out " + channelID}, {"synced", true}};
    properties = Members(properties);
    document.update(properties);
    document.update(Members(extra));
    auto channel = std::make_shared<FakeNTALChannel>(channelID, document);
    channel->properties = std::move(properties);
    return channel;
}

// A frame named `name` whose document holds its writable properties, the
// document-only keys of `extra` and the frame keys the rows copy.
std::shared_ptr<FakeNTALFrame> Frame(std::string const& name, json properties = json::object(),
                                     std::vector<std::shared_ptr<NTAL::INTALChannel>> channels = {},
                                     json extra = json::object())
{
    // "Stage" gets ID 7 and any other name gets 42, so a frame row shows which side each ID was
    // taken from.
    json document = {{"device_id", "0000000A:0000000B"}, {"name", name}, {"id", name == "Stage" ? 7 : 42}};
    properties = Members(properties);
    document.update(properties);
    document.update(Members(extra));
    auto frame = std::make_shared<FakeNTALFrame>(document, std::move(channels));
    frame->properties = std::move(properties);
    return frame;
}

json Diff(FakeNTALFrame& project, FakeNTALFrame& device)
{
    json rows = json::array();
    NTAL::DiffFrames(rows, project, device);
    return rows;
}

TEST(FrameDiffTest, IdenticalFramesGiveNoRows)
{
    json const properties = {{"mute", false}, {"attenuation", 3.0}};
    auto project = Frame("Stage", {{"selected", true}}, {Channel("0", properties)});
    auto device = Frame("Stage", {{"selected", true}}, {Channel("0", properties)});
    EXPECT_EQ(Diff(*project, *device), json::array());
}

// A channel label is the frame name, " | " and the channel number plus one, so channel "0" becomes
// "Stage | 1". The project's values come before the device's throughout.
TEST(FrameDiffTest, AChannelMutedOnlyInTheProjectGivesOneRow)
{
    auto project = Frame("Stage", {}, {Channel("0", {{"mute", true}})});
    auto device = Frame("Amp", {}, {Channel("0", {{"mute", false}})});
    EXPECT_EQ(Diff(*project, *device),
              json::parse(R"([["0000000A:0000000B","channel","mute","Muted","Unmuted",)"
                          R"("Stage | 1","Amp | 1","Out 0","Out 0"]])"));
}

TEST(FrameDiffTest, FrameRowsCarryBothFramesNamesAndIDs)
{
    auto project = Frame("Stage", {{"zafo_mode", 1}});
    auto device = Frame("Amp", {{"zafo_mode", 0}});
    EXPECT_EQ(Diff(*project, *device),
              json::parse(R"([["0000000A:0000000B","frame","zafo_mode","Auto","Custom","Stage","Amp",7,42]])"));

    // A member a frame document lacks is null in the row.
    device->document.erase("id");
    // The row's first member comes from the project frame's device_id. Each missing key becomes
    // null without failing.
    project->document.erase("device_id");
    EXPECT_EQ(Diff(*project, *device),
              json::parse(R"([[null,"frame","zafo_mode","Auto","Custom","Stage","Amp",7,null]])"));
}

// A frame renders null while the device manager does not know its device:
// the pair is left out, as the lists leave such a frame out, and the job goes
// on with the other frames.
TEST(FrameDiffTest, AFrameThatRendersNullGivesNoRows)
{
    // Each side in turn gets a null document. The call must neither throw nor add a row for the
    // pair.
    for (bool const projectSide : {true, false})
    {
        SCOPED_TRACE(projectSide ? "the project's frame" : "the device's frame");
        auto project = Frame("Stage", {{"zafo_mode", 1}}, {Channel("0", {{"mute", true}})});
        auto device = Frame("Amp", {{"zafo_mode", 0}}, {Channel("0", {{"mute", false}})});
        (projectSide ? project : device)->document = nullptr;
        json rows = json::array();
        EXPECT_NO_THROW(NTAL::DiffFrames(rows, *project, *device));
        EXPECT_EQ(rows, json::array());
    }
}

TEST(FrameDiffTest, OnlyDifferencesOfWritablePropertiesThatShowMakeRows)
{
    struct Case
    {
        char const* name;
        json project;    // the channel's properties in the project
        json device;     // and on the amplifier
        json oldAndNew;  // the row's old and new texts; null for no row
    };
    // Floats render with six decimals, so 3.0000001 and 3.0000004 both give "3.000000" and no row.
    // A key missing on one side renders as "". For mute, any nonzero number is "Muted", so true
    // and 1 render alike and make no row.
    Case const cases[] = {
        {"float", {{"attenuation", 3.0}}, {{"attenuation", 3.25}}, {"3.000000", "3.250000"}},
        {"beyond the sixth decimal", {{"attenuation", 3.0000001}}, {{"attenuation", 3.0000004}}, nullptr},
        {"only on the amplifier", json::object(), {{"enabled_tones", true}}, {"", "On"}},
        {"only in the project", {{"enabled_tones", false}}, json::object(), {"Off", ""}},
        {"text", {{"name", "Left"}}, {{"name", "Right"}}, {"Left", "Right"}},
        {"integer", {{"position", -3}}, {{"position", 12u}}, {"-3", "12"}},
        {"mute as numbers", {{"mute", 7}}, {{"mute", 0}}, {"Muted", "Unmuted"}},
        {"mute alike as a boolean and a number", {{"mute", true}}, {{"mute", 1}}, nullptr},
    };
    for (auto const& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        auto project = Frame("Stage", {}, {Channel("0", entry.project)});
        auto device = Frame("Amp", {}, {Channel("0", entry.device)});
        json const rows = Diff(*project, *device);
        if (entry.oldAndNew.is_null())
        {
            EXPECT_EQ(rows, json::array());
            continue;
        }
        // The old text is at member 3 and the new text at member 4 of the nine.
        ASSERT_EQ(rows.size(), 1u) << rows;
        EXPECT_EQ(rows[0].size(), 9u);
        EXPECT_EQ(rows[0][3], entry.oldAndNew[0]);
        EXPECT_EQ(rows[0][4], entry.oldAndNew[1]);
    }
}

// The frames and channels differ in synced, gain and temperature_psm. All of these are
// document-only keys, so no row appears.
TEST(FrameDiffTest, DocumentOnlyKeysMakeNoRows)
{
    auto project = Frame("Stage", {}, {Channel("0", {}, {{"synced", true}, {"gain", 1.5}})}, {{"synced", true}});
    auto device = Frame("Stage", {}, {Channel("0", {}, {{"synced", false}, {"gain", 2.5}})},
                        {{"synced", false}, {"temperature_psm", 40}});
    EXPECT_EQ(Diff(*project, *device), json::array());
}

// The project has four channels and the device two, so only positions 0 and 1 are compared. That
// gives the frame row plus two channel rows. Channel "1" is labelled "Stage | 2".
TEST(FrameDiffTest, ChannelsArePairedByPositionAsFarAsBothFramesHaveThem)
{
    std::vector<std::shared_ptr<NTAL::INTALChannel>> projectChannels;
    std::vector<std::shared_ptr<NTAL::INTALChannel>> deviceChannels;
    for (char const* number : {"0", "1", "2", "3"})
    {
        projectChannels.push_back(Channel(number, {{"mute", true}}));
    }
    for (char const* number : {"0", "1"})
    {
        deviceChannels.push_back(Channel(number, {{"mute", false}}));
    }
    auto project = Frame("Stage", {{"selected", true}}, projectChannels);
    auto device = Frame("Amp", {{"selected", false}}, deviceChannels);
    json const rows = Diff(*project, *device);
    ASSERT_EQ(rows.size(), 3u) << rows;
    EXPECT_EQ(rows[0][1], "frame");
    EXPECT_EQ(rows[1][5], "Stage | 1");
    EXPECT_EQ(rows[2][5], "Stage | 2");
    EXPECT_EQ(rows[2][6], "Amp | 2");

    // The other way round too.
    EXPECT_EQ(Diff(*device, *project).size(), 3u);
}

// Channel number 2147483647 plus one gives 2147483648 in the label, so the addition does not wrap
// at 32 bits.
TEST(FrameDiffTest, TheChannelNumberInALabelNeverOverflows)
{
    auto project = Frame("Stage", {}, {Channel("2147483647", {{"mute", true}})});
    auto device = Frame("Amp", {}, {Channel("0", {{"mute", false}})});
    json const rows = Diff(*project, *device);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][5], "Stage | 2147483648");
    EXPECT_EQ(rows[0][6], "Amp | 1");
}

// The channel_id text is turned into a number: "x" throws invalid_argument, and "99999999999"
// throws std::out_of_range. A numeric channel_id is the library's type_error. A missing frame key
// is the library's out_of_range. The first three calls are meant to keep every frame key.
TEST(FrameDiffTest, AChannelRowWithoutItsKeysFails)
{
    auto const diffWith = [](json const& channelID, char const* frameKeyRemoved) {
        auto projectChannel = Channel("0", {{"mute", true}});
        projectChannel->document["channel_id"] = channelID;
        auto project = Frame("Stage", {}, {projectChannel});
        project->document.erase(frameKeyRemoved);
        auto device = Frame("Amp", {}, {Channel("0", {{"mute", false}})});
        return Diff(*project, *device);
    };
    EXPECT_THROW(diffWith("x", ""), std::invalid_argument);
    EXPECT_THROW(diffWith("99999999999", ""), std::out_of_range);
    EXPECT_THROW(diffWith(0, ""), json::type_error);
    EXPECT_THROW(diffWith("0", "device_id"), json::out_of_range);
    EXPECT_THROW(diffWith("0", "name"), json::out_of_range);

    // Without a difference no channel row is begun, and nothing fails.
    auto project = Frame("Stage", {}, {Channel("0", {{"mute", true}})});
    project->document.erase("device_id");
    auto device = Frame("Stage", {}, {Channel("0", {{"mute", true}})});
    EXPECT_EQ(Diff(*project, *device), json::array());
}

// Each input is a one-member object keyed by property name. zafo_mode 0 renders as "Custom" and
// any other number as "Auto". Other booleans render as "On" or "Off", integers as plain digits and
// strings as they are. Null, arrays and empty input render as "". The 1e20 text is that value as a
// single-precision float.
TEST(FrameDiffTest, RendersValuesForDisplay)
{
    struct Case
    {
        json property;
        char const* text;
    };
    Case const cases[] = {
        {{{"zafo_mode", 0}}, "Custom"},
        {{{"zafo_mode", 1}}, "Auto"},
        {{{"zafo_mode", 2u}}, "Auto"},
        {{{"mute", true}}, "Muted"},
        {{{"mute", false}}, "Unmuted"},
        {{{"mute", 0}}, "Unmuted"},
        {{{"attenuation", 1.5}}, "1.500000"},
        {{{"attenuation", -0.1}}, "-0.100000"},
        {{{"attenuation", 1e20}}, "100000002004087734272.000000"},
        {{{"attenuation", std::nan("")}}, "nan"},
        {{{"attenuation", -std::numeric_limits<double>::infinity()}}, "-inf"},
        {{{"selected", true}}, "On"},
        {{{"selected", false}}, "Off"},
        {{{"profile", -7}}, "-7"},
        {{{"profile", 65535u}}, "65535"},
        {{{"name", "Zwischenstück"}}, "Zwischenstück"},
        {{{"name", nullptr}}, ""},
        {{{"name", json::array({1})}}, ""},
        {json::object(), ""},
        {nullptr, ""},
        // Only the first member counts.
        {{{"a", 1}, {"mute", true}}, "1"},
    };
    for (auto const& entry : cases)
    {
        SCOPED_TRACE(entry.property.dump());
        EXPECT_EQ(NTAL::RenderDiffValue(entry.property), entry.text);
    }
}

// mute at 2^32, zafo_mode below -2^31 and profile at 2^31 all lie outside the signed 32-bit range.
// Like the string "yes" for mute, each throws the library's type_error.
TEST(FrameDiffTest, AnIntegerBeyondThe32BitRangeIsTheLibrarysTypeError)
{
    for (json const& property : {json{{"mute", 4294967296u}}, json{{"zafo_mode", -2147483649LL}},
                                 json{{"profile", 2147483648u}}, json{{"mute", "yes"}}})
    {
        SCOPED_TRACE(property.dump());
        EXPECT_THROW(NTAL::RenderDiffValue(property), json::type_error);
    }
}

// The texts are appended only when the op applies and the two sides' rendered values at "/x"
// differ. A replace needs the value on both sides, an add needs it on the device side, and a
// remove needs it on the project side. An add of "" against an absent project value renders ""
// twice and is refused.
TEST(FrameDiffTest, AcceptsADifferenceOnlyWhenItShows)
{
    struct Case
    {
        char const* op;
        json project;
        json device;
        json appended; // the texts appended; null when refused
    };
    json const on = {{"x", true}};
    Case const cases[] = {
        {"replace", on, {{"x", false}}, {"On", "Off"}},
        {"replace", on, on, nullptr},
        {"replace", nullptr, on, nullptr},
        {"replace", on, json::object(), nullptr},
        {"add", json::array(), on, {"", "On"}},
        {"add", on, nullptr, nullptr},
        {"remove", on, nullptr, {"On", ""}},
        {"remove", nullptr, on, nullptr},
        {"add", nullptr, json{{"x", ""}}, nullptr},
    };
    for (auto const& entry : cases)
    {
        SCOPED_TRACE(std::string(entry.op) + " " + entry.project.dump() + " " + entry.device.dump());
        // The row starts with a member of its own. This shows that the texts go after existing
        // members and that a refusal leaves the row untouched.
        json row = json::array({"start"});
        bool const accepted =
            NTAL::AppendDiffValues({{"op", entry.op}, {"path", "/x"}}, entry.project, entry.device, row);
        EXPECT_EQ(accepted, !entry.appended.is_null());
        json expected = json::array({"start"});
        if (accepted)
        {
            expected.insert(expected.end(), entry.appended.begin(), entry.appended.end());
        }
        EXPECT_EQ(row, expected);
    }
}
} // namespace
