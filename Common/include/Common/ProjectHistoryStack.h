#pragma once

// The project history: at most one snapshot, a package as
// IProjectManager::Store returns it. Push keeps bytes only while the history
// is empty; Clear hides the snapshot again. Not synchronised: the project
// manager guards it with its header mutex.

#include <cstdint>
#include <exception>
#include <vector>

namespace Common
{
class ProjectHistoryStack
{
public:
    class StackEmptyException : public std::exception
    {
    };

    void Push(std::vector<std::uint8_t> const& bytes);
    // Throws StackEmptyException when empty.
    std::vector<std::uint8_t> Top() const;
    void Clear();
    bool IsEmpty() const;

private:
    std::vector<std::uint8_t> snapshot_;
    bool empty_ = true;
};
} // namespace Common
