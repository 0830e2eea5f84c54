#pragma once

// Large inputs for the adaptation layer's XML readers, of the shapes that
// cost a reader the most memory per byte of input: each element as short as
// it can be and each one kept (distinct names where a later name would
// replace an earlier one). Used by the readers' memory tests and the
// configuration benchmark.
//
// Shapes, each filling the content of one list of a configuration document
// (or, in an older project file, of the kept configuration or of the frame
// and channel records):
//   EmptyItems  a list of empty items: <l><i/><i/>...</l>
//   Members     items of many empty members of distinct short names
//   Lists       many empty lists of distinct names
//   Attributes  items of many empty attributes of distinct short names
//   Nested      items nesting 60 levels deep
//   Sweeps      impedance sweeps as the front end stores them (mostly text)

#include <cstddef>
#include <string>

namespace Testing::LargeXML
{
enum class Shape
{
    EmptyItems,
    Members,
    Lists,
    Attributes,
    Nested,
    Sweeps,
};

inline constexpr Shape kShapes[] = {Shape::EmptyItems, Shape::Members, Shape::Lists,
                                    Shape::Attributes, Shape::Nested,  Shape::Sweeps};

inline char const* ShapeName(Shape shape)
{
    switch (shape)
    {
    case Shape::EmptyItems:
        return "empty items";
    case Shape::Members:
        return "members";
    case Shape::Lists:
        return "lists";
    case Shape::Attributes:
        return "attributes";
    case Shape::Nested:
        return "nested";
    case Shape::Sweeps:
        return "sweeps";
    }
    return "?";
}

// The n-th of the shortest XML names: "a" ... "Z", then "aa" ...
inline std::string Name(std::size_t n)
{
    static constexpr char kFirst[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static constexpr char kNext[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name(1, kFirst[n % 52]);
    for (n /= 52; n > 0; n /= 62)
    {
        name.push_back(kNext[--n % 62]);
    }
    return name;
}

// Distinct names within one item: far more would only make them longer.
inline constexpr std::size_t kNamesPerItem = 3000;

// One unit of a shape's content, the n-th.
inline std::string Unit(Shape shape, std::size_t n)
{
    switch (shape)
    {
    case Shape::EmptyItems:
        return "<i/>";
    case Shape::Members: {
        std::string item = "<i>";
        for (std::size_t member = 0; member < kNamesPerItem; ++member)
        {
            item += "<" + Name(member) + "/>";
        }
        return item + "</i>";
    }
    case Shape::Lists:
        return "<" + Name(n) + "/>";
    case Shape::Attributes: {
        std::string item = "<i";
        for (std::size_t attribute = 0; attribute < kNamesPerItem; ++attribute)
        {
            item += " " + Name(attribute) + "=''";
        }
        return item + "/>";
    }
    case Shape::Nested: {
        // Below the root, the list and the item: as deep as the readers go.
        std::string item = "<i>";
        for (int level = 0; level < 59; ++level)
        {
            item += "<a>";
        }
        for (int level = 0; level < 59; ++level)
        {
            item += "</a>";
        }
        return item + "</i>";
    }
    case Shape::Sweeps: {
        std::string points;
        for (int point = 0; point < 148; ++point)
        {
            points += std::to_string(6 + point % 3) + "." + std::to_string((point + n) % 10) + " ";
        }
        points.pop_back();
        return "<entry><channel_id>" + std::to_string(n % 100 + 1) + "</channel_id><dc_resistance>5.9</dc_resistance>"
               "<timestamp>" + std::to_string(1700000000 + n) + "</timestamp><resistances>" + points +
               "</resistances><phases>" + points + "</phases></entry>";
    }
    }
    return {};
}

// Units of a shape until the content reaches `bytes`.
inline std::string Content(Shape shape, std::size_t bytes)
{
    std::string content;
    content.reserve(bytes + 64 * 1024);
    for (std::size_t n = 0; content.size() < bytes; ++n)
    {
        content += Unit(shape, n);
    }
    return content;
}

// The list a shape's content goes in; Lists fill the root themselves.
inline std::string InList(Shape shape, std::string const& content)
{
    if (shape == Shape::Lists)
    {
        return content;
    }
    char const* const list = shape == Shape::Sweeps ? "impedance_sweeps" : "l";
    return "<" + std::string(list) + ">" + content + "</" + list + ">";
}

// A configuration document of about `bytes`.
inline std::string Configuration(Shape shape, std::size_t bytes)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>" + InList(shape, Content(shape, bytes)) +
           "</configuration>";
}

// Where an older project file holds a shape's content.
enum class Place
{
    Configuration, // kept for the configuration document
    Frames,        // frame records (empty frames of their own IDs)
    Channels,      // channel records, each named once by the one frame
};

inline std::string OlderProject(Shape shape, Place place, std::size_t bytes)
{
    std::string const frame = "<frame><frame_type>nesk</frame_type><device_id>0:1</device_id><channels>";
    if (place == Place::Configuration)
    {
        return "<configuration><frames>" + frame + "</channels><model>6</model></frame></frames>" +
               InList(shape, Content(shape, bytes)) + "</configuration>";
    }
    // A record is an item of the shape with the keys the reader needs.
    std::string records;
    std::string tokens;
    records.reserve(bytes + 64 * 1024);
    for (std::size_t n = 0; records.size() + tokens.size() < bytes; ++n)
    {
        std::string unit = shape == Shape::Lists || shape == Shape::Sweeps ? "<i>" + Unit(shape, n) + "</i>" : Unit(shape, n);
        std::string const id = std::to_string(n + 2);
        std::string const keys = place == Place::Frames
                                     ? "<frame_type>nesk</frame_type><device_id>0:" + id +
                                           "</device_id><channels/><model>6</model>"
                                     : "<id>" + id + "</id>";
        // Last in the item, so no member of the shape's own replaces them;
        // an empty item gets an end tag.
        if (unit.ends_with("/>") && unit.find('>') == unit.size() - 1)
        {
            unit.replace(unit.size() - 2, 2, ">" + keys + "</i>");
        }
        else
        {
            unit.insert(unit.size() - std::string("</i>").size(), keys);
        }
        records += unit;
        if (place == Place::Channels)
        {
            tokens += id + " ";
        }
    }
    if (place == Place::Frames)
    {
        return "<configuration><frames>" + records + "</frames></configuration>";
    }
    return "<configuration><frames>" + frame + tokens + "</channels><model>6</model></frame></frames><channels>" +
           records + "</channels></configuration>";
}
} // namespace Testing::LargeXML
