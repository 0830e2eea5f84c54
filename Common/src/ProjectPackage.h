#pragma once

// The project package as plain data, and the writer that turns it into the
// package document. Private to the project manager.

#include <Common/DeviceID.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Common
{
// The package namespace; the schema location is this followed by
// "/PackageV1.0.xsd".
extern char const kPackageNamespace[];

struct PackageComponent
{
    std::string name;
    std::vector<std::uint8_t> settings;
};

struct PackageDevice
{
    std::string typeID;
    DeviceID deviceID;
    std::vector<std::uint8_t> blob;
};

struct PackageContent
{
    std::string name;
    std::string description;
    std::string version;
    std::string owner;
    std::int64_t timestamp = 0;
    std::vector<PackageComponent> components;
    std::vector<PackageDevice> devices;
};

// The document: the XML declaration and a line break, then the Package
// element on one line, no indentation and no final line break, byte for byte
// as the property tree's XML writer wrote it, but for a carriage return in a
// text or attribute value and a tab or line feed in an attribute value,
// written as character references so that they read back unchanged.
// Written straight into the one buffer returned, sized first: the package
// costs its own length and nothing besides.
std::vector<std::uint8_t> WriteProjectPackage(PackageContent const& content);
} // namespace Common
