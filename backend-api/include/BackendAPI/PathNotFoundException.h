#pragma once

// Thrown where a request path names no resource of the generic REST face;
// the face answers it with code 4. Carries nothing; what() is the standard
// library's text.

#include <exception>

namespace BackendAPI
{
class PathNotFoundException : public std::exception
{
};
} // namespace BackendAPI
