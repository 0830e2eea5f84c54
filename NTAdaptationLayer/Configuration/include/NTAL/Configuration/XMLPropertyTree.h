#pragma once

// Reads an XML document into the property tree that boost's read_xml builds
// with trim_whitespace, through the bounded reader (Common/XMLReader.h), so
// that neither the document's depth nor its size can exhaust a thread's
// stack or the memory the limits allow for.
//
// The tree: one child per element, named by it, in document order; the
// element's specified attributes as children of a child "<xmlattr>" (only
// when it has some); its text as the node's data. Text is what read_xml
// makes of it: each run of literal text between two pieces of markup loses
// the blanks at its start, has each run of blanks (space, tab, line end)
// made one space, and loses one space at its end; references expand as they
// stand; CDATA is kept as it is; the pieces are joined without separator.
// Comments and processing instructions are dropped (read_xml would keep
// comments as "<xmlcomment>" children).
//
// Failures: XMLReadException (Common/XMLReader.h) for a document the reader
// refuses.

#include <Common/XMLReader.h>

#include <boost/property_tree/ptree.hpp>

#include <string_view>

namespace NTAL
{
boost::property_tree::ptree ReadXMLTree(std::string_view xml, Common::XMLReadLimits const& limits);
} // namespace NTAL
