/*
 * Runs the server program as a child in a fresh temporary home: it writes the template project
 * there, spawns the program with stdout on a pipe and stderr in a file, and waits for the start
 * line to learn the port. A reader thread drains the pipe into output_ under outputLock_ and
 * signals outputChanged_, which the constructor waits on. Stop, reached from the constructor's
 * failure path and from the destructor, asks for GET /stop, waits, kills when needed, then stops
 * and joins the reader and deletes the home. pid_ and port_ keep their unset values until known,
 * so Stop copes with a partly built object.
 */
#include "ServerProcess.h"

#include "HttpClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace Bench
{
namespace fs = std::filesystem;

namespace
{
constexpr auto StartWait = std::chrono::seconds(30);
constexpr auto StopWait = std::chrono::seconds(30);
constexpr auto StopRequestTimeout = std::chrono::seconds(5);
// Paces both the exit check in Stop and the reader's poll timeout, so it also bounds how long the
// reader takes to notice stopping_.
constexpr auto PollInterval = std::chrono::milliseconds(20);

// The project the program starts from: the device layer, and component
// "vell" on 127.0.0.1 with the full feature set. Settings are Base64 JSON:
// {} and {"network":"127.0.0.1","vell_feature_set":"full"}.
constexpr char const* TemplateProject =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<Package xmlns=\"http://schemas.tolvo.com/project/package\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"http://schemas.tolvo.com/project/package/PackageV1.0.xsd\">"
    "<Header><Name>Template</Name><Description>No description</Description><Version>1.0.0</Version>"
    "<Owner>Unset</Owner><Timestamp>2024-03-05T14:07:09+0000</Timestamp></Header>"
    "<Dependencies><Components>"
    "<Component name=\"DeviceLayerImpl\"><Settings encoding=\"base64\">e30=</Settings></Component>"
    "<Component name=\"vell\"><Settings encoding=\"base64\">"
    "eyJuZXR3b3JrIjoiMTI3LjAuMC4xIiwidmVsbF9mZWF0dXJlX3NldCI6ImZ1bGwifQ==</Settings></Component>"
    "</Components></Dependencies><Body><System><Devices/></System></Body></Package>";

// The template with a benchmark's additions in place.
std::string MakeTemplate(ServerProcess::TemplateAdditions const& additions)
{
    std::string text = TemplateProject;
    auto const components = text.find("</Components>");
    // The additions land just before the closing tag, after the template's own components.
    text.insert(components, additions.components);
    if (!additions.devices.empty())
    {
        // Only replaced when there are devices; with none the self-closing element stays.
        auto const devices = text.find("<Devices/>");
        text.replace(devices, std::string_view("<Devices/>").size(), "<Devices>" + additions.devices + "</Devices>");
    }
    return text;
}

// Group 1 captures the port. The search runs over all output gathered so far, so a line split
// across two reads still matches once both halves have arrived.
std::regex const StartLine(R"(HTTP Service started at 'http://127\.0\.0\.1:(\d+)')");

std::string ReadWhole(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string MakeHome()
{
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern lives in a writable
    // string.
    auto pattern = (fs::temp_directory_path() / "tolvo-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
    {
        throw std::runtime_error("cannot make a home folder: " + std::string(std::strerror(errno)));
    }
    return pattern;
}

// The caller's environment with HOME replaced.
std::vector<std::string> EnvironmentWithHome(std::string const& home)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        if (std::strncmp(*entry, "HOME=", 5) != 0)
        {
            entries.emplace_back(*entry);
        }
    }
    // Every earlier HOME entry was dropped, so the child sees exactly this one.
    entries.push_back("HOME=" + home);
    return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& text : strings)
    {
        // The pointers point into `strings`, which must stay alive and unchanged until posix_spawn
        // has used them.
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the program with stdout on `outputWriter` and stderr into
// `errorPath`; the process ID.
pid_t Spawn(std::vector<std::string> arguments, std::string const& home, int outputWriter,
            std::string const& errorPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the pipe's write end as stdout; the copy made by dup2 has no close-on-exec
    // flag, so it survives exec while the original pipe descriptors do not.
    posix_spawn_file_actions_adddup2(&actions, outputWriter, STDOUT_FILENO);
    // Opened in the child: truncated on each start, readable by the owner only.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto environment = EnvironmentWithHome(home);
    auto argv = Pointers(arguments);
    auto envp = Pointers(environment);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the program must be given as a path. It returns the
    // error number instead of setting errno.
    int const error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
    {
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
    }
    return pid;
}
} // namespace

ServerProcess::ServerProcess(std::string program, TemplateAdditions const& additions) : home_(MakeHome())
{
    if (char const* const other = std::getenv("TOLVO_BENCH_SERVER_PROGRAM"); other != nullptr && *other != '\0')
    {
        program = other;
        std::fprintf(stderr, "server program: %s\n", other);
    }
    try
    {
        auto const templatePath = (fs::path(home_) / "template.xml").string();
        if (!(std::ofstream(templatePath) << MakeTemplate(additions)))
        {
            throw std::runtime_error("cannot write " + templatePath);
        }
        std::array<int, 2> pipe{};
        // O_CLOEXEC keeps both ends out of the child's exec; the child keeps only the dup2 copy on
        // stdout.
        if (::pipe2(pipe.data(), O_CLOEXEC) != 0)
        {
            throw std::runtime_error("cannot make a pipe: " + std::string(std::strerror(errno)));
        }
        // Both clocks are read just before the spawn: the steady one for durations, the system one
        // for comparing with the log's local stamps.
        spawnedSteady_ = std::chrono::steady_clock::now();
        spawnedSystem_ = std::chrono::system_clock::now();
        try
        {
            pid_ = Spawn({std::move(program), "127.0.0.1", "-x", templatePath}, home_, pipe[1],
                         (fs::path(home_) / "stderr.txt").string());
        }
        catch (...)
        {
            ::close(pipe[0]);
            ::close(pipe[1]);
            // Both ends are closed here because no reader thread owns pipe[0] yet.
            throw;
        }
        ::close(pipe[1]);
        // The parent's write end is already closed, so the reader sees end of file once the
        // program and every child holding the pipe have closed it. The thread owns pipe[0] from
        // here on.
        reader_ = std::thread([this, reader = pipe[0]] { ReadOutput(reader); });

        std::unique_lock lock(outputLock_);
        std::smatch match;
        // The predicate also turns true when the output closes, and wait_for then returns true,
        // which is why match is checked as well. match holds iterators into output_, so the port
        // is read below while the lock is still held and the reader cannot append.
        bool const started = outputChanged_.wait_for(lock, StartWait, [this, &match] {
            return std::regex_search(output_, match, StartLine) || outputClosed_;
        });
        if (!started || match.empty())
        {
            // The output is copied under the lock; the lock is then released before the stderr
            // file is read and the exception is built.
            auto const seen = output_;
            lock.unlock();
            throw std::runtime_error("no start line from the server; stdout: \"" + seen + "\", stderr: \"" +
                                     ReadWhole(fs::path(home_) / "stderr.txt") + "\"");
        }
        port_ = static_cast<std::uint16_t>(std::stoi(match[1].str()));
    }
    catch (...)
    {
        // With pid_ still -1 nothing is killed; with port_ still 0 no /stop is sent and the wait
        // is zero. The reader is joined only if it started, and the home folder is removed either
        // way.
        Stop();
        throw;
    }
}

ServerProcess::~ServerProcess()
{
    Stop();
}

void ServerProcess::Stop() noexcept
{
    if (pid_ > 0)
    {
        if (port_ != 0)
        {
            try
            {
                // The program may close the connection without answering.
                HttpClient(port_, StopRequestTimeout).Request(boost::beast::http::verb::get, "/stop");
            }
            catch (...)
            {
            }
        }
        // Without a port the program was never seen running, so the deadline is now and it is
        // killed at the first check.
        auto const deadline = std::chrono::steady_clock::now() + (port_ != 0 ? StopWait : std::chrono::seconds(0));
        int status = 0;
        // WNOHANG yields 0 while the program still runs; its PID or -1 ends the loop.
        while (::waitpid(pid_, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(PollInterval);
        }
        // Reset so that a later Stop skips the wait, and StatusNumber reads a status that does not
        // exist and gives 0.
        pid_ = -1;
    }
    // A child of the program may still hold the pipe open.
    stopping_ = true;
    // The reader checks stopping_ between polls, so the join waits about one PollInterval at most,
    // even if the pipe stays open.
    if (reader_.joinable())
    {
        reader_.join();
    }
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a noexcept function.
    fs::remove_all(home_, ignored);
}

void ServerProcess::ReadOutput(int descriptor)
{
    try
    {
        std::array<char, 4096> chunk{};
        while (!stopping_)
        {
            pollfd ready{descriptor, POLLIN, 0};
            // A timeout and a poll error both just go back to checking stopping_.
            if (::poll(&ready, 1, static_cast<int>(PollInterval.count())) <= 0)
            {
                continue;
            }
            auto const n = ::read(descriptor, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            // 0 is end of file once every write end is closed; any other read error ends reading
            // as well.
            if (n <= 0)
            {
                break;
            }
            std::lock_guard lock(outputLock_);
            output_.append(chunk.data(), static_cast<std::size_t>(n));
            // Waiters re-run their predicate over the whole output_, so every chunk notifies.
            outputChanged_.notify_all();
        }
    }
    catch (...)
    {
        // Out of memory for the output: stop collecting it.
    }
    ::close(descriptor);
    std::lock_guard lock(outputLock_);
    // Lets the constructor stop waiting early when the program closes stdout without writing a
    // start line.
    outputClosed_ = true;
    outputChanged_.notify_all();
}

std::string ServerProcess::Output() const
{
    std::lock_guard lock(outputLock_);
    return output_;
}

std::size_t ServerProcess::StatusNumber(std::string_view field) const
{
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
    {
        // The name must be followed directly by ':', so a field that merely starts with `field`
        // does not match. "VmRSS:   12345 kB" gives 12345.
        if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':')
        {
            std::istringstream fields(line.substr(field.size() + 1));
            std::size_t number = 0;
            // Extraction skips the leading whitespace and stops at " kB"; a line with no number
            // leaves 0.
            fields >> number;
            return number;
        }
    }
    return 0;
}

std::size_t ServerProcess::ResidentBytes() const
{
    return StatusNumber("VmRSS") * 1024;
}

std::size_t ServerProcess::Threads() const
{
    return StatusNumber("Threads");
}

std::string ServerProcess::LogText() const
{
    std::vector<fs::path> logs;
    std::error_code error;
    // The error_code overload makes a missing logs folder an empty loop and an empty text rather
    // than an exception.
    for (auto const& entry : fs::directory_iterator(fs::path(home_) / ".Nesk" / "logs", error))
    {
        if (entry.path().extension() == ".log")
        {
            logs.push_back(entry.path());
        }
    }
    std::sort(logs.begin(), logs.end());
    std::string text;
    for (auto const& path : logs)
    {
        text += ReadWhole(path);
    }
    return text;
}

bool ServerProcess::WaitForLog(std::function<bool(std::string const&)> const& holds,
                               std::chrono::milliseconds timeout) const
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        // The deadline is checked only after `holds`, so `holds` runs at least once even with a
        // zero timeout; each try reads every log file again.
        if (holds(LogText()))
        {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
} // namespace Bench
