#include "ProjectPackage.h"
#include "ProjectTimestamp.h"

#include <Logger/Base64.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace Common
{
char const kPackageNamespace[] = "http://schemas.tolvo.com/project/package";

namespace
{
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
constexpr std::string_view kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
constexpr char const* kSchemaFile = "/PackageV1.0.xsd";

// Where a text stands decides what a reader would change in it.
enum class Place
{
    Text,
    Attribute,
};

struct Escape
{
    char character;
    std::string_view reference;
    bool inText; // attribute values take every row
};

// The five entities are the property tree's writer's, whose bytes packages
// have always had. A reader turns a carriage return into a line feed, and in
// an attribute value also a tab or line feed into a space (XML's line-end and
// attribute-value normalisation), so those go as character references and
// come back as they were.
constexpr Escape kEscapes[] = {
    {'<', "&lt;", true},    {'>', "&gt;", true},   {'&', "&amp;", true},  {'"', "&quot;", true},
    {'\'', "&apos;", true}, {'\r', "&#13;", true}, {'\t', "&#9;", false}, {'\n', "&#10;", false},
};

std::string_view ReferenceFor(char character, Place place)
{
    for (Escape const& escape : kEscapes)
    {
        if (escape.character == character && (escape.inText || place == Place::Attribute))
        {
            return escape.reference;
        }
    }
    return {};
}

// The document is written twice through the same code: once into a
// SizeSink, to learn its length, then into a ByteSink over a buffer of
// exactly that length, so the buffer is never moved while it grows.
class SizeSink
{
public:
    void Put(std::string_view text) { size_ += text.size(); }
    void PutBase64(std::vector<std::uint8_t> const& bytes) { size_ += Serialization::Base64EncodedSize(bytes.size()); }
    std::size_t Size() const { return size_; }

private:
    std::size_t size_ = 0;
};

class ByteSink
{
public:
    explicit ByteSink(std::vector<std::uint8_t>& out) : out_(out) {}
    void Put(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }
    void PutBase64(std::vector<std::uint8_t> const& bytes) { Serialization::Base64EncodeAppend(bytes, out_); }

private:
    std::vector<std::uint8_t>& out_;
};

// Writes the package as the property tree wrote its tree (no indentation,
// element text before children, an element with neither text nor children,
// attributes aside, as an empty-element tag), without building one.
template <typename Sink>
class PackageXML
{
public:
    explicit PackageXML(Sink& sink) : sink_(sink) {}

    void Write(PackageContent const& content, std::string const& timestamp)
    {
        sink_.Put(kDeclaration);
        sink_.Put("<Package");
        Attribute("xmlns", kPackageNamespace);
        Attribute("xmlns:xsi", kSchemaInstance);
        Attribute("xsi:schemaLocation", std::string(kPackageNamespace) + kSchemaFile);
        sink_.Put("><Header>");
        TextElement("Name", content.name);
        TextElement("Description", content.description);
        TextElement("Version", content.version);
        TextElement("Owner", content.owner);
        TextElement("Timestamp", timestamp);
        sink_.Put("</Header><Dependencies>");
        List("Components", content.components, [this](PackageComponent const& component) {
            sink_.Put("<Component");
            Attribute("name", component.name);
            sink_.Put(">");
            Settings(component.settings);
            sink_.Put("</Component>");
        });
        sink_.Put("</Dependencies><Body><System>");
        List("Devices", content.devices, [this](PackageDevice const& device) {
            sink_.Put("<Device");
            Attribute("deviceTypeID", device.typeID);
            Attribute("deviceUUID", device.deviceID.ToString());
            sink_.Put(">");
            Settings(device.blob);
            sink_.Put("</Device>");
        });
        sink_.Put("</System></Body></Package>");
    }

private:
    // As the property tree's writer escapes: a text of spaces only keeps
    // its first space as a reference, so a reader that trims keeps it.
    void Escaped(std::string_view text, Place place)
    {
        if (!text.empty() && text.find_first_not_of(' ') == std::string_view::npos)
        {
            sink_.Put("&#32;");
            sink_.Put(text.substr(1));
            return;
        }
        // Runs of plain characters go over at once.
        std::size_t plain = 0;
        for (std::size_t index = 0; index < text.size(); ++index)
        {
            std::string_view const reference = ReferenceFor(text[index], place);
            if (!reference.empty())
            {
                sink_.Put(text.substr(plain, index - plain));
                sink_.Put(reference);
                plain = index + 1;
            }
        }
        sink_.Put(text.substr(plain));
    }

    void Attribute(std::string_view name, std::string_view value)
    {
        sink_.Put(" ");
        sink_.Put(name);
        sink_.Put("=\"");
        Escaped(value, Place::Attribute);
        sink_.Put("\"");
    }

    void TextElement(std::string_view name, std::string_view text)
    {
        sink_.Put("<");
        sink_.Put(name);
        if (text.empty())
        {
            sink_.Put("/>");
            return;
        }
        sink_.Put(">");
        Escaped(text, Place::Text);
        sink_.Put("</");
        sink_.Put(name);
        sink_.Put(">");
    }

    void Settings(std::vector<std::uint8_t> const& bytes)
    {
        sink_.Put("<Settings encoding=\"base64\"");
        if (bytes.empty())
        {
            sink_.Put("/>");
            return;
        }
        sink_.Put(">");
        sink_.PutBase64(bytes);
        sink_.Put("</Settings>");
    }

    template <typename Entry, typename WriteEntry>
    void List(std::string_view name, std::vector<Entry> const& entries, WriteEntry const& writeEntry)
    {
        sink_.Put("<");
        sink_.Put(name);
        if (entries.empty())
        {
            sink_.Put("/>");
            return;
        }
        sink_.Put(">");
        for (Entry const& entry : entries)
        {
            writeEntry(entry);
        }
        sink_.Put("</");
        sink_.Put(name);
        sink_.Put(">");
    }

    Sink& sink_;
};
} // namespace

std::vector<std::uint8_t> WriteProjectPackage(PackageContent const& content)
{
    std::string const timestamp = FormatProjectTimestamp(content.timestamp);
    SizeSink size;
    PackageXML<SizeSink>(size).Write(content, timestamp);
    std::vector<std::uint8_t> package;
    package.reserve(size.Size());
    ByteSink bytes(package);
    PackageXML<ByteSink>(bytes).Write(content, timestamp);
    return package;
}
} // namespace Common
