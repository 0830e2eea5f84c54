// The texts of the adaptation layer's event stream, byte for byte, and how
// they reach the stream's sink.

#include <NTAL/Base/NTALEvent.h>

#include "EventTexts.h"

#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Events/NTALEventSink.h>
#include <NTAL/Events/NTALEventTexts.h>

#include <Fakes/EventHandler.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;
using NTAL::NTALEventsDocument;

using Testing::EventTexts;

// A stream text is a type prefix followed directly by compact JSON: application/json and an events
// array, each entry with obj for the data and path for type and id, its keys sorted so obj
// precedes path and id precedes mute. Errors use the application_error prefix; a property error is
// the message with the name in parentheses.
TEST(NTALEventTest, TextsAreExactlyWhatTheStreamSends)
{
    // A request status entry puts its id in obj and attr "status" in path; a UI state entry always
    // has path id "1"; bytes that are not valid UTF-8 are replaced, not rejected.
    struct Case
    {
        char const* what;
        std::string text;
        std::string expected;
    } const cases[] = {
        {"a key of channel 5",
         NTALEventsDocument().AddChannel("5", {{"mute", true}, {"id", "5"}}).GetText(),
         R"(application/json{"events":[{"obj":{"id":"5","mute":true},"path":{"id":"5","type":"channels"}}]})"},
        {"entries in the order added",
         NTALEventsDocument()
             .AddFrame("2", {{"id", "2"}, {"power", 1}})
             .AddRequestStatus("17", "done")
             .AddUiState({{"zoom", 3}})
             .GetText(),
         R"(application/json{"events":[{"obj":{"id":"2","power":1},"path":{"id":"2","type":"frames"}},)"
         R"({"obj":{"id":"17","status":"done"},"path":{"attr":"status","type":"requests"}},)"
         R"({"obj":{"zoom":3},"path":{"id":"1","type":"ui_states"}}]})"},
        {"no entries", NTALEventsDocument().GetText(), R"(application/json{"events":[]})"},
        {"non-ASCII text as it is",
         NTALEventsDocument().AddChannel("1", {{"label", "B\xC3\xBChne \xE2\x80\x93 links"}}).GetText(),
         "application/json{\"events\":[{\"obj\":{\"label\":\"B\xC3\xBChne \xE2\x80\x93 links\"},"
         "\"path\":{\"id\":\"1\",\"type\":\"channels\"}}]}"},
        {"bytes that are not UTF-8 replaced",
         NTALEventsDocument().AddFrame("1", {{"name", "Amp \xC3\x28"}}).GetText(),
         "application/json{\"events\":[{\"obj\":{\"name\":\"Amp \xEF\xBF\xBD(\"},"
         "\"path\":{\"id\":\"1\",\"type\":\"frames\"}}]}"},
        {"an object error",
         NTAL::MakeApplicationErrorText(NTAL::NTALChannelException("5", "Invalid frame while reading channel information.")),
         R"(application_error{"error":"Invalid frame while reading channel information."})"},
        {"an object error with odd bytes", NTAL::MakeApplicationErrorText(NTAL::NTALObjectException("x\xFF")),
         "application_error{\"error\":\"x\xEF\xBF\xBD\"}"},
        {"a property error",
         NTAL::MakePropertyErrorText(NTAL::NeskOcaPropertyException("mute", "This property does not exist.")),
         "This property does not exist.(mute)"},
        {"project states", std::string(NTAL::ProjectDirtyText) + NTAL::ProjectUpToDateText,
         "project_dirtyproject_up_to_date"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(NTALEventTest, AnEventCarriesItsTextAndAnEmptyName)
{
    // Only the text is set; the name stays empty.
    NTAL::NTALEvent const event("project_dirty");
    EXPECT_EQ(event.GetName(), "");
    EXPECT_EQ(event.GetText(), "project_dirty");
}

TEST(NTALEventTest, EventsReachALiveSinkOnly)
{
    // A live sink records the text as one event with an empty name.
    auto sink = std::make_shared<Fakes::RecordingHandler>();
    NTAL::SendEventText(sink, "project_dirty");
    EXPECT_THAT(EventTexts(*sink), ::testing::ElementsAre("project_dirty"));
    EXPECT_THAT(sink->Names(), ::testing::ElementsAre(""));

    // Only the weak pointer refers to the new sink, so it expires at once and sending to it does
    // nothing.
    std::weak_ptr<Common::IEventHandler> const gone = std::make_shared<Fakes::RecordingHandler>();
    NTAL::SendEventText(gone, "project_dirty");
    bool built = false;
    // The builder runs only for a live sink; with an expired or empty sink the flag stays false.
    NTAL::SendBuiltEvent(gone, [&] {
        built = true;
        return std::string("x");
    });
    NTAL::SendBuiltEvent({}, [&] {
        built = true;
        return std::string("x");
    });
    EXPECT_FALSE(built) << "nothing is built without a sink";
}

TEST(NTALEventTest, AFailureWhileBuildingBecomesItsErrorText)
{
    auto sink = std::make_shared<Fakes::RecordingHandler>();
    // A builder that returns sends its text; a property exception sends the property error text; a
    // frame exception sends application_error with its message only; any other exception reaches
    // the caller, and nothing is sent.
    NTAL::SendBuiltEvent(sink, [] { return NTALEventsDocument().AddFrame("1", {{"id", "1"}}).GetText(); });
    NTAL::SendBuiltEvent(sink, []() -> std::string {
        throw NTAL::NeskOcaPropertyException("gain", "Can not read gain value.");
    });
    NTAL::SendBuiltEvent(sink, []() -> std::string { throw NTAL::NTALFrameException("3", "Frame no longer exist"); });
    EXPECT_THROW(NTAL::SendBuiltEvent(sink, []() -> std::string { throw std::runtime_error("other"); }),
                 std::runtime_error);
    EXPECT_THAT(EventTexts(*sink), ::testing::ElementsAre(R"(application/json{"events":[{"obj":{"id":"1"},"path":{"id":"1","type":"frames"}}]})",
                                                     "Can not read gain value.(gain)",
                                                     R"(application_error{"error":"Frame no longer exist"})"));
}
} // namespace
