#pragma once

// The one failure of project store and recall. Catchers read the kind and the
// message directly; what() is the standard exception's default text.
//   1  the project data is malformed (XML, Base64, encoding, missing settings)
//   2  a component failed (load, unload, extension error)
//   3  something needed is missing (a device that vanished, an empty history)

#include <exception>
#include <string>
#include <utility>

namespace Common
{
class ProjectStoreRecallException : public std::exception
{
public:
    ProjectStoreRecallException(int kind, std::string message) : kind(kind), message(std::move(message)) {}

    int kind;
    std::string message;
};

// An unload of a name that no loaded component has (kind 2), told apart so
// that callers can answer "not found" rather than a failure.
class ComponentNotLoadedException : public ProjectStoreRecallException
{
public:
    explicit ComponentNotLoadedException(std::string const& name)
        : ProjectStoreRecallException(2, "Component '" + name + "' not found.")
    {
    }
};
} // namespace Common
