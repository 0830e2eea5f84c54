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
    // The statement goes on after the frame ID: its base, case, width and fill
    // are put back as they were, so a number written next is not in hex.
    // Only these are saved, not the stream state, so a failed write stays
    // visible to the caller.
    boost::io::ios_flags_saver const flags(stream);
    boost::io::ios_width_saver const width(stream);
    boost::io::ios_fill_saver const fill(stream);
    auto const upper = static_cast<std::uint32_t>(frameID_ >> 32);
    auto const lower = static_cast<std::uint32_t>(frameID_ & 0xFFFFFFFFu);
    // Exactly hex, upper case, right-aligned: a caller's showbase or left
    // adjustment must not change the frame ID's shape.
    auto const format = std::ios_base::hex | std::ios_base::uppercase | std::ios_base::right;
    stream.flags(format);
    stream << std::setw(8) << std::setfill('0') << upper << ':';
    stream.flags(format);
    stream << std::setw(8) << std::setfill('0') << lower;
}

std::ostream& operator<<(std::ostream& stream, FrameIDFormatter const& formatter)
{
    formatter.Format(stream);
    return stream;
}
} // namespace Common
