#pragma once

// The one failure of project store and recall. Catchers read the kind and the
// message directly; what() gives the message too, so that a catcher of any
// std::exception reports what failed.

#include <exception>
#include <string>
#include <utility>

namespace Common
{
// What went wrong; the REST faces answer by it, and clients and the adaptation
// layer read its number.
enum class ProjectFailureKind : int
{
    NotImplemented = 0,  // the operation is not available
    Malformed = 1,       // XML, Base64, encoding, missing settings
    ComponentFailed = 2, // a component load, unload or extension error
    Missing = 3,         // a device that vanished, an empty history
};

class ProjectStoreRecallException : public std::exception
{
public:
    ProjectStoreRecallException(ProjectFailureKind kind, std::string message)
        : kind(kind), message(std::move(message))
    {
    }

    char const* what() const noexcept override { return message.c_str(); }

    ProjectFailureKind kind;
    std::string message;
};

// An unload of a name that no loaded component has (ComponentFailed), told
// apart so that callers can answer "not found" rather than a failure.
class ComponentNotLoadedException : public ProjectStoreRecallException
{
public:
    explicit ComponentNotLoadedException(std::string const& name)
        : ProjectStoreRecallException(ProjectFailureKind::ComponentFailed, "Component '" + name + "' not found.")
    {
    }
};
} // namespace Common
