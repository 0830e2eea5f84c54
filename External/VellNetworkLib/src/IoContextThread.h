#pragma once

// Starts a thread that runs an I/O context until it is stopped. A completion
// handler that throws is logged at Error and the loop goes on; the thread ends
// only when the context stops.

#include "ThreadBoundary.h"

#include <boost/asio/io_context.hpp>

#include <pthread.h>

#include <thread>

namespace Vell::Detail
{
inline std::thread StartIoContextThread(boost::asio::io_context& context, char const* name)
{
    return std::thread([&context, name] {
        for (;;)
        {
            bool stopped = false;
            RunGuarded(name, [&] {
                context.run();
                stopped = true;
            });
            if (stopped || context.stopped())
            {
                return;
            }
        }
    });
}

// Sets the thread's scheduling priority with its policy kept; the result is
// not checked (a refused priority leaves the inherited one).
inline void SetThreadPriority(std::thread& thread, int priority)
{
    int policy = 0;
    sched_param parameters{};
    if (pthread_getschedparam(thread.native_handle(), &policy, &parameters) == 0)
    {
        parameters.sched_priority = priority;
        pthread_setschedparam(thread.native_handle(), policy, &parameters);
    }
}
} // namespace Vell::Detail
