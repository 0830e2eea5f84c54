#pragma once

// The peers that the device network's benchmarks measure against, on
// loopback only (run them in a private network namespace):
//
//   PlainEcho    a plain Asio UDP echo on 127.0.0.1, one thread
//   PingClient   a blocking socket that sends one datagram and waits for its
//                echo: with PlainEcho, the plain UDP ping-pong, the least a
//                round trip on this machine costs
//   Responders   frames on 127.0.0.2 and up, port 6017, one thread each, that
//                introduce themselves to the host (again every second, so
//                that the host never ages them out) and answer every request
//                (a datagram with a message ID), each copy of it, to its
//                sender, with a reply of the configured type and size (an
//                accepting acknowledge by default), at once or the
//                configured delay after it arrived; they count the requests
//                they received
//
// Frames are built byte by byte from the protocol's layouts (FrameWire.h of
// the network library's tests), not from the library's structs.

#include "FrameWire.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

namespace Bench
{
namespace asio = boost::asio;
using asio::ip::udp;

constexpr std::uint64_t FirstFrameId = 0x0000000100000002ull;

class PingClient
{
public:
    explicit PingClient(std::uint16_t port)
        : client_(context_, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
          server_(asio::ip::make_address_v4("127.0.0.1"), port)
    {
    }

    void RoundTrip()
    {
        client_.send_to(asio::buffer(out_), server_);
        client_.receive_from(asio::buffer(in_), from_);
    }

private:
    asio::io_context context_;
    udp::socket client_;
    udp::endpoint const server_;
    std::array<char, 100> out_{};
    std::array<char, 4096> in_{};
    udp::endpoint from_;
};

// Receives, sends back, receives again, on one thread.
class PlainEcho
{
public:
    PlainEcho() : socket_(context_, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0))
    {
        Receive();
        thread_ = std::thread([this] { context_.run(); });
    }

    ~PlainEcho()
    {
        context_.stop();
        thread_.join();
    }

    PlainEcho(PlainEcho const&) = delete;
    PlainEcho& operator=(PlainEcho const&) = delete;

    std::uint16_t Port() const { return socket_.local_endpoint().port(); }

private:
    void Receive()
    {
        socket_.async_receive_from(asio::buffer(buffer_), sender_,
                                   [this](boost::system::error_code const& error, std::size_t n) {
                                       if (error)
                                       {
                                           return;
                                       }
                                       socket_.async_send_to(asio::buffer(buffer_.data(), n), sender_,
                                                             [this](boost::system::error_code const&,
                                                                    std::size_t) { Receive(); });
                                   });
    }

    asio::io_context context_;
    udp::socket socket_;
    std::array<char, 4096> buffer_{};
    udp::endpoint sender_;
    std::thread thread_;
};

// What a responder answers every request with: an acknowledge (type 2, 36
// bytes) carries the accepting code.
struct ReplyShape
{
    std::uint16_t type = 2;
    std::size_t size = 36;
    std::chrono::milliseconds delay{0};
};

class Responders
{
public:
    static constexpr std::uint32_t AckAccepted = 0xFFFFFFFE;

    Responders(int count, std::uint16_t hostPort, ReplyShape answer = {}, std::uint8_t productType = 1)
        : answer_(answer)
    {
        host_.sin_family = AF_INET;
        host_.sin_port = htons(hostPort);
        host_.sin_addr.s_addr = htonl(0x7F000001u);
        for (int i = 0; i < count; ++i)
        {
            int const fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(6017);
            address.sin_addr.s_addr = htonl(0x7F000002u + static_cast<std::uint32_t>(i));
            timeval wait{0, static_cast<long>(std::chrono::microseconds(LongestWait).count())};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            {
                std::fprintf(stderr, "cannot bind responder %d\n", i);
                if (fd >= 0)
                {
                    ::close(fd);
                }
                continue;
            }
            std::uint64_t const frame = FirstFrameId + static_cast<std::uint64_t>(i);
            frames_.push_back(frame);
            sockets_.push_back(fd);
            FrameWire::Ident ident;
            ident.productType = productType;
            hellos_.push_back(FrameWire::Identification(frame, ident));
            Introduce(fd, hellos_.back());
        }
        for (std::size_t i = 0; i < sockets_.size(); ++i)
        {
            threads_.emplace_back([this, i] { Serve(i); });
        }
    }

    ~Responders()
    {
        running_ = false;
        for (auto& thread : threads_)
        {
            thread.join();
        }
        for (int fd : sockets_)
        {
            ::close(fd);
        }
    }

    Responders(Responders const&) = delete;
    Responders& operator=(Responders const&) = delete;

    std::vector<std::uint64_t> const& Frames() const { return frames_; }

    // Requests (datagrams with a message ID) the frames received so far.
    std::uint64_t Received() const { return received_; }

private:
    static constexpr auto IntroductionInterval = std::chrono::seconds(1);
    static constexpr auto LongestWait = std::chrono::milliseconds(100);

    // An answer made when its request arrived, due `delay` later.
    struct Due
    {
        std::chrono::steady_clock::time_point when;
        FrameWire::Bytes reply;
        sockaddr_in to;
    };

    void Introduce(int fd, FrameWire::Bytes const& hello)
    {
        ::sendto(fd, hello.data(), hello.size(), 0, reinterpret_cast<sockaddr const*>(&host_), sizeof host_);
    }

    void Serve(std::size_t index)
    {
        int const fd = sockets_[index];
        auto introduced = std::chrono::steady_clock::now();
        std::array<char, 4096> in{};
        // One delay for all: due in the order the requests came.
        std::deque<Due> due;
        while (running_)
        {
            auto const now = std::chrono::steady_clock::now();
            if (now - introduced >= IntroductionInterval)
            {
                Introduce(fd, hellos_[index]);
                introduced = now;
            }
            while (!due.empty() && due.front().when <= now)
            {
                ::sendto(fd, due.front().reply.data(), due.front().reply.size(), 0,
                         reinterpret_cast<sockaddr const*>(&due.front().to), sizeof due.front().to);
                due.pop_front();
            }
            if (!due.empty())
            {
                // Woken for the next answer due; with none, the receive's own
                // time-out (LongestWait) wakes the loop.
                auto const wait = std::clamp(
                    std::chrono::duration_cast<std::chrono::milliseconds>(due.front().when - now),
                    std::chrono::milliseconds(1), LongestWait);
                pollfd readable{fd, POLLIN, 0};
                if (::poll(&readable, 1, static_cast<int>(wait.count())) <= 0)
                {
                    continue;
                }
            }
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            auto const n = ::recvfrom(fd, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 28)
            {
                continue;
            }
            FrameWire::Bytes const request(in.data(), in.data() + n);
            auto const messageId = static_cast<std::uint32_t>(FrameWire::Get(request, 24, 4));
            if (messageId == 0)
            {
                continue;
            }
            ++received_;
            auto reply = FrameWire::Reply(frames_[index], messageId, answer_.type, answer_.size);
            if (answer_.type == 2)
            {
                FrameWire::Put(reply, 28, AckAccepted, 4);
            }
            if (answer_.delay.count() > 0)
            {
                due.push_back({std::chrono::steady_clock::now() + answer_.delay, std::move(reply), from});
                continue;
            }
            ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    ReplyShape const answer_;
    sockaddr_in host_{};
    std::vector<int> sockets_;
    std::vector<std::uint64_t> frames_;
    std::vector<FrameWire::Bytes> hellos_;
    std::vector<std::thread> threads_;
    std::atomic<bool> running_{true};
    std::atomic<std::uint64_t> received_{0};
};
} // namespace Bench
