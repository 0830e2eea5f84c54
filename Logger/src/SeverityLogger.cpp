#include <Logger/SeverityLogger.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/trivial.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace src = boost::log::sources;
namespace expr = boost::log::expressions;
namespace attrs = boost::log::attributes;
using boost::log::trivial::severity_level;

namespace
{
constexpr std::uintmax_t kRotationSize = 1048576;           // 1 MiB
constexpr std::uintmax_t kCollectedMaxSize = 16777216;      // 16 MiB
constexpr std::uintmax_t kCollectedMinFreeSpace = 104960000;
constexpr char const* kFileNamePattern = "nesk-%Y%m%d-%H%M%S-%f.log";
constexpr std::string_view kFileOpening = "+++ Start +++\n";

// The longest message a record keeps. The file backend rotates before a record
// that would take its file past the rotation size, and when the record does
// not fit a fresh file either it rotates again, for ever, holding the sink's
// lock: every thread that logs then waits. A request body or a parser's token
// can be megabytes long, so a message is cut well below the rotation size.
constexpr std::size_t kMaxMessageBytes = 65536;
// Timestamp, level, the blanks and brackets around it, the cut marker with a
// 20-digit count, the newline.
constexpr std::size_t kMaxLineOverhead = 256;
static_assert(kFileOpening.size() + kMaxMessageBytes + kMaxLineOverhead < kRotationSize,
              "a record must always fit a freshly opened log file");

// Our severities run from 0 (Fatal) to 5 (Trace); the library's from trace 0
// to fatal 5. Anything outside our range is treated as Fatal.
int Normalised(int severity)
{
    return severity >= 1 && severity <= 5 ? severity : 0;
}

// The least severe level that passes, mirrored from the core's filter so that
// a statement can be skipped without building its record; everything passes
// until a filter is set, as in the core.
std::atomic<int> passingLevel{5};

severity_level ToLibraryLevel(int severity)
{
    if (severity >= 1 && severity <= 5)
    {
        return static_cast<severity_level>(5 - severity);
    }
    return severity_level::fatal;
}

using FileSink = sinks::synchronous_sink<sinks::text_file_backend>;

bool IsUTF8Continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Writes the message, or as much of it as a record keeps followed by how much
// was left out. The cut moves back to the start of a UTF-8 character (by at
// most three bytes), so a cut record is still valid text where its message
// was.
void WriteBoundedMessage(logging::record_ostream& stream, std::string_view message)
{
    if (message.size() <= kMaxMessageBytes)
    {
        stream << message;
        return;
    }
    std::size_t kept = kMaxMessageBytes;
    for (int step = 0; step < 3 && kept > 0 && IsUTF8Continuation(message[kept]); ++step)
    {
        --kept;
    }
    stream << message.substr(0, kept) << "[...] <" << message.size() - kept << " bytes left out>";
}

void InstallFileSink()
{
    auto const folder = boost::filesystem::path(Common::LogPath());
    auto backend = boost::make_shared<sinks::text_file_backend>(
        logging::keywords::file_name = (folder / kFileNamePattern).string(),
        logging::keywords::open_mode = std::ios_base::out | std::ios_base::trunc,
        logging::keywords::rotation_size = kRotationSize,
        logging::keywords::auto_flush = true,
        logging::keywords::enable_final_rotation = true);
    backend->set_auto_newline_mode(sinks::auto_newline_mode::insert_if_missing);
    backend->set_open_handler([](std::ostream& file) { file << kFileOpening; });
    backend->set_close_handler([](std::ostream& file) { file << "--- Stop ---\n"; });
    backend->set_file_collector(sinks::file::make_collector(
        logging::keywords::target = folder,
        logging::keywords::max_size = kCollectedMaxSize,
        logging::keywords::min_free_space = kCollectedMinFreeSpace));
    backend->scan_for_files(sinks::file::scan_all, true);

    auto sink = boost::make_shared<FileSink>(backend);
    sink->set_formatter(expr::stream
                        << expr::format_date_time<boost::posix_time::ptime>("timestamp", "%H:%M:%S.%f")
                        << " [" << logging::trivial::severity << "] " << expr::smessage);
    logging::core::get()->add_sink(sink);
}
} // namespace

// The process-wide logger; built with its file sink by the first record.
BOOST_LOG_INLINE_GLOBAL_LOGGER_INIT(logger, src::severity_logger_mt<severity_level>)
{
    src::severity_logger_mt<severity_level> lg;
    lg.add_attribute("timestamp", attrs::local_clock());
    InstallFileSink();
    return lg;
}

namespace
{
// The library's own lazy initialisation checks its flag with a plain read,
// which race detectors cannot see ordered; a function-local static makes the
// first record's initialisation visibly happen before every other use.
src::severity_logger_mt<severity_level>& TheLogger()
{
    static auto& instance = logger::get();
    return instance;
}
} // namespace

namespace Common
{
namespace Detail
{
SeverityLoggerBuf::~SeverityLoggerBuf()
{
    SeverityLoggerBuf::sync();
}

int SeverityLoggerBuf::sync()
{
    try
    {
        auto& lg = TheLogger();
        if (auto record = lg.open_record(logging::keywords::severity = ToLibraryLevel(severity_)))
        {
            logging::record_ostream stream(record);
            WriteBoundedMessage(stream, view());
            stream.flush();
            lg.push_record(std::move(record));
        }
    }
    catch (std::exception const&)
    {
        // Logging never takes the program down; the text is lost.
    }
    str(std::string());
    return 0;
}
} // namespace Detail

SeverityLogger::SeverityLogger(Severity const& severity)
    : Detail::SeverityLoggerBufHolder(severity), std::ostream(&buf)
{
}

SeverityLogger::~SeverityLogger() = default;

bool SeverityLogger::Passes(Severity const& severity) noexcept
{
    return Normalised(severity) <= passingLevel.load(std::memory_order_relaxed);
}

void SeverityLogger::SetFilterLevel(Severity const& severity)
{
    passingLevel.store(Normalised(severity), std::memory_order_relaxed);
    auto core = logging::core::get();
    core->reset_filter();
    core->set_filter(logging::trivial::severity >= ToLibraryLevel(severity));
}

std::string SeverityLogger::PrependLogFilesPath(std::string const& name)
{
    return (boost::filesystem::path(LogPath()) / name).string();
}

void SeverityLogger::RemoveAllSinks()
{
    // Without sinks the logging library falls back to writing records to the
    // console; records made after the stop are to be discarded instead.
    auto core = logging::core::get();
    core->set_logging_enabled(false);
    // Flushing takes each sink's own lock, so a record another thread is
    // still writing is complete before the sink and its file are closed.
    core->flush();
    core->remove_all_sinks();
}

std::string LogPath()
{
    auto env = [](char const* name) -> char const* { return std::getenv(name); };
    std::string home;
    if (char const* value = env("HOME"))
    {
        home = value;
    }
    else if (char const* profile = env("USERPROFILE"))
    {
        home = profile;
    }
    else if (env("HOMEDRIVE") && env("HOMEPATH"))
    {
        home = std::string(env("HOMEDRIVE")) + env("HOMEPATH");
    }
    else
    {
        home = ".";
    }
    return (boost::filesystem::path(home) / ".Nesk" / "logs").string();
}
} // namespace Common
