#pragma once

// A shared pointer that does not own its object: for a fake or a manager the
// test keeps itself (on the stack, a rig's member) where the code under test
// shares ownership, as a device instance does with its services. It has a
// control block, so a weak reference taken from it (a factory's) lives while
// some copy does.

#include <memory>

namespace Testing
{
template <typename T>
std::shared_ptr<T> Unowned(T& object)
{
    return std::shared_ptr<T>(&object, [](T*) {});
}
} // namespace Testing
