#include <Network/Server.h>

#include <Network/AsioTimer.h>
#include <Network/ServerExceptions.h>

#include "IoContextThread.h"
#include "ThreadBoundary.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/system_error.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace Network
{
namespace asio = boost::asio;
using asio::ip::udp;

namespace
{
// One receive thread's buffer and sender, reused for every datagram.
struct ReceiveSlot
{
    std::vector<char> buffer = std::vector<char>(Server::ReceiveBufferSize, 0);
    udp::endpoint sender;
};

ImmediateSend SendWithoutWaiting(int socket, char const* data, std::size_t length, sockaddr const* to,
                                 std::size_t toLength)
{
    auto const sent = ::sendto(socket, data, length, MSG_DONTWAIT, to, static_cast<socklen_t>(toLength));
    return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? ImmediateSend::BufferFull : ImmediateSend::Done;
}
} // namespace

struct Server::Impl
{
    Impl(EventSource<ServerEventHandler>& receivers, std::uint16_t transmitPort, ServerSettings settings)
        : receivers(receivers), transmitPort(transmitPort), maxFallbackSends(settings.maxFallbackSends),
          immediateSend(settings.immediateSend ? std::move(settings.immediateSend) : SendWithoutWaiting)
    {
    }

    EventSource<ServerEventHandler>& receivers;
    std::uint16_t transmitPort;
    std::size_t const maxFallbackSends;
    ImmediateSender const immediateSend;
    // Copies queued on `context` and not yet sent.
    std::atomic<std::size_t> fallbackSends{0};
    // The socket belongs to a context that never runs: it is used through
    // blocking calls only, so its readiness never wakes a thread for nothing.
    // Declared before everything that holds the socket (the queued fallback
    // sends of `context` among them), so that all of it is destroyed first: a
    // socket must not outlive its context.
    asio::io_context socketContext;
    // Runs the timer and the sends that found the socket's buffer full.
    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
        context.get_executor()};
    std::optional<AsioTimer> timer{std::in_place, context};
    mutable std::mutex socketMutex;
    std::shared_ptr<udp::socket> socket;
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
    std::thread contextThread;

    void Open(std::string const& address, std::uint16_t receivePort)
    {
        udp::endpoint const local(asio::ip::make_address(address), receivePort);
        auto newSocket = std::make_shared<udp::socket>(socketContext);
        newSocket->open(local.protocol());
        newSocket->bind(local);
        newSocket->set_option(asio::socket_base::broadcast(true));
        std::lock_guard lock(socketMutex);
        socket = std::move(newSocket);
    }

    // Each receive thread blocks in its own receive on the one socket; the
    // kernel wakes exactly one of them per datagram, so a slow receiver on one
    // thread leaves the others receiving and no second thread is woken on the
    // way of a datagram (an I/O context run by n threads wakes one more thread
    // for every completion, which more than doubles a round trip).
    void Start(std::size_t threadCount)
    {
        contextThread = Vell::Detail::StartIoContextThread(context, "UDP server timer thread");
        auto const receiving = CurrentSocket();
        threads.reserve(threadCount);
        for (std::size_t i = 0; i < threadCount; ++i)
        {
            threads.emplace_back([this, receiving] { ReceiveLoop(*receiving); });
        }
    }

    std::shared_ptr<udp::socket> CurrentSocket() const
    {
        std::lock_guard lock(socketMutex);
        return socket;
    }

    // Releases the socket (sends fail from now on), wakes and joins the
    // receive threads, then stops the context and joins its thread.
    void Stop()
    {
        stopping = true;
        std::shared_ptr<udp::socket> released;
        {
            std::lock_guard lock(socketMutex);
            released.swap(socket);
        }
        if (released)
        {
            // Ends every blocked receive; later ones return at once.
            boost::system::error_code ignored;
            released->shutdown(asio::socket_base::shutdown_both, ignored);
        }
        for (auto& thread : threads)
        {
            if (thread.joinable())
            {
                thread.join();
            }
        }
        threads.clear();
        context.stop();
        if (contextThread.joinable())
        {
            contextThread.join();
        }
        timer.reset();
        work.reset();
        released.reset();
    }

    void ReceiveLoop(udp::socket& receiving)
    {
        ReceiveSlot slot;
        while (!stopping)
        {
            boost::system::error_code error;
            auto length = receiving.receive_from(asio::buffer(slot.buffer), slot.sender, 0, error);
            if (stopping)
            {
                return;
            }
            if (error || length == 0)
            {
                continue;
            }
            length = std::min(length, ReceiveBufferSize);
            Dispatch(slot, length);
            // The bytes after a datagram are zero, so no receiver can read the
            // rest of an earlier one.
            std::fill_n(slot.buffer.begin(), length, char{0});
        }
    }

    void Dispatch(ReceiveSlot const& slot, std::size_t length)
    {
        if (!slot.sender.address().is_v4())
        {
            return;
        }
        ServerEventData const event{slot.buffer.data(), length, slot.sender.address().to_v4().to_uint(),
                                    slot.sender.port()};
        auto const count = receivers.GetHandlerCount();
        for (std::size_t i = 0; i < count; ++i)
        {
            if (auto* receiver = receivers.GetHandler(i))
            {
                Vell::Detail::RunGuarded("Receive dispatch", [&] { receiver->OnReceiveData(event); });
            }
        }
    }

    // A datagram almost always fits the socket's send buffer, so the send is
    // made at once on the caller's thread without waiting; only when the
    // buffer is full are the bytes copied and sent from the context's thread.
    // Either way the outcome is not observed.
    bool Send(udp::endpoint const& to, char const* data, std::size_t length)
    {
        if (data == nullptr && length > 0)
        {
            return false;
        }
        auto target = CurrentSocket();
        if (!target)
        {
            return false;
        }
        // The socket blocks for its receive threads; this one send must not.
        if (immediateSend(target->native_handle(), data, length, to.data(), to.size()) != ImmediateSend::BufferFull)
        {
            return true;
        }
        // A socket that stays full must not gather copies without end.
        if (fallbackSends.fetch_add(1) >= maxFallbackSends)
        {
            --fallbackSends;
            return false;
        }
        auto buffer = std::make_shared<std::vector<char>>(data, data + length);
        asio::post(context, [this, target = std::move(target), buffer, to] {
            // HandleSend: waits for room on this thread; the buffer goes with it.
            boost::system::error_code ignored;
            target->send_to(asio::buffer(*buffer), to, 0, ignored);
            --fallbackSends;
        });
        return true;
    }
};

Server::Server(std::string const& address, std::uint16_t receivePort, std::uint16_t transmitPort,
               ServerSettings settings)
    : impl_(std::make_unique<Impl>(*this, transmitPort, std::move(settings)))
{
    try
    {
        impl_->Open(address, receivePort);
        impl_->Start(ReceiveThreadCount(std::thread::hardware_concurrency()));
    }
    catch (boost::system::system_error const& error)
    {
        impl_->Stop();
        if (error.code() == asio::error::address_in_use)
        {
            throw AddressInUseException(__FILE__, __LINE__, error.what());
        }
        throw CouldNotCreateListenerException(__FILE__, __LINE__, error.what());
    }
    catch (std::system_error const& error)
    {
        impl_->Stop();
        throw CouldNotCreateListenerException(__FILE__, __LINE__, error.what());
    }
}

Server::~Server()
{
    impl_->Stop();
}

bool Server::SendPacket(std::uint32_t address, std::uint16_t port, char const* data, std::size_t length)
{
    return impl_->Send(udp::endpoint(asio::ip::address_v4(address), port), data, length);
}

bool Server::SendBroadcast(char const* data, std::size_t length)
{
    return impl_->Send(udp::endpoint(asio::ip::address_v4::broadcast(), impl_->transmitPort), data,
                       length);
}

bool Server::SendReply(std::shared_ptr<UdpEndpoint> const& to, char const* data, std::size_t length)
{
    if (!to)
    {
        return false;
    }
    return impl_->Send(*to, data, length);
}

std::uint32_t Server::GetBindingAddress() const
{
    std::lock_guard lock(impl_->socketMutex);
    if (!impl_->socket)
    {
        return 0xFFFFFFFF;
    }
    boost::system::error_code error;
    auto const local = impl_->socket->local_endpoint(error);
    if (error || !local.address().is_v4())
    {
        return 0xFFFFFFFF;
    }
    return local.address().to_v4().to_uint();
}

std::uint16_t Server::GetBindingPort() const
{
    std::lock_guard lock(impl_->socketMutex);
    if (!impl_->socket)
    {
        return 0;
    }
    boost::system::error_code error;
    auto const local = impl_->socket->local_endpoint(error);
    return error ? std::uint16_t{0} : local.port();
}

std::uint32_t Server::AyncWaitFor(std::uint32_t milliseconds, std::function<void()> function)
{
    return impl_->timer->WaitFor(milliseconds, std::move(function));
}

bool Server::CancelWait(std::uint32_t ticket)
{
    return impl_->timer->CancelWait(ticket);
}

std::size_t Server::GetThreadCount() const
{
    return impl_->threads.size();
}

std::size_t Server::ReceiveThreadCount(unsigned hardwareThreads)
{
    return hardwareThreads >= 5 ? hardwareThreads : 4;
}
} // namespace Network
