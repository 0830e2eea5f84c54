// A small program that logs what its arguments say, so tests can look at the
// log files a real process writes under its own HOME. Commands, in order:
//   log S TEXT        a statement of severity S through TOLVO_LOG
//   raw S TEXT        a statement of severity S holding exactly TEXT
//   flushmid S A B    one statement: A, a newline with a flush, then B
//   flushend S A      one statement: A and a newline with a flush, then its end
//   filter S          SeverityLogger::SetFilterLevel(S)
//   frame HI LO       a statement with the frame ID HI:LO followed by 42
//   bulk N SIZE       N statements "record NNNNNN " followed by SIZE 'x'
//   repeat S A N B    one statement: A followed by N times B (a text longer
//                     than one argument may be)
//   stop              remove all sinks, as the server does at its exit
// The sinks are removed at the end in any case.

#include <Logger/SeverityLogger.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

namespace
{
Common::Severity ToSeverity(char const* text)
{
    return static_cast<Common::Severity>(std::stoi(text));
}
} // namespace

int main(int argc, char** argv)
{
    int i = 1;
    auto next = [&]() -> char const* {
        if (i >= argc)
        {
            std::cerr << "LogWriter: missing argument\n";
            std::exit(2);
        }
        return argv[i++];
    };
    while (i < argc)
    {
        std::string const command = next();
        if (command == "log")
        {
            auto const severity = ToSeverity(next());
            TOLVO_LOG(severity) << next();
        }
        else if (command == "raw")
        {
            auto const severity = ToSeverity(next());
            Common::SeverityLogger(severity) << next();
        }
        else if (command == "flushmid")
        {
            Common::SeverityLogger statement(ToSeverity(next()));
            statement << next() << std::endl;
            statement << next();
        }
        else if (command == "flushend")
        {
            Common::SeverityLogger statement(ToSeverity(next()));
            statement << next() << std::endl;
        }
        else if (command == "filter")
        {
            Common::SeverityLogger::SetFilterLevel(ToSeverity(next()));
        }
        else if (command == "frame")
        {
            std::uint64_t const upper = std::stoul(next());
            std::uint64_t const lower = std::stoul(next());
            TOLVO_LOG(Common::Info) << "frame " << Common::FrameIDFormatter(upper << 32 | lower) << " "
                                    << 42;
        }
        else if (command == "bulk")
        {
            int const count = std::stoi(next());
            std::string const padding(std::stoul(next()), 'x');
            for (int n = 0; n < count; ++n)
            {
                char number[16];
                std::snprintf(number, sizeof(number), "%06d", n);
                Common::SeverityLogger(Common::Info) << "record " << number << " " << padding;
            }
        }
        else if (command == "repeat")
        {
            auto const severity = ToSeverity(next());
            std::string text = next();
            std::size_t const count = std::stoul(next());
            std::string const unit = next();
            text.reserve(text.size() + count * unit.size());
            for (std::size_t n = 0; n < count; ++n)
            {
                text += unit;
            }
            Common::SeverityLogger(severity) << text;
        }
        else if (command == "stop")
        {
            Common::SeverityLogger::RemoveAllSinks();
        }
        else
        {
            std::cerr << "LogWriter: unknown command " << command << "\n";
            return 2;
        }
    }
    Common::SeverityLogger::RemoveAllSinks();
    return 0;
}
