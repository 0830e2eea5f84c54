#include <Logger/SeverityLogger.h>

#include <boost/io/ios_state.hpp>

#include <iomanip>

namespace Common
{
std::string GetSourceFileName(std::string path)
{
    return std::string(SourceFileName(path));
}

void FrameIDFormatter::Format(std::ostream& stream) const
{
    // Restore base, case, width and fill so numbers logged after the frame ID
    // keep the statement's own formatting.
    boost::io::ios_all_saver saver(stream);
    auto const upper = static_cast<std::uint32_t>(frameID_ >> 32);
    auto const lower = static_cast<std::uint32_t>(frameID_ & 0xFFFFFFFFu);
    stream << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << upper << ':'
           << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << lower;
}

std::ostream& operator<<(std::ostream& stream, FrameIDFormatter const& formatter)
{
    formatter.Format(stream);
    return stream;
}
} // namespace Common
