// The most heap reading and recalling one package holds at once, against the
// package's size: never more than 32 times its size and a few MiB, however
// its elements are laid out. The program replaces operator new to count.

#include <Testing/HeapPeak.h>

#include "ProjectFixture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace
{
using namespace ProjectFakes;

constexpr std::size_t kTimesThePackage = 32;
constexpr std::size_t kFewMiB = 4 * 1024 * 1024;
// Package, Header and its five fields, Dependencies, Components, Body,
// System and Devices.
constexpr std::size_t kFrameElements = 13;
constexpr std::size_t kMaxElements = Common::PackageReadLimits{}.maxElements;

std::string Repeated(std::string const& element, std::size_t count)
{
    std::string text;
    text.reserve(element.size() * count);
    for (std::size_t i = 0; i < count; ++i)
    {
        text += element;
    }
    return text;
}

// `count` elements named `name`, each with the attribute `key` set to its
// own number.
std::string Keyed(std::string const& name, std::string const& key, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
    {
        text += "<" + name + " " + key + "=\"" + std::to_string(i) + "\"/>";
    }
    return text;
}

std::string Devices(std::size_t count, std::size_t blobBytes)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
    {
        text += DeviceXML("Unsupported", DeviceIDFor("device-" + std::to_string(i)).ToString(),
                          B64(std::string(blobBytes, static_cast<char>('a' + i % 26))));
    }
    return text;
}

using ProjectMemory = ProjectFixture;

TEST_F(ProjectMemory, RecallHoldsAtMostThirtyTwoTimesThePackage)
{
    std::size_t const most = kMaxElements - kFrameElements;
    struct Case
    {
        char const* name;
        std::string package;
        int kind; // 0: recalled
    };
    Case const cases[] = {
        {"empty elements among the devices", PackageXML(HeaderXML(), "", Repeated("<a/>", most)), 0},
        {"empty devices", PackageXML(HeaderXML(), "", Repeated("<Device/>", most)), 1},
        {"elements among the devices, each with a key", PackageXML(HeaderXML(), "", Keyed("a", "deviceUUID", most)),
         0},
        {"elements among the components, each with a key", PackageXML(HeaderXML(), Keyed("a", "name", most), ""), 0},
        {"settings among the devices", PackageXML(HeaderXML(), "", Repeated("<a><Settings/></a>", most / 2)), 0},
        {"unknown elements in the body", PackageXML(HeaderXML(), "", "") + Repeated("<!---->", 1000) +
                                             "<!-- " + std::string(1 << 20, 'c') + " -->",
         0},
        {"empty elements past the limit", PackageXML(HeaderXML(), "", Repeated("<a/>", 2 * 1024 * 1024)), 1},
        {"devices with settings", PackageXML(HeaderXML(), "", Devices(2000, 300)), 0},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::HeapPeak const peak;
        int kind = 0;
        try
        {
            RecallText(c.package);
        }
        catch (Common::ProjectStoreRecallException const& e)
        {
            kind = KindNumber(e);
        }
        EXPECT_EQ(kind, c.kind);
        EXPECT_LE(peak.Bytes(), kTimesThePackage * c.package.size() + kFewMiB)
            << peak.Bytes() / c.package.size() << " bytes per byte of " << c.package.size();
    }
}
} // namespace
