/*
 * Checks how HttpServiceApp reads its command line. Each case puts a program name in front of its
 * arguments, parses them, and compares the four getters with the expected values. When no port is
 * given, the parser must return a plain decimal port that can still be bound on loopback
 * afterwards, so the search must not hold on to the port. FindDynamicPort is checked the same way
 * on its own.
 */
#include <BackendService/HttpServiceApp.h>

#include <BackendService/ProcessShell.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
// Holds the expected getter values in the same order the loop compares them: DeviceNetwork,
// HttpNetwork, HttpPort, TemplateFile.
struct Parsed
{
    std::string deviceNetwork;
    std::string httpNetwork;
    std::string httpPort;
    std::string templateFile;
};

TEST(HttpServiceAppCommandLine, FillsTheFieldsFromOptionsAndPositionals)
{
    struct Case
    {
        std::vector<char const*> arguments;
        Parsed expected;
    };
    // The cases show two defaults: when -d is absent, the device network copies the HTTP network,
    // and the template file is "-". Short options, long options and positionals can be mixed, and
    // options may follow the positionals.
    Case const cases[] = {
        {{"127.0.0.1", "8080"}, {"127.0.0.1", "127.0.0.1", "8080", "-"}},
        {{"-b", "127.0.0.1", "-p", "81"}, {"127.0.0.1", "127.0.0.1", "81", "-"}},
        {{"127.0.0.1", "8080", "-d", "127.0.0.2", "-x", "project.xml"},
         {"127.0.0.2", "127.0.0.1", "8080", "project.xml"}},
        {{"--devicenetwork", "127.0.0.3", "--httpnetwork", "127.0.0.1", "--httpport", "9"},
         {"127.0.0.3", "127.0.0.1", "9", "-"}},
    };
    for (auto const& c : cases)
    {
        // Tags any failure with the case's first argument, because the loop has no case index.
        SCOPED_TRACE(c.arguments.front());
        // The parser gets argc/argv in the shape main receives them, so element 0 must be a
        // program name and the case arguments follow it.
        std::vector<char const*> argv{"TolvoBackendService"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        Common::HttpServiceApp app;
        ASSERT_TRUE(app.ParseCommandLine(static_cast<int>(argv.size()), argv.data()));
        EXPECT_EQ(app.DeviceNetwork(), c.expected.deviceNetwork);
        EXPECT_EQ(app.HttpNetwork(), c.expected.httpNetwork);
        EXPECT_EQ(app.HttpPort(), c.expected.httpPort);
        EXPECT_EQ(app.TemplateFile(), c.expected.templateFile);
    }
}

// Binds a TCP socket on 127.0.0.1:port; true when that worked.
bool CanBind(int port)
{
    // Also returns false when no socket can be made, so false does not always mean the port is
    // taken.
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
    {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is closed right after bind, so this probe does not itself keep the port busy.
    bool const bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

TEST(HttpServiceAppCommandLine, WithoutPortPicksAFreeOne)
{
    std::vector<char const*> argv{"TolvoBackendService", "127.0.0.1"};
    Common::HttpServiceApp app;
    ASSERT_TRUE(app.ParseCommandLine(static_cast<int>(argv.size()), argv.data()));
    ASSERT_FALSE(app.HttpPort().empty());
    int const port = std::stoi(app.HttpPort());
    // Converting to int and back rejects text with leading zeros, signs or trailing characters,
    // because only plain decimal text survives the trip unchanged.
    EXPECT_EQ(std::to_string(port), app.HttpPort());
    EXPECT_GT(port, 0);
    EXPECT_LT(port, 65536);
    // The port is not held after the search.
    EXPECT_TRUE(CanBind(port));
}

TEST(FindDynamicPort, ReturnsAFreeLoopbackPort)
{
    auto const text = Common::FindDynamicPort("127.0.0.1");
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(CanBind(std::stoi(text)));
}
} // namespace
