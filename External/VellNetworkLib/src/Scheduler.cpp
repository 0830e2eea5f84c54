/*
 * A thread pool that runs posted jobs on one I/O context. The work guard keeps each thread's run
 * from returning while the queue is empty. Each job runs inside RunGuarded. Stop, reached from the
 * destructor too, stops the context and joins every thread.
 */
#include <Vell/Scheduler.h>

#include "IoContextThread.h"
#include "ThreadBoundary.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <thread>
#include <vector>

struct Scheduler::Impl
{
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        context.get_executor()};
    std::vector<std::thread> threads;

    void Stop()
    {
        // After stop, run returns and any jobs still queued are not run by these threads.
        context.stop();
        for (auto& thread : threads)
        {
            if (thread.joinable())
            {
                thread.join();
            }
        }
        threads.clear();
        work.reset();
    }
};

Scheduler::Scheduler(std::size_t threadCount, int priority) : impl_(std::make_unique<Impl>())
{
    try
    {
        impl_->threads.reserve(threadCount);
        for (std::size_t i = 0; i < threadCount; ++i)
        {
            impl_->threads.push_back(Vell::Detail::StartIoContextThread(impl_->context, "Scheduler thread"));
            // The priority is applied after the thread has started, so its first moments run at
            // the inherited priority.
            Vell::Detail::SetThreadPriority(impl_->threads.back(), priority);
        }
    }
    catch (...)
    {
        // Threads already started are stopped and joined before rethrowing, since destroying a
        // joinable std::thread terminates the program.
        impl_->Stop();
        throw;
    }
}

Scheduler::~Scheduler()
{
    impl_->Stop();
}

void Scheduler::Stop()
{
    impl_->Stop();
}

void Scheduler::Post(std::function<void()> job)
{
    boost::asio::post(impl_->context, [job = std::move(job)] {
        Vell::Detail::RunGuarded("Scheduler job", job);
    });
}

std::size_t Scheduler::GetThreadCount() const
{
    return impl_->threads.size();
}
