/*
 * Process-level helpers. One lifts the core-file size limit so a crash can leave a full dump. The
 * other asks the kernel for a free TCP port by binding to port 0 and reading back the port it
 * picked.
 */
#include <BackendService/ProcessShell.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace Common
{
void EnableCoreDumps()
{
    rlimit limit{};
    limit.rlim_cur = RLIM_INFINITY;
    limit.rlim_max = RLIM_INFINITY;
    // The result is not checked: without the privilege to raise the hard limit the call fails and
    // the old limits stay.
    setrlimit(RLIMIT_CORE, &limit);
}

std::string FindDynamicPort(std::string const& address)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
    {
        return {};
    }
    int const reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));

    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = 0;
    socketAddress.sin_addr.s_addr = htonl(INADDR_ANY);
    in_addr parsed{};
    // An address that inet_pton does not take as IPv4 leaves the socket bound to INADDR_ANY.
    if (::inet_pton(AF_INET, address.c_str(), &parsed) == 1)
    {
        socketAddress.sin_addr = parsed;
    }

    std::string port;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof(socketAddress)) == 0)
    {
        sockaddr_in bound{};
        socklen_t length = sizeof(bound);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        {
            port = std::to_string(ntohs(bound.sin_port));
        }
    }
    ::close(fd);
    // Empty when the socket, the bind or getsockname failed.
    return port;
}
} // namespace Common
