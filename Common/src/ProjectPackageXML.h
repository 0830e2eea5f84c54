#pragma once

// Property-tree helpers shared by the package writer and reader.

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <vector>

namespace Common
{
// A Settings-style node: attribute encoding="base64", text the Base64 of the
// bytes (empty bytes give a node with the attribute only).
boost::property_tree::ptree EncodeBinaryNode(std::vector<std::uint8_t> const& bytes);
} // namespace Common
