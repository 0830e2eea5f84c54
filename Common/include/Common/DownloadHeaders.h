#pragma once

// Response headers with which a REST face hands out a file (the project
// package). They are appended after the face's own headers.

#include <string>
#include <utility>
#include <vector>

namespace Common
{
// ("ContentType", "application/octet-stream") and ("Content-Disposition",
// "attachment; filename = \"<name>\""). The name comes from the client or a
// stored project, so it cannot break out of its header: control characters
// (CR and LF among them) are dropped, and '"' and '\' are escaped with a
// backslash.
std::vector<std::pair<std::string, std::string>> MakeDownloadHeaders(std::string const& fileName);
} // namespace Common
