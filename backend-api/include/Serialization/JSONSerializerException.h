#pragma once

// The failure of a JSON visitor. The kind tells the catcher what went wrong;
// what() keeps the standard library's text.
//   ReadOnly (0)    the object's type is not written from JSON
//   NotFound (1)    the device or device instance behind the object is gone
//   WrongObject (2) the object is not of the type its visitor serves, or the
//                   JSON names another object than the one it is applied to

#include <exception>

namespace Serialization
{
class JSONSerializerException : public std::exception
{
public:
    static constexpr int ReadOnly = 0;
    static constexpr int NotFound = 1;
    static constexpr int WrongObject = 2;

    explicit JSONSerializerException(int kind) noexcept : kind_(kind) {}

    int GetKind() const noexcept { return kind_; }

private:
    int kind_;
};
} // namespace Serialization
