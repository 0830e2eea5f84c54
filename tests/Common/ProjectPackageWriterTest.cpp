#include "ProjectPackage.h"

#include "PackagePropertyTreeReference.h"
#include "ProjectFixture.h"

#include <Common/TolvoXMLProjectDataProvider.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace ProjectFakes;
using Common::PackageComponent;
using Common::PackageContent;
using Common::PackageDevice;
using Common::TolvoXMLProjectDataProvider;

Common::DeviceID NumberedID(std::size_t number)
{
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zx", number);
    return Common::DeviceIDFromString(text);
}

Bytes RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes)
    {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

Bytes EveryByte()
{
    Bytes bytes;
    for (int value = 0; value < 256; ++value)
    {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

PackageContent WithHeader(std::string name, std::string description = "No description", std::string version = "0.0.0",
                      std::string owner = "Unset")
{
    PackageContent content;
    content.name = std::move(name);
    content.description = std::move(description);
    content.version = std::move(version);
    content.owner = std::move(owner);
    content.timestamp = kCreationTime;
    return content;
}

// What the package has held: the contents a project manager stores, each
// kind of text, list and blob.
std::vector<std::pair<std::string, PackageContent>> Representative()
{
    std::vector<std::pair<std::string, PackageContent>> cases;
    cases.emplace_back("the default project, nothing loaded", WithHeader("Untitled"));

    auto escapes = WithHeader("Rack <1> & \"A\" 'B'", "   ", "", " spaced ");
    escapes.components = {{"vell", ToBytes("{}")}, {"empty", {}}, {"every byte", EveryByte()}, {"  ", ToBytes("x")},
                          {"a&b<c>\"'", ToBytes("y")}, {"", ToBytes("no name")}};
    escapes.devices = {{"ModelA", NumberedID(1), ToBytes("blob-1")},
                       {"Model \"B\" & <C>", NumberedID(2), {}},
                       {"", NumberedID(3), ToBytes("1")},
                       {" ", NumberedID(4), ToBytes("12")}};
    cases.emplace_back("escapes, empty and spaces-only texts and blobs", std::move(escapes));

    auto text = WithHeader("Tour \u00e9t\u00e9\t& <2024> \U0001f3b8\nline", "tab\there", "1.0\n", "\u00fcber");
    text.components = {{"NTAdaptationLayer", ToBytes("{\"configuration\":\"<?xml?>\",\"version\":1}")}};
    cases.emplace_back("UTF-8, tabs and line feeds in texts", std::move(text));

    auto many = WithHeader("Many");
    for (std::size_t index = 0; index < 300; ++index)
    {
        many.components.push_back({"component " + std::to_string(index), RandomBytes(index, static_cast<unsigned>(index))});
        many.devices.push_back({"Model" + std::to_string(index % 7), NumberedID(index + 10),
                                RandomBytes(index % 5, static_cast<unsigned>(index + 1000))});
    }
    cases.emplace_back("300 components and devices of every padding", std::move(many));

    auto large = WithHeader("Large");
    large.components = {{"vell", RandomBytes(3 * 1024 * 1024 + 1, 7)}};
    large.devices = {{"ModelA", NumberedID(5), RandomBytes(1024 * 1024 + 2, 8)}};
    cases.emplace_back("MiB blobs", std::move(large));
    return cases;
}

// `text` with every carriage return as the reference that reads back as one.
std::string WithCarriageReturnReferences(std::string text)
{
    for (auto at = text.find('\r'); at != std::string::npos; at = text.find('\r', at))
    {
        text.replace(at, 1, "&#13;");
    }
    return text;
}

TEST(ProjectPackageWriter, WritesThePropertyTreesBytes)
{
    for (auto const& [name, content] : Representative())
    {
        SCOPED_TRACE(name);
        auto const bytes = Common::WriteProjectPackage(content);
        EXPECT_EQ(ToText(bytes), ProjectTesting::PackagePropertyTreeReference::WritePackage(content));
        EXPECT_EQ(bytes.capacity(), bytes.size()); // sized once, exactly
    }
}

// A reader makes a line feed of every carriage return (and of the pair
// before a line feed), so the writer sends them as references; nothing else
// of the bytes changes.
TEST(ProjectPackageWriter, CarriageReturnsGoAsReferencesAndNothingElseChanges)
{
    auto content = WithHeader("a\r\nb", "a\rb", "\r", "\r\n\r");
    content.components = {{"vell", ToBytes("{}")}};
    content.devices = {{"ModelA", NumberedID(1), ToBytes("blob\r\n")}};
    auto const written = ToText(Common::WriteProjectPackage(content));
    EXPECT_EQ(written,
              WithCarriageReturnReferences(ProjectTesting::PackagePropertyTreeReference::WritePackage(content)));
    EXPECT_NE(written.find("<Name>a&#13;\nb</Name><Description>a&#13;b</Description><Version>&#13;</Version>"
                           "<Owner>&#13;\n&#13;</Owner>"),
              std::string::npos)
        << written;
}

// Every text of the header, and every attribute value, reads back byte for
// byte: in an attribute value a reader also makes spaces of tabs and line
// feeds, so those go as references there too.
TEST(ProjectPackageWriter, EveryTextAndAttributeReadsBackByteForByte)
{
    std::string const texts[] = {"a\r\nb", "a\rb", "a\tb", "a\nb", "\r", "\r\n", " \r ", "   ", "\t\n\r", "<&>\"'"};
    for (auto const& text : texts)
    {
        SCOPED_TRACE(::testing::PrintToString(text));
        auto content = WithHeader(text, text, text, text);
        content.components = {{text, ToBytes("settings")}};
        content.devices = {{text, NumberedID(1), ToBytes("blob")}};
        TolvoXMLProjectDataProvider const provider(Common::WriteProjectPackage(content));
        auto const info = provider.GetProjectInfo();
        EXPECT_EQ(info.name, text);
        EXPECT_EQ(info.description, text);
        EXPECT_EQ(info.version, text);
        EXPECT_EQ(info.owner, text);
        EXPECT_EQ(provider.GetComponentNames(), std::vector<std::string>{text});
        EXPECT_EQ(ToText(provider.GetComponentSettings(text)), "settings");
        auto const devices = provider.GetDevices();
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].deviceTypeID, text);
    }
}

using ProjectNameRoundTrip = ProjectFixture;

// The name a client sets comes back from a store and a recall of what was
// stored as it was set, and the recalled project stores the same bytes.
TEST_F(ProjectNameRoundTrip, StoreAndRecallKeepTheNameByteForByte)
{
    std::string const names[] = {"a\r\nb", "a\rb", "a\tb", "a\nb"};
    for (auto const& name : names)
    {
        SCOPED_TRACE(::testing::PrintToString(name));
        manager->SetName(name);
        auto const stored = manager->Store();
        manager->SetName("Other");
        RecallText(ToText(stored));
        EXPECT_EQ(manager->GetName(), name);
        EXPECT_EQ(manager->Store(), stored);
    }
}
} // namespace
