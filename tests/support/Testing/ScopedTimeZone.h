#pragma once

// Sets TZ for the life of the object and restores it after; local-time
// functions see the change at once (tzset). Only for tests that run no other
// thread meanwhile: the environment is not guarded.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace Testing
{
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(char const* zone)
    {
        if (char const* old = std::getenv("TZ"))
        {
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (old_)
        {
            ::setenv("TZ", old_->c_str(), 1);
        }
        else
        {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

    ScopedTimeZone(ScopedTimeZone const&) = delete;
    ScopedTimeZone& operator=(ScopedTimeZone const&) = delete;

private:
    std::optional<std::string> old_;
};
} // namespace Testing
