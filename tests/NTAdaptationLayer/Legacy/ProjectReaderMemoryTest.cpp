// The older project reader in a program that counts its heap: reading a
// file and every part of the project it gives takes at most 32 bytes of heap
// per byte of the file, whatever its shape and size, also when the file is
// refused; and its bound on converted records.

#include <NTAL/Legacy/NeskXMLProjectDataProvider.h>

#include "ProjectReaderFiles.h"

#include <Logger/SeverityLogger.h>
#include <Testing/HeapPeak.h>
#include <Testing/LargeXML.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace
{
using namespace NTALTesting::ProjectReaderFiles;

TEST(NeskXMLProjectDataProviderMemory, RefusesASizeBombBeforeItExpands)
{
    // One channel of about 1 KiB, named 100 000 times: about 100 MiB once
    // converted, from a file of about 200 KiB.
    std::string tokens;
    for (int token = 0; token < 100000; ++token)
    {
        tokens += "1 ";
    }
    std::string const bomb = File(Frame("0:1", tokens), Channel("1", "<label>" + std::string(1000, 'x') + "</label>"));

    Testing::HeapPeak const peak;
    EXPECT_EQ(Refusal(bomb), "Imported project exceeds the size limit.");
    EXPECT_LT(peak.Bytes(), std::size_t{16} * 1024 * 1024);

    // The next file is read as usual.
    EXPECT_EQ(Refusal(File(Frame("0:1", "1 1 1"), Channel("1", ""))), "accepted");
}

constexpr std::size_t kReaderBytesPerByte = 32;

// Every part a recall reads.
void ReadEveryPart(NTAL::NeskXMLProjectDataProvider const& provider)
{
    provider.GetProjectInfo();
    for (auto const& name : provider.GetComponentNames())
    {
        provider.GetComponentSettings(name);
    }
    for (auto const& entry : provider.GetDevices())
    {
        provider.GetDeviceSettings(entry);
    }
}

TEST(NeskXMLProjectDataProviderMemory, ReadingTakesAtMost32BytesPerByte)
{
    // A load logs each list at Debug; the figures are the reader's.
    Common::SeverityLogger::SetFilterLevel(Common::Info);
    using namespace Testing::LargeXML;
    struct Placed
    {
        Place place;
        char const* name;
    };
    Placed const places[] = {
        {Place::Configuration, "configuration"}, {Place::Frames, "frames"}, {Place::Channels, "channels"}};
    for (auto const& [place, placeName] : places)
    {
        for (Shape const shape : kShapes)
        {
            for (std::size_t const size : {16 * 1024, 64 * 1024, 256 * 1024})
            {
                SCOPED_TRACE(std::string(placeName) + ", " + ShapeName(shape) + ", " + std::to_string(size) + " bytes");
                std::string const xml = OlderProject(shape, place, size);
                Testing::HeapPeak const peak;
                try
                {
                    ReadEveryPart(NTAL::NeskXMLProjectDataProvider(xml));
                }
                catch (Common::ProjectStoreRecallException const& error)
                {
                    ADD_FAILURE() << error.message;
                }
                EXPECT_LE(peak.Bytes(), kReaderBytesPerByte * xml.size());
            }
        }
    }
    Common::SeverityLogger::SetFilterLevel(Common::Trace);
}

TEST(NeskXMLProjectDataProviderMemory, RefusedFilesTakeNoMore)
{
    using namespace Testing::LargeXML;
    NTAL::NeskXMLProjectDataProvider::Limits small;
    small.xml.maxElements = 20000;
    std::string deep = "<configuration>";
    while (deep.size() < 256 * 1024)
    {
        deep += "<a>";
    }
    std::string sorvan = OlderProject(Shape::Members, Place::Frames, 256 * 1024);
    sorvan.insert(sorvan.find("</frames>"), "<frame><frame_type>sorvan</frame_type></frame>");
    struct Case
    {
        char const* name;
        std::string xml;
        NTAL::NeskXMLProjectDataProvider::Limits limits;
        char const* refusal;
    };
    Case const cases[] = {
        // The default cap, at four bytes an element, is past 8 MB.
        {"past the element cap", OlderProject(Shape::EmptyItems, Place::Configuration, 256 * 1024), small,
         "Unable to parse xml file during import."},
        {"records past the element cap", OlderProject(Shape::Members, Place::Channels, 256 * 1024), small,
         "Unable to parse xml file during import."},
        {"past the depth cap", deep, {}, "Unable to parse xml file during import."},
        {"a fault at the end", OlderProject(Shape::Members, Place::Channels, 256 * 1024) + "<", {},
         "Unable to parse xml file during import."},
        {"a sorvan frame at the end", sorvan, {},
         "Sorvan frames are no longer supported. Use an older Nesk (1.3.x) to open file"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::HeapPeak const peak;
        EXPECT_EQ(Refusal(c.xml, c.limits), c.refusal);
        EXPECT_LE(peak.Bytes(), kReaderBytesPerByte * c.xml.size());
    }
}
} // namespace
