#pragma once

// The fake amplifier (tests/fakeamp/fakeamp.py) as a child process; its output
// lines are "READY", then one JSON record per datagram it received. The
// destructor ends a child still running (by its own process id) and reaps it.
// Test programs that start it are OWN_NETWORK ones (it binds port 6017).

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Testing
{
class FakeAmpProcess
{
public:
    explicit FakeAmpProcess(std::vector<std::string> const& arguments)
    {
        std::vector<std::string> args{TOLVO_PYTHON, TOLVO_SOURCE_DIR "/tests/fakeamp/fakeamp.py"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& arg : args)
        {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0)
        {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        output_ = ::fdopen(fds[0], "r");
    }

    // The arguments as one text, split at blanks.
    explicit FakeAmpProcess(std::string const& arguments) : FakeAmpProcess(Split(arguments)) {}

    ~FakeAmpProcess()
    {
        if (pid_ > 0)
        {
            ::kill(pid_, SIGTERM);
        }
        Close();
    }

    FakeAmpProcess(FakeAmpProcess const&) = delete;
    FakeAmpProcess& operator=(FakeAmpProcess const&) = delete;

    // Ends the child (its output then reaches its end); Close still reaps it.
    void Terminate()
    {
        if (pid_ > 0)
        {
            ::kill(pid_, SIGTERM);
        }
    }

    std::string ReadLine()
    {
        char line[16384];
        if (output_ == nullptr || std::fgets(line, sizeof line, output_) == nullptr)
        {
            return {};
        }
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        {
            text.pop_back();
        }
        return text;
    }

    // Waits for the child to end; its exit status (-1 when it did not exit).
    int Close()
    {
        if (output_ != nullptr)
        {
            std::fclose(output_);
            output_ = nullptr;
        }
        int status = -1;
        if (pid_ > 0)
        {
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return status;
    }

private:
    static std::vector<std::string> Split(std::string const& text)
    {
        std::vector<std::string> words;
        std::string word;
        for (char c : text)
        {
            if (c == ' ')
            {
                if (!word.empty())
                {
                    words.push_back(word);
                }
                word.clear();
            }
            else
            {
                word += c;
            }
        }
        if (!word.empty())
        {
            words.push_back(word);
        }
        return words;
    }

    pid_t pid_ = -1;
    FILE* output_ = nullptr;
};
} // namespace Testing
