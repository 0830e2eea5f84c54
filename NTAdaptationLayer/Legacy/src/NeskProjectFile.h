#pragma once

// Reads an older product's project file (NeskXMLProjectDataProvider.h) in
// one pass, without a tree: each child of "frames" becomes a frame record,
// each child of "channels" a channel record, handed to the caller as soon as
// it ends (both as ElementJSON.h makes them; attributes of "frames" or
// "channels" themselves make one record first, as read_xml keeps them as a
// first child); every other child of the root is written straight into the
// configuration's XML form (ElementXML.h) under a new root "configuration"
// that takes the file root's attributes. On the way, the text of "timestamp"
// in each "impedance_sweep" of the first "impedance_sweeps" becomes seconds
// since the epoch (ParseLocalTime), and the text under the first
// settings/setting/project is the project name.
//
// Memory: the configuration as text and one record at a time as JSON;
// nothing else grows with the file.
//
// Failures, in this order whatever their place in the file: what the XML
// reader throws (Common::XMLReadException for a file it refuses); the
// property tree's ptree_bad_path for a root other than "configuration"; the
// first failure of a record, in file order: the JSON writer's refusal of an
// element (ElementJSON.h) or what a record handler threw, after which no
// record is handed over. A timestamp that cannot be read is kept
// for the caller, who reports it after its own checks of the records.

#include <Common/XMLReader.h>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace NTAL
{
struct NeskProjectFile
{
    std::string configurationXML;
    std::string projectName;
    std::exception_ptr timestampFailure; // the first timestamp that could not be read
};

using TakeRecord = std::function<void(nlohmann::json&& record)>;

NeskProjectFile ReadNeskProjectFile(std::string_view xml, Common::XMLReadLimits const& limits,
                                    TakeRecord const& takeFrame, TakeRecord const& takeChannel);
} // namespace NTAL
