#pragma once

// One log statement. A SeverityLogger is a stack object: text is streamed into
// it and, when it goes out of scope, the text becomes one record of the
// process-wide logging core. Every flush inside the statement emits the text
// buffered so far as a record of its own.
//
// The core, the file sink and the file collector live in libVellExtension and
// are set up lazily by the first record: files "nesk-<local time>.log" under
// $HOME/.Nesk/logs, rotated at 1 MiB, each starting with "+++ Start +++" and
// ending with "--- Stop ---". A record keeps at most 64 KiB of its text; a
// longer one ends with "[...] <N bytes left out>", so every record fits a
// fresh file. Any thread may log; a statement object belongs to one thread.
// A failure while emitting a record is swallowed.

#include <Logger/Severity.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace Common
{
namespace Detail
{
// Stream buffer of a statement; sync() emits the buffered text as a record.
class SeverityLoggerBuf : public std::stringbuf
{
public:
    explicit SeverityLoggerBuf(Severity severity) : severity_(severity) {}
    ~SeverityLoggerBuf() override;

protected:
    int sync() override;

private:
    int severity_;
};

// Constructs the buffer before the std::ostream base that uses it.
struct SeverityLoggerBufHolder
{
    explicit SeverityLoggerBufHolder(Severity severity) : buf(severity) {}
    SeverityLoggerBuf buf;
};
} // namespace Detail

class SeverityLogger : private Detail::SeverityLoggerBufHolder, public std::ostream
{
public:
    using SeverityLoggerBuf = Detail::SeverityLoggerBuf;

    explicit SeverityLogger(Severity const& severity);
    ~SeverityLogger() override;

    SeverityLogger(SeverityLogger const&) = delete;
    SeverityLogger& operator=(SeverityLogger const&) = delete;

    // Only records whose severity is at least as severe as `severity` pass.
    static void SetFilterLevel(Severity const& severity);

    // Whether a record of `severity` passes the filter level; statements that
    // would not pass skip formatting their text altogether.
    static bool Passes(Severity const& severity) noexcept;

    // The log folder joined with `name`.
    static std::string PrependLogFilesPath(std::string const& name);

    // Removes every sink of the logging core: open files get their closing
    // mark and later records are discarded. Called once at program exit.
    static void RemoveAllSinks();
};

// The log folder: $HOME (or USERPROFILE, or HOMEDRIVE+HOMEPATH, or ".")
// followed by ".Nesk/logs".
std::string LogPath();

// The part of a path after its last '/' or '\'; the whole path when it has
// neither.
std::string GetSourceFileName(std::string path);

// Compile-time variant for the logging macro.
constexpr std::string_view SourceFileName(std::string_view path)
{
    auto const pos = path.find_last_of("/\\");
    return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

// Writes a 64-bit frame ID as "HHHHHHHH:LLLLLLLL" (upper-case hex, both halves
// zero-padded to 8 digits). The stream's formatting is left as it was found.
class FrameIDFormatter
{
public:
    explicit FrameIDFormatter(std::uint64_t frameID) : frameID_(frameID) {}
    void Format(std::ostream& stream) const;

private:
    std::uint64_t frameID_;
};

std::ostream& operator<<(std::ostream& stream, FrameIDFormatter const& formatter);

} // namespace Common

// Opens a log statement that starts with "<file>:<line>> ", for example
//   TOLVO_LOG(Common::Debug) << "Created new device [" << id << "]";
// A statement below the filter level evaluates none of its operands: it costs
// one relaxed atomic load and a compare. The loop runs its body at most once
// and, unlike an if/else, cannot capture a caller's else.
//
// Built with TOLVO_LOG_COMPILED_OUT (the CMake option TOLVO_LOG_STATEMENTS=OFF)
// every statement is dead code that the compiler drops, its operands still
// checked: the reference that benchmarks hold filtered statements against.
#if defined(TOLVO_LOG_COMPILED_OUT)
#define TOLVO_LOG_PASSES(severity) false
#else
#define TOLVO_LOG_PASSES(severity) ::Common::SeverityLogger::Passes(severity)
#endif
#define TOLVO_LOG(severity)                                                                           \
    for (bool tolvoLogPending_ = TOLVO_LOG_PASSES(severity); tolvoLogPending_; tolvoLogPending_ = false) \
    ::Common::SeverityLogger(severity) << ::Common::SourceFileName(__FILE__) << ":" << __LINE__ << "> "
