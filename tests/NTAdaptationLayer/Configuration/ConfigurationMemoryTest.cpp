// The configuration document's reader, in a program that counts its heap:
// reading its XML form takes at most 32 bytes of heap per byte of the
// document, whatever its shape and size, also when the document is refused.

#include <NTAL/Configuration/NeskConfiguration.h>

#include <Logger/SeverityLogger.h>
#include <Testing/Bytes.h>
#include <Testing/HeapPeak.h>
#include <Testing/LargeXML.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace
{
using namespace Testing::LargeXML;

constexpr std::size_t kBytesPerByte = 32;
constexpr std::size_t kSizes[] = {16 * 1024, 64 * 1024, 256 * 1024};

TEST(ConfigurationMemory, ReadingTakesAtMost32BytesPerByte)
{
    // A load logs each list at Debug; the figures are the reader's.
    Common::SeverityLogger::SetFilterLevel(Common::Info);
    for (Shape const shape : kShapes)
    {
        for (std::size_t const size : kSizes)
        {
            SCOPED_TRACE(std::string(ShapeName(shape)) + ", " + std::to_string(size) + " bytes");
            auto const xml = Testing::Bytes(Configuration(shape, size));
            NTAL::NeskConfiguration configuration;
            {
                Testing::HeapPeak const peak;
                configuration.LoadFromString(xml);
                EXPECT_LE(peak.Bytes(), kBytesPerByte * xml.size());
            }
            if (size == kSizes[std::size(kSizes) - 1])
            {
                // Writing it again takes no more.
                Testing::HeapPeak const peak;
                EXPECT_FALSE(configuration.StoreToString().empty());
                EXPECT_LE(peak.Bytes(), kBytesPerByte * xml.size());
            }
        }
    }
    Common::SeverityLogger::SetFilterLevel(Common::Trace);
}

TEST(ConfigurationMemory, RefusedDocumentsTakeNoMore)
{
    std::string deep = "<configuration>";
    while (deep.size() < 256 * 1024)
    {
        deep += "<a>";
    }
    struct Case
    {
        char const* name;
        std::string xml;
        Common::XMLReadLimits limits;
    };
    Case const cases[] = {
        // The default cap, at four bytes an element, is past 8 MB.
        {"past the element cap", Configuration(Shape::EmptyItems, 256 * 1024), {64, 20000}},
        {"members past the element cap", Configuration(Shape::Members, 256 * 1024), {64, 20000}},
        {"past the depth cap", deep, NTAL::NeskConfiguration::kDefaultReadLimits},
        {"a fault at the end", Configuration(Shape::Members, 256 * 1024) + "<", NTAL::NeskConfiguration::kDefaultReadLimits},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const xml = Testing::Bytes(c.xml);
        NTAL::NeskConfiguration configuration(c.limits);
        Testing::HeapPeak const peak;
        EXPECT_THROW(configuration.LoadFromString(xml), std::runtime_error);
        EXPECT_LE(peak.Bytes(), kBytesPerByte * xml.size());
        EXPECT_EQ(configuration.GetChildJSONObject({}), "null");
    }
}
} // namespace
