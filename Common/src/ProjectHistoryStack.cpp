/*
 * Holds at most one project snapshot. Push stores bytes only while empty and ignores later pushes
 * until Clear, and Top returns a copy or throws StackEmptyException. Clear only sets the flag, so
 * the old bytes stay until the next Push overwrites them.
 */
#include <Common/ProjectHistoryStack.h>

namespace Common
{
void ProjectHistoryStack::Push(std::vector<std::uint8_t> const& bytes)
{
    if (empty_)
    {
        snapshot_ = bytes;
        empty_ = false;
    }
}

std::vector<std::uint8_t> ProjectHistoryStack::Top() const
{
    if (empty_)
    {
        throw StackEmptyException();
    }
    return snapshot_;
}

void ProjectHistoryStack::Clear()
{
    empty_ = true;
}

bool ProjectHistoryStack::IsEmpty() const
{
    return empty_;
}
} // namespace Common
