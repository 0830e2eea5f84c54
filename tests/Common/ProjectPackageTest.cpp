/*
 * Tests writing a project to a package and reading packages back. The store tests compare the
 * manager's output with golden files under the source tree and check escaping, device order,
 * left-out expired components, how store failures map to exception kinds, and that timestamps are
 * written in UTC whatever the local zone. The reader tests drive TolvoXMLProjectDataProvider
 * alone: accepted root names, skipped comments and unknown elements, kind 1 failures for malformed
 * input, first-match lookups that walk children in order, strict base64, which DOCTYPE
 * declarations pass, and the depth and element-count limits.
 */
#include <Common/TolvoXMLProjectDataProvider.h>

#include "ProjectFixture.h"

#include <Common/ExtensionException.h>
#include <Common/IExtension.h>
#include <Common/ProjectStoreRecallException.h>
#include <Logger/Base64.h>
#include <Testing/ScopedTimeZone.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace ProjectFakes;
using Common::ProjectStoreRecallException;
using Common::TolvoXMLProjectDataProvider;
using Strings = std::vector<std::string>;

std::string Golden(std::string const& name)
{
    // Binary mode keeps the golden file's bytes, line endings included, exactly as stored, because
    // the store output is compared byte for byte.
    std::ifstream file(std::string(TOLVO_SOURCE_DIR) + "/tests/data/Common/" + name, std::ios::binary);
    // A missing file fails the test, but reading still goes on and yields an empty string, so the
    // later comparison fails as well.
    EXPECT_TRUE(file) << name;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Replaces the first `from` in `text` with `to`.
std::string Replace(std::string text, std::string const& from, std::string const& to)
{
    auto const pos = text.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    // When `from` is absent the test is already marked failed and the text comes back unchanged,
    // rather than replace being called with npos.
    return pos == std::string::npos ? text : text.replace(pos, from.size(), to);
}

using Testing::ScopedTimeZone;

using ProjectStore = ProjectFixture;

TEST_F(ProjectStore, DefaultProjectWithOneComponent)
{
    manager->GetComponent("vell");
    // Loaded casts the loader's live component, so it is valid only after GetComponent has made
    // one.
    Loaded<FakeDeviceComponent>(vell).settings = "{}";
    EXPECT_EQ(ToText(manager->Store()), Golden("ProjectPackageDefault.xml"));
}

TEST_F(ProjectStore, EscapesTextEmptyElementsAndDevicesInManagerOrder)
{
    manager->SetName("Rack <1> & \"A\"");
    manager->GetComponent("DeviceLayerImpl");
    manager->GetComponent("vell");
    Loaded<FakeDeviceComponent>(vell).settings = "{}";
    // Devices are added as ModelB, an unmanaged Other, then ModelA: the expected file keeps this
    // order rather than sorting by type, and leaves out the unmanaged device.
    deviceLayer.AddDevice("ModelB", "frame-2", "blob-2");
    deviceLayer.AddDevice("Other", "frame-3", "not stored", false);
    deviceLayer.AddDevice("ModelA", "frame-1", "blob-1");

    auto expected = Golden("ProjectPackageDevices.xml");
    // The golden file holds placeholders because device IDs derive from the names given to
    // AddDevice; DeviceIDFor computes the same ID for "frame-2" and "frame-1".
    expected = Replace(expected, "@frame-2@", DeviceIDFor("frame-2").ToString());
    expected = Replace(expected, "@frame-1@", DeviceIDFor("frame-1").ToString());
    EXPECT_EQ(ToText(manager->Store()), expected);
}

TEST_F(ProjectStore, NothingLoadedGivesEmptyElementTags)
{
    // An empty name is written as the self-closing <Name/>, the same form used for the empty
    // Components and Devices lists below.
    manager->SetName("");
    auto const text = ToText(manager->Store());
    EXPECT_NE(text.find("<Header><Name/><Description>No description</Description>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Dependencies><Components/></Dependencies><Body><System><Devices/></System></Body>"),
              std::string::npos)
        << text;
    // The document ends right after its last closing tag, with no trailing newline.
    EXPECT_EQ(text.back(), '>');
}

TEST_F(ProjectStore, ExpiredComponentIsLeftOutAndForgotten)
{
    manager->GetComponent("ntal");
    manager->GetComponent("vell");
    // Resetting the loader's pointer expires the manager's weak reference without any Unload call;
    // the store skips that component and also drops it from the names list.
    vell->component.reset(); // expires without an unload
    auto const text = ToText(manager->Store());
    EXPECT_NE(text.find("<Component name=\"ntal\">"), std::string::npos);
    EXPECT_EQ(text.find("vell"), std::string::npos);
    EXPECT_EQ(manager->GetComponentNames(), (Strings{"ntal"}));
}

TEST_F(ProjectStore, FailuresBecomeProjectExceptions)
{
    auto const device = deviceLayer.AddDevice("ModelA", "frame-1", "blob-1");
    // GetDevice then reports the managed device as gone, and the store turns this into kind 3 with
    // the device layer's text after "Device missing.".
    deviceLayer.vanish.insert(device->GetDeviceID());
    try
    {
        manager->Store();
        ADD_FAILURE() << "no exception";
    }
    catch (ProjectStoreRecallException const& e)
    {
        EXPECT_EQ(KindNumber(e), 3);
        EXPECT_EQ(e.message, "Device missing. Device not found.");
    }
    deviceLayer.vanish.clear();

    manager->GetComponent("vell");
    // An ExtensionException from a component's settings becomes kind 2, carrying the component's
    // own message unchanged.
    hooks->onStoreSettings = [] { throw Common::ExtensionException("settings unavailable"); };
    try
    {
        manager->Store();
        ADD_FAILURE() << "no exception";
    }
    catch (ProjectStoreRecallException const& e)
    {
        EXPECT_EQ(KindNumber(e), 2);
        EXPECT_EQ(e.message, "settings unavailable");
    }
    // ExtensionInitializationException is not translated: it reaches the caller as it was thrown.
    hooks->onStoreSettings = [] { throw Common::IExtension::ExtensionInitializationException("passes"); };
    EXPECT_THROW(manager->Store(), Common::IExtension::ExtensionInitializationException);

    // The mutexes were released: the next store runs.
    hooks->onStoreSettings = nullptr;
    EXPECT_NO_THROW(manager->Store());
}

TEST_F(ProjectStore, StoredPackageReadsBackUnchanged)
{
    manager->SetName("A<B & 'C'> \"D\"");
    manager->GetComponent("vell");
    manager->GetComponent("ntal");
    // The settings hold a NUL and a 0xff byte, nine bytes in all, so the round trip shows that
    // settings pass through base64 untouched by text handling.
    Loaded<FakeDeviceComponent>(vell).settings = std::string("\0\xff binary", 9);
    // The device blob holds "&" and "<", which must come back unescaped from the device settings.
    auto const device = deviceLayer.AddDevice("ModelA", "frame-1", "blob & <1>");

    TolvoXMLProjectDataProvider const provider(manager->Store());
    auto const info = provider.GetProjectInfo();
    EXPECT_EQ(info.name, "A<B & 'C'> \"D\"");
    EXPECT_EQ(info.description, "No description");
    EXPECT_EQ(info.owner, "Unset");
    EXPECT_EQ(info.version, "0.0.0");
    // The stored timestamp is the fixture clock's 1709647629 seconds formatted in UTC with a
    // "+0000" offset.
    EXPECT_EQ(info.timestamp, "2024-03-05T14:07:09+0000");
    EXPECT_EQ(provider.GetComponentNames(), (Strings{"vell", "ntal"}));
    EXPECT_EQ(ToText(provider.GetComponentSettings("vell")), std::string("\0\xff binary", 9));
    EXPECT_TRUE(provider.GetComponentSettings("ntal").empty());
    auto const devices = provider.GetDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].deviceTypeID, "ModelA");
    EXPECT_EQ(devices[0].deviceID, device->GetDeviceID());
    EXPECT_EQ(ToText(provider.GetDeviceSettings(devices[0])), "blob & <1>");
}

TEST_F(ProjectStore, TimestampIgnoresTheLocalTimeZone)
{
    // A POSIX zone five and a half hours ahead of UTC; if the store used local time, the hour
    // would be 19:37.
    ScopedTimeZone zone("IST-5:30");
    auto const stored = ToText(manager->Store());
    EXPECT_NE(stored.find("<Timestamp>2024-03-05T14:07:09+0000</Timestamp>"), std::string::npos);

    struct Case
    {
        char const* text;
        std::int64_t seconds;
    };
    // Each text names the same instant in a different offset: 19:37:09 at +0530 and 09:07:09 at
    // -0500 are both 14:07:09 UTC, which is kCreationTime. 1709251199 is one second before
    // 2024-03-01 00:00:00 UTC, and checks leap-day handling.
    Case const cases[] = {
        {"2024-03-05T14:07:09+0000", kCreationTime},
        {"2024-03-05T19:37:09+0530", kCreationTime},
        {"2024-03-05T09:07:09-0500", kCreationTime},
        {"1970-01-01T00:00:00+0000", 0},
        {"2024-02-29T23:59:59+0000", 1709251199},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.text);
        RecallText(PackageXML(HeaderXML("Zone", c.text), "", ""));
        EXPECT_EQ(manager->GetTimestamp(), c.seconds);
        TolvoXMLProjectDataProvider const back(manager->Store());
        // Storing always writes UTC, so texts with another offset come back as the "+0000" form;
        // the rest were already "+0000" and come back as given.
        if (c.seconds == kCreationTime)
        {
            EXPECT_EQ(back.GetProjectInfo().timestamp, "2024-03-05T14:07:09+0000");
        }
        else
        {
            EXPECT_EQ(back.GetProjectInfo().timestamp, c.text);
        }
    }
}

TEST_F(ProjectStore, UnreadableTimestampTakesTheCurrentTime)
{
    // Each text fails a different way: it is empty, uses a space instead of "T", gives February 30
    // or hour 24, ends in "Z", or puts a colon in the offset.
    char const* const texts[] = {"", "2024-03-05 14:07:09+0000", "2024-02-30T00:00:00+0000", "2024-03-05T24:00:00+0000",
                                 "2024-03-05T14:07:09Z", "2024-03-05T14:07:09+00:00"};
    for (auto const* text : texts)
    {
        SCOPED_TRACE(text);
        // A readable timestamp is recalled first, 946684800 being 2000-01-01 00:00:00 UTC, so that
        // the next recall visibly replaces it with the clock's value instead of leaving it alone.
        RecallText(PackageXML(HeaderXML("Zone", "2000-01-01T00:00:00+0000"), "", ""));
        ASSERT_EQ(manager->GetTimestamp(), 946684800);
        RecallText(PackageXML(HeaderXML("Zone", text), "", ""));
        EXPECT_EQ(manager->GetTimestamp(), kCreationTime);
    }
}

// The reader on its own.

TEST(ProjectPackageReader, OlderRootAndMissingSectionsMeanNone)
{
    // The older root name "TolvoPackage" is read like "Package".
    TolvoXMLProjectDataProvider const older(PackageXML(HeaderXML(), ComponentXML("vell", "e30="), "", "TolvoPackage"));
    EXPECT_EQ(older.GetProjectInfo().name, "Recalled");
    EXPECT_EQ(older.GetComponentNames(), (Strings{"vell"}));

    // Missing Dependencies, Components, Body, System or Devices elements give empty lists rather
    // than failures.
    TolvoXMLProjectDataProvider const bare("<Package>" + HeaderXML() + "</Package>");
    EXPECT_TRUE(bare.GetComponentNames().empty());
    EXPECT_TRUE(bare.GetDevices().empty());

    TolvoXMLProjectDataProvider const noDevices("<Package>" + HeaderXML() +
                                                "<Dependencies/><Body><System/></Body></Package>");
    EXPECT_TRUE(noDevices.GetComponentNames().empty());
    EXPECT_TRUE(noDevices.GetDevices().empty());
}

TEST(ProjectPackageReader, CommentsAndUnknownElementsAreSkipped)
{
    auto const uuid = DeviceIDFor("frame-1").ToString();
    // The package mixes a declaration, comments before and inside the root, unknown attributes,
    // whitespace text and elements that are neither Component nor Device.
    TolvoXMLProjectDataProvider const provider(
        "<?xml version=\"1.0\"?>\n<!-- saved --><Package a=\"1\">\n  " + HeaderXML() +
        "\n  <Dependencies><Components x=\"y\"><!-- first -->" + ComponentXML("vell", "e30=") +
        "<Extra name=\"extra\"><Settings encoding=\"base64\">eA==</Settings></Extra></Components></Dependencies>"
        "<Body><System><Devices><!-- d -->" +
        DeviceXML("ModelA", uuid, "YQ==") + "<Note/></Devices></System></Body></Package>");
    // Only Component elements give names, so "extra" is not listed even though its settings can be
    // looked up.
    EXPECT_EQ(provider.GetComponentNames(), (Strings{"vell"}));
    EXPECT_EQ(ToText(provider.GetComponentSettings("vell")), "{}");
    // Settings are looked up among every child element, whatever its name.
    EXPECT_EQ(ToText(provider.GetComponentSettings("extra")), "x");
    auto const devices = provider.GetDevices();
    ASSERT_EQ(devices.size(), 1u);
    // The <Note/> after the device has no deviceUUID, yet GetDevices skips it.
    EXPECT_EQ(ToText(provider.GetDeviceSettings(devices[0])), "a");
}

TEST(ProjectPackageReader, MalformedPackagesAreKind1)
{
    auto const uuid = DeviceIDFor("frame-1").ToString();
    // A device that appears in none of the packages below, for the "unknown device" case.
    auto const unknown = Common::ProjectDeviceEntry{"ModelA", DeviceIDFor("frame-9")};
    struct Case
    {
        std::string name;
        std::string text;
        std::function<void(TolvoXMLProjectDataProvider const&)> read;
        std::string message; // empty: any text
    };
    auto const components = [](TolvoXMLProjectDataProvider const& p) {
        for (auto const& name : p.GetComponentNames())
        {
            p.GetComponentSettings(name);
        }
    };
    auto const devices = [](TolvoXMLProjectDataProvider const& p) {
        for (auto const& entry : p.GetDevices())
        {
            p.GetDeviceSettings(entry);
        }
    };
    // A case with no read step must already be refused by the constructor. The others pass
    // construction and fail only in the call that reads the faulty part.
    Case const cases[] = {
        {"not XML", "<Package><Header>", nullptr, ""},
        {"no XML at all", "", nullptr, ""},
        {"no root", "<Other>" + HeaderXML() + "</Other>", nullptr, "No such node (TolvoPackage)"},
        {"no header", PackageXML("", "", ""), nullptr, "No such node (Header)"},
        {"header without owner", "<Package><Header><Name/><Description/><Version/><Timestamp/></Header></Package>",
         [](auto const& p) { p.GetProjectInfo(); }, "No such node (Owner)"},
        {"component without name", PackageXML(HeaderXML(), "<Component><Settings encoding=\"base64\"/></Component>", ""),
         [](auto const& p) { p.GetComponentNames(); }, ""},
        {"component without settings", PackageXML(HeaderXML(), "<Component name=\"vell\"/>", ""), components,
         "No such node (Settings)"},
        {"settings without encoding", PackageXML(HeaderXML(), "<Component name=\"vell\"><Settings>e30=</Settings></Component>", ""),
         components, ""},
        {"hex encoding", PackageXML(HeaderXML(), ComponentXML("vell", "7b7d", "hex"), ""), components,
         "Unknown binary encoding"},
        {"encoding in capitals", PackageXML(HeaderXML(), ComponentXML("vell", "e30=", "BASE64"), ""), components,
         "Unknown binary encoding"},
        {"unknown component", PackageXML(HeaderXML(), "", ""),
         [](auto const& p) { p.GetComponentSettings("vell"); }, "Component settings not available for 'vell'."},
        {"bad UUID", PackageXML(HeaderXML(), "", DeviceXML("ModelA", "not-a-uuid", "YQ==")), devices, "Invalid UUID"},
        {"device without UUID", PackageXML(HeaderXML(), "", "<Device deviceTypeID=\"ModelA\"/>"), devices, ""},
        {"device without type", PackageXML(HeaderXML(), "", "<Device deviceUUID=\"" + uuid + "\"/>"), devices, ""},
        {"device without settings",
         PackageXML(HeaderXML(), "", "<Device deviceTypeID=\"ModelA\" deviceUUID=\"" + uuid + "\"/>"), devices,
         "No such node (Settings)"},
        {"unknown device", PackageXML(HeaderXML(), "", ""), [&](auto const& p) { p.GetDeviceSettings(unknown); },
         "Device settings not available for [" + unknown.deviceID.ToString() + "]."},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            TolvoXMLProjectDataProvider const provider(c.text);
            // If the constructor accepted a case meant to fail there, this assertion ends the
            // whole test, not only this case.
            ASSERT_TRUE(c.read) << "constructor accepted it";
            c.read(provider);
            ADD_FAILURE() << "no exception";
        }
        catch (ProjectStoreRecallException const& e)
        {
            // Every case must fail with kind 1 only, whether it failed while parsing, in the
            // header, in a component or in a device.
            EXPECT_EQ(KindNumber(e), 1);
            if (c.message.empty())
            {
                EXPECT_FALSE(e.message.empty());
            }
            else
            {
                EXPECT_EQ(e.message, c.message);
            }
        }
    }
}

TEST(ProjectPackageReader, TextIsTheElementsOwnAndTheFirstOfANameCounts)
{
    // The Name holds a child element, CDATA and character references; a second Description, a
    // second Header and a second Components follow their first.
    TolvoXMLProjectDataProvider const provider(
        "<Package><Header><Name> a<b>not this</b>c<![CDATA[<d>]]>&#13;&#x41; </Name><Description>one</Description>"
        "<Description>two</Description><Version/><Owner>o</Owner><Timestamp>t</Timestamp></Header>"
        "<Header><Name>second header</Name></Header>"
        "<Dependencies><Components>" +
        ComponentXML("vell", "e30=") + "</Components><Components>" + ComponentXML("ntal", "e30=") +
        "</Components></Dependencies></Package>");
    auto const info = provider.GetProjectInfo();
    // Only the Name's own text nodes count, in order: " a", "c", the CDATA "<d>", &#13; as a
    // carriage return, &#x41; as "A", and " ". The text inside <b> is left out.
    EXPECT_EQ(info.name, " ac<d>\rA ");
    EXPECT_EQ(info.description, "one");
    EXPECT_EQ(info.version, "");
    EXPECT_EQ(provider.GetComponentNames(), (Strings{"vell"}));
}

TEST(ProjectPackageReader, LookupsWalkTheChildrenInOrder)
{
    auto const first = DeviceIDFor("frame-1");
    auto const second = DeviceIDFor("frame-2");
    auto const device = [](Common::DeviceID const& id, std::string const& text) {
        return DeviceXML("ModelA", id.ToString(), B64(text));
    };
    struct Case
    {
        char const* name;
        std::string components;
        std::string devices;
        std::string vell;   // settings of "vell", or the failure text
        std::string second; // settings of the second device, or the failure text
    };
    // The lookup reads each child's key in turn and stops at the first match. So a second equal
    // key is never seen, a keyless child after the match is never reached, and a keyless child
    // before it fails with "No such node". Keys match only in the same case, and a UUID written in
    // capitals does not match either.
    Case const cases[] = {
        {"the first of two equal keys", ComponentXML("vell", B64("1")) + ComponentXML("vell", B64("2")),
         device(second, "1") + device(second, "2"), "1", "1"},
        {"a child without its key after the match", ComponentXML("vell", B64("1")) + "<Extra/>",
         device(second, "1") + "<Note/>", "1", "1"},
        {"a child without its key before the match", "<Extra/>" + ComponentXML("vell", B64("1")),
         "<Note/>" + device(second, "1"), "No such node (name)", "No such node (deviceUUID)"},
        {"a key in another case", ComponentXML("Vell", B64("1")),
         DeviceXML("ModelA", [&] {
             auto text = second.ToString();
             std::transform(text.begin(), text.end(), text.begin(), ::toupper);
             return text;
         }(), B64("1")),
         "Component settings not available for 'vell'.",
         "Device settings not available for [" + second.ToString() + "]."},
        {"no match among others", ComponentXML("ntal", B64("1")), device(first, "1"),
         "Component settings not available for 'vell'.",
         "Device settings not available for [" + second.ToString() + "]."},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        TolvoXMLProjectDataProvider const provider(PackageXML(HeaderXML(), c.components, c.devices));
        // The helper returns the settings as text on success, or the message of a kind 1 failure,
        // so one expected string covers both outcomes.
        auto const read = [](auto function) {
            try
            {
                return ToText(function());
            }
            catch (ProjectStoreRecallException const& e)
            {
                EXPECT_EQ(KindNumber(e), 1);
                return e.message;
            }
        };
        EXPECT_EQ(read([&] { return provider.GetComponentSettings("vell"); }), c.vell);
        EXPECT_EQ(read([&] { return provider.GetDeviceSettings(Common::ProjectDeviceEntry{"ModelA", second}); }),
                  c.second);
    }
}

TEST(ProjectPackageReader, Base64IsDecodedAsItStands)
{
    // Padding alone, a leading space, a trailing newline, an inner space and missing padding each
    // throw Base64Exception itself. The decoder accepts only the exact text, and this exception is
    // not wrapped in a project exception.
    char const* const texts[] = {"====", " e30=", "e30=\n", "e3 0", "e30"};
    for (auto const* text : texts)
    {
        SCOPED_TRACE(text);
        TolvoXMLProjectDataProvider const provider(PackageXML(HeaderXML(), ComponentXML("vell", text), ""));
        EXPECT_THROW(provider.GetComponentSettings("vell"), Serialization::Base64Exception);
    }
}
} // namespace

namespace
{
// What the reader says of a package it refuses; kind NotImplemented (0) when
// it accepts it.
ProjectStoreRecallException Refusal(std::string const& text, Common::PackageReadLimits limits = {})
{
    try
    {
        TolvoXMLProjectDataProvider const provider(text, limits);
        // Kind 0 marks acceptance, so callers can test KindNumber for 0 or compare the message
        // with the expected refusal.
        return ProjectStoreRecallException(Common::ProjectFailureKind::NotImplemented, "accepted");
    }
    catch (ProjectStoreRecallException const& e)
    {
        return e;
    }
}

// A DOCTYPE that can neither declare an entity nor name anything outside the
// document is read past and changes nothing: an attribute default of its
// internal subset does not reach the reader. Everything else is refused.
TEST(ProjectPackageReader, OnlyADoctypeWithoutEntitiesOrIdentifiersIsRead)
{
    std::string const settings = "<Settings>" + B64("{}") + "</Settings>";
    // The Settings element deliberately has no encoding attribute: if an ATTLIST default from the
    // DOCTYPE were applied, the lookup would decode the settings instead of failing.
    std::string const package =
        "<Package>" + HeaderXML() + "<Dependencies><Components><Component name=\"vell\">" + settings +
        "</Component></Components></Dependencies></Package>";
    std::string const doctype = "DOCTYPE declarations are not allowed.";
    struct Case
    {
        char const* name;
        std::string prologue;
        std::string refusal; // empty: read
    };
    Case const cases[] = {
        {"bare", "<!DOCTYPE Package>", ""},
        {"empty internal subset", "<!DOCTYPE Package [ ]>", ""},
        {"element declarations only", "<!DOCTYPE Package [ <!ELEMENT Package ANY> ]>", ""},
        {"an attribute default", "<!DOCTYPE Package [ <!ATTLIST Settings encoding CDATA \"base64\"> ]>", ""},
        {"comment and instruction inside", "<!DOCTYPE Package [ <!-- c --> <?p x?> ]>", ""},
        {"general entity", "<!DOCTYPE Package [ <!ENTITY e \"x\"> ]>", doctype},
        {"parameter entity", "<!DOCTYPE Package [ <!ENTITY % p \"\"> ]>", doctype},
        {"unparsed entity", "<!DOCTYPE Package [ <!NOTATION n SYSTEM \"n\"> <!ENTITY u SYSTEM \"u\" NDATA n> ]>",
         doctype},
        {"notation", "<!DOCTYPE Package [ <!NOTATION n PUBLIC \"-//n\"> ]>", doctype},
        {"system identifier", "<!DOCTYPE Package SYSTEM \"package.dtd\">", doctype},
        {"public identifier", "<!DOCTYPE Package PUBLIC \"-//p\" \"package.dtd\">", doctype},
        {"undeclared parameter entity", "<!DOCTYPE Package [ %p; ]>", ""},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            TolvoXMLProjectDataProvider const provider(c.prologue + package);
            // A case that should have been refused but was read fails here, showing the refusal
            // text it expected.
            EXPECT_EQ(c.refusal, "");
            // The default did not apply: the Settings element has no encoding.
            try
            {
                provider.GetComponentSettings("vell");
                ADD_FAILURE() << "an encoding was applied";
            }
            catch (ProjectStoreRecallException const& e)
            {
                // Reaching this message for every case that was read proves that no attribute
                // default was applied.
                EXPECT_EQ(e.message, "No such node (encoding)");
            }
        }
        catch (ProjectStoreRecallException const& e)
        {
            EXPECT_EQ(KindNumber(e), 1);
            EXPECT_EQ(e.message, c.refusal);
        }
    }
    // Behind a parameter entity that might be declared outside, an unknown
    // entity is no longer an error to the parser: it is refused all the same.
    EXPECT_EQ(Refusal("<!DOCTYPE Package [ %p; ]><Package>" + HeaderXML("&x;") + "</Package>").message, doctype);
    // Without a DOCTYPE the parser itself refuses the unknown entity and gives its position:
    // "<Package><Header><Name>" is 23 characters, so "&x;" starts at column 24.
    EXPECT_EQ(Refusal("<Package>" + HeaderXML("&x;") + "</Package>").message, "undefined entity at line 1, column 24");
}

TEST(ProjectPackageReader, LimitsHoldUpToTheirBound)
{
    // Package and Body are two levels of their own; with the header they are
    // eight elements.
    std::size_t const others = 8;
    // Package and Body add two levels to the 62 nested elements, which gives 64, exactly the
    // default bound; 63 gives 65, which is refused.
    EXPECT_EQ(KindNumber(Refusal(NestedPackage(62))), 0);
    // The opening text hides "/>" in an attribute value, "</b>" in a comment and "</c>" in a
    // processing instruction; none of them counts as a tag, so the depth stays at 64.
    EXPECT_EQ(KindNumber(Refusal(NestedPackage(62, "<a x=\"/>\"><!-- </b> --><?p </c> ?>"))), 0);
    EXPECT_EQ(Refusal(NestedPackage(63)).message, "XML nesting deeper than 64 levels.");
    // The 8 frame elements plus 99992 siblings make exactly 100000 elements, which is accepted;
    // one more sibling is refused.
    EXPECT_EQ(KindNumber(Refusal(SiblingsPackage(100000 - others))), 0);
    EXPECT_EQ(Refusal(SiblingsPackage(100000 - others + 1)).message, "XML with more than 100000 elements.");

    // Both are settings.
    Common::PackageReadLimits const tight{.maxDepth = 10, .maxElements = 20};
    // With the tight limits, 8 nested elements plus Package and Body reach the depth of 10, and 8
    // plus the frame's 8 make 16 elements, under 20. Nine nested elements give a depth of 11,
    // which is refused.
    EXPECT_EQ(KindNumber(Refusal(NestedPackage(8), tight)), 0);
    EXPECT_EQ(Refusal(NestedPackage(9), tight).message, "XML nesting deeper than 10 levels.");
    // 12 siblings plus the 8 frame elements make exactly 20 elements, which is accepted; 13
    // siblings make 21, which is refused.
    EXPECT_EQ(KindNumber(Refusal(SiblingsPackage(20 - others), tight)), 0);
    EXPECT_EQ(Refusal(SiblingsPackage(20 - others + 1), tight).message, "XML with more than 20 elements.");
}
} // namespace
