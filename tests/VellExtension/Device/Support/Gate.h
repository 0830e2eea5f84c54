#pragma once

// A latch for a call the test holds: the held thread calls Wait (inside a
// hook or an amplifier's answer), the test waits until it is there
// (WaitUntilEntered) and lets it go on (Open). One use each.

#include <future>

namespace Testing
{
class Gate
{
public:
    void Wait()
    {
        entered_.set_value();
        opened_.wait();
    }
    void WaitUntilEntered() { entered_.get_future().wait(); }
    void Open() { open_.set_value(); }

private:
    std::promise<void> entered_;
    std::promise<void> open_;
    std::shared_future<void> opened_ = open_.get_future().share();
};
} // namespace Testing
