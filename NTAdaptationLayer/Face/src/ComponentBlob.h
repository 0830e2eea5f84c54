#pragma once

// The layer's component blob as it stores it: the compact JSON object
// {"configuration": <the configuration's XML>, "ntal": <the adapter's
// settings>, "version": 1}, written as Serialization::DumpJSON writes it.
//
// Memory: a project recall ends by storing the project it made, and the
// configuration's XML is then the largest thing in it (an older project of
// 7.6 MB gives 15 MB). Each text is moved into the object once and the object
// is written into one buffer sized beforehand, so the blob costs about twice
// the XML while it is made, not four or five times.

#include <cstdint>
#include <vector>

namespace NTAL
{
inline constexpr std::int64_t kComponentBlobVersion = 1;

std::vector<std::uint8_t> WriteComponentBlob(std::vector<std::uint8_t> configuration,
                                             std::vector<std::uint8_t> adapter);
} // namespace NTAL
