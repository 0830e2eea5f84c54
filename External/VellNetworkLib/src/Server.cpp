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
#include <boost/asio/socket_base.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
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
// One outstanding receive: its buffer and sender, shared with its completion.
struct ReceiveSlot
{
    std::vector<char> buffer = std::vector<char>(Server::ReceiveBufferSize, 0);
    udp::endpoint sender;
};
} // namespace

struct Server::Impl
{
    Impl(EventSource<ServerEventHandler>& receivers, std::uint16_t transmitPort)
        : receivers(receivers), transmitPort(transmitPort)
    {
    }

    EventSource<ServerEventHandler>& receivers;
    std::uint16_t transmitPort;
    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
        context.get_executor()};
    std::optional<AsioTimer> timer{std::in_place, context};
    mutable std::mutex socketMutex;
    std::shared_ptr<udp::socket> socket;
    std::vector<std::thread> threads;

    void Open(std::string const& address, std::uint16_t receivePort)
    {
        udp::endpoint const local(asio::ip::make_address(address), receivePort);
        auto newSocket = std::make_shared<udp::socket>(context);
        newSocket->open(local.protocol());
        newSocket->bind(local);
        newSocket->set_option(asio::socket_base::broadcast(true));
        // Sends are tried at once and never block (see Send).
        newSocket->non_blocking(true);
        std::lock_guard lock(socketMutex);
        socket = std::move(newSocket);
    }

    void Start(std::size_t threadCount)
    {
        threads.reserve(threadCount);
        for (std::size_t i = 0; i < threadCount; ++i)
        {
            StartReceive(std::make_shared<ReceiveSlot>());
            threads.push_back(Vell::Detail::StartIoContextThread(context, "UDP server thread"));
        }
    }

    // Closes the socket, stops the context and joins the threads.
    void Stop()
    {
        {
            std::lock_guard lock(socketMutex);
            if (socket)
            {
                boost::system::error_code ignored;
                socket->close(ignored);
                socket.reset();
            }
        }
        context.stop();
        for (auto& thread : threads)
        {
            if (thread.joinable())
            {
                thread.join();
            }
        }
        threads.clear();
        timer.reset();
        work.reset();
    }

    void StartReceive(std::shared_ptr<ReceiveSlot> slot)
    {
        std::lock_guard lock(socketMutex);
        if (!socket)
        {
            return;
        }
        auto* const data = slot->buffer.data();
        auto& sender = slot->sender;
        socket->async_receive_from(asio::buffer(data, ReceiveBufferSize), sender,
                                   [this, slot = std::move(slot)](boost::system::error_code const& error,
                                                                  std::size_t length) mutable {
                                       HandleReceive(std::move(slot), error, length);
                                   });
    }

    void HandleReceive(std::shared_ptr<ReceiveSlot> slot, boost::system::error_code const& error,
                       std::size_t length)
    {
        if (!error && length > 0)
        {
            length = std::min(length, ReceiveBufferSize);
            Dispatch(*slot, length);
            // The bytes after a datagram are zero, so no receiver can read the
            // rest of an earlier one.
            std::fill_n(slot->buffer.begin(), length, char{0});
        }
        StartReceive(std::move(slot));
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
    // tried at once without blocking; only when the buffer is full are the
    // bytes copied and sent asynchronously. Either way the outcome is not
    // observed. Trying first saves a posted completion, and with it a wake-up
    // of another pool thread, on every send.
    bool Send(udp::endpoint const& to, char const* data, std::size_t length)
    {
        if (data == nullptr && length > 0)
        {
            return false;
        }
        std::lock_guard lock(socketMutex);
        if (!socket)
        {
            return false;
        }
        boost::system::error_code error;
        socket->send_to(asio::buffer(data, length), to, 0, error);
        if (error == asio::error::would_block || error == asio::error::try_again)
        {
            auto buffer = std::make_shared<std::vector<char>>(data, data + length);
            socket->async_send_to(asio::buffer(*buffer), to,
                                  [buffer](boost::system::error_code const&, std::size_t) {
                                      // HandleSend: the buffer goes with this handler.
                                  });
        }
        return true;
    }
};

Server::Server(std::string const& address, std::uint16_t receivePort, std::uint16_t transmitPort)
    : impl_(std::make_unique<Impl>(*this, transmitPort))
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
